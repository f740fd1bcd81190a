/*
 * Accepts browser connections on a Unix socket and runs each on its own thread. listen() installs
 * the fill sender and starts accept_loop(), which joins finished threads, enforces the connection
 * cap and starts connection_main() for the newcomers it keeps. connections_mu_ guards the live
 * list and the descriptors in it. stop() ends the accept thread before the connections, so no
 * entry can appear while the list is being emptied.
 */
#include "link/link_server.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.hpp"
#include "link/panel_fill.hpp"

namespace link_server {
namespace {

using vault_crypto::err;
using vault_crypto::Status;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "corvane_desktop_lib::socket";

std::string sys_error(int code) { return std::strerror(code); }

// Retrying at once does not cure these errors, so accept_loop() waits longer after them than after
// others.
bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

}  // namespace

Server::Server(link_session::Parts parts, Options options) : options_(options), sessions_(parts) {}

Server::~Server() { stop(); }

Status Server::listen(const std::filesystem::path& data_dir) {
    if (listener_ >= 0) return err("already listening");
    // Writes to a browser that has gone must return an error, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    const auto path = data_dir / kSocketName;
    struct stat st {};
    // stat() follows links, so lstat() is asked too, to notice a symbolic link whose target is
    // gone. unlink() then removes the link itself.
    if (::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0) {
        if (::unlink(path.c_str()) != 0) return err(sys_error(errno));
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // The longest path taken is 103 bytes, and the zeroed rest of sun_path terminates it. A NUL
    // inside the path would cut the name short.
    if (p.size() >= 104 || p.find('\0') != std::string::npos) return err("path must be shorter than 104 bytes");
    std::memcpy(addr.sun_path, p.data(), p.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(sys_error(errno));
    // Takes the error by value, so errno is read before close() can change it.
    auto fail = [&](int e) {
        ::close(fd);
        return err(sys_error(e));
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return fail(errno);
    if (::chmod(path.c_str(), 0600) != 0) return fail(errno);
    if (::lstat(path.c_str(), &st) != 0) return fail(errno);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(errno);
    // These members are set before the accept thread starts, since that thread and the connection
    // threads read them without a lock.
    listener_ = fd;
    wake_ = wake;
    data_dir_ = data_dir;
    socket_path_ = path;
    socket_inode_ = st.st_ino;
    sessions_.parts().panel.set_fill_sender(
        [this](const index_store::IndexEntry& e) { return sessions_.push_fill(e); });
    try {
        acceptor_ = std::thread(&Server::accept_loop, this);
    } catch (const std::system_error& e) {
        // With listener_ back at -1, stop() has nothing left to undo and listen() can be tried
        // again.
        sessions_.parts().panel.set_fill_sender({});
        ::close(wake_);
        ::close(listener_);
        wake_ = listener_ = -1;
        return err(std::string("start accept thread: ") + e.what());
    }
    return vault_crypto::ok_status();
}

Status Server::serve(const std::filesystem::path& data_dir, int fd) {
    return link_session::serve(sessions_, data_dir, fd, options_.opening_deadline);
}

void Server::accept_loop() {
    Clock::time_point last_warn{};
    bool at_cap = false;
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            logging::warn(kLogTarget, "browser socket poll: " + sys_error(errno));
            return;
        }
        // Tested before the listener, so a stop wins over a connection arriving at the same
        // moment. Nothing reads the eventfd, so once written it stays readable and also ends the
        // wait after a failed accept.
        if (fds[1].revents != 0) return;  // stop()
        reap_finished();
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            if (e == EINTR || e == ECONNABORTED || e == EAGAIN) continue;
            const auto now = Clock::now();
            // At 100 ms a retry, a lasting shortage would log about 100 lines in these ten
            // seconds; this leaves one.
            if (now - last_warn >= std::chrono::seconds(10)) {
                logging::warn(kLogTarget, "browser socket accept: " + sys_error(e));
                last_warn = now;
            }
            // Out of descriptors: wait for connections to end instead of spinning on the same error; a stop
            // still ends the wait.
            pollfd wake{wake_, POLLIN, 0};
            if (::poll(&wake, 1, out_of_descriptors(e) ? 100 : 10) > 0) return;
            continue;
        }
        // With 256 open, a newcomer is still accepted and then closed, because one left in the
        // backlog would make poll() return again and again. at_cap allows one warning until a
        // connection is next taken.
        if (connections_.load() >= kMaxConnections) {
            if (!at_cap) logging::warn(kLogTarget, "browser socket: 256 connections open; closing new ones");
            at_cap = true;
            ::close(fd);
            continue;
        }
        at_cap = false;
        connections_.fetch_add(1);
        // Held until c.thread is assigned. The new thread takes the same lock first, so it waits
        // for a complete entry; it keeps a pointer to that entry, which a list never moves.
        std::lock_guard lock(connections_mu_);
        auto& c = live_.emplace_back();
        c.fd = fd;
        try {
            c.thread = std::thread(&Server::connection_main, this, &c);
        } catch (const std::system_error& e) {
            logging::warn(kLogTarget, std::string("browser socket: cannot start a connection thread: ") + e.what());
            ::close(fd);
            live_.pop_back();
            connections_.fetch_sub(1);
        }
    }
}

void Server::connection_main(Connection* connection) {
    int fd;
    {
        std::lock_guard lock(connections_mu_);
        fd = connection->fd;
    }
    try {
        if (auto s = serve(data_dir_, fd); !s) logging::warn(kLogTarget, "socket connection refused: " + s.error());
    } catch (const std::exception& e) {
        logging::warn(kLogTarget, std::string("socket connection refused: ") + e.what());
    }
    // Closed under the lock, so stop() never shuts down a descriptor number that has since been reused.
    std::lock_guard lock(connections_mu_);
    ::close(connection->fd);
    connection->fd = -1;
    connection->done = true;
    connections_.fetch_sub(1);
}

void Server::reap_finished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(connections_mu_);
        for (auto it = live_.begin(); it != live_.end();) {
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), live_, it);
            it = next;
        }
    }
    // Joined after the lock is released, so the wait holds up no other connection.
    for (auto& c : finished) c.thread.join();
}

void Server::stop() {
    if (listener_ < 0) return;
    sessions_.parts().panel.set_fill_sender({});
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    ::close(wake_);
    listener_ = wake_ = -1;
    // Only our own socket goes: another instance may have bound the path since.
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_ino == socket_inode_) ::unlink(socket_path_.c_str());
    // A shut-down socket wakes the connection's blocked read (and its writer's blocked write).
    std::list<Connection> all;
    {
        std::lock_guard lock(connections_mu_);
        for (auto& c : live_)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
        // Splicing moves the nodes without changing their addresses, so the pointers held by
        // running threads stay valid.
        all.splice(all.end(), live_);
    }
    // Joining under the lock would deadlock, as each thread needs it to close its descriptor.
    for (auto& c : all) c.thread.join();
}

}  // namespace link_server
