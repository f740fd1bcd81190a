/*
 * Runs one browser connection from its first frame to its end and keeps the registry through which
 * other threads reach connected browsers. serve() reads the hello, has it accepted and exchanges
 * handshake frames. serve_session() then reads and decrypts requests on the calling thread, while
 * session_writer() encrypts and writes what the outbox holds. Answers and unasked pushes share
 * that outbox, so one thread does all the sealed writing of a session. The outbox maps, the invite
 * and the identity are shared between connections, under three separate mutexes.
 */
#include "link/link_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.hpp"
#include "json/json_text.hpp"
#include "link/link_frame.hpp"
#include "link/pairing.hpp"
#include "link/panel_fill.hpp"
#include "vault_crypto/handshake.hpp"

namespace link_session {
namespace {

namespace hs = vault_crypto::handshake;
namespace proto = link_protocol;
using link_frame::ReadStatus;
using link_outbox::Outbox;
using vault_crypto::err;
using vault_crypto::Status;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "corvane_desktop_lib::socket";

// A view into the payload, not a copy, so it is valid only while the frame lives.
std::string_view text_of(const std::vector<std::uint8_t>& payload) {
    return std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size());
}

// Sealing on the one thread that writes keeps the order of encryption equal to the order on the
// wire. A Noise transport needs this, because its nonces count up message by message.
void session_writer(hs::Sessions& handshakes, std::shared_ptr<Outbox> outbox, int fd, std::uint32_t session) {
    // The descriptor belongs to the outbox, which closes it when this thread stops taking messages.
    while (auto message = outbox->pop()) {
        auto sealed = handshakes.encrypt(session, *message);
        // Wiped before the result is examined, so the plaintext is cleared on failure too.
        vault_crypto::wipe(*message);
        if (!sealed) {
            logging::warn(kLogTarget, "browser session writer: " + sealed.error().debug());
            break;
        }
        if (auto s = link_frame::write_frame(fd, proto::sealed_frame(*sealed)); !s) {
            logging::warn(kLogTarget, "browser session writer: " + s.error());
            break;
        }
    }
    // Every way out of the loop comes here. If the writer failed, the shutdown is what ends the
    // session's blocked read.
    outbox->receiver_ended();
}

Status serve_session(Sessions& sessions, const pairing::Acceptance& accepted, int fd) {
    const std::uint32_t session = accepted.session;
    hs::Sessions& handshakes = sessions.parts().pairing.handshakes();
    auto peer = handshakes.remote_static(session);
    if (!peer) return err("remote static: " + peer.error().debug());
    // The duplicate refers to the same socket, so a shutdown through it also ends reads on fd,
    // while closing it leaves fd open for its owner.
    const int wfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (wfd < 0) return err(std::string("clone stream: ") + std::strerror(errno));
    auto outbox = std::make_shared<Outbox>(wfd);
    // Registered before the first request is read, so disconnect() can find the session from here
    // on.
    const std::uint64_t link = sessions.join(*peer, outbox);
    std::thread writer;
    try {
        writer = std::thread(session_writer, std::ref(handshakes), outbox, wfd, session);
    } catch (const std::system_error& e) {
        sessions.leave(*peer, link, outbox);
        outbox->receiver_ended();
        return err(std::string("start writer: ") + e.what());
    }
    sessions.emit("link-peer-connected", proto::peer_event(link, *peer));

    Status result = vault_crypto::ok_status();
    for (;;) {
        auto frame = link_frame::read_frame(fd);
        // An orderly end keeps the result ok. The other exits set an error, and all of them go
        // through the same steps after the loop.
        if (frame.status == ReadStatus::End) break;
        if (frame.status == ReadStatus::Error) {
            result = err("read: " + frame.error);
            break;
        }
        auto sealed = proto::parse_sealed_frame(text_of(frame.payload));
        if (!sealed) {
            result = err("bad sealed frame: " + sealed.error());
            break;
        }
        auto plain = handshakes.decrypt(session, *sealed);
        if (!plain) {
            result = err("decrypt: " + plain.error().debug());
            break;
        }
        // A forget ends every session of that browser; this one may have been opening when it came.
        if (!sessions.parts().pairing.not_forgotten(accepted)) {
            vault_crypto::wipe(*plain);
            result = err("forgotten peer");
            break;
        }
        auto request = proto::parse_request(*plain);
        // Tab reports and sync frames queue no answer, and they skip the lock test made in
        // answer().
        if (request && request->op == proto::Request::Op::ActiveTab) {
            sessions.parts().panel.set_active_tab(std::move(request->value));  // an empty report forgets the tab
            continue;
        }
        if (request && request->op == proto::Request::Op::Sync) {
            sessions.emit("link-sync-frame", proto::sync_frame_event(request->value, link, *peer));
            continue;
        }
        // A request that cannot be parsed is refused and the session goes on, unlike a bad frame
        // or a failed decryption, which ends it.
        std::string answer = request ? sessions.answer(*request) : proto::refusal("bad request: " + request.error());
        // One Noise message carries at most 65,519 bytes: a longer answer is refused in its place.
        if (answer.size() > proto::kMaxSealed) {
            vault_crypto::wipe(answer);
            answer = std::string(proto::kTooLarge);
        }
        if (!outbox->push(std::move(answer))) {
            result = err("link closed");
            break;
        }
    }

    // The order matters: leave() stops other threads from finding the outbox, close_senders() lets
    // the writer drain the queue and return, and only then can the join finish. Without
    // close_senders() the writer could wait on an empty queue forever.
    sessions.leave(*peer, link, outbox);
    outbox->close_senders();
    writer.join();
    sessions.emit("link-peer-disconnected", proto::peer_event(link, *peer));
    return result;
}

}  // namespace

