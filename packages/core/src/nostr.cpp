/*
 * Creates keys and makes and checks BIP-340 Schnorr signatures on secp256k1, with base64 text at
 * the outer interface. The nostr_ functions decode their arguments and hash the message with
 * SHA-256, then call the raw functions, which work on bytes and take the message as it is given.
 * Signing and public key derivation go through load, which rejects unusable secrets, and a KeyPair
 * that wipes itself. Verification keeps two outcomes apart: an error for input that can't be used,
 * and false for a signature that doesn't hold.
 */
#include "vault_crypto/nostr.hpp"

#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/random.hpp"

namespace vault_crypto::nostr {
namespace {

// One context for the process, blinded once with fresh randomness; libsecp256k1 allows concurrent use of a
// context it does not modify. Never destroyed, so threads still signing at exit never meet a dead one.
const secp256k1_context* context() {
    // The language runs this initializer once even if several threads arrive together. Randomizing
    // modifies the context, so it has to happen in here, before another thread can see the
    // pointer.
    static const secp256k1_context* const ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        // Blinding only hardens against side channels; without randomness the context still signs correctly.
        if (auto seed = random_key()) {
            const int blinded = secp256k1_context_randomize(c, seed->data());
            (void)blinded;
        }
        return c;
    }();
    return ctx;
}

// The secret inside a libsecp256k1 key pair, wiped when the pair goes out of scope.
struct KeyPair {
    secp256k1_keypair pair{};
    ~KeyPair() { secure_zero(&pair, sizeof pair); }
};

// Fills the caller's KeyPair, whose destructor then wipes the secret on every path out of the
// caller. The length is checked first because libsecp256k1 reads 32 bytes through a bare pointer.
CryptoResult<Unit> load(KeyPair& out, std::span<const std::uint8_t> secret) {
    if (secret.size() != kSecretSize) return crypto_err("key: secret key must be 32 bytes");
    if (secp256k1_keypair_create(context(), &out.pair, secret.data()) != 1)
        return crypto_err("key: secret key is zero or not below the curve order");
    return Unit{};
}

// BIP-340 keys are the x coordinate alone. The null argument discards the parity of y, which the
// scheme doesn't need.
CryptoResult<std::array<std::uint8_t, kPublicKeySize>> xonly_of(const KeyPair& key) {
    secp256k1_xonly_pubkey xonly;
    std::array<std::uint8_t, kPublicKeySize> out{};
    if (secp256k1_keypair_xonly_pub(context(), &xonly, nullptr, &key.pair) != 1 ||
        secp256k1_xonly_pubkey_serialize(context(), out.data(), &xonly) != 1)
        return crypto_err("key: no public key for this secret key");
    return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> out{};
    SHA256(bytes.data(), bytes.size(), out.data());
    return out;
}

// With a constant auxiliary input, signing is deterministic: the same secret and message give the
// same signature. The nonce still depends on both.
constexpr std::array<std::uint8_t, 32> kZeroAux{};

}  // namespace

namespace raw {

CryptoResult<std::array<std::uint8_t, kPublicKeySize>> public_key(std::span<const std::uint8_t> secret) {
    KeyPair key;
    if (auto r = load(key, secret); !r) return fail(r.error());
    return xonly_of(key);
}

// Signs the message bytes of whatever length without hashing them first; nostr_sign passes a
// digest. The fixed extent of aux guarantees the 32 bytes libsecp256k1 reads through ndata.
CryptoResult<Signature> sign(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t, 32> aux) {
    KeyPair key;
    if (auto r = load(key, secret); !r) return fail(r.error());
    secp256k1_schnorrsig_extraparams params = SECP256K1_SCHNORRSIG_EXTRAPARAMS_INIT;
    // libsecp256k1 only reads the auxiliary bytes.
    params.ndata = const_cast<std::uint8_t*>(aux.data());
    Signature sig{};
    if (secp256k1_schnorrsig_sign_custom(context(), sig.data(), message.data(), message.size(), &key.pair, &params) !=
        1)
        return crypto_err("sign: signing failed");
    return sig;
}

CryptoResult<bool> verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> signature) {
    // The key is judged before the signature, so an unusable key gives an error even when the
    // signature is malformed too.
    if (public_key.size() != kPublicKeySize) return crypto_err("pubkey: public key must be 32 bytes");
    secp256k1_xonly_pubkey xonly;
    if (secp256k1_xonly_pubkey_parse(context(), &xonly, public_key.data()) != 1)
        return crypto_err("pubkey: not the x coordinate of a curve point");
    // libsecp256k1 takes no length and reads 64 bytes, so other sizes must be turned away here.
    // They count as a failed check, not as an error.
    if (signature.size() != kSignatureSize) return false;
    return secp256k1_schnorrsig_verify(context(), signature.data(), message.data(), message.size(), &xonly) == 1;
}

}  // namespace raw

CryptoResult<Keypair> nostr_generate_key() {
    auto secret = random_key();
    if (!secret) return fail(secret.error());
    // A draw that is no valid scalar (odds about 2^-128) fails rather than drawing again.
    auto pub = raw::public_key(secret->bytes());
    if (!pub) return fail(pub.error());
    std::string secret_b64 = b64_encode(secret->bytes());
    return Keypair{SecretText(std::move(secret_b64)), b64_encode(*pub)};
}

// The decoded length isn't checked here; load does that, so 31 decoded bytes end in its error
// about the key size.
CryptoResult<std::string> nostr_public_key(std::string_view secret_b64) {
    auto secret = b64_decode_secret(secret_b64);
    if (!secret) return fail(secret.error());
    auto pub = raw::public_key(*secret);
    if (!pub) return fail(pub.error());
    return b64_encode(*pub);
}

// The digest covers the decoded message bytes, not the base64 text. nostr_verify hashes the same
// way, and the two must stay in step.
CryptoResult<std::string> nostr_sign(std::string_view secret_b64, std::string_view message_b64) {
    auto secret = b64_decode_secret(secret_b64);
    if (!secret) return fail(secret.error());
    auto message = b64_decode(message_b64);
    if (!message) return fail(message.error());
    auto sig = raw::sign(*secret, sha256(*message), kZeroAux);
    if (!sig) return fail(sig.error());
    return b64_encode(*sig);
}

// Text that isn't base64 gives an error for any of the three arguments, while a signature that
// decodes to, say, 63 bytes gives false.
CryptoResult<bool> nostr_verify(std::string_view public_key_b64, std::string_view message_b64,
                                std::string_view signature_b64) {
    auto pub = b64_decode(public_key_b64);
    if (!pub) return fail(pub.error());
    auto message = b64_decode(message_b64);
    if (!message) return fail(message.error());
    auto sig = b64_decode(signature_b64);
    if (!sig) return fail(sig.error());
    return raw::verify(*pub, sha256(*message), *sig);
}

}  // namespace vault_crypto::nostr
