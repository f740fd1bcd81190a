#pragma once
// The browser link's server: the Unix socket `corvane.sock` in the data directory, its accept thread and one
// thread per connection, all owned here and joined by stop(). The sessions' shared state is `sessions()`.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "link/link_session.hpp"
#include "vault_crypto/result.hpp"

namespace link_server {

inline constexpr std::string_view kSocketName = "corvane.sock";
inline constexpr std::size_t kMaxConnections = 256;

struct Options {
    // How long the hello and the handshake of one connection may take.
    std::chrono::milliseconds opening_deadline{30000};
};

class Server {
  public:
    explicit Server(link_session::Parts parts, Options options = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    link_session::Sessions& sessions() { return sessions_; }

    // Binds `corvane.sock` in `data_dir` (0600, close-on-exec) and starts the accept thread.
    vault_crypto::Status listen(const std::filesystem::path& data_dir);
    // Serves one connection on the calling thread (the caller owns `fd`).
    vault_crypto::Status serve(const std::filesystem::path& data_dir, int fd);
    // Closes the listener, ends every connection, joins every thread and removes the socket file. Idempotent.
    void stop();

    // Connections being served right now.
    std::size_t open_connections() const { return connections_.load(); }

  private:
    struct Connection {
        std::thread thread;
        int fd = -1;  // -1 once the thread has closed it
        bool done = false;
    };

    void accept_loop();
    void connection_main(Connection* connection);
    void reap_finished();

    Options options_;
    link_session::Sessions sessions_;
    std::filesystem::path data_dir_;
    std::filesystem::path socket_path_;
    ino_t socket_inode_ = 0;
    int listener_ = -1;
    int wake_ = -1;  // eventfd that ends the accept loop
    std::thread acceptor_;
    std::mutex connections_mu_;
    std::list<Connection> live_;
    std::atomic<std::size_t> connections_{0};
};

}  // namespace link_server