void Sessions::attach(app::AppHandle& app) {
    app::AppHandle* none = nullptr;
    // The first handle stays: a later call finds app_ set and changes nothing. Until then emit()
    // drops its events.
    app_.compare_exchange_strong(none, &app);
}

void Sessions::emit(std::string_view event, std::string payload) {
    if (auto* app = app_.load()) {
        try {
            app->emit(event, std::move(payload));
        } catch (...) {
        }
    }
}

std::uint64_t Sessions::join(const std::string& peer, std::shared_ptr<Outbox> outbox) {
    const std::uint64_t link = next_link_.fetch_add(1);
    std::lock_guard lock(outboxes_mu_);
    // outboxes_ holds the newest session of a peer, the one that gets pushes, while live_ holds
    // each session so that disconnect() reaches them all. If link 8 joins while link 7 is still
    // ending, pushes go to 8.
    outboxes_[peer] = Entry{link, outbox};
    live_.emplace(peer, std::move(outbox));
    return link;
}

void Sessions::leave(const std::string& peer, std::uint64_t link, const std::shared_ptr<Outbox>& outbox) {
    std::lock_guard lock(outboxes_mu_);
    // The link number is compared so that link 7, leaving late, does not remove the entry that
    // link 8 has taken over.
    if (auto it = outboxes_.find(peer); it != outboxes_.end() && it->second.link == link) outboxes_.erase(it);
    for (auto [it, end] = live_.equal_range(peer); it != end; ++it) {
        if (it->second == outbox) {
            live_.erase(it);
            break;
        }
    }
}

std::string Sessions::answer(const proto::Request& request) {
    using Op = proto::Request::Op;
    // Tested before the switch, so a refusal while locked does not use up the armed invite.
    if (parts_.vek.is_locked() && request.op != Op::SyncIdentity) return proto::refusal("locked");
    switch (request.op) {
        case Op::Query:
            return proto::matches_answer(parts_.index.query(request.value));
        case Op::Fetch: {
            auto entry = parts_.index.secret_for(request.value);
            if (!entry) return proto::refusal("unknown entry");
            return proto::fetch_answer(*entry);
        }
        case Op::SyncInvite: {
            std::optional<ArmedInvite> taken;
            {
                std::lock_guard lock(invite_mu_);
                // Swapping under the lock gives an invite to one request at most, even if two
                // browsers ask together. An expired invite is used up by the asking too.
                taken.swap(invite_);
            }
            if (!taken || Clock::now() > taken->deadline) return proto::refusal("no invite");
            return proto::invite_answer(taken->text);
        }
        case Op::SyncIdentity: {
            std::optional<std::string> id;
            {
                std::lock_guard lock(identity_mu_);
                id = identity_;
            }
            if (!id) return proto::refusal("no identity");
            return proto::identity_answer(*id);
        }
        case Op::ActiveTab:
        case Op::Sync:
            break;
    }
    return proto::refusal("bad request");
}

Status Sessions::sync_send(std::string_view peer_id, std::string_view frame) {
    std::string push = proto::sync_push(frame);
    // Measured after wrapping and escaping, since that is the text to be sealed: 65,519 bytes pass
    // and 65,520 do not.
    if (push.size() > proto::kMaxSealed) return err("frame too large");
    std::lock_guard lock(outboxes_mu_);
    auto it = outboxes_.find(std::string(peer_id));
    if (it == outboxes_.end()) return err("no such peer");
    // push() takes the outbox's own mutex while outboxes_mu_ is held. Keep that order; Outbox
    // never calls back into Sessions.
    if (!it->second.outbox->push(std::move(push))) return err("no such peer");
    return vault_crypto::ok_status();
}

std::string Sessions::sync_peers() {
    json_text::Writer w;
    w.begin_array();
    std::lock_guard lock(outboxes_mu_);
    for (const auto& [peer, entry] : outboxes_)
        w.begin_object().key("peerId").string(peer).key("link").unsigned_number(entry.link).end_object();
    w.end_array();
    return w.take();
}

