// Link frames and the opening and session messages read from arbitrary bytes: the frame reader over a socket
// pair, then every reader of the protocol on each payload.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/link_frame.hpp"
#include "link/link_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 100000) return 0;  // more would not fit the socket buffer before the reader starts
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // Small inputs fit the socket buffer, so the whole input is written before reading starts.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    for (;;) {
        auto frame = link_frame::read_frame(fds[0]);
        if (frame.status != link_frame::ReadStatus::Frame) break;
        const std::string_view text(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
        (void)link_protocol::parse_hello(text);
        (void)link_protocol::parse_handshake_frame(text);
        (void)link_protocol::parse_sealed_frame(text);
        (void)link_protocol::parse_request(text);
    }
    ::close(fds[0]);
    return 0;
}
