#include "memory.hpp"

#include <malloc.h>

#include <atomic>

namespace memory {
namespace {

std::atomic<unsigned> trimmed{0};

}  // namespace

void tune_allocator() {
    // A fixed threshold also stops glibc from raising it after each freed large block, which is what kept a vault's
    // worth of freed buffers resident in the heap.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    mallopt(M_ARENA_MAX, 2);
}

void trim() {
    malloc_trim(0);
    ++trimmed;
}

unsigned trims() { return trimmed.load(); }

void Settle::note(std::size_t bytes, Clock::time_point now) {
    if (bytes >= kLargeCall) due_ = now + quiet_;
}

bool Settle::take_due(Clock::time_point now) {
    if (!due_ || now < *due_) return false;
    due_.reset();
    return true;
}

}  // namespace memory
