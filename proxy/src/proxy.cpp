#include "proxy.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "ipc.hpp"
#include "link/companion.hpp"

namespace corvane_proxy {
namespace {

enum class Got { All, End, Error };

Got read_exact(int fd, std::uint8_t* buf, std::size_t n, std::string& error) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, buf + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        // The desktop resets a connection it closes with our next frame still unread (after a refusal): at a
        // frame boundary that is its end like any other.
        if (got < 0 && errno == ECONNRESET && done == 0) return Got::End;
        if (got < 0) {
            error = std::strerror(errno);
            return Got::Error;
        }
        if (got == 0) return Got::End;
        done += static_cast<std::size_t>(got);
    }
    return Got::All;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n, std::string& error) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, data + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (put == 0) {
            error = "failed to write whole buffer";
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

void say(std::string_view line) {
    std::string text = "corvane-proxy: " + std::string(line) + "\n";
    (void)!::write(2, text.data(), text.size());
}

// Set by the input thread before it shuts the socket down, so the main loop's end reports the failure.
std::atomic<bool> browser_side_failed{false};
// Set when the browser ended its port: whatever the socket side then meets, the relay ended as it should.
std::atomic<bool> browser_side_ended{false};

void stdin_thread(int sock) {
    const PumpEnd end = pump(0, sock);
    if (!end.clean && end.reading) {
        // The extension must see its port close so it can reconnect: end the whole relay.
        say("browser to socket: " + end.error);
        browser_side_failed.store(true);
        ::shutdown(sock, SHUT_RDWR);
        ::_exit(1);
    }
    // The browser ended the port, or the desktop went. Closing this descriptor would not wake the main thread's
    // read of the same socket: shutting it down ends that read, and the desktop sees the session end.
    if (end.clean) browser_side_ended.store(true);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace

PumpEnd pump(int in, int out) {
    std::vector<std::uint8_t> payload;
    for (;;) {
        companion::FrameHeader header;
        std::string error;
        switch (read_exact(in, header.data(), header.size(), error)) {
            case Got::End:
                return {};
            case Got::Error:
                return {false, true, error};
            case Got::All:
                break;
        }
        const std::uint32_t n = companion::frame_length(header);
        if (n > companion::kFrameCap) return {false, true, "frame of " + std::to_string(n) + " bytes exceeds the cap"};
        payload.assign(n, 0);
        if (n > 0) {
            switch (read_exact(in, payload.data(), n, error)) {
                case Got::End:
                    return {false, true, "failed to fill whole buffer"};
                case Got::Error:
                    return {false, true, error};
                case Got::All:
                    break;
            }
        }
        if (!write_all(out, header.data(), header.size(), error) || !write_all(out, payload.data(), n, error))
            return {false, false, error};
    }
}

void report_unavailable(int out) {
    const auto header = companion::frame_header(static_cast<std::uint32_t>(companion::kUnavailable.size()));
    std::vector<std::uint8_t> frame(header.begin(), header.end());
    frame.insert(frame.end(), companion::kUnavailable.begin(), companion::kUnavailable.end());
    std::string ignored;
    (void)write_all(out, frame.data(), frame.size(), ignored);
}

int main() {
    // A browser or desktop that has gone makes writes fail instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    auto root = ipc::client_root();
    if (!root) {
        say("unsupported platform");
        report_unavailable(1);
        return 1;
    }
    std::string error;
    const int sock = ipc::connect(*root, error);
    if (sock < 0) {
        say("no app listening for " + root->string());
        report_unavailable(1);
        return 1;
    }
    const int input_side = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (input_side < 0) {
        say("could not split the socket");
        ::close(sock);
        return 1;
    }
    try {
        std::thread(stdin_thread, input_side).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
        return 101;
    }
    const PumpEnd end = pump(sock, 1);
    ::close(sock);
    if (browser_side_failed.load()) return 1;
    if (!end.clean && !browser_side_ended.load()) {
        say("socket to browser: " + end.error);
        return 1;
    }
    return 0;
}

}  // namespace corvane_proxy
