/*
 * Checks key derivation, the slot verifier, HKDF and AES-GCM from three sides: committed vectors,
 * published or independent results, and hand-made faults. The vector suites read JSON rows, decode
 * their base64 fields, run the library and compare the result as base64 again. Argon2id is also
 * compared with a direct libargon2 call, and HKDF with RFC 5869. The fault tests pin error texts,
 * so a changed message fails here as a changed key does.
 */
#include "vault_crypto/keys.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <optional>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/testing.hpp"
#include "vectors.hpp"

namespace vc = vault_crypto;
using nlohmann::json;

namespace {

// Reads two digits at a time, so "0b0c" gives 11 and 12, and an empty string gives no bytes, which
// the RFC case without salt and info relies on. An odd last digit would be dropped silently.
std::vector<std::uint8_t> unhex(const std::string& h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Throws on bad base64, so a damaged vector fails its test at once and does not go on as an empty
// or partial input.
std::vector<std::uint8_t> b64(const std::string& text) {
    auto r = vc::b64_decode(text);
    if (!r) throw std::runtime_error(r.error().msg);
    return r.value();
}

std::string key_b64(const vc::SecretKey& k) { return vc::b64_encode(k.bytes()); }

// A key of 32 equal bytes: different fill values give different keys, which is all the tests below
// need.
vc::SecretKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> b;
    b.fill(fill);
    return vc::SecretKey(b);
}

// ---- derivations with the real Argon2id parameters, against the committed vectors ----

class RealParameters : public ::testing::TestWithParam<json> {};

TEST_P(RealParameters, DerivesTheCommittedKey) {
    const auto& c = GetParam();
    // Compares the memory cost in the vector file with the library's constant first. If the two
    // drift apart, the test stops with that reason and not with an unexplained key mismatch.
    ASSERT_EQ(vectors::load("kdf.json")["argon2id"]["memoryKiB"], vc::kArgon2Params.memory_kib);
    auto kek = vc::derive_kek(c["password"].get<std::string>(), b64(c["saltB64"]));
    ASSERT_TRUE(kek) << kek.error().msg;
    EXPECT_EQ(key_b64(kek.value()), c["kekB64"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Vectors, RealParameters, ::testing::ValuesIn(vectors::cases("kdf.json", "derive")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

// The default cost is the real one, and a cost passed in is the one used.
struct CostRow {
    const char* name;
    // Empty means that derive_kek is called without a cost, so that its default argument is what
    // gets tested.
    std::optional<vc::Argon2Params> passed;
    // Written out as numbers in the table, not taken from the constant. A change to kArgon2Params
    // therefore fails the "real" row and can't move both sides together.
    vc::Argon2Params expected;
};

class CostMatchesLibargon2 : public ::testing::TestWithParam<CostRow> {};

TEST_P(CostMatchesLibargon2, SameKeyAsTheHighLevelCall) {
    const auto& row = GetParam();
    const std::vector<std::uint8_t> salt(16, 0x11);
    // Both branches are needed: passing the constant explicitly would say nothing about the
    // default.
    auto kek = row.passed ? vc::derive_kek("pw", salt, *row.passed) : vc::derive_kek("pw", salt);
    ASSERT_TRUE(kek);
    std::array<std::uint8_t, 32> expected{};
    // libargon2 takes the passes before the memory, unlike the order in which the rows list them.
    // The 2 is the length of "pw" without its terminating zero, and the hash length of 32 comes
    // from the array.
    ASSERT_EQ(argon2id_hash_raw(row.expected.passes, row.expected.memory_kib, row.expected.lanes, "pw", 2, salt.data(),
                                salt.size(), expected.data(), expected.size()),
              ARGON2_OK);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), kek->bytes().begin()));
}

INSTANTIATE_TEST_SUITE_P(Rows, CostMatchesLibargon2,
                         ::testing::Values(CostRow{"default", std::nullopt, {65536, 3, 1}},
                                           CostRow{"real", vc::kArgon2Params, {65536, 3, 1}},
                                           CostRow{"cheap", vc::testing::kFastArgon2Params, {256, 1, 1}}),
                         [](const auto& row) { return std::string(row.param.name); });

// An accented letter can be one code point or a base letter plus a combining mark: the two look
// alike but differ in bytes. The test compares just the committed keys; RealParameters shows that
// the library derives them.
TEST(KdfVectors, NfcAndNfdPasswordsGiveDifferentKeys) {
    const auto derive = vectors::load("kdf.json")["derive"];
    std::string nfc, nfd;
    for (const auto& c : derive) {
        if (c["name"] == "NFC password") nfc = c["kekB64"];
        if (c["name"] == "NFD password") nfd = c["kekB64"];
    }
    // Without these two checks, a renamed vector would leave one string empty, and an empty string
    // differs from a real key, so the last comparison would pass without proving anything.
    ASSERT_FALSE(nfc.empty());
    ASSERT_FALSE(nfd.empty());
    EXPECT_NE(nfc, nfd);
}

class DeriveErrors : public ::testing::TestWithParam<json> {};

// The expected text comes from the vector file, so the wording is pinned there together with the
// salt that causes it.
TEST_P(DeriveErrors, ShortSaltIsRefused) {
    auto kek = vc::derive_kek(GetParam()["password"].get<std::string>(), b64(GetParam()["saltB64"]));
    ASSERT_FALSE(kek);
    EXPECT_EQ(kek.error().msg, GetParam()["error"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Vectors, DeriveErrors, ::testing::ValuesIn(vectors::cases("kdf.json", "deriveErrors")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

// The info label is part of the vault format: these vectors fail if it ever changes.
class HkdfVectors : public ::testing::TestWithParam<json> {};

TEST_P(HkdfVectors, PinTheInfoLabel) {
    // Compares the label itself before any derived key, which tells a changed label from a fault
    // in the derivation.
    EXPECT_EQ(vectors::load("kdf.json")["hkdfInfo"].get<std::string>(), vc::kWebauthnKekInfo);
    auto kek = vc::derive_kek_hkdf(b64(GetParam()["secretB64"]));
    ASSERT_TRUE(kek);
    EXPECT_EQ(key_b64(kek.value()), GetParam()["kekB64"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Vectors, HkdfVectors, ::testing::ValuesIn(vectors::cases("kdf.json", "hkdf")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

class VerifierVectors : public ::testing::TestWithParam<json> {};

TEST_P(VerifierVectors, HmacOverMagicThenSlotId) {
    // Kept in a named variable because the span below points into it. The span's length of 32 is
    // stated, not measured, so the vector must hold at least that many bytes.
    const auto kek_bytes = b64(GetParam()["kekB64"]);
    const vc::SecretKey kek(std::span<const std::uint8_t, 32>(kek_bytes.data(), 32));
    const auto v = vc::compute_verifier(kek, vectors::bytes(GetParam()["magicVersion"]), b64(GetParam()["slotIdB64"]));
    EXPECT_EQ(vc::b64_encode(v), GetParam()["verifierB64"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Vectors, VerifierVectors, ::testing::ValuesIn(vectors::cases("verifier.json")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

TEST(Verifier, NoSeparatorBetweenMagicAndSlotId) {
    // The same concatenated bytes give the same verifier however they are split.
    const auto kek = key_of(3);
    // Splitting as 1 2 3 and 4 5, or as 1 2 3 4 5 and nothing, feeds the same five bytes to the
    // HMAC.
    const std::vector<std::uint8_t> a = {1, 2, 3}, b = {4, 5}, ab = {1, 2, 3, 4, 5};
    EXPECT_EQ(vc::compute_verifier(kek, a, b), vc::compute_verifier(kek, ab, {}));
    EXPECT_NE(vc::compute_verifier(kek, a, b), vc::compute_verifier(key_of(4), a, b));
}

// ---- HKDF against RFC 5869 ----

struct Rfc5869 {
    const char* ikm;
    const char* salt;
    const char* info;
    // Output length in bytes, half the number of hex digits in okm. The lengths 42 and 82 need two
    // and three SHA-256 blocks, so chaining from block to block and cutting the last one are both
    // covered.
    std::size_t length;
    const char* okm;
};

class Hkdf : public ::testing::TestWithParam<Rfc5869> {};

TEST_P(Hkdf, MatchesRfc5869) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> out(c.length);
    // The salt comes first here, although a row lists the input key material first. The size of
    // the output vector is the requested length.
    ASSERT_TRUE(vc::hkdf_sha256(unhex(c.salt), unhex(c.ikm), unhex(c.info), out));
    EXPECT_EQ(out, unhex(c.okm));
}

INSTANTIATE_TEST_SUITE_P(
    Rfc, Hkdf,
    ::testing::Values(
        Rfc5869{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
                42, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        Rfc5869{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031"
                "32333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
                "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f90"
                "9192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
                "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1"
                "e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
                82,
                "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275"
                "600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        Rfc5869{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
                "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"}));

TEST(Hkdf, RefusesMoreThan255Blocks) {
    // HKDF counts its blocks in one byte, from 1 to 255. With 32-byte blocks that allows 8160
    // bytes, and this asks for 8161.
    std::vector<std::uint8_t> out(255 * 32 + 1);
    auto r = vc::hkdf_sha256({}, {}, {}, out);
    ASSERT_FALSE(r);
    // Only the start of the message is pinned; the rest may vary, so it is printed if the check
    // fails.
    EXPECT_TRUE(r.error().msg.starts_with("hkdf expand: ")) << r.error().msg;
}

// ---- AES-256-GCM and nonces ----

TEST(Aes, SealedIsPlaintextPlusTagAndOpensBack) {
    const auto key = key_of(9);
    // One fixed nonce serves all six messages, which is acceptable for throwaway test data alone:
    // GCM requires a new nonce for each message under the same key.
    const vc::Nonce nonce{};
    // The sizes surround the 16-byte AES block and include the empty message, whose sealed form is
    // the 16-byte tag alone.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        const std::vector<std::uint8_t> plain(n, 0x42);
        auto sealed = vc::aes_encrypt(key.bytes(), nonce, plain);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), n + 16);
        auto opened = vc::aes_decrypt(key.bytes(), nonce, sealed.value());
        ASSERT_TRUE(opened);
        EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), plain);
    }
}

// The fields change one good pair of key and sealed bytes. Each row of the table sets a single
// fault, so the error text can be tied to it.
struct DecryptFault {
    const char* name;
    std::size_t key_size;
    std::size_t sealed_size;  // 0: the real sealed bytes
    bool flip;
    bool other_key;
    const char* error;
};

class AesDecryptFaults : public ::testing::TestWithParam<DecryptFault> {};

TEST_P(AesDecryptFaults, FailWithTheirTexts) {
    const auto& f = GetParam();
    const auto key = key_of(1);
    const vc::Nonce nonce{};
    // Twenty bytes of plaintext plus the tag give 36 sealed bytes.
    auto sealed = vc::aes_encrypt(key.bytes(), nonce, std::vector<std::uint8_t>(20, 7)).value();
    // Byte 5 lies in the ciphertext, not in the tag, so the row shows that the tag covers the
    // content.
    if (f.flip) sealed[5] ^= 1;
    // Cutting to 15 leaves less than a tag. Cutting to 16 leaves just enough bytes for one, but
    // they are the first ciphertext bytes, so authentication fails.
    if (f.sealed_size != 0) sealed.resize(f.sealed_size);
    std::vector<std::uint8_t> k(key.bytes().begin(), key.bytes().end());
    // Comes before the resize, while the key surely has a first byte; a row with key size 0 has
    // none afterwards.
    if (f.other_key) k[0] ^= 1;
    // Size 31 drops the last byte, 33 appends a zero and 32 leaves the key as it is.
    k.resize(f.key_size, 0);
    auto r = vc::aes_decrypt(k, nonce, sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, f.error);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AesDecryptFaults,
    ::testing::Values(DecryptFault{"key_31", 31, 0, false, false, "key must be 32 bytes"},
                      DecryptFault{"key_33", 33, 0, false, false, "key must be 32 bytes"},
                      DecryptFault{"key_0", 0, 0, false, false, "key must be 32 bytes"},
                      DecryptFault{"wrong_key", 32, 0, false, true, "aes decrypt: authentication failed"},
                      DecryptFault{"changed_byte", 32, 0, true, false, "aes decrypt: authentication failed"},
                      DecryptFault{"shorter_than_tag", 32, 15, false, false, "aes decrypt: authentication failed"},
                      DecryptFault{"tag_only", 32, 16, false, false, "aes decrypt: authentication failed"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(IvFrom, AcceptsExactlyTwelveBytes) {
    // The direct neighbours of 12 catch a check that accepts shorter or longer input; 16 is the
    // AES block size, a likely mix-up.
    for (std::size_t n : {0u, 11u, 13u, 16u}) {
        auto r = vc::iv_from(std::vector<std::uint8_t>(n));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().msg, "iv must be 12 bytes");
    }
    std::vector<std::uint8_t> twelve(12);
    // Marks the last position, so the check below shows that the copy reaches index 11.
    twelve[11] = 9;
    auto r = vc::iv_from(twelve);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value()[11], 9);
}

}  // namespace
