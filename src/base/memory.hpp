#pragma once
// Handing memory back after the program's large calls. A vault file, its payload text and the opened entries cross
// the bridge as buffers of many megabytes that live for one call: freed, they stay in the allocator's arenas, and the
// pages' copies stay in the web process's script heap until its engine next collects, which may be a long way off.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace memory {

using Clock = std::chrono::steady_clock;

// A call whose arguments or reply reach this size is large.
inline constexpr std::size_t kLargeCall = std::size_t{1} << 20;
// The quiet time after the last large call before memory is handed back: long enough that an unlock's or a save's
// chain of calls ends first and no trim runs in the middle of one.
inline constexpr std::chrono::milliseconds kSettle{1500};

// Sets the allocator up for the program's large calls; once, at start, before any other thread runs.
void configure();

// Returns the allocator's free pages to the system: those of the main heap, and all of the calling thread's arena.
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

// Buffers made outside the bridge's calls (the browser link's frames) join the same idle trim: once they add up to
// a large call, the listener (the bridge's worker) is told, as for a large call of its own. One listener at a
// time; `set_burst_listener` answers a token that `clear_burst_listener` needs, so an older owner cannot clear a
// newer one's.
unsigned set_burst_listener(std::function<void(std::size_t)> listener);
void clear_burst_listener(unsigned token);
void note_burst(std::size_t bytes);

}  // namespace memory
