#pragma once
// Sealing with the VEK in a slot: entries (each under a data key of its own, the DEK sealed with the VEK)
// and direct sealing of a text (the entries payload, small secrets of the meta store). Every operation holds
// the slot's mutex from its first step to its last and fails with "vault is locked" first when it is empty.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/error.hpp"
#include "vault_crypto/secure.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vault_crypto {

// A sealed entry, Base64 fields in this order.
struct EncryptedPayload {
    std::string ciphertext;  // entry text under the DEK, tag appended
    std::string iv;          // 12-byte nonce of `ciphertext`
    std::string wrappedDek;  // 32-byte DEK under the VEK, tag appended (48 bytes)
    std::string dekIv;       // 12-byte nonce of `wrappedDek`

    bool operator==(const EncryptedPayload&) const = default;
};

// A text sealed directly with the VEK, Base64 fields in this order.
struct MasterEncrypted {
    std::string iv;
    std::string ciphertext;

    bool operator==(const MasterEncrypted&) const = default;
};

CryptoResult<EncryptedPayload> encrypt_entry_core(const VekSlot& vek, std::string_view plaintext);
// Seals each text as encrypt_entry_core does, in order, each under a fresh DEK, with the slot's mutex held for the
// whole batch; the first failure is the whole result.
CryptoResult<std::vector<EncryptedPayload>> encrypt_entries_core(const VekSlot& vek,
                                                                 std::span<const SecretText> plaintexts);
// Opens a sealed entry; the text must be valid UTF-8 ("utf8: …").
CryptoResult<std::string> decrypt_entry(const VekSlot& vek, std::string_view ciphertext, std::string_view iv,
                                        std::string_view wrapped_dek, std::string_view dek_iv);
inline CryptoResult<std::string> decrypt_entry(const VekSlot& vek, const EncryptedPayload& p) {
    return decrypt_entry(vek, p.ciphertext, p.iv, p.wrappedDek, p.dekIv);
}

CryptoResult<MasterEncrypted> encrypt_with_vek_core(const VekSlot& vek, std::string_view plaintext);
CryptoResult<std::string> decrypt_with_vek(const VekSlot& vek, std::string_view iv, std::string_view ciphertext);

// The same sealing on raw bytes, for texts of many MiB (the entries payload) that need no Base64 on the way.
struct SealedBytes {
    std::array<std::uint8_t, 12> iv;
    std::vector<std::uint8_t> ciphertext;  // tag appended
};
CryptoResult<SealedBytes> seal_bytes_with_vek(const VekSlot& vek, std::string_view plaintext);
// Opens bytes sealed with the VEK; the text must be valid UTF-8 ("utf8: …").
CryptoResult<SecretBytes> open_bytes_with_vek(const VekSlot& vek, std::span<const std::uint8_t> iv,
                                              std::span<const std::uint8_t> sealed);

}  // namespace vault_crypto
