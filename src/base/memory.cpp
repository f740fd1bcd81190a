#include "base/memory.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace memory {
namespace {

std::atomic<unsigned> trimmed{0};

// Never destroyed: link threads may still read frames while the program exits.
struct Bursts {
    std::mutex mu;
    std::function<void(std::size_t)> listener;
    unsigned token = 0;
    std::size_t pending = 0;
};
Bursts& bursts() {
    static auto* b = new Bursts();
    return *b;
}

// One arena for every thread: glibc's trim shrinks only the main arena's top, and a thread's own arena keeps the
// free top where a large call's buffers were. The program's threads seldom allocate at the same moment.
constexpr int kArenas = 1;
// Buffers of a large call come from the arena rather than from mappings of their own: a fresh mapping costs a page
// fault per page on every call, while the arena's pages stay resident through a burst of calls. glibc's largest.
constexpr int kMmapThreshold = 32 << 20;
// Between trims the arena keeps this much free space at its top, so that a burst reuses its pages.
constexpr int kTrimThreshold = 256 << 20;

}  // namespace

void configure() {
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void trim() {
    malloc_trim(0);
    ++trimmed;
}

unsigned trims() { return trimmed.load(); }

unsigned set_burst_listener(std::function<void(std::size_t)> listener) {
    auto& b = bursts();
    std::lock_guard lock(b.mu);
    b.listener = std::move(listener);
    b.pending = 0;
    return ++b.token;
}

void clear_burst_listener(unsigned token) {
    auto& b = bursts();
    std::lock_guard lock(b.mu);
    if (b.token == token) b.listener = nullptr;
}

void note_burst(std::size_t bytes) {
    auto& b = bursts();
    std::lock_guard lock(b.mu);
    b.pending += bytes;
    if (b.pending < kLargeCall || !b.listener) return;
    const std::size_t total = b.pending;
    b.pending = 0;
    b.listener(total);
}

void Settle::note(std::size_t bytes, Clock::time_point now) {
    if (bytes >= kLargeCall) due_ = now + quiet_;
}

bool Settle::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return false;
    due_.reset();
    return true;
}

}  // namespace memory
