// Byte-call frames in a sealed memory file: whatever the pieces, the file holds them one after another, and nothing
// can change it once made.
#include "base/memfd_bytes.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct PiecesCase {
    const char* name;
    std::vector<std::string> pieces;
};

// Many pieces, of sizes that do not line up with a write's batch.
std::vector<std::string> many(std::size_t count, std::size_t size) {
    std::vector<std::string> out;
    // With a size of 3 the lengths run from 3 to 9 and start over, while the letters cycle through
    // 26, so a lost or swapped piece changes the result.
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(size + i % 7, static_cast<char>('a' + i % 26));
    return out;
}

class MemfdPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(MemfdPieces, HoldsThePiecesInOrderAndIsSealed) {
    const auto& c = GetParam();
    // The views point into the parameter's strings, which live as long as the test.
    std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
    std::string expected;
    for (const auto& p : c.pieces) expected += p;

    const int fd = memfd_bytes::make(views);
    ASSERT_GE(fd, 0);
    // Checked before reading, since the buffer below is sized from the expected text and not from
    // the file.
    ASSERT_EQ(memfd_bytes::size_of(fd), static_cast<long long>(expected.size()));
    std::string got(expected.size(), '\0');
    ASSERT_TRUE(memfd_bytes::read_into(fd, got.data(), got.size()));
    EXPECT_EQ(got, expected);
    // Masked to the three seals that matter, so a further seal on the file would not fail the
    // test.
    EXPECT_EQ(::fcntl(fd, F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW),
              F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
    EXPECT_LT(::write(fd, "x", 1), 0) << "a sealed file takes no more bytes";
    ::close(fd);
}

// Linux takes at most 1024 pieces in one vectored write, and 2500 is well past that. The large row
// adds up to 3,145,728 + 1 + 70,000 = 3,215,729 bytes.
INSTANTIATE_TEST_SUITE_P(Frames, MemfdPieces,
                         ::testing::Values(PiecesCase{"nothing", {}}, PiecesCase{"one piece", {"{\"payload\":1}"}},
                                           PiecesCase{"empty pieces between", {"", "ab", "", "", "c", ""}},
                                           PiecesCase{"more pieces than one write takes", many(2500, 3)},
                                           PiecesCase{"large pieces among small",
                                                      {std::string(3 << 20, 'x'), "y", std::string(70000, 'z')}},
                                           PiecesCase{"a vault's worth of entries", many(10000, 1100)}),
                         [](const auto& row) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so "one piece" becomes "one_piece".
                             std::string name = row.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
