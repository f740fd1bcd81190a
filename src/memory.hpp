#pragma once
// Handing memory back after the program's large calls. A vault file, its payload text and the opened entries cross
// the bridge as buffers of many megabytes that live for one call; left to the allocator's defaults they stay mapped
// long after. (The web process's script engine collects the pages' copies on its own within seconds.)
#include <chrono>
#include <cstddef>
#include <optional>

namespace memory {

using Clock = std::chrono::steady_clock;

// A call whose arguments or reply reach this size is large.
inline constexpr std::size_t kLargeCall = std::size_t{1} << 20;
// The quiet time after the last large call before memory is handed back: long enough that an unlock's or a save's
// chain of calls ends first and no trim runs in the middle of one.
inline constexpr std::chrono::milliseconds kSettle{1500};

// Allocator settings for the program: large buffers get their own mappings, returned to the system when freed, and
// few arenas, so one thread's freed megabytes are not kept aside for it alone. Call once, before any thread starts.
void tune_allocator();

// Returns the allocator's free pages to the system.
void trim();

// When to trim: a quiet time after the last large call. Not thread-safe; its owner locks.
class Settle {
  public:
    explicit Settle(std::chrono::milliseconds quiet = kSettle) : quiet_(quiet) {}
    // A call of `bytes` bytes ended at `now`; a large one (re)starts the quiet time.
    void note(std::size_t bytes, Clock::time_point now);
    // When the pending trim is due, if one is.
    std::optional<Clock::time_point> due() const { return due_; }
    // Answers whether a trim is due by `now`, and if so counts it as taken.
    bool take_due(Clock::time_point now);

  private:
    std::chrono::milliseconds quiet_;
    std::optional<Clock::time_point> due_;
};

// How many trims the program has run so far.
unsigned trims();

}  // namespace memory
