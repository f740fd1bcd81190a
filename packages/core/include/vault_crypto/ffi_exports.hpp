#pragma once
// Owned-text fronts of the operations whose arguments are secrets or whole texts: each takes its texts by
// value, calls the `_core` operation of the same name, and zeroes the texts before returning.
#include <cstdint>
#include <string>
#include <vector>

#include "vault_crypto/passkey.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vault_crypto::ffi_exports {

CryptoResult<EncryptedPayload> encrypt_entry(std::string plaintext);
CryptoResult<MasterEncrypted> encrypt_with_vek(std::string plaintext);
CryptoResult<PasswordSlotBlob> wrap_vek_password(std::string password, std::string salt_b64, std::string slot_id_b64,
                                                 std::vector<std::uint8_t> magic_version);
CryptoResult<PasswordSlotBlob> wrap_vek_webauthn(std::string hmac_secret_b64, std::string slot_id_b64,
                                                 std::vector<std::uint8_t> magic_version);
CryptoResult<PasskeyImportResult> passkey_import_pkcs8(std::string pkcs8_b64);

}  // namespace vault_crypto::ffi_exports
