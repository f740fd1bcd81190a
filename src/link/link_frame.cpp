/*
 * Moves length-prefixed frames over a descriptor, turning partial reads and writes into whole
 * ones. Reading takes the header first, checks its length against the cap, and only then allocates
 * and fills the payload. Writing passes the header and then the payload through one send loop.
 * Nothing is kept between calls, so after a failure the descriptor may stand in the middle of a
 * frame, and the next bytes can't be taken for a header.
 */
#include "link/link_frame.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/memory.hpp"
#include "link/companion.hpp"

namespace link_frame {
namespace {

using vault_crypto::err;
using vault_crypto::Status;
using Clock = std::chrono::steady_clock;

std::string sys_error(int code) { return std::strerror(code); }

enum class Got { All, EndAtStart, EndInside, Error };

Got read_exact(int fd, std::uint8_t* buf, std::size_t n, std::optional<Clock::time_point> deadline,
               std::string& error) {
    std::size_t done = 0;
    while (done < n) {
        if (deadline) {
            // Recomputed on each pass, so a peer sending one byte at a time can't stretch the
            // deadline. The cast drops fractions: 0.4 ms left becomes 0 and ends the read.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                error = "opening deadline passed";
                return Got::Error;
            }
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error = sys_error(errno);
                return Got::Error;
            }
            if (r == 0) continue;  // the loop checks the deadline again
        }
        // May return less than asked: if 3 of 4 header bytes arrive, `done` becomes 3 and the next
        // pass asks for 1.
        const ssize_t got = ::read(fd, buf + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = sys_error(errno);
            return Got::Error;
        }
        if (got == 0) return done == 0 ? Got::EndAtStart : Got::EndInside;
        done += static_cast<std::size_t>(got);
    }
    return Got::All;
}

Status write_all(int fd, const std::uint8_t* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, whose default
        // action ends the process.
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

}  // namespace

FrameRead read_frame(int fd, std::optional<Clock::time_point> deadline) {
    FrameRead out;
    companion::FrameHeader header;
    switch (read_exact(fd, header.data(), header.size(), deadline, out.error)) {
        case Got::EndAtStart:
        case Got::EndInside:
            // A close after 2 of the 4 header bytes also counts as End, with `error` left empty.
            out.status = ReadStatus::End;
            return out;
        case Got::Error:
            out.status = ReadStatus::Error;
            return out;
        case Got::All:
            break;
    }
    const std::uint32_t len = companion::frame_length(header);
    // Comes before the allocation, so a header can't claim more memory than the cap. `status`
    // still holds its default, Error, and the payload stays unread.
    if (len > companion::kFrameCap) {
        out.error = "frame of " + std::to_string(len) + " bytes exceeds the cap";
        return out;
    }
    out.payload.assign(len, 0);
    if (len > 0) {
        switch (read_exact(fd, out.payload.data(), len, deadline, out.error)) {
            case Got::All:
                break;
            case Got::EndAtStart:
            case Got::EndInside:
                // The header promised a payload, so even a close before its first byte is an error
                // here.
                out.error = "failed to fill whole buffer";
                out.payload.clear();
                return out;
            case Got::Error:
                out.payload.clear();
                return out;
        }
    }
    // A browser's burst of large frames leaves the same free pages as a large call: trim them once it is quiet.
    memory::note_burst(len);
    out.status = ReadStatus::Frame;
    return out;
}

// An empty payload sends just the header, which read_frame returns as a Frame with no bytes.
Status write_frame(int fd, std::span<const std::uint8_t> payload) {
    const auto header = companion::frame_header(static_cast<std::uint32_t>(payload.size()));
    if (auto s = write_all(fd, header.data(), header.size()); !s) return s;
    return write_all(fd, payload.data(), payload.size());
}

}  // namespace link_frame
