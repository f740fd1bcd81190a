// The outline of a vault file: recognised only where the pages would write the slots back byte for byte.
#include "vault/vault_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "vault_crypto/vault_format.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sized up front: GCC 12 at -O3 takes a list-initialised vector grown by insert for an overrun.
Bytes slot(std::uint8_t kind, const Bytes& payload) {
    // Three bytes go in front of the payload: the kind, then the length with its high byte first.
    // A payload of 124 bytes gives 0, 124; one of 0xFFFF bytes gives 255, 255 and is the longest
    // that two bytes can state.
    Bytes out(3 + payload.size());
    out[0] = kind;
    out[1] = static_cast<std::uint8_t>(payload.size() >> 8);
    out[2] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 3);
    return out;
}

// The payload is 142 fixed bytes plus the credential, whose length stands high byte first at
// offsets 16 and 17. For 20 that is 162 bytes with 0, 20 there; `extra` adds bytes which that
// length does not account for.
Bytes webauthn(std::size_t credential, std::size_t extra = 0) {
    Bytes p(142 + credential + extra, 5);
    p[16] = static_cast<std::uint8_t>(credential >> 8);
    p[17] = static_cast<std::uint8_t>(credential);
    return p;
}

Bytes file(const std::vector<Bytes>& slots, std::size_t tail = 12 + 40,
           std::uint8_t version = vault_crypto::kVaultVersion) {
    // Six bytes come before the slots: five of magic and version, then the slot count. The default
    // tail is a 12-byte IV and 40 bytes of ciphertext.
    std::size_t size = 6 + tail;
    for (const auto& s : slots) size += s.size();
    Bytes out(size);
    const auto magic = vault_crypto::magic_with_version(version);
    const std::uint8_t header[] = {magic[0], magic[1], magic[2],
                                   magic[3], magic[4], static_cast<std::uint8_t>(slots.size())};
    auto at = std::copy(std::begin(header), std::end(header), out.begin());
    for (const auto& s : slots) at = std::copy(s.begin(), s.end(), at);
    // The tail counts up from 0, so a test can see where it was split: the IV starts with 0 and
    // the ciphertext with 12.
    for (std::size_t i = 0; i < tail; ++i) *at++ = static_cast<std::uint8_t>(i);
    return out;
}

Bytes cut(Bytes f, std::size_t n) {
    f.resize(n);
    return f;
}

TEST(VaultFileOutline, SplitsAPlainFileAndComposesItBack) {
    // The head is 6 + 127 + 165 + 127 + 5 = 430 bytes of a 482-byte file. Kind 9 with two bytes
    // shows that a kind other than 1 to 3 is carried along too.
    const Bytes f = file({slot(1, Bytes(124, 1)), slot(2, webauthn(20)), slot(3, Bytes(124, 3)), slot(9, {1, 2})});
    auto o = vault_file::outline(f);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->head.size(), f.size() - 52);
    EXPECT_EQ(o->iv.size(), 12u);
    EXPECT_EQ(o->ciphertext.size(), 40u);
    EXPECT_EQ(o->iv[0], 0);
    EXPECT_EQ(o->ciphertext[0], 12);
    EXPECT_EQ(vault_file::compose(o->head, o->iv, o->ciphertext), f);
    // An empty payload is still a file: the IV alone.
    auto empty = vault_file::outline(file({slot(1, Bytes(124, 1))}, 12));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->ciphertext.empty());
}

// A save reads only the file's start: the longest head there can be, and its IV, always fit in it.
TEST(VaultFileOutline, TheLongestHeadFitsTheStartASaveReads) {
    // Sixteen slots of 3 + 65535 bytes and the 6-byte header make a head of 1,048,614 bytes; with
    // the IV that is 1,048,626, the value these checks pin `kLongestStart` to.
    const Bytes longest = file(std::vector<Bytes>(16, slot(9, Bytes(0xFFFF, 7))), 12 + 3000);
    auto whole = vault_file::outline(longest);
    ASSERT_TRUE(whole);
    const Bytes first = cut(longest, vault_file::kLongestStart);
    auto start = vault_file::outline(first);
    ASSERT_TRUE(start) << "the start holds every slot and the IV";
    EXPECT_TRUE(std::ranges::equal(start->head, whole->head));
    EXPECT_TRUE(std::ranges::equal(start->iv, whole->iv));
    EXPECT_TRUE(start->ciphertext.empty());
    // One byte less leaves 11 bytes of IV.
    EXPECT_FALSE(vault_file::outline(cut(longest, vault_file::kLongestStart - 1))) << "no byte to spare";
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Odd {
    const char* name;
    Bytes bytes;
};

class VaultFileOdd : public ::testing::TestWithParam<Odd> {};

TEST_P(VaultFileOdd, IsLeftToThePages) { EXPECT_FALSE(vault_file::outline(GetParam().bytes)); }

Bytes with_magic_byte(Bytes f, std::size_t at, std::uint8_t v) {
    f[at] = v;
    return f;
}

// Each row departs from an accepted file in one respect, so a refusal points at one rule. The
// mismatched webauthn payload has 163 bytes where its credential length calls for 162; the
// overrunning slot states 124 bytes, but after the cut to 60 only 51 follow its length.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultFileOdd,
    ::testing::Values(Odd{"short_header",
                          Bytes(vault_crypto::kMagicVersion.begin(), vault_crypto::kMagicVersion.end())},
                      Odd{"other_magic", with_magic_byte(file({slot(1, Bytes(124, 1))}), 0, 0x57)},
                      Odd{"newer_version", file({slot(1, Bytes(124, 1))}, 52, vault_crypto::kVaultVersion + 1)},
                      Odd{"no_slots", file({})}, Odd{"seventeen_slots", file(std::vector<Bytes>(17, slot(9, {1})))},
                      Odd{"key_slot_with_bytes_past_its_layout", file({slot(1, Bytes(130, 1))})},
                      Odd{"short_recovery_slot", file({slot(3, Bytes(100, 1))})},
                      Odd{"webauthn_length_mismatch", file({slot(2, webauthn(20, 1))})},
                      Odd{"webauthn_without_credential", file({slot(2, webauthn(0))})},
                      Odd{"no_iv", file({slot(1, Bytes(124, 1))}, 0)},
                      Odd{"slot_overruns_the_file", cut(file({slot(1, Bytes(124, 1))}, 0), 60)},
                      Odd{"iv_cut_short", file({slot(1, Bytes(124, 1))}, 11)}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
