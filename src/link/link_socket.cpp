/*
 * Accepts browsers on a Unix socket and gives each connection a thread of its own, which runs the
 * opening and then stays as the reader of the sealed session. Whatever goes out in a session is
 * queued in its Outbox, and a second thread seals and writes it, so page commands and answers can
 * be sent from different threads without touching the socket. The process-wide state sits behind
 * S(): the table of newest sessions by browser, the list of live ones, the armed invite and the
 * sync identity. listen starts the accept loop; attach must have stored a handle before events can
 * reach the pages.
 */
#include "link/link_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "json/json_text.hpp"
#include "link/pairing.hpp"
#include "link/panel_fill.hpp"
#include "quick_search/index_store.hpp"
#include "vault_crypto/handshake.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace link_socket {
namespace {

namespace hs = vault_crypto::handshake;
namespace json = bridge::json;
using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::Status;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "corvane_desktop_lib::socket";
// A browser that stops reading is cut off once this much waits for it.
constexpr std::size_t kOutboxMessages = 1024;
// 16 MiB, which for large messages is reached before the message count: of messages of 65,519
// bytes, 256 fit (16,772,864 bytes) and the 257th is refused.
constexpr std::size_t kOutboxBytes = 16u << 20;

std::string sys_error(int code) { return std::strerror(code); }

// ---- the outbox: many senders, one writer thread ----

class Outbox {
  public:
    // Takes ownership of the descriptor but has no destructor that closes it, so each path that
    // drops an outbox must go through receiver_ended.
    explicit Outbox(int fd) : fd_(fd) {}

    // False when the writer has gone or the browser has fallen too far behind (the connection is then shut
    // down, so its session ends).
    bool push(std::string message) {
        std::lock_guard lock(mu_);
        if (receiver_gone_) return false;
        // Both limits count only what is queued; the message the writer is sending has already
        // been taken off. With 1024 waiting, the next push ends the session.
        if (queue_.size() >= kOutboxMessages || bytes_ + message.size() > kOutboxBytes) {
            receiver_gone_ = true;
            logging::warn(kLogTarget, "browser session: the browser stopped reading; ending the session");
            // The shutdown acts on the socket itself, not just on this duplicate, so it wakes the
            // connection thread's read as well as a writer stuck in send.
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
            cv_.notify_all();
            return false;
        }
        bytes_ += message.size();
        queue_.push_back(std::move(message));
        cv_.notify_one();
        return true;
    }

