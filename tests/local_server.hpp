/*
 * Tests hand a Handler to LocalServer, point the code under test at url(), and afterwards read
 * requests() and connections(). One thread accepts; each accepted connection gets its own thread,
 * which does any TLS handshake, parses the request, records it and passes it to the handler with a
 * Responder. The mutex mu_ guards the stop flag, the counter and the recorded requests, which the
 * test and the server's threads share. The destructor wakes stalled handlers and joins every
 * thread, so whatever a handler captures must outlive the server.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the outbound-request tests, plain or TLS (with the test certificate of
// fixtures/tls). Each connection carries one request; the handler writes the raw response and may hold the
// connection open (a stalled body) until the server stops. Every request received is kept for the test to read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_net {

inline std::string fixture(std::string_view name) {
    return std::string(CORVANE_FIXTURES_DIR) + "/tls/" + std::string(name);
}

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : headers)
            if (lower(n) == lower(std::string(name))) out.push_back(v);
        return out;
    }
    static std::string lower(std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    }
};

class LocalServer;

// The handler's side of one connection.
class Responder {
  public:
    // Borrows all three: serve() closes the descriptor and frees the TLS session once the handler
    // returns, so a handler must not keep its Responder.
    Responder(LocalServer& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
    void write(std::string_view data);
    // Keeps the connection open, sending nothing, until the server stops.
    void stall();

  private:
    LocalServer& server_;
    int fd_;
    SSL* ssl_;
};

using Handler = std::function<void(const ReceivedRequest&, Responder&)>;

// A complete response with the given status line, extra header lines and body.
inline std::string response(int status, std::string_view reason, std::string_view body,
                            std::string_view extra_headers = {}) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    // Appended as given, so each extra header must bring its own CRLF, or it would run into
    // Content-Length.
    out += extra_headers;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

class LocalServer {
  public:
    explicit LocalServer(Handler handler, bool tls = false) : handler_(std::move(handler)) {
        if (tls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(ctx_, fixture("server.pem").c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx_, fixture("server.key").c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("test server: cannot load the TLS fixtures");
        }
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which lets the kernel choose a free one; getsockname() below writes
        // the chosen number back into addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("test server: cannot listen");
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket listens and port_ is set. The thread also uses members
        // declared after acceptor_, which are constructed by the time this body runs.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LocalServer() {
        {
            // Set under the lock so that a stall() between testing the flag and falling asleep
            // cannot miss the wake-up. The block ends before the joins because the threads being
            // joined take mu_ too.
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        ::shutdown(listen_fd_, SHUT_RDWR);
        // The acceptor goes first because it alone adds to connections_; after this join the list
        // can be walked without the lock.
        acceptor_.join();
        for (auto& t : connections_) t.join();
        ::close(listen_fd_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    }

    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::string url(std::string_view path = "/") const {
        return std::string(ctx_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
               std::string(path);
    }
    int port() const { return port_; }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    // Connections accepted, whether or not a request arrived on them.
    int connections() const {
        std::lock_guard lock(mu_);
        return accepted_;
    }

  private:
    friend class Responder;

    void accept_loop() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mu_);
            // A connection that arrives during the stop is closed uncounted and gets no thread.
            if (stopping_) {
                ::close(fd);
                return;
            }
            ++accepted_;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (ctx_ != nullptr) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            // A client that rejects the test certificate ends here: connections() has counted it,
            // but requests() shows nothing.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                return;
            }
        }
        ReceivedRequest req;
        if (read_request(fd, ssl, req)) {
            {
                // Recorded before the handler answers, so a test that has its response also finds
                // the request. The lock ends with this block because stall() takes mu_ itself and
                // would deadlock.
                std::lock_guard lock(mu_);
                requests_.push_back(req);
            }
            Responder r(*this, fd, ssl);
            handler_(req, r);
        }
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(fd);
    }

    static long receive(int fd, SSL* ssl, char* buf, std::size_t n) {
        if (ssl != nullptr) return SSL_read(ssl, buf, static_cast<int>(n));
        return ::recv(fd, buf, n, 0);
    }

    static bool read_request(int fd, SSL* ssl, ReceivedRequest& req) {
        std::string data;
        char buf[4096];
        std::size_t head_end;
        // Searches everything received so far, so a blank line split between two reads is still
        // found.
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            long n = receive(fd, ssl, buf, sizeof buf);
            if (n <= 0) return false;
            data.append(buf, static_cast<std::size_t>(n));
        }
        std::string_view head(data.data(), head_end);
        auto line_end = head.find("\r\n");
        std::string_view first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        auto sp2 = first.find(' ', sp1 + 1);
        req.method = std::string(first.substr(0, sp1));
        // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so the target is the 2 characters from
        // index 4.
        req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t content_length = 0;
        // Here line_end rests on the CRLF before the next header line. The head was cut before the
        // blank line, so its last line has no CRLF: find() gives npos, that line takes the rest,
        // and the loop ends.
        while (line_end != std::string_view::npos && line_end < head.size()) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string_view line =
                head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            req.headers.emplace_back(name, std::string(value));
            if (ReceivedRequest::lower(name) == "content-length") content_length = std::stoul(std::string(value));
        }
        req.body = data.substr(head_end + 4);
        // Some of the body may have come with the head, so only the remainder is read. If the
        // client closes early, the request is neither recorded nor handled.
        while (req.body.size() < content_length) {
            long n = receive(fd, ssl, buf, sizeof buf);
            if (n <= 0) return false;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    int accepted_ = 0;
    std::vector<std::thread> connections_;
    std::vector<ReceivedRequest> requests_;
};

inline void Responder::write(std::string_view data) {
    while (!data.empty()) {
        // send() may take only part of the data, hence the loop; MSG_NOSIGNAL makes it return an
        // error on a closed connection instead of raising SIGPIPE.
        long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                 : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

inline void Responder::stall() {
    std::unique_lock lock(server_.mu_);
    // The wait gives up mu_ while asleep, so other connections are still accepted and recorded.
    server_.cv_.wait(lock, [this] { return server_.stopping_; });
}

}  // namespace testing_net
