#pragma once
// The outbox of one browser session: many senders (answers, pushes from the pages' commands), one writer
// thread that seals and writes. A browser that stops reading is cut off instead of the queue growing.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace link_outbox {

inline constexpr std::size_t kOutboxMessages = 1024;
inline constexpr std::size_t kOutboxBytes = 16u << 20;

class Outbox {
  public:
    // `fd`: the writer's duplicate of the connection, owned (and closed) by the outbox.
    explicit Outbox(int fd) : fd_(fd) {}
    ~Outbox() { receiver_ended(); }
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // False when the writer has gone or the browser has fallen too far behind (the connection is then shut
    // down, so its session ends).
    bool push(std::string message);
    // The writer's side: the next message, or none once the senders are done and the queue is drained.
    std::optional<std::string> pop();
    void close_senders();
    // The writer has stopped: nothing more is taken, and the socket is shut down so that the connection
    // thread's read returns and the session ends. The duplicate is closed here, under the lock, so no one
    // shuts down a descriptor number that has since been reused.
    void receiver_ended();
    // Ends the session from outside (the browser was forgotten).
    void disconnect();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::size_t bytes_ = 0;
    bool senders_closed_ = false;
    bool receiver_gone_ = false;
    int fd_;
};

}  // namespace link_outbox