    // The writer's side: the next message, or none once the senders are done and the queue is drained.
    std::optional<std::string> pop() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || senders_closed_ || receiver_gone_; });
        // Closed senders still let the queue drain, one message a call. A gone receiver ends it at
        // once, whatever is left in the queue.
        if (receiver_gone_ || queue_.empty()) return std::nullopt;
        std::string m = std::move(queue_.front());
        queue_.pop_front();
        bytes_ -= m.size();
        return m;
    }

    // Call this after the session has left the tables, so that no command can still find the
    // outbox and queue behind the writer's back.
    void close_senders() {
        std::lock_guard lock(mu_);
        senders_closed_ = true;
        cv_.notify_all();
    }

    // The writer has stopped: nothing more is taken, and the socket is shut down so that the connection
    // thread's read returns and the session ends. The duplicate is closed here, under the lock, so no one
    // shuts down a descriptor number that has since been reused.
    void receiver_ended() {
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

    // Ends the session from outside (the browser was forgotten).
    void disconnect() {
        // Marks nothing as closed: the shutdown makes the session's read return, and the session
        // then takes itself apart on its own thread.
        std::lock_guard lock(mu_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::size_t bytes_ = 0;
    bool senders_closed_ = false;
    bool receiver_gone_ = false;
    // Guarded by mu_ and -1 once closed, so a late push or disconnect finds nothing to shut down.
    int fd_;
};

struct OutboxEntry {
    std::uint64_t link;
    std::shared_ptr<Outbox> outbox;
};

// Handed out at most once, and only up to its deadline.
struct ArmedInvite {
    std::string text;
    Clock::time_point deadline;
};

// Shared state of the link, never destroyed: detached connection threads may outlive static destruction.
struct Shared {
    std::mutex outboxes_mu;
    // One entry for each browser, its newest session; the link number tells a session whether the
    // entry is still its own.
    std::map<std::string, OutboxEntry> outboxes;
    // Every live session, also those a newer session of the same browser has replaced in `outboxes`.
    std::multimap<std::string, std::shared_ptr<Outbox>> live;
    // Numbers are not reused, so a page can tell the end of an old session from that of its
    // replacement.
    std::atomic<std::uint64_t> next_link{1};
    // Not owned: the handle must live as long as connections may emit.
    std::atomic<app::AppHandle*> app{nullptr};
    std::mutex invite_mu;
    std::optional<ArmedInvite> invite;
    std::mutex identity_mu;
    std::optional<std::string> identity;
    // Raised only by the accept loop and lowered as connections end; it is compared with the cap
    // before a new connection is taken.
    std::atomic<std::size_t> connections{0};
    std::atomic<std::int64_t> opening_deadline_ms{30000};
};
Shared& S() {
    static auto* s = new Shared();
    return *s;
}

// Without an attached handle the event is dropped. Exceptions stop here because serve_session
// emits while its writer thread is still joinable, and unwinding past that thread would end the
// program.
void emit(std::string_view event, std::string payload) {
    if (auto* app = S().app.load()) {
        try {
            app->emit(event, std::move(payload));
        } catch (...) {
        }
    }
}

std::string peer_event(std::uint64_t link, const std::string& peer) {
    json::Writer w;
    w.begin_object().key("link").unsigned_number(link).key("peerId").string(peer).end_object();
    return w.take();
}

// ---- exact reads and writes ----

enum class Got { All, EndAtStart, EndInside, Error };

// Loops over short reads until n bytes are in. The deadline is one fixed point in time for the
// whole read, so a peer that sends a byte now and then does not extend it. Without a deadline the
// read may block for as long as the peer stays silent. With n of 0 it answers All and leaves the
// descriptor alone.
Got read_exact(int fd, std::uint8_t* buf, std::size_t n, std::optional<Clock::time_point> deadline,
               std::string& error) {
    std::size_t done = 0;
    while (done < n) {
        if (deadline) {
            // Rounded down to whole milliseconds, so a remainder under one millisecond already
            // counts as passed.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                error = "opening deadline passed";
                return Got::Error;
            }
            pollfd p{fd, POLLIN, 0};
            // poll takes an int, so a longer wait is cut to INT32_MAX milliseconds and the loop
            // then waits again.
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error = sys_error(errno);
                return Got::Error;
            }
            if (r == 0) continue;  // the loop checks the deadline again
        }
        const ssize_t got = ::read(fd, buf + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = sys_error(errno);
            return Got::Error;
        }
        // A close before the first byte is told apart from one in the middle, since only the first
        // can fall on a frame boundary.
        if (got == 0) return done == 0 ? Got::EndAtStart : Got::EndInside;
        done += static_cast<std::size_t>(got);
    }
    return Got::All;
}

