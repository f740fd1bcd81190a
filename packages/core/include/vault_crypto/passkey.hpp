#pragma once
// Import of a passkey's PKCS#8 private key (Ed25519, ECDSA P-256) into the vault's passkey fields: the raw
// private key, the public key as a COSE_Key and the COSE algorithm. Needs no VEK.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/error.hpp"

namespace vault_crypto::passkey {

inline constexpr std::int32_t kAlgEdDsa = -8;
inline constexpr std::int32_t kAlgEs256 = -7;

// Fields in this order; texts are Base64.
struct PasskeyImportResult {
    std::string privateKey;     // 32 bytes: the Ed25519 seed or the P-256 scalar, big-endian
    std::string publicKeyCose;  // COSE_Key in CBOR
    std::int32_t alg = 0;       // -8 EdDSA, -7 ES256

    bool operator==(const PasskeyImportResult&) const = default;
};

// pkcs8B64: standard Base64 of the DER bytes (a PEM text is refused as not Base64). The public key is
// always computed from the private key; one carried in the structure is only compared with it.
CryptoResult<PasskeyImportResult> passkey_import_pkcs8_core(std::string_view pkcs8_b64);

// A4 01 01 03 27 20 06 21 58 20 and the 32 key bytes.
CryptoResult<std::vector<std::uint8_t>> encode_ed25519_cose(std::span<const std::uint8_t> public_key);
// From a SEC1 point encoding (04 || x || y): A5 01 02 03 26 20 01 21 58 20 x 22 58 20 y. The point at
// infinity (the single byte 00) has no coordinates: "p256: missing x".
CryptoResult<std::vector<std::uint8_t>> encode_public_key_cose(std::span<const std::uint8_t> sec1_point);

}  // namespace vault_crypto::passkey

namespace vault_crypto {
using passkey::PasskeyImportResult;
}
