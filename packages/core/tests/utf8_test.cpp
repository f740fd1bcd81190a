/*
 * Feeds vc::utf8_error a table of byte sequences and compares its answer word for word. Valid
 * input must give an empty optional. A sequence broken by a wrong byte must give its length and
 * start index, and one cut off by the end of the input must be called incomplete.
 */
#include "vault_crypto/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vc = vault_crypto;

namespace {

struct Row {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: valid
};

class Utf8 : public ::testing::TestWithParam<Row> {};

TEST_P(Utf8, DescribesTheFirstInvalidSequence) {
    const auto e = vc::utf8_error(GetParam().bytes);
    if (GetParam().error.empty()) {
        // The message is streamed only when the expectation fails, which is just when the optional
        // holds a value to dereference.
        EXPECT_FALSE(e.has_value()) << *e;
    } else {
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(*e, GetParam().error);
    }
}

// The prefix shifts the expected index: 16 letters, then a two-byte character and one more letter,
// put the lone 0xC3 at 16 + 2 + 1 = 19.
std::vector<std::uint8_t> ascii_then(std::size_t n, std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> out(n, 'a');
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The reported length covers only the bytes that still formed a valid start: E2 98 followed by 'x'
// counts 2, while E0 80 already fails at its second byte and counts 1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8,
    ::testing::Values(Row{{}, ""}, Row{{'{', '}'}, ""}, Row{{0xC3, 0xA9, 0xE2, 0x98, 0x95, 0xF0, 0x9F, 0x98, 0x80}, ""},
                      Row{{0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}, ""},  // U+FFFF and U+10FFFF
                      Row{{0xFF}, "invalid utf-8 sequence of 1 bytes from index 0"},
                      Row{{0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
                      Row{{0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},              // overlong NUL
                      Row{{0xE0, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong
                      Row{{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},        // surrogate
                      Row{{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
                      Row{{0xF5, 0x80, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
                      Row{{'x', 0xE2, 0x98, 'x'}, "invalid utf-8 sequence of 2 bytes from index 1"},
                      Row{{0xF0, 0x9F, 0x98, 'x'}, "invalid utf-8 sequence of 3 bytes from index 0"},
                      Row{{0xC3}, "incomplete utf-8 byte sequence from index 0"},
                      Row{{'a', 'b', 0xE2, 0x98}, "incomplete utf-8 byte sequence from index 2"},
                      Row{{0xF0, 0x9F, 0x98}, "incomplete utf-8 byte sequence from index 0"},
                      // Past the eight-byte ASCII fast path.
                      Row{ascii_then(21, {0xFF}), "invalid utf-8 sequence of 1 bytes from index 21"},
                      Row{ascii_then(16, {0xC3, 0xA9, 'a', 0xC3}), "incomplete utf-8 byte sequence from index 19"}));

}  // namespace
