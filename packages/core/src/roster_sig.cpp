/*
 * Creates Ed25519 keys, signs messages and verifies signatures, with keys and signatures passed as
 * Base64 text. The 32-byte seed is either random, decoded from a stored secret, or derived from a
 * password and salt for admission. All three sources feed the same two helpers, one computing the
 * public key and one the signature. OpenSSL's error queue is cleared on its failure paths, so that
 * no stale entry is blamed on a later call in the same thread.
 */
#include "vault_crypto/roster_sig.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/random.hpp"

namespace vault_crypto::roster_sig {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

using Seed = std::span<const std::uint8_t, kSeedSize>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

CryptoResult<Pkey> signing_key(Seed seed) {
    // OpenSSL keeps the seed in memory it clears when the key is freed.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) {
        ERR_clear_error();
        return crypto_err("ed25519: key setup failed");
    }
    return key;
}

// The public key is computed from the seed each time, so a secret needs no stored partner.
CryptoResult<std::string> public_of(Seed seed) {
    auto key = signing_key(seed);
    if (!key) return fail(key.error());
    std::array<std::uint8_t, kPublicKeySize> pub{};
    // Holds the buffer's capacity going in and the written length coming out, which is why it is
    // compared afterwards.
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), pub.data(), &len) != 1 || len != pub.size()) {
        ERR_clear_error();
        return crypto_err("ed25519: public key failed");
    }
    return b64_encode(pub);
}

CryptoResult<std::string> sign_with(Seed seed, std::string_view message) {
    auto key = signing_key(seed);
    if (!key) return fail(key.error());
    MdCtx ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, kSignatureSize> sig{};
    std::size_t len = sig.size();
    const auto msg = bytes_of(message);
    // Ed25519 hashes internally, so no digest is named, and OpenSSL offers it only as a one-shot
    // call over the whole message.
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key->get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1 || len != sig.size()) {
        ERR_clear_error();
        return crypto_err("ed25519: signing failed");
    }
    return b64_encode(sig);
}

CryptoResult<SecretBytes> decode_seed(std::string_view secret_b64) {
    auto seed = b64_decode_secret(secret_b64);
    if (!seed) return fail(seed.error());
    // The length is checked here because seed_of() takes kSeedSize bytes without looking at the
    // real size.
    if (seed->size() != kSeedSize) return crypto_err("secret must be 32 bytes");
    return seed;
}

// Only a view: `bytes` must hold at least kSeedSize bytes and outlive the result.
Seed seed_of(const SecretBytes& bytes) { return Seed(bytes.data(), kSeedSize); }

}  // namespace

CryptoResult<Keypair> roster_sig_generate_key() {
    auto seed = random_key();
    if (!seed) return fail(seed.error());
    // The seed itself is the secret half of the pair; the public half is derived before the secret
    // is copied into text.
    auto pub = public_of(seed->bytes());
    if (!pub) return fail(pub.error());
    std::string secret = b64_encode(seed->bytes());
    return Keypair{SecretText(std::move(secret)), std::move(*pub)};
}

CryptoResult<std::string> roster_sig_public_key(std::string_view secret_b64) {
    auto seed = decode_seed(secret_b64);
    if (!seed) return fail(seed.error());
    return public_of(seed_of(*seed));
}

CryptoResult<std::string> roster_sign(std::string_view secret_b64, std::string_view message) {
    auto seed = decode_seed(secret_b64);
    if (!seed) return fail(seed.error());
    return sign_with(seed_of(*seed), message);
}

// Text that is not Base64 is an error, while a wrong length, an unusable key or a signature that
// does not match is a plain false. Callers have to tell "could not be read" from "does not
// verify".
CryptoResult<bool> roster_verify(std::string_view public_key_b64, std::string_view message,
                                 std::string_view signature_b64) {
    auto pub = b64_decode(public_key_b64);
    if (!pub) return fail(pub.error());
    auto sig = b64_decode(signature_b64);
    if (!sig) return fail(sig.error());
    if (pub->size() != kPublicKeySize || sig->size() != kSignatureSize) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size()));
    MdCtx ctx(EVP_MD_CTX_new());
    const auto msg = bytes_of(message);
    // A key that is no curve point fails here or in the check itself: either way the answer is false.
    const bool ok = key && ctx &&
                    EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) == 1 &&
                    EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), msg.data(), msg.size()) == 1;
    // A failed check leaves entries in the queue although it is a normal answer here, so they are
    // cleared on success and failure alike.
    ERR_clear_error();
    return ok;
}

// Derives the seed in two steps: the password and salt give a key, and HKDF turns that key and
// kAdmissionLabel into the seed. The label keeps the seed apart from the key itself. Changing the
// password, salt, parameters or label gives a different key pair.
CryptoResult<SecretKey> admission_signing_key(std::string_view password, std::span<const std::uint8_t> salt,
                                              const Argon2Params& kdf) {
    auto kek = derive_kek(password, salt, kdf);  // a SecretKey: wiped when it goes out of scope
    if (!kek) return fail(kek.error());
    SecretKey seed;
    auto r = hkdf_sha256({}, kek->bytes(), bytes_of(kAdmissionLabel), seed.mutable_bytes());
    if (!r) {
        // The helper names its own step; the admission key reports it under "hkdf: ".
        const std::string& text = r.error().msg;
        // Only the text up to the first ": " is replaced: "expand: too long" would become "hkdf:
        // too long", and a text without a colon is kept whole.
        const auto colon = text.find(": ");
        return crypto_err("hkdf: " + (colon == std::string::npos ? text : text.substr(colon + 2)));
    }
    return seed;
}

CryptoResult<std::string> roster_admission_sign(std::string_view password, std::string_view salt_b64,
                                                std::string_view message, const Argon2Params& kdf) {
    auto salt = b64_decode(salt_b64);
    if (!salt) return fail(salt.error());
    auto seed = admission_signing_key(password, *salt, kdf);
    if (!seed) return fail(seed.error());
    return sign_with(seed->bytes(), message);
}

// Follows the same derivation as roster_admission_sign, so equal password, salt and `kdf` give the
// public key that matches its signatures.
CryptoResult<std::string> roster_admission_public_key(std::string_view password, std::string_view salt_b64,
                                                      const Argon2Params& kdf) {
    auto salt = b64_decode(salt_b64);
    if (!salt) return fail(salt.error());
    auto seed = admission_signing_key(password, *salt, kdf);
    if (!seed) return fail(seed.error());
    return public_of(seed->bytes());
}

}  // namespace vault_crypto::roster_sig
