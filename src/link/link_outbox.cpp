/*
 * Passes messages from many threads to one consumer through a deque whose mutex also guards the
 * byte total, both end flags and the descriptor. Closing the senders still lets the queue drain,
 * whereas a gone receiver ends push() and pop() at once. Overfilling the queue counts as a gone
 * receiver.
 */
#include "link/link_outbox.hpp"

#include "base/log.hpp"

namespace link_outbox {

namespace {
constexpr std::string_view kLogTarget = "corvane_desktop_lib::socket";
}

bool Outbox::push(std::string message) {
    std::lock_guard lock(mu_);
    if (receiver_gone_) return false;
    // With 1,024 messages waiting the next is refused however small; a total of exactly 16 MiB
    // still fits.
    if (queue_.size() >= kOutboxMessages || bytes_ + message.size() > kOutboxBytes) {
        // The descriptor is not closed here, because the writer may still be using its number;
        // receiver_ended() does that.
        receiver_gone_ = true;
        logging::warn(kLogTarget, "browser session: the browser stopped reading; ending the session");
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        cv_.notify_all();
        return false;
    }
    bytes_ += message.size();
    queue_.push_back(std::move(message));
    cv_.notify_one();
    return true;
}

std::optional<std::string> Outbox::pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || senders_closed_ || receiver_gone_; });
    if (receiver_gone_ || queue_.empty()) return std::nullopt;
    std::string m = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= m.size();
    return m;
}

void Outbox::close_senders() {
    std::lock_guard lock(mu_);
    senders_closed_ = true;
    cv_.notify_all();
}

void Outbox::receiver_ended() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
    queue_.clear();
    bytes_ = 0;
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

void Outbox::disconnect() {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace link_outbox
