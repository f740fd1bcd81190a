#pragma once
// When a web process collects on its own. A list scrolled end to end, or saves in quick succession, leave garbage in
// the script heap faster than the engine collects it, which it does once the heap has about doubled; the heap of an
// open vault is large, so the process grows a few hundred megabytes past what it needs. Its anonymous memory is read
// a few times a second, and once it has grown by a set amount since it last settled, the process collects.
// Header-only: the web extensions use it and link nothing of the program.
namespace heap_growth {

// Growth past the settled size that asks for a collection: below what leaves an open vault's process past its budget.
inline constexpr long kGrowthKib = 48 * 1024;
// No collection below this size: an unlock grows a process by about as much, and should not pay for a collection
// in the middle of it; a process this small is within its budget whatever it holds.
inline constexpr long kFloorKib = 176 * 1024;

class Watch {
  public:
    explicit Watch(long growth_kib = kGrowthKib, long floor_kib = kFloorKib) : growth_(growth_kib), floor_(floor_kib) {}
    // The process holds `kib` now (negative: unknown); answers whether to collect now.
    bool grown(long kib) {
        if (kib < 0) return false;
        // The first reading, or memory handed back by other means (the engine's own collection): the new base.
        if (settled_ < 0 || kib < settled_) settled_ = kib;
        return kib > floor_ && kib - settled_ > growth_;
    }
    // After a collection: what the process holds then is the new base.
    void settled(long kib) { settled_ = kib; }

  private:
    long growth_;
    long floor_;
    long settled_ = -1;
};

}  // namespace heap_growth
