#pragma once
// The vault file's first bytes: the magic "VLT1", then the format version this build reads and writes. Slot
// verifiers bind all five, so a file cannot be passed off as another version.
#include <array>
#include <cstdint>

namespace vault_crypto {

inline constexpr std::array<std::uint8_t, 4> kVaultMagic = {0x56, 0x4C, 0x54, 0x31};
inline constexpr std::uint8_t kVaultVersion = 2;

// The magic followed by `version`: what the slot commands take as `magicVersion`.
constexpr std::array<std::uint8_t, 5> magic_with_version(std::uint8_t version) {
    return {kVaultMagic[0], kVaultMagic[1], kVaultMagic[2], kVaultMagic[3], version};
}
inline constexpr std::array<std::uint8_t, 5> kMagicVersion = magic_with_version(kVaultVersion);

}  // namespace vault_crypto
