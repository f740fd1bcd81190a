/*
 * Checks a byte span for well-formed UTF-8 and describes the first fault with its index, or
 * returns nullopt when there is none. The scan jumps over ASCII eight bytes at a time, then takes
 * a lead byte, looks up its width and tests the bytes that follow. A byte that breaks a sequence
 * is told apart from input that ends too soon.
 */
#include "vault_crypto/utf8.hpp"

#include <cstring>

namespace vault_crypto {
namespace {

// Zero marks a byte that cannot start a multibyte sequence: a stray continuation, C0 and C1
// (overlong only), or F5 and up.
std::size_t sequence_width(std::uint8_t first) {
    if (first >= 0xC2 && first <= 0xDF) return 2;
    if (first >= 0xE0 && first <= 0xEF) return 3;
    if (first >= 0xF0 && first <= 0xF4) return 4;
    return 0;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Whether the second byte is allowed after `first` (no overlong forms, no surrogates, nothing past U+10FFFF).
bool second_ok(std::uint8_t first, std::uint8_t second) {
    switch (first) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return is_continuation(second);
    }
}

std::string invalid(std::size_t n, std::size_t index) {
    return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(index);
}

std::string incomplete(std::size_t index) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

}  // namespace

std::optional<std::string> utf8_error(std::span<const std::uint8_t> v) {
    const std::size_t len = v.size();
    std::size_t i = 0;
    while (i < len) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= len) {
            std::uint64_t word;
            std::memcpy(&word, v.data() + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= len) break;
        const std::uint8_t first = v[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const std::size_t width = sequence_width(first);
        if (width == 0) return invalid(1, start);
        if (i + 1 >= len) return incomplete(start);
        // A bad second byte condemns only the lead, so E0 80 80 gives 1 byte; E2 82 41 fails
        // later, at k = 2, and gives 2.
        if (!second_ok(first, v[i + 1])) return invalid(1, start);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= len) return incomplete(start);
            if (!is_continuation(v[i + k])) return invalid(k, start);
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace vault_crypto
