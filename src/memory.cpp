/*
 * Hands free heap pages back to the system; Settle keeps the single deadline that tells its owner
 * when.
 */
#include "memory.hpp"

#include <malloc.h>

#include <atomic>

namespace memory {
namespace {

std::atomic<unsigned> trimmed{0};

}  // namespace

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
    // Cleared so that one quiet spell yields one trim.
    due_.reset();
    return true;
}

}  // namespace memory
