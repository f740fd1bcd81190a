/*
 * Checks roster signing with three kinds of key: published test vectors, freshly generated pairs,
 * and keys derived from a password and salt. Keys, salts and signatures travel as base64 text, so
 * small helpers first turn hex digits or raw bytes into that form. Where success is expected the
 * result is dereferenced directly; the failure cases read the error's text instead. The derivation
 * tests pass cheap Argon2 parameters, except the last, which pins one public key under the default
 * cost.
 */
#include "vault_crypto/roster_sig.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/testing.hpp"

namespace rs = vault_crypto::roster_sig;

namespace {

// Takes two digits per byte, so "af82" becomes the bytes AF 82. The i + 1 bound drops a trailing
// odd digit, and an empty string gives an empty result.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string b64(std::string_view bytes) { return vault_crypto::base64::encode(bytes); }

// The 64 raw digest bytes, not their hex form, are the message of the "sha_abc" row. The string is
// sized first because SHA512 writes straight into its buffer.
std::string sha512_abc() {
    std::string out(SHA512_DIGEST_LENGTH, '\0');
    SHA512(reinterpret_cast<const unsigned char*>("abc"), 3, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// RFC 8032 section 7.1: secret key (seed), public key, message, signature.
struct Rfc8032 {
    const char* name;
    const char* seed;
    const char* pub;
    // Raw bytes, unlike the hex fields around it. A std::string keeps its own length, so the empty
    // message and zero bytes both work.
    std::string message;
    const char* sig;
};

class Rfc8032Vectors : public ::testing::TestWithParam<Rfc8032> {};

TEST_P(Rfc8032Vectors, SignReproducesAndVerifyAccepts) {
    const auto& v = GetParam();
    const std::string seed = b64(unhex(v.seed));
    const std::string pub = b64(unhex(v.pub));
    const std::string sig = b64(unhex(v.sig));
    EXPECT_EQ(*rs::roster_sig_public_key(seed), pub);
    // Ed25519 signing uses no randomness, so the whole signature can be compared with the
    // published one.
    EXPECT_EQ(*rs::roster_sign(seed, v.message), sig);
    EXPECT_TRUE(*rs::roster_verify(pub, v.message, sig));
    // A signature that does not match is a successful call with the value false, not an error, so
    // the result can still be dereferenced.
    EXPECT_FALSE(*rs::roster_verify(pub, v.message + "x", sig));
}

// Each signature is two adjacent literals that join into 128 hex digits, or 64 bytes. The row
// names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rfc, Rfc8032Vectors,
    ::testing::Values(
        Rfc8032{"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
                "f0595bbe24655141438e7a100b"},
        Rfc8032{"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", unhex("72"),
                "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2e"
                "aeb4302aeeb00d291612bb0c00"},
        Rfc8032{"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
                "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", unhex("af82"),
                "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15"
                "e9716ed28dc027beceea1ec40a"},
        Rfc8032{"sha_abc", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
                "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", sha512_abc(),
                "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca17"
                "9c138ac17ad9bef1177331a704"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RosterSig, GeneratedKeyMatchesItsPublicKeyAndSigns) {
    auto a = rs::roster_sig_generate_key();
    auto b = rs::roster_sig_generate_key();
    // Stops the test here on failure, since the lines below dereference both results.
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*rs::roster_sig_public_key(a->secret_key.view()), a->public_key);
    EXPECT_NE(a->public_key, b->public_key);
    // The secret key is the 32-byte seed alone, the same form the vectors use.
    EXPECT_EQ(vault_crypto::b64_decode(a->secret_key.view())->size(), 32u);
    const std::string text = R"({"deviceId":"d1","label":"Laptop"})";
    const std::string sig = *rs::roster_sign(a->secret_key.view(), text);
    EXPECT_TRUE(*rs::roster_verify(a->public_key, text, sig));
    EXPECT_FALSE(*rs::roster_verify(b->public_key, text, sig));
    std::string changed = text;
    // Index 3 is the first 'e' of "deviceId", so the text keeps its length and differs in one
    // letter.
    changed[3] = 'D';
    EXPECT_FALSE(*rs::roster_verify(a->public_key, changed, sig));
}

class Admission : public ::testing::Test {
  protected:
    static constexpr vault_crypto::Argon2Params kCheap = vault_crypto::testing::kFastArgon2Params;
};

// The public key and the signature come from two separate derivations, linked only by equal
// password, salt and parameters. Changing one letter of the password or the salt's bytes must give
// another key.
TEST_F(Admission, SignatureVerifiesUnderTheDerivedKeyAndOtherInputsGiveOtherKeys) {
    const std::string salt = b64(std::string(16, '\x11'));
    const std::string other_salt = b64(std::string(16, '\x12'));
    const std::string pub = *rs::roster_admission_public_key("correct horse", salt, kCheap);
    const std::string sig = *rs::roster_admission_sign("correct horse", salt, "roster text", kCheap);
    EXPECT_TRUE(*rs::roster_verify(pub, "roster text", sig));
    EXPECT_EQ(*rs::roster_admission_public_key("correct horse", salt, kCheap), pub);  // no randomness anywhere
    EXPECT_NE(*rs::roster_admission_public_key("correct horsf", salt, kCheap), pub);
    EXPECT_NE(*rs::roster_admission_public_key("correct horse", other_salt, kCheap), pub);
    // The admission key is not the KEK itself made into a signing key: the label separates them.
    auto kek = vault_crypto::derive_kek("correct horse", *vault_crypto::b64_decode(salt), kCheap);
    EXPECT_NE(*rs::roster_sig_public_key(b64(std::string(kek->bytes().begin(), kek->bytes().end()))), pub);
}

TEST_F(Admission, FailuresCarryTheirTexts) {
    // "AAA" lacks the '=' that would fill its group of four, so decoding the salt fails and its
    // text is reported.
    EXPECT_EQ(rs::roster_admission_public_key("pw", "AAA", kCheap).error().msg, "base64: Invalid padding");
    // The key derivation's own text passes unchanged (its salt must hold 8 bytes).
    EXPECT_EQ(rs::roster_admission_sign("pw", b64("short"), "m", kCheap).error().msg, "argon2 hash: salt is too short");
}

// The real cost parameters and the label: every device of a group must derive exactly this key.
TEST(AdmissionKnownAnswer, PinsTheDerivation) {
    const std::string salt = b64(unhex("000102030405060708090a0b0c0d0e0f"));
    // No parameters are passed, so the defaults apply. A change to them, to the label or to the
    // encoding alters this string, and keys derived before the change would no longer match.
    EXPECT_EQ(*rs::roster_admission_public_key("correct horse battery staple", salt),
              "eYOdYhspL3YIJF+xc+GHKAbAfmYb/uctOcQaF6uk9AU=");
}

}  // namespace
