#pragma once
// Key derivation and the shared primitives: Argon2id and HKDF key-encryption keys, slot verifiers,
// AES-256-GCM sealing and the nonce check.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vault_crypto/error.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto {

using Nonce = std::array<std::uint8_t, 12>;
using Verifier = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kTagSize = 16;

// Argon2id cost of every password and recovery-code derivation: 64 MiB, 3 passes, one lane.
struct Argon2Params {
    std::uint32_t memory_kib;
    std::uint32_t passes;
    std::uint32_t lanes;
};
inline constexpr Argon2Params kArgon2Params{65536, 3, 1};

// HKDF info of the security-key KEK. Every vault with a security-key slot depends on these exact 21 bytes;
// changing them makes such slots unopenable (pinned by fixtures/vectors/kdf.json).
inline constexpr std::string_view kWebauthnKekInfo = "corvane-webauthn-kek1";
static_assert(kWebauthnKekInfo.size() == 21);

// Argon2id of the password's UTF-8 bytes as received (no normalisation) and the salt. Fails with
// "argon2 hash: " and the description, e.g. "salt is too short" under 8 bytes of salt. Only tests pass a cost
// other than kArgon2Params.
CryptoResult<SecretKey> derive_kek(std::string_view password, std::span<const std::uint8_t> salt,
                                   const Argon2Params& params = kArgon2Params);

// HKDF-SHA256 without salt of a security key's hmac-secret output, with kWebauthnKekInfo.
CryptoResult<SecretKey> derive_kek_hkdf(std::span<const std::uint8_t> secret);

// HKDF-SHA256 (RFC 5869) into `out`; an empty salt means HashLen zero bytes. Fails with "hkdf expand: "
// when more than 255 blocks are asked for.
CryptoResult<Unit> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                               std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// HMAC-SHA256 keyed with the KEK over magicVersion immediately followed by the slot id.
Verifier compute_verifier(const SecretKey& kek, std::span<const std::uint8_t> magic_version,
                          std::span<const std::uint8_t> slot_id);

// AES-256-GCM, no associated data; the result is the ciphertext with the 16-byte tag appended.
CryptoResult<std::vector<std::uint8_t>> aes_encrypt(std::span<const std::uint8_t, 32> key, const Nonce& nonce,
                                                    std::span<const std::uint8_t> plaintext);

// Opens `sealed` (ciphertext + tag). A key of any length is accepted and refused with "key must be 32 bytes"
// unless it has 32; any other failure is "aes decrypt: " and one fixed description.
CryptoResult<SecretBytes> aes_decrypt(std::span<const std::uint8_t> key, const Nonce& nonce,
                                      std::span<const std::uint8_t> sealed);

// Exactly 12 bytes, else "iv must be 12 bytes".
CryptoResult<Nonce> iv_from(std::span<const std::uint8_t> bytes);

}  // namespace vault_crypto
