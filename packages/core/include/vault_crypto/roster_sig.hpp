#pragma once
// Ed25519 (RFC 8032) signatures of roster records: a device's personal key, and the admission key that every
// holder of the master password derives alike (Argon2id KEK, then HKDF-SHA256 with a fixed label). Keys and
// signatures cross as standard Base64; messages are texts, signed as their UTF-8 bytes. Nothing is stored.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vault_crypto/error.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto::roster_sig {

// HKDF info of the admission key. Every device of a group derives the same key only with these exact 19 bytes;
// changing them splits existing groups (pinned by a known-answer test).
inline constexpr std::string_view kAdmissionLabel = "corvane-admission-1";
static_assert(kAdmissionLabel.size() == 19);

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

struct Keypair {
    SecretText secret_key;  // the 32-byte seed, Base64
    std::string public_key;
};

CryptoResult<Keypair> roster_sig_generate_key();
CryptoResult<std::string> roster_sig_public_key(std::string_view secret_b64);
CryptoResult<std::string> roster_sign(std::string_view secret_b64, std::string_view message);
// False, not an error, for a key or signature of the wrong size, a key off the curve or a signature that fails.
CryptoResult<bool> roster_verify(std::string_view public_key_b64, std::string_view message,
                                 std::string_view signature_b64);

// The admission key's seed: HKDF-SHA256 (no salt, kAdmissionLabel) of derive_kek(password, salt, kdf).
CryptoResult<SecretKey> admission_signing_key(std::string_view password, std::span<const std::uint8_t> salt,
                                              const Argon2Params& kdf = kArgon2Params);
CryptoResult<std::string> roster_admission_sign(std::string_view password, std::string_view salt_b64,
                                                std::string_view message, const Argon2Params& kdf = kArgon2Params);
CryptoResult<std::string> roster_admission_public_key(std::string_view password, std::string_view salt_b64,
                                                      const Argon2Params& kdf = kArgon2Params);

}  // namespace vault_crypto::roster_sig
