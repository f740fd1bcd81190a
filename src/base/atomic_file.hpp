// Replacing a file so that a crash or a failure leaves it with its old or its new content, never a mix: a fresh
// temporary file beside the target (O_EXCL, O_NOFOLLOW, its mode set before the first byte), every byte written,
// fsync, rename over the target, fsync of the directory. Every file the program writes goes through `replace`.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace atomic_file {

// The steps of a replacement, in order.
enum class Step { open, write, sync, rename, sync_dir };

// The texts callers and pages already know: "write temp" for the temporary file's steps, "rename temp",
// "sync dir".
std::string_view step_name(Step step);

// Where a replacement failed, with the system's error number.
struct Failure {
    Step step;
    int error;
    // "<step name>: <the system's text> (os error <n>)".
    std::string text() const;
};

// A seam for tests: asked before each step; a non-zero answer fails that step with that error number.
class Faults {
  public:
    virtual ~Faults() = default;
    virtual int before(Step step) = 0;
};

struct Options {
    mode_t mode = 0600;
    // The temporary file's path; empty for a name of its own beside the target (".<name>.<pid>.<serial>.tmp").
    std::filesystem::path temp;
    Faults* faults = nullptr;
};

// Replaces `target` with `bytes`. Any failure before the rename leaves the target as it was; any failure removes
// the temporary file. A failed directory sync comes after the rename: the new content is in place, its
// durability is not vouched for.
std::optional<Failure> replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                               const Options& options = {});
inline std::optional<Failure> replace(const std::filesystem::path& target, std::string_view text,
                                      const Options& options = {}) {
    return replace(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

// Writes every byte to `fd`, going on after interruptions; 0 or the error number.
int write_all(int fd, std::span<const std::uint8_t> bytes);
// Makes a completed rename in `dir` survive a power loss; 0 or the error number.
int sync_dir(const std::filesystem::path& dir);

}  // namespace atomic_file
