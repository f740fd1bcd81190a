#pragma once
// When a web process collects on its own. A list scrolled end to end, or saves in quick succession, leave garbage in
// the script heap faster than the engine collects it, which it does once the heap has about doubled; the heap of an
// open vault is large, so the process grows a few hundred megabytes past what it needs. Its anonymous memory is read
// a few times a second, and once it has grown by a set amount since it last settled, the process collects.
// A full collection holds the page for a tenth of a second or more: a frame dropped in the middle of a scroll, or a
// key that shows late. So a collection waits until the user has stopped typing and scrolling for a moment (meanwhile
// the engine is only told to collect sooner, which it does alongside the page), and runs in the middle of either only
// when the process has grown so far that waiting would take it past its budget. What the program asks for once its
// large calls end, and what a page left alone still holds past its base, is collected once the page is idle: no
// input and no call of the bridge under way.
// Header-only: the web extensions use it and link nothing of the program.
#include <chrono>

namespace heap_growth {

using Clock = std::chrono::steady_clock;

// Growth past the settled size that asks for a collection: below what leaves an open vault's process past its budget.
inline constexpr long kGrowthKib = 48 * 1024;
// No collection on growth below this size: an unlock grows a process by about as much, and should not pay for a
// collection in the middle of it; a process this small is within its budget whatever it holds.
inline constexpr long kFloorKib = 176 * 1024;
// Growth past the settled size at which the collection runs at once, in the middle of a scroll or of typing: an open
// vault's process, settled at a little over 100 MiB of its own and 90 of shared libraries, stays within 400 MiB.
inline constexpr long kUrgentKib = 64 * 1024;
// Growth past the settled size that an idle page collects, however small the process: what a scroll or a search
// leaves after the last collection stays otherwise until the page is next used.
inline constexpr long kIdleGrowthKib = 24 * 1024;
// How long typing and scrolling must have stopped for a collection on growth to run: longer than the pause between
// two keys typed or two turns of the wheel.
inline constexpr std::chrono::milliseconds kQuiet{500};
// How long the page must be idle for what the program asked for, or what it grew by, to be collected.
inline constexpr std::chrono::milliseconds kIdle{1500};

struct Limits {
    long growth_kib = kGrowthKib;
    long floor_kib = kFloorKib;
    long urgent_kib = kUrgentKib;
    long idle_growth_kib = kIdleGrowthKib;
    std::chrono::milliseconds quiet = kQuiet;
    std::chrono::milliseconds idle = kIdle;
};

// Whether to collect now: not yet; a `hint` to the engine to collect sooner on its own; in full now that the user is
// quiet or the page idle; or in full at once, in the middle of use.
enum class Collect { no, hint, quiet, urgent };

class Watch {
  public:
    explicit Watch(Limits limits = {}) : limits_(limits) {}

    // The user typed or scrolled in the page at `at`.
    void input(Clock::time_point at) { later(input_, at); }
    // The page was busy at `at`: a call of the bridge under way (a save, an unlock), or a long task of its own.
    void busy(Clock::time_point at) { later(busy_, at); }
    // The program asks for a collection (its large calls have ended): it runs once the page is idle.
    void ask() { asked_ = true; }

    // The process holds `kib` at `now` (negative: unknown); answers whether to collect now.
    Collect due(long kib, Clock::time_point now) {
        if (kib >= 0) {
            // The first reading, or memory handed back by other means (the engine's own collection): the new base.
            if (settled_ < 0 || kib < settled_) settled_ = kib;
            if (kib > limits_.floor_kib) {
                if (kib - settled_ > limits_.urgent_kib) return Collect::urgent;
                if (kib - settled_ > limits_.growth_kib) grown_ = true;
            }
        }
        const auto since = [now](const Last& t, std::chrono::milliseconds d) { return !t.seen || now - t.at >= d; };
        const bool idle = since(input_, limits_.idle) && since(busy_, limits_.idle);
        if (grown_ && since(input_, limits_.quiet)) return Collect::quiet;
        if (asked_ && idle) return Collect::quiet;
        if (kib >= 0 && kib - settled_ > limits_.idle_growth_kib && idle) return Collect::quiet;
        return grown_ ? Collect::hint : Collect::no;
    }

    // After a full collection: what the process holds then is the new base, and nothing waits.
    void settled(long kib) {
        settled_ = kib;
        grown_ = false;
        asked_ = false;
    }

  private:
    // When something last happened, if it has.
    struct Last {
        bool seen = false;
        Clock::time_point at{};
    };
    static void later(Last& t, Clock::time_point at) {
        if (!t.seen || at > t.at) t = {true, at};
    }

    Limits limits_;
    long settled_ = -1;
    bool grown_ = false;
    bool asked_ = false;
    Last input_;
    Last busy_;
};

}  // namespace heap_growth
