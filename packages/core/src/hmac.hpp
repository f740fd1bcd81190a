#pragma once
// HMAC-SHA256 over OpenSSL's MAC interface, shared by the key derivation and the KDBX block checks.
#include <cstdint>
#include <initializer_list>
#include <span>

namespace vault_crypto::mac {

/** HMAC-SHA256 of the concatenated parts, without building the concatenation; false on a library failure. */
bool hmac_sha256(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts,
                 std::span<std::uint8_t, 32> out);

}  // namespace vault_crypto::mac
