#pragma once
// Buffers that hold a whole vault (tens of megabytes) are fresh mappings each time: the allocator hands back
// blocks this large to the system when they are freed. Touching such a block page by page costs a fault per
// 4 KiB, which in a virtual machine costs more than the copy itself (measured: 57 MB first touched in 170 ms,
// touched again in 3 ms). Asked for large pages before it is first written, the block faults once per 2 MiB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vault_crypto {

// From this size up the program's allocator maps each block on its own (base/memory.cpp), and gives it back whole
// when it is freed. Smaller blocks come from its arena, whose pages stay for the next call: large pages there could
// stay resident in part after the arena is trimmed.
inline constexpr std::size_t kLargeBlock = std::size_t{32} << 20;
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Asks for large pages over the whole 2 MiB pages inside [data, data + size). Only a hint: a system without them
// (or that refuses) faults as before.
inline void prefer_large_pages(const void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    if (size < kLargeBlock) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t start = (at + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (at + size) & ~(kLargePage - 1);
    if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// `out` with room for `size` bytes, the room asked for large pages before anything is written to it.
template <typename Buffer>
void reserve_large(Buffer& out, std::size_t size) {
    out.reserve(size);
    prefer_large_pages(out.data(), out.capacity());
}

// `out` resized to `size` bytes (zeroed), its room in large pages.
template <typename Buffer>
void resize_large(Buffer& out, std::size_t size) {
    if (out.capacity() < size) reserve_large(out, size);
    out.resize(size);
}

}  // namespace vault_crypto
