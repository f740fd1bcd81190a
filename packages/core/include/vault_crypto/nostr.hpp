#pragma once
// BIP-340 Schnorr signatures on secp256k1 for relay events, on libsecp256k1. The message that is signed or
// checked is the SHA-256 digest of the given bytes, and signing uses 32 zero bytes of auxiliary randomness, so
// a signature depends on the key and the message alone. Keys, messages and signatures cross as standard Base64.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vault_crypto/error.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto::nostr {

inline constexpr std::size_t kSecretSize = 32;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

struct Keypair {
    SecretText secret_key;
    std::string public_key;  // x-only
};

CryptoResult<Keypair> nostr_generate_key();
CryptoResult<std::string> nostr_public_key(std::string_view secret_b64);
CryptoResult<std::string> nostr_sign(std::string_view secret_b64, std::string_view message_b64);
// An invalid public key is an error ("pubkey: "); a signature of the wrong size or one that fails is false.
CryptoResult<bool> nostr_verify(std::string_view public_key_b64, std::string_view message_b64,
                                std::string_view signature_b64);

// BIP-340 as published: the message as given (no extra digest) and the caller's auxiliary randomness. The
// operations above are built on these; tests run the published vectors through them.
namespace raw {

using Signature = std::array<std::uint8_t, kSignatureSize>;

CryptoResult<std::array<std::uint8_t, kPublicKeySize>> public_key(std::span<const std::uint8_t> secret);
CryptoResult<Signature> sign(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t, 32> aux);
CryptoResult<bool> verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> signature);

}  // namespace raw

}  // namespace vault_crypto::nostr
