#pragma once
// Keeps a process's memory to itself: no core file and no attaching by other processes of the same user (only an
// administrator may still read it). The program, its web processes and their unlocked vaults hold secrets in memory.
// Header-only, so the web-process extensions use it without linking the base library.
#include <sys/prctl.h>
#include <sys/resource.h>

namespace no_dumps {

// Answers whether both took effect.
inline bool apply() {
    const rlimit none{0, 0};
    const bool core = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && core;
}

}  // namespace no_dumps
