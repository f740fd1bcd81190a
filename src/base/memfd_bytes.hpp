#pragma once
// Byte-call frames between the web extension and the program travel in a sealed anonymous memory file whose
// descriptor rides on the user message: WebKit's own message encoding copies a large GVariant several times over,
// while this is one write on one side and one read on the other; and the frames may hold passwords, which WebKit
// leaves in freed, uncleared buffers, where a file's pages are the kernel's and leave with its last descriptor.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

namespace memfd_bytes {

// No frame of the bridge comes near this; a larger file is refused before anything is allocated for it.
inline constexpr std::size_t kMaxFrame = std::size_t{1} << 30;

// A new memory file holding `parts` one after another, sealed against any further change; -1 when it cannot be
// made.
inline int make(std::span<const std::string_view> parts) {
    const int fd = ::memfd_create("corvane-bridge", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // Many pieces at a time: a vault's entries may come as one piece per entry.
    constexpr std::size_t kBatch = 1024;  // IOV_MAX on Linux
    std::size_t next = 0;                 // the first piece not yet written in full
    std::size_t offset = 0;               // bytes of that piece already written
    while (next < parts.size()) {
        iovec batch[kBatch];
        std::size_t n = 0;
        for (std::size_t i = next; i < parts.size() && n < kBatch; ++i) {
            const std::size_t skip = i == next ? offset : 0;
            if (parts[i].size() == skip) continue;
            batch[n++] = {const_cast<char*>(parts[i].data() + skip), parts[i].size() - skip};
        }
        if (n == 0) break;
        const ssize_t wrote = ::writev(fd, batch, static_cast<int>(n));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            ::close(fd);
            return -1;
        }
        // Past the pieces written in full, into the one written in part.
        auto left = static_cast<std::size_t>(wrote);
        while (next < parts.size() && left >= parts[next].size() - offset) {
            left -= parts[next].size() - offset;
            offset = 0;
            ++next;
        }
        offset += left;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

inline int make(std::initializer_list<std::string_view> parts) {
    return make(std::span<const std::string_view>(parts.begin(), parts.size()));
}

// The size of the frame in `fd`, or -1 when it is not a readable file of an acceptable size.
inline long long size_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > kMaxFrame)
        return -1;
    return st.st_size;
}

// Copies the first `size` bytes of `fd` to `out`. Read rather than mapped: measured here, a read into the
// destination costs less than mapping the file's pages and copying them, and a file that shrinks meanwhile only
// makes the read fail.
inline bool read_into(int fd, void* out, std::size_t size) {
    if (size == 0) return true;
    auto* p = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace memfd_bytes
