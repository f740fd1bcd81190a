/*
 * Imports PKCS#8 private keys for passkeys and checks the results: private key, COSE public key
 * and algorithm number. The committed vectors cover good and refused keys alike. The tests after
 * them pick single vectors by name to pin sizes and byte positions, cut valid keys at each length,
 * and call the COSE encoders directly.
 */
#include "vault_crypto/passkey.hpp"

#include <gtest/gtest.h>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/vek_slot.hpp"
#include "vectors.hpp"

namespace vc = vault_crypto;
using nlohmann::json;

namespace {

class PasskeyVectors : public ::testing::TestWithParam<json> {};

TEST_P(PasskeyVectors, ImportOrFailWithTheirText) {
    const auto& c = GetParam();
    auto r = vc::passkey::passkey_import_pkcs8_core(c["pkcs8B64"].get<std::string>());
    // A row with an error member must fail with exactly that text. It has to return here, because
    // the result holds no value to compare.
    if (c.contains("error")) {
        ASSERT_FALSE(r) << "accepted";
        EXPECT_EQ(r.error().msg, c["error"].get<std::string>());
        return;
    }
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->privateKey, c["privateKey"].get<std::string>());
    EXPECT_EQ(r->publicKeyCose, c["publicKeyCose"].get<std::string>());
    EXPECT_EQ(r->alg, c["alg"].get<int>());
}

INSTANTIATE_TEST_SUITE_P(Vectors, PasskeyVectors, ::testing::ValuesIn(vectors::cases("passkey.json")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

// Returns the first vector whose name starts with the prefix, so a prefix must be long enough to
// tell two vectors apart. A missing one throws and fails the calling test.
json vector_named(const std::string& prefix) {
    for (const auto& c : vectors::cases("passkey.json")) {
        if (c["name"].get<std::string>().starts_with(prefix)) return c;
    }
    throw std::runtime_error("no vector " + prefix);
}

TEST(Passkey, Ed25519ResultShape) {
    // Needs no key: there is no slot to hold one.
    auto r = vc::passkey::passkey_import_pkcs8_core(vector_named("Ed25519 version 1")["pkcs8B64"].get<std::string>());
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->alg, -8);
    // In base64, 32 bytes take 44 characters, and the 42 bytes of the public key take 56.
    EXPECT_EQ(r->privateKey.size(), 44u);
    EXPECT_EQ(r->publicKeyCose.size(), 56u);
    const auto cose = vc::b64_decode(r->publicKeyCose).value();
    const std::vector<std::uint8_t> prefix = {0xA4, 0x01, 0x01, 0x03, 0x27, 0x20, 0x06, 0x21, 0x58, 0x20};
    ASSERT_EQ(cose.size(), 42u);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), cose.begin()));
}

TEST(Passkey, P256ResultShape) {
    auto r = vc::passkey::passkey_import_pkcs8_core(
        vector_named("P-256 with its public key")["pkcs8B64"].get<std::string>());
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->alg, -7);
    EXPECT_EQ(r->publicKeyCose.size(), 104u);
    const auto cose = vc::b64_decode(r->publicKeyCose).value();
    ASSERT_EQ(cose.size(), 77u);
    const std::vector<std::uint8_t> head = {0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), cose.begin()));
    // The layout is 10 bytes of head, 32 of x, 3 bytes that introduce y, then 32 of y: 77 in all.
    // The three bytes checked here are at 42 to 44.
    EXPECT_EQ(cose[42], 0x22);
    EXPECT_EQ(cose[43], 0x58);
    EXPECT_EQ(cose[44], 0x20);
}

TEST(Passkey, VersionTwoWithItsPublicKeyEqualsVersionOne) {
    auto v1 = vc::passkey::passkey_import_pkcs8_core(vector_named("Ed25519 version 1")["pkcs8B64"].get<std::string>());
    auto v2 = vc::passkey::passkey_import_pkcs8_core(
        vector_named("Ed25519 version 2 with attributes")["pkcs8B64"].get<std::string>());
    ASSERT_TRUE(v1);
    ASSERT_TRUE(v2);
    EXPECT_EQ(v1.value(), v2.value());
}

TEST(Passkey, EveryTruncationIsRefusedWithoutCrashing) {
    for (const char* name : {"Ed25519 version 2 with attributes", "P-256 with its public key"}) {
        const auto der = vc::b64_decode(vector_named(name)["pkcs8B64"].get<std::string>()).value();
        // Stops one byte short of the full key. At n = 0 the input is an empty string, which must
        // give the same error text as the other cuts.
        for (std::size_t n = 0; n < der.size(); ++n) {
            auto r = vc::passkey::passkey_import_pkcs8_core(vc::b64_encode(std::span(der).first(n)));
            ASSERT_FALSE(r) << name << " cut to " << n;
            EXPECT_EQ(r.error().msg, "passkey key is not a PKCS#8 private key");
        }
    }
}

TEST(CoseEncoding, Templates) {
    std::vector<std::uint8_t> key(32, 0x11);
    auto ed = vc::passkey::encode_ed25519_cose(key);
    ASSERT_TRUE(ed);
    EXPECT_EQ(ed->size(), 42u);
    EXPECT_FALSE(vc::passkey::encode_ed25519_cose(std::vector<std::uint8_t>(31)));

    std::vector<std::uint8_t> point(65, 0x22);
    point[0] = 0x04;
    // An uncompressed point is 0x04, then x at 1 to 32 and y at 33 to 64. Filling the halves
    // differently lets the checks below notice swapped coordinates or a prefix byte left in.
    std::fill(point.begin() + 33, point.end(), 0x33);
    auto ec = vc::passkey::encode_public_key_cose(point);
    ASSERT_TRUE(ec);
    ASSERT_EQ(ec->size(), 77u);
    EXPECT_EQ((*ec)[10], 0x22);
    EXPECT_EQ((*ec)[45], 0x33);
    // A single zero byte encodes the point at infinity, which has no coordinates, hence the
    // complaint about x.
    auto infinity = vc::passkey::encode_public_key_cose(std::vector<std::uint8_t>{0x00});
    ASSERT_FALSE(infinity);
    EXPECT_EQ(infinity.error().msg, "p256: missing x");
}

}  // namespace
