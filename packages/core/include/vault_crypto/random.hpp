#pragma once
// Random bytes from the operating system's secure source, drawn at the moment of use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vault_crypto/error.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto {

// Fails with "rng: " and the system's description.
CryptoResult<Unit> fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
CryptoResult<std::array<std::uint8_t, N>> random_array() {
    std::array<std::uint8_t, N> out{};
    auto r = fill_random(out);
    if (!r) return fail(r.error());
    return out;
}

CryptoResult<SecretKey> random_key();

}  // namespace vault_crypto
