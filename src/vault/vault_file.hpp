#pragma once
// The outline of a "VLT1" vault file as far as native code needs it to open and write the entries payload without
// the file crossing to the pages: the header with its key slots, the payload's IV, and its ciphertext. The pages
// own the format; this only recognises files whose slots the pages would write back byte for byte. Anything
// else is left to them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vault_file {

// Errors that start with this tell the pages to take the file's path of their own (they read, repair and
// re-encode what this does not recognise).
inline constexpr std::string_view kNotPlain = "vault file not in its plain form";

// The most a file's head and payload IV can take (16 slots of the longest length): its start read this far always
// holds them, so a save that keeps the head need not read the entries it replaces.
inline constexpr std::size_t kLongestStart = 6 + 16 * (3 + 0xFFFF) + 12;

struct Outline {
    std::span<const std::uint8_t> head;  // magic, version, slot count and every slot
    std::span<const std::uint8_t> iv;
    std::span<const std::uint8_t> ciphertext;
};

// The outline of `file` (or of its start, whose ciphertext is then cut short), or nothing when it is not of a version,
// slot count and slot layout the pages write back unchanged.
std::optional<Outline> outline(std::span<const std::uint8_t> file);

// A file of `head` (from an outline) followed by a payload's IV and ciphertext.
std::vector<std::uint8_t> compose(std::span<const std::uint8_t> head, std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> ciphertext);

}  // namespace vault_file
