// Preloaded into WebKit's helper processes (network, web, GPU): their executables are WebKit's, not ours, and the
// network process loads no web extension, yet it carries the pages' requests, backup bodies among them. The program
// names this library in LD_PRELOAD for the processes WebKit starts; here it keeps their memory out of cores and
// other processes' reach, and takes itself out of LD_PRELOAD so it goes no further down (a browser opened for a
// link, say).
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/no_dumps.hpp"

namespace {

constexpr char kSelf[] = "libcorvane-no-dumps.so";

bool ends_with(const char* text, size_t length, const char* tail) {
    const size_t n = std::strlen(tail);
    return length >= n && std::memcmp(text + length - n, tail, n) == 0;
}

// WebKit's helpers are WebKit<Name>Process in its own folder; anything else the program starts is left as it is.
bool in_webkit_helper() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    const char* name = std::strrchr(exe, '/');
    name = name != nullptr ? name + 1 : exe;
    return std::strstr(exe, "/webkit2gtk-4.1/") != nullptr && std::strncmp(name, "WebKit", 6) == 0 &&
           ends_with(name, std::strlen(name), "Process");
}

// Drops every LD_PRELOAD entry naming this library; the user's own entries stay. Runs before main, on one thread.
void leave_preload() {
    const char* current = std::getenv("LD_PRELOAD");
    if (current == nullptr) return;
    const size_t size = std::strlen(current) + 1;
    char* kept = static_cast<char*>(std::malloc(size));
    char* copy = static_cast<char*>(std::malloc(size));
    if (kept == nullptr || copy == nullptr) {
        std::free(kept);
        std::free(copy);
        return;
    }
    std::memcpy(copy, current, size);
    kept[0] = '\0';
    char* state = nullptr;
    for (char* item = ::strtok_r(copy, " :", &state); item != nullptr; item = ::strtok_r(nullptr, " :", &state)) {
        if (ends_with(item, std::strlen(item), kSelf)) continue;
        if (kept[0] != '\0') std::strcat(kept, ":");
        std::strcat(kept, item);
    }
    if (kept[0] == '\0')
        ::unsetenv("LD_PRELOAD");
    else
        ::setenv("LD_PRELOAD", kept, 1);
    std::free(kept);
    std::free(copy);
}

__attribute__((constructor)) void keep_to_itself() {
    if (in_webkit_helper()) no_dumps::apply();
    leave_preload();
}

}  // namespace