// Repeats until each byte is out, as send may take only a part. MSG_NOSIGNAL turns a vanished peer
// into an error here instead of a signal.
Status write_all(int fd, const std::uint8_t* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (put < 0 && errno == ENOTSOCK) {
            // Pipes in tests: the broken-pipe signal is ignored process-wide.
            const ssize_t w = ::write(fd, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return err(sys_error(errno));
            if (w == 0) return err("failed to write whole buffer");
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return err(sys_error(errno));
        if (put == 0) return err("failed to write whole buffer");
        done += static_cast<std::size_t>(put);
    }
    return vault_crypto::ok_status();
}

// ---- the JSON shapes of the protocol ----

// The members of one JSON object standing alone in `text` (white space around it allowed).
Result<std::vector<json::Member>> object_members(std::string_view text) {
    // The text must hold one object and nothing else: ` {"a":1} ` passes, `{"a":1} x` fails with
    // trailing characters and an empty text with the EOF error.
    std::size_t start = 0;
    while (start < text.size() &&
           (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
        ++start;
    if (start >= text.size()) return err("EOF while parsing a value");
    if (text[start] != '{') return err("invalid type: " + json::describe(text.substr(start)) + ", expected an object");
    auto end = json::skip_value(text, start);
    if (!end) return err("malformed JSON");
    for (std::size_t i = *end; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return err("trailing characters");
    auto members = json::scan_members(text.substr(start, *end - start));
    if (!members) return err(members.error());
    return members;
}

// One member by key: none when absent, an error when given twice.
Result<std::optional<std::string_view>> member(const std::vector<json::Member>& members, std::string_view key) {
    // Runs through all members even after a match, which is how a second one is found. Keys nobody
    // asks for are ignored, so extra members do not fail a message. The view returned does not own
    // its characters.
    std::optional<std::string_view> found;
    for (const auto& m : members) {
        if (m.key != key) continue;
        if (found) return err("duplicate field `" + std::string(key) + "`");
        found = m.value;
    }
    return found;
}

// Absent, doubled and not a string are three different errors; on success the caller gets its own
// decoded copy.
Result<std::string> string_member(const std::vector<json::Member>& members, std::string_view key) {
    auto raw = member(members, key);
    if (!raw) return err(raw.error());
    if (!*raw) return err("missing field `" + std::string(key) + "`");
    auto s = json::read_string(**raw);
    if (!s) return err("invalid type: " + json::describe(**raw) + ", expected a string");
    return *s;
}

// ---- the session ----

void session_writer(std::shared_ptr<Outbox> outbox, int fd, std::uint32_t session) {
    // The descriptor belongs to the outbox, which closes it when this thread stops taking messages.
    while (auto message = outbox->pop()) {
        // Sealing happens only on this thread, right before the write. Noise numbers its messages,
        // so they must reach the wire in the order they were sealed, which several sealing threads
        // could not promise.
        auto sealed = hs::handshake_encrypt(session, *message);
        // Wiped before the result is looked at, so the plain text goes on the failing path too.
        vault_crypto::wipe(*message);
        if (!sealed) {
            logging::warn(kLogTarget, "browser session writer: " + sealed.error().debug());
            break;
        }
        std::string frame = "{\"sealed\":" + json::quote(*sealed) + "}";
        if (auto s = write_frame(fd, frame); !s) {
            logging::warn(kLogTarget, "browser session writer: " + s.error());
            break;
        }
    }
    // Reached on a drained queue as well as on errors; it closes fd, so nothing in this thread may
    // use the descriptor afterwards.
    outbox->receiver_ended();
}

// An entry without a totp leaves the key out here, while push_fill sends it as null.
std::string fetch_answer(const index_store::IndexEntry& e) {
    json::Writer w;
    w.begin_object().key("ok").boolean(true).key("username").string(e.username).key("password").string(e.password);
    if (e.totp) w.key("totp").string(*e.totp);
    w.end_object();
    return w.take();
}

// The common shape of a refused request, for example {"ok":false,"error":"locked"}. The session
// goes on after it.
std::string refusal(std::string_view text) {
    json::Writer w;
    w.begin_object().key("ok").boolean(false).key("error").string(text).end_object();
    return w.take();
}

// Runs a session on the connection's own thread until the browser closes, a frame cannot be opened
// or the outbox refuses an answer. Requests are handled one after the other, so answers are queued
// in the order the requests came. A clean end gives success; the handshake stays open for the
// caller to close.
Status serve_session(const pairing::Acceptance& accepted, int fd) {
    const std::uint32_t session = accepted.session;
    auto peer = hs::handshake_remote_static(session);
    if (!peer) return err("remote static: " + peer.error().debug());
    // The writer gets a duplicate of its own, because the caller closes fd by its own schedule and
    // the outbox closes the duplicate by another.
    const int wfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (wfd < 0) return err("clone stream: " + sys_error(errno));
    auto outbox = std::make_shared<Outbox>(wfd);
    const std::uint64_t link = S().next_link.fetch_add(1);
    // Removes only what belongs to this session. If link 5 was replaced by link 6 of the same
    // browser, the end of 5 leaves the entry of 6 in place and takes only its own outbox out of
    // the live list.
    auto leave_tables = [&] {
        std::lock_guard lock(S().outboxes_mu);
        if (auto it = S().outboxes.find(*peer); it != S().outboxes.end() && it->second.link == link)
            S().outboxes.erase(it);
        for (auto [it, end] = S().live.equal_range(*peer); it != end; ++it) {
            if (it->second == outbox) {
                S().live.erase(it);
                break;
            }
        }
    };
    {
        std::lock_guard lock(S().outboxes_mu);
        // Replaces the entry of an older session of this browser, which runs on but gets no more
        // pushes. Commands may push from here on; their messages wait in the queue until the
        // writer starts.
        S().outboxes[*peer] = OutboxEntry{link, outbox};
        S().live.emplace(*peer, outbox);
    }
    std::thread writer;
    try {
        writer = std::thread(session_writer, outbox, wfd, session);
    } catch (const std::system_error& e) {
        // No writer will call receiver_ended, so it is done here, or the duplicate descriptor
        // would stay open.
        leave_tables();
        outbox->receiver_ended();
        return err(std::string("start writer: ") + e.what());
    }
    // Sent before the first read, so the pages hear of a link before any sync frame that carries
    // its number.
    emit("link-peer-connected", peer_event(link, *peer));

    Status result = vault_crypto::ok_status();
    for (;;) {
        // No deadline here: an open session may stay idle for as long as the browser likes.
        auto frame = read_frame(fd);
        if (frame.status == ReadStatus::End) break;
        if (frame.status == ReadStatus::Error) {
            result = err("read: " + frame.error);
            break;
        }
        const std::string_view text(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
        auto sealed = parse_sealed_frame(text);
        if (!sealed) {
            result = err("bad sealed frame: " + sealed.error());
            break;
        }
        auto plain = hs::handshake_decrypt(session, *sealed);
        if (!plain) {
            result = err("decrypt: " + plain.error().debug());
            break;
        }
        // A forget ends every session of that browser; this one may have been opening when it came.
        if (!pairing::not_forgotten(accepted)) {
            vault_crypto::wipe(*plain);
            result = err("forgotten peer");
            break;
        }
        // A request that cannot be parsed is answered with a refusal and the session goes on; only
        // a frame that cannot be unsealed or decrypted ends it.
        auto request = parse_request(*plain);
        std::string answer;
        if (request && request->op == Request::Op::ActiveTab) {
            panel_fill::set_active_tab(std::move(request->value));  // an empty report forgets the tab
            continue;
        }
        if (request && request->op == Request::Op::Sync) {
            json::Writer w;
            w.begin_object().key("frame").string(request->value).key("link").unsigned_number(link);
            w.key("peerId").string(*peer).end_object();
            emit("link-sync-frame", w.take());
            // Sync and ActiveTab skip the push below: the browser gets no answer, and replies to
            // sync frames come later through link_sync_send.
            continue;
        }
        answer = request ? answer_for(*request) : refusal("bad request: " + request.error());
        // One Noise message carries at most 65,519 bytes: a longer answer is refused in its place.
        if (answer.size() > kMaxSealed) {
            // The limit is the Noise maximum of 65,535 bytes less the 16-byte tag. The long answer
            // is wiped because a fetched one holds a password.
            vault_crypto::wipe(answer);
            answer = std::string(kTooLarge);
        }
        if (!outbox->push(std::move(answer))) {
            result = err("link closed");
            break;
        }
    }

    // The order matters: first out of the tables so that commands stop pushing, then the senders
    // are closed so that the writer can run dry, then the join. The writer still uses the Noise
    // session, which serve closes right after this returns.
    leave_tables();
    outbox->close_senders();
    writer.join();
    emit("link-peer-disconnected", peer_event(link, *peer));
    return result;
}

// ---- the accept loop ----

void connection_thread(std::filesystem::path data_dir, int fd) {
    // An exception leaving a thread's function ends the whole program, so standard ones are turned
    // into a log line for this connection.
    try {
        if (auto s = serve(data_dir, fd); !s) logging::warn(kLogTarget, "socket connection refused: " + s.error());
    } catch (const std::exception& e) {
        logging::warn(kLogTarget, std::string("socket connection refused: ") + e.what());
    }
    ::close(fd);
    // Counted down after the close, so a connection gives its descriptor back before its place
    // under the cap.
    S().connections.fetch_sub(1);
}

bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

// Runs detached and never returns; a failing accept is logged and tried again.
void accept_loop(int listener, std::filesystem::path data_dir) {
    Clock::time_point last_warn{};
    bool at_cap = false;
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            // A signal or a client that gave up before it was accepted; neither says anything
            // about the listener, so no pause and no log.
            if (e == EINTR || e == ECONNABORTED) continue;
            const auto now = Clock::now();
            // At most one line in ten seconds: with a pause of 100 ms, a lasting shortage would
            // otherwise log about ten a second.
            if (now - last_warn >= std::chrono::seconds(10)) {
                logging::warn(kLogTarget, "browser socket accept: " + sys_error(e));
                last_warn = now;
            }
            // Out of descriptors: wait for connections to end instead of spinning on the same error.
            std::this_thread::sleep_for(out_of_descriptors(e) ? std::chrono::milliseconds(100)
                                                              : std::chrono::milliseconds(10));
            continue;
        }
        // Checking first and adding later cannot overshoot the cap, because only this thread adds.
        // at_cap keeps the warning to one for each run of refused connections.
        if (S().connections.load() >= kMaxConnections) {
            if (!at_cap) logging::warn(kLogTarget, "browser socket: 256 connections open; closing new ones");
            at_cap = true;
            ::close(fd);
            continue;
        }
        at_cap = false;
        // Counted before the thread starts: a short connection could otherwise subtract first and
        // wrap the unsigned counter below zero.
        S().connections.fetch_add(1);
        try {
            std::thread(connection_thread, data_dir, fd).detach();
        } catch (const std::system_error& e) {
            logging::warn(kLogTarget, std::string("browser socket: cannot start a connection thread: ") + e.what());
            ::close(fd);
            S().connections.fetch_sub(1);
        }
    }
}

}  // namespace

// ---- frames ----

FrameRead read_frame(int fd, std::optional<Clock::time_point> deadline) {
    // A frame is a 4-byte length and then that many bytes. A close within the header counts as End
    // just like one before it, while a close within the payload is an error. The returns that set
    // only the error text leave the status at FrameRead's default.
    FrameRead out;
    std::uint8_t header[4];
    switch (read_exact(fd, header, 4, deadline, out.error)) {
        case Got::EndAtStart:
        case Got::EndInside:
            out.status = ReadStatus::End;
            return out;
        case Got::Error:
            out.status = ReadStatus::Error;
            return out;
        case Got::All:
            break;
    }
    // Little-endian, put together by shifts so the host's byte order does not matter: 05 01 00 00
    // is 5 + 256 = 261 bytes.
    const std::uint32_t len = static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
                              (static_cast<std::uint32_t>(header[2]) << 16) |
                              (static_cast<std::uint32_t>(header[3]) << 24);
    // Checked before the buffer is sized, since four bytes from the peer could otherwise ask for
    // almost 4 GiB.
    if (len > kFrameCap) {
        out.error = "frame of " + std::to_string(len) + " bytes exceeds the cap";
        return out;
    }
    out.payload.assign(len, 0);
    // A length of 0 is a valid frame with an empty payload, and no read is made for it.
    if (len > 0) {
        switch (read_exact(fd, out.payload.data(), len, deadline, out.error)) {
            case Got::All:
                break;
            case Got::EndAtStart:
            case Got::EndInside:
                out.error = "failed to fill whole buffer";
                out.payload.clear();
                return out;
            case Got::Error:
                out.payload.clear();
                return out;
        }
    }
    out.status = ReadStatus::Frame;
    return out;
}

// Header and payload go out in separate writes, so only one thread at a time may write to a
// socket. serve writes during the opening, and the session's writer takes over only after its last
// reply.
Status write_frame(int fd, std::span<const std::uint8_t> payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    if (auto s = write_all(fd, header, 4); !s) return s;
    return write_all(fd, payload.data(), payload.size());
}

// ---- messages ----

Result<Hello> parse_hello(std::string_view text) {
    auto members = object_members(text);
    if (!members) return err(members.error());
    auto kind = string_member(*members, "kind");
    if (!kind) return err(kind.error());
    if (*kind != "hello" && *kind != "pair") return err("unknown variant `" + *kind + "`, expected `hello` or `pair`");
    Hello h;
    h.pair = *kind == "pair";
    auto v = member(*members, "v");
    if (!v) return err(v.error());
    if (!*v) return err("missing field `v`");
    const auto raw = **v;
    // Plain digits only: this turns away -1, 1.0 and 1e0, which JSON allows as numbers. The range
    // check then refuses 4294967296, one more than a u32 holds.
    const bool digits =
        !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto number = digits ? json::read_u64(raw) : std::nullopt;
    if (!number || *number > UINT32_MAX) return err("invalid value: " + json::describe(raw) + ", expected u32");
    h.v = static_cast<std::uint32_t>(*number);
    // Which field is required depends on the kind: a pairing must bring its label, a hello its
    // publicKey. The other one is not looked at.
    auto value = string_member(*members, h.pair ? "label" : "publicKey");
    if (!value) return err(value.error());
    (h.pair ? h.label : h.public_key) = std::move(*value);
    return h;
}

Result<std::string> parse_handshake_frame(std::string_view text) {
    auto members = object_members(text);
    if (!members) return err(members.error());
    return string_member(*members, "message");
}

Result<std::string> parse_sealed_frame(std::string_view text) {
    auto members = object_members(text);
    if (!members) return err(members.error());
    return string_member(*members, "sealed");
}

// Fields without a value are left out instead of sent as null; done tells the browser whether the
// handshake is over.
std::string encode_reply(const Reply& reply) {
    json::Writer w;
    w.begin_object().key("ok").boolean(reply.ok);
    if (reply.message) w.key("message").string(*reply.message);
    if (reply.error) w.key("error").string(*reply.error);
    w.key("done").boolean(reply.done).end_object();
    return w.take();
}

Result<Request> parse_request(std::string_view text) {
    auto members = object_members(text);
    if (!members) return err(members.error());
    auto op = string_member(*members, "op");
    if (!op) return err(op.error());
    struct Variant {
        std::string_view tag;
        Request::Op op;
        std::string_view field;
    };
    // Ties each op tag to its code and to the one string field it needs. An empty field name means
    // the op carries no value, and r.value then stays empty.
    static constexpr Variant kVariants[] = {
        {companion::kOpQuery, Request::Op::Query, "hostname"},
        {companion::kOpFetch, Request::Op::Fetch, "id"},
        {companion::kOpSyncInvite, Request::Op::SyncInvite, ""},
        {companion::kOpSyncIdentity, Request::Op::SyncIdentity, ""},
        {companion::kOpActiveTab, Request::Op::ActiveTab, "hostname"},
        {companion::kOpSync, Request::Op::Sync, "frame"},
    };
    for (const auto& v : kVariants) {
        if (v.tag != *op) continue;
        Request r;
        r.op = v.op;
        if (!v.field.empty()) {
            auto value = string_member(*members, v.field);
            if (!value) return err(value.error());
            r.value = std::move(*value);
        }
        return r;
    }
    return err("unknown variant `" + *op + "`");
}

std::string answer_for(const Request& request) {
    // Comes before the switch, so a locked vault gives the same refusal for known and unknown
    // entries and leaves an armed invite untouched.
    if (vault_crypto::is_locked() && request.op != Request::Op::SyncIdentity) return refusal("locked");
    switch (request.op) {
        case Request::Op::Query: {
            json::Writer w;
            w.begin_object().key("ok").boolean(true).key("matches").begin_array();
            for (const auto& m : index_store::query(request.value))
                w.begin_object()
                    .key("id")
                    .string(m.id)
                    .key("name")
                    .string(m.name)
                    .key("secondary")
                    .string(m.secondary)
                    .end_object();
            w.end_array().end_object();
            return w.take();
        }
        case Request::Op::Fetch: {
            auto entry = index_store::secret_for(request.value);
            if (!entry) return refusal("unknown entry");
            return fetch_answer(*entry);
        }
        case Request::Op::SyncInvite: {
            std::optional<ArmedInvite> taken;
            {
                std::lock_guard lock(S().invite_mu);
                // Swapped out under the lock, so of two browsers asking at once only one gets the
                // invite. An expired one is removed by the same step and then refused.
                taken.swap(S().invite);
            }
            if (!taken || Clock::now() > taken->deadline) return refusal("no invite");
            json::Writer w;
            w.begin_object().key("ok").boolean(true).key("invite").string(taken->text).end_object();
            return w.take();
        }
        case Request::Op::SyncIdentity: {
            std::optional<std::string> id;
            {
                std::lock_guard lock(S().identity_mu);
                // Copied, not taken: unlike the invite, the identity can be asked for again and
                // again.
                id = S().identity;
            }
            if (!id) return refusal("no identity");
            json::Writer w;
            w.begin_object().key("ok").boolean(true).key("identity").string(*id).end_object();
            return w.take();
        }
        // serve_session handles these two before it calls here, so they only need an answer for
        // other callers.
        case Request::Op::ActiveTab:
        case Request::Op::Sync:
            break;
    }
    return refusal("bad request");
}

// ---- server ----

void attach(app::AppHandle& app) {
    app::AppHandle* none = nullptr;
    // Stores the handle only while none is set, in one atomic step, so two callers at once cannot
    // both win.
    S().app.compare_exchange_strong(none, &app);
}

// Puts the socket in place and returns as soon as the accept thread runs. The thread keeps the
// listening descriptor for good; on a failure the descriptor is closed here.
Status listen(const std::filesystem::path& data_dir) {
    // Writes to a browser that has gone must return an error, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    const auto path = data_dir / kSocketName;
    struct stat st {};
    // A socket file left by an earlier run would make bind fail, so it is removed first. stat
    // follows links and misses one whose target is gone, which lstat still finds.
    if (::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0) {
        if (::unlink(path.c_str()) != 0) return err(sys_error(errno));
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // At most 103 bytes, which leaves room for the closing zero that the zeroed address already
    // holds. A zero inside the path would cut the name short.
    if (p.size() >= 104 || p.find('\0') != std::string::npos) return err("path must be shorter than 104 bytes");
    std::memcpy(addr.sun_path, p.data(), p.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(sys_error(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // Kept aside because close may overwrite errno before the message is made.
        const int e = errno;
        ::close(fd);
        return err(sys_error(e));
    }
    if (::chmod(path.c_str(), 0600) != 0) {
        const int e = errno;
        ::close(fd);
        return err(sys_error(e));
    }
    // Set before the accept thread starts, so the panel can already send when the first browser
    // connects.
    panel_fill::set_fill_sender(push_fill);
    try {
        std::thread(accept_loop, fd, data_dir).detach();
    } catch (const std::system_error& e) {
        ::close(fd);
        return err(std::string("start accept thread: ") + e.what());
    }
    return vault_crypto::ok_status();
}

// Takes a connection through hello, acceptance and handshake, then hands it to serve_session on
// the same thread. One deadline covers all reads of the opening together, not each by itself.
Status serve(const std::filesystem::path& data_dir, int fd) {
    // The hello and the handshake must be over in time; a silent peer must not hold a thread forever.
    const auto deadline = Clock::now() + std::chrono::milliseconds(S().opening_deadline_ms.load());
    auto first = read_frame(fd, deadline);
    // A peer that connects and leaves without a hello is no error and is not logged.
    if (first.status == ReadStatus::End) return vault_crypto::ok_status();
    if (first.status == ReadStatus::Error) return err("read hello: " + first.error);
    auto hello =
        parse_hello(std::string_view(reinterpret_cast<const char*>(first.payload.data()), first.payload.size()));
    if (!hello) return err("bad hello: " + hello.error());
    if (hello->v != companion::kProtocolVersion) return err("unsupported protocol version " + std::to_string(hello->v));

    auto accepted = hello->pair ? pairing::accept_pairing(data_dir, hello->label)
                                : pairing::accept_known(data_dir, hello->public_key);
    if (!accepted) {
        (void)write_frame(fd, kRefusal);
        return err(accepted.error());
    }
    if (!hello->pair) logging::info(kLogTarget, "browser connection: hello accepted, opening");
    // From here on a handshake session is held, so the loop leaves by break, never by return, to
    // reach handshake_close below.
    Status result = vault_crypto::ok_status();
    for (;;) {
        auto frame = read_frame(fd, deadline);
        if (frame.status == ReadStatus::End) break;
        if (frame.status == ReadStatus::Error) {
            result = err("read: " + frame.error);
            break;
        }
        auto message = parse_handshake_frame(
            std::string_view(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size()));
        if (!message) {
            result = err("bad handshake frame: " + message.error());
            break;
        }
        auto step = pairing::read_message(data_dir, *accepted, *message);
        if (!step) {
            (void)write_frame(fd, kRefusal);
            result = err(step.error());
            break;
        }
        // Forgotten while opening ("Disconnect this browser" may have answered already): closed, nothing answered.
        if (step->done && !pairing::still_paired(data_dir, *accepted)) {
            result = err("forgotten peer");
            break;
        }
        // The reply to the last handshake message must be on the wire before the session starts,
        // since the browser needs it before it can read sealed frames.
        if (auto s = write_frame(fd, encode_reply(Reply{true, step->reply, std::nullopt, step->done})); !s) {
            result = err("write: " + s.error());
            break;
        }
        if (step->done) {
            result = serve_session(*accepted, fd);
            break;
        }
    }
    hs::handshake_close(accepted->session);
    return result;
}

// ---- commands ----

Status link_sync_send(std::string_view peer_id, std::string_view frame) {
    json::Writer w;
    w.begin_object().key("sync").string(frame).end_object();
    std::string push = w.take();
    // Refused here with an error to the page; in the queue, a message too long to seal would make
    // the writer end the whole session.
    if (push.size() > kMaxSealed) return err("frame too large");
    // Held during the push, so the session cannot leave the table in between. The order is this
    // lock first and the outbox's own second; no outbox method takes them the other way round.
    std::lock_guard lock(S().outboxes_mu);
    auto it = S().outboxes.find(std::string(peer_id));
    if (it == S().outboxes.end()) return err("no such peer");
    // The entry may belong to a session that is just ending; to the page that is the same as a
    // browser that is not connected.
    if (!it->second.outbox->push(std::move(push))) return err("no such peer");
    return vault_crypto::ok_status();
}

std::string link_sync_peers() {
    json::Writer w;
    w.begin_array();
    std::lock_guard lock(S().outboxes_mu);
    for (const auto& [peer, entry] : S().outboxes)
        w.begin_object().key("peerId").string(peer).key("link").unsigned_number(entry.link).end_object();
    w.end_array();
    return w.take();
}

Status link_arm_sync_invite(std::string payload, std::uint64_t ttl_ms) {
    const auto now = Clock::now();
    // Saturate instead of overflowing the clock for huge time-outs.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    const auto ms = ttl_ms > static_cast<std::uint64_t>(room) ? room : static_cast<std::int64_t>(ttl_ms);
    std::lock_guard lock(S().invite_mu);
    // An invite armed earlier and not yet fetched is replaced.
    S().invite = ArmedInvite{std::move(payload), now + std::chrono::milliseconds(ms)};
    return vault_crypto::ok_status();
}

void link_clear_sync_invite() {
    std::lock_guard lock(S().invite_mu);
    S().invite.reset();
}

void link_set_sync_identity(std::string public_key) {
    std::lock_guard lock(S().identity_mu);
    S().identity = std::move(public_key);
}

// Goes to the newest session of each browser, so one with two live sessions is asked once. The
// number returned counts the queued messages, not the fills the browsers carried out.
std::size_t push_fill(const index_store::IndexEntry& entry) {
    json::Writer w;
    w.begin_object().key("fill").begin_object();
    w.key("password").string(entry.password).key("totp");
    if (entry.totp)
        w.string(*entry.totp);
    else
        w.null();
    w.key("username").string(entry.username).end_object().end_object();
    const vault_crypto::SecretText push(w.take());
    std::size_t asked = 0;
    std::lock_guard lock(S().outboxes_mu);
    for (auto& [peer, e] : S().outboxes)
        if (e.outbox->push(std::string(push.view()))) ++asked;
    return asked;
}

void disconnect(std::string_view peer_id) {
    std::lock_guard lock(S().outboxes_mu);
    // Goes through live, not outboxes: with links 5 and 6 open for one browser, both must end.
    // Nothing is erased here; each session leaves the tables on its own thread once this lock is
    // free.
    for (auto [it, end] = S().live.equal_range(std::string(peer_id)); it != end; ++it) it->second->disconnect();
}

namespace testing {

// serve reads the value once at its start, so connections already opening keep the deadline they
// began with.
void set_opening_deadline(std::chrono::milliseconds deadline) { S().opening_deadline_ms.store(deadline.count()); }

std::size_t open_connections() { return S().connections.load(); }

}  // namespace testing

}  // namespace link_socket