Status Sessions::arm_sync_invite(std::string payload, std::uint64_t ttl_ms) {
    const auto now = Clock::now();
    // Saturate instead of overflowing the clock for huge time-outs.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    // room is rounded down to whole milliseconds, so adding it to now cannot pass the clock's
    // maximum. A ttl_ms of 0 gives a deadline of now, which has passed as soon as the clock moves
    // on.
    const auto ms = ttl_ms > static_cast<std::uint64_t>(room) ? room : static_cast<std::int64_t>(ttl_ms);
    std::lock_guard lock(invite_mu_);
    invite_ = ArmedInvite{std::move(payload), now + std::chrono::milliseconds(ms)};
    return vault_crypto::ok_status();
}

void Sessions::clear_sync_invite() {
    std::lock_guard lock(invite_mu_);
    invite_.reset();
}

void Sessions::set_sync_identity(std::string public_key) {
    std::lock_guard lock(identity_mu_);
    identity_ = std::move(public_key);
}

std::size_t Sessions::push_fill(const index_store::IndexEntry& entry) {
    const vault_crypto::SecretText push(proto::fill_push(entry));
    std::size_t asked = 0;
    std::lock_guard lock(outboxes_mu_);
    // Each outbox gets its own copy, because its writer wipes what it pops. The count is of queues
    // that took the message, not of fills carried out.
    for (auto& [peer, e] : outboxes_)
        if (e.outbox->push(std::string(push.view()))) ++asked;
    return asked;
}

void Sessions::disconnect(std::string_view peer_id) {
    std::lock_guard lock(outboxes_mu_);
    // The entries stay in live_; each session removes its own through leave() once its loop has
    // ended.
    for (auto [it, end] = live_.equal_range(std::string(peer_id)); it != end; ++it) it->second->disconnect();
}

Status serve(Sessions& sessions, const std::filesystem::path& data_dir, int fd,
             std::chrono::milliseconds opening_deadline) {
    // The hello and the handshake must be over in time; a silent peer must not hold a thread forever.
    const auto deadline = Clock::now() + opening_deadline;
    // Each read of the opening shares this one deadline instead of restarting it: of 30 seconds, a
    // hello after 20 leaves 10 for the handshake. Reads in serve_session() have no deadline.
    auto first = link_frame::read_frame(fd, deadline);
    if (first.status == ReadStatus::End) return vault_crypto::ok_status();
    if (first.status == ReadStatus::Error) return err("read hello: " + first.error);
    auto hello = proto::parse_hello(text_of(first.payload));
    if (!hello) return err("bad hello: " + hello.error());
    // Checked before pairing is involved, so a mismatch leaves no handshake session to close.
    if (hello->v != companion::kProtocolVersion) return err("unsupported protocol version " + std::to_string(hello->v));

    auto& pairing = sessions.parts().pairing;
    auto accepted = hello->pair ? pairing.accept_pairing(data_dir, hello->label)
                                : pairing.accept_known(data_dir, hello->public_key);
    // The browser gets a fixed refusal, while the detailed reason goes to the caller alone.
    if (!accepted) {
        (void)link_frame::write_frame(fd, proto::kRefusal);
        return err(accepted.error());
    }
    if (!hello->pair) logging::info(kLogTarget, "browser connection: hello accepted, opening");
    Status result = vault_crypto::ok_status();
    for (;;) {
        auto frame = link_frame::read_frame(fd, deadline);
        if (frame.status == ReadStatus::End) break;
        if (frame.status == ReadStatus::Error) {
            result = err("read: " + frame.error);
            break;
        }
        auto message = proto::parse_handshake_frame(text_of(frame.payload));
        if (!message) {
            result = err("bad handshake frame: " + message.error());
            break;
        }
        auto step = pairing.read_message(data_dir, *accepted, *message);
        if (!step) {
            (void)link_frame::write_frame(fd, proto::kRefusal);
            result = err(step.error());
            break;
        }
        // Forgotten while opening ("Disconnect this browser" may have answered already): closed, nothing answered.
        if (step->done && !pairing.still_paired(data_dir, *accepted)) {
            result = err("forgotten peer");
            break;
        }
        // The last handshake reply is written before serve_session() starts its writer, so it
        // cannot mix with sealed frames.
        if (auto s = link_frame::write_frame(
                fd, proto::encode_reply(proto::Reply{true, step->reply, std::nullopt, step->done}));
            !s) {
            result = err("write: " + s.error());
            break;
        }
        if (step->done) {
            result = serve_session(sessions, *accepted, fd);
            break;
        }
    }
    // Each break above leads here, and a writer that was started has been joined by then, so it no
    // longer uses the handshake session being closed.
    pairing.handshakes().close(accepted->session);
    return result;
}

}  // namespace link_session
