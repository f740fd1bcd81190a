#pragma once
// corvane-proxy relays link frames unchanged between the browser (standard input and output) and the desktop
// program's socket, one thread per direction.
#include <cstdint>
#include <string>

namespace corvane_proxy {

// Why a copying loop ended.
struct PumpEnd {
    bool clean = true;     // the input ended at a frame boundary or inside a header
    bool reading = false;  // the failure was on the input side (not the end of input)
    std::string error;
};

// Copies frames from `in` to `out` until the input ends or something fails. Writes go straight to the
// descriptor, so each frame reaches the other side as soon as it is complete.
PumpEnd pump(int in, int out);

// Writes the one frame {"ok":false,"error":"unavailable"} to standard output, ignoring failures.
void report_unavailable(int out);

// Start-up and the socket to browser loop; answers the exit status.
int main();

}  // namespace corvane_proxy
