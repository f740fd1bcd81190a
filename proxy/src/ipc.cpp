/*
 * Finds the data directory and opens one stream connection to the socket in it. Failures come back
 * as values, none or -1; a returned descriptor belongs to the caller, who must close it.
 */
#include "ipc.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/data_dir_path.hpp"

namespace corvane_proxy::ipc {

std::optional<std::filesystem::path> client_root() {
    auto resolved = data_dir_path::resolve();
    if (!resolved.ok()) return std::nullopt;
    return resolved.path;
}

int connect(const std::filesystem::path& data_dir, std::string& error) {
    const std::string path = (data_dir / "corvane.sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, since the zeroed address must keep one byte as terminator:
    // 108 bytes of room take a 107-byte path.
    if (path.size() >= sizeof addr.sun_path) {
        error = "path too long for a Unix socket";
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace corvane_proxy::ipc
