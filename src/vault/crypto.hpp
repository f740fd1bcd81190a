#pragma once
// Adapters of the `crypto_` commands over the vault library: one function per command, parameters in the
// command's declared argument order, each returning the library's result unchanged or, on failure, the
// CryptoError's display text as the command's error text.
//
// Argument kinds: secret text (passwords, security-key secrets, VEKs, plaintexts, private keys) ->
// `const SecretText&`, whose owner wipes it; other text -> std::string_view; byte array (`magicVersion`) -> a
// span; record `vault_crypto::EncryptedPayload` -> the struct.
//
// For the bridge:
// - `payload` / `payloads` are read from the raw JSON text of the argument's value with
//   vault_crypto::read_encrypted_payload / read_encrypted_payloads (vault_crypto/payload_reader.hpp). A parsed
//   tree has already lost duplicate members, which the reader must refuse ("duplicate field `iv`"). Its
//   failure text is the complaint inside "invalid args `payload` for command `crypto_decrypt_entry`: …".
// - Result records are written with vault_crypto::to_json (vault_crypto/json_records.hpp), members in the
//   order the pages expect; Unit results answer null.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/passkey.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/secure.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace crypto {

using vault_crypto::Result;
using vault_crypto::SecretText;
using Magic = std::span<const std::uint8_t>;
using vault_crypto::Unit;
using PasskeyImportResult = vault_crypto::passkey::PasskeyImportResult;

// crypto_generate_vek: a new VEK in the slot (replacing any key); answers its Base64.
Result<std::string> crypto_generate_vek();
// crypto_unlock_with_vek {vekB64}: answers null.
Result<Unit> crypto_unlock_with_vek(const SecretText& vekB64);
// crypto_export_vek: the VEK in the slot, Base64; "vault is locked" when empty.
Result<std::string> crypto_export_vek();
// crypto_rotate_vek: replaces the VEK and answers the new one; nothing sealed is re-sealed here.
Result<std::string> crypto_rotate_vek();
// crypto_lock: empties the slot (vault_crypto::lock); null, never an error.
Result<Unit> crypto_lock();
// crypto_is_locked: true when the slot is empty (vault_crypto::is_locked); never an error.
Result<bool> crypto_is_locked();
// crypto_generate_salt, crypto_generate_slot_id: 16 random bytes, Base64.
Result<std::string> crypto_generate_salt();
Result<std::string> crypto_generate_slot_id();

// crypto_wrap_vek_password {password, saltB64, slotIdB64, magicVersion}. Runs Argon2id (64 MiB, 3 passes).
Result<vault_crypto::PasswordSlotBlob> crypto_wrap_vek_password(const SecretText& password, std::string_view saltB64,
                                                                std::string_view slotIdB64, Magic magicVersion);
// crypto_unwrap_vek_password {password, saltB64, slotIdB64, verifierB64, wrapIvB64, wrappedVekB64, magicVersion}:
// true when the VEK is now in the slot; false for a wrong password (not an error). Runs Argon2id.
Result<bool> crypto_unwrap_vek_password(const SecretText& password, std::string_view saltB64,
                                        std::string_view slotIdB64, std::string_view verifierB64,
                                        std::string_view wrapIvB64, std::string_view wrappedVekB64, Magic magicVersion);
// crypto_verify_password_slot {password, saltB64, slotIdB64, verifierB64, magicVersion}. Runs Argon2id.
Result<bool> crypto_verify_password_slot(const SecretText& password, std::string_view saltB64,
                                         std::string_view slotIdB64, std::string_view verifierB64, Magic magicVersion);

// crypto_wrap_vek_webauthn {hmacSecretB64, slotIdB64, magicVersion}.
Result<vault_crypto::PasswordSlotBlob> crypto_wrap_vek_webauthn(const SecretText& hmacSecretB64,
                                                                std::string_view slotIdB64, Magic magicVersion);
// crypto_unwrap_vek_webauthn {hmacSecretB64, slotIdB64, verifierB64, wrapIvB64, wrappedVekB64, magicVersion}.
Result<bool> crypto_unwrap_vek_webauthn(const SecretText& hmacSecretB64, std::string_view slotIdB64,
                                        std::string_view verifierB64, std::string_view wrapIvB64,
                                        std::string_view wrappedVekB64, Magic magicVersion);
// crypto_verify_webauthn_slot {hmacSecretB64, slotIdB64, verifierB64, magicVersion}.
Result<bool> crypto_verify_webauthn_slot(const SecretText& hmacSecretB64, std::string_view slotIdB64,
                                         std::string_view verifierB64, Magic magicVersion);

// crypto_encrypt_entry {plaintextJson}: sealed as received, not parsed as JSON.
Result<vault_crypto::EncryptedPayload> crypto_encrypt_entry(const SecretText& plaintextJson);
// crypto_encrypt_entries {plaintexts}: each text sealed as crypto_encrypt_entry does, answers in list order, or only
// the first failure.
Result<std::vector<vault_crypto::EncryptedPayload>> crypto_encrypt_entries(std::span<const SecretText> plaintexts);
// crypto_decrypt_entry {payload}: the entry's text.
Result<std::string> crypto_decrypt_entry(vault_crypto::EncryptedPayload payload);
// crypto_decrypt_entries {payloads}: the texts in list order, or only the first failure (later payloads are
// not attempted, no partial list). An empty list answers an empty list without consulting the slot.
Result<std::vector<std::string>> crypto_decrypt_entries(std::vector<vault_crypto::EncryptedPayload> payloads);
// crypto_encrypt_with_vek {plaintext}: written as {"iv":…,"ciphertext":…}.
Result<vault_crypto::MasterEncrypted> crypto_encrypt_with_vek(const SecretText& plaintext);
// crypto_decrypt_with_vek {iv, ciphertext}: the text.
Result<std::string> crypto_decrypt_with_vek(std::string_view iv, std::string_view ciphertext);

// crypto_passkey_import_pkcs8 {pkcs8B64}: works locked or unlocked.
Result<PasskeyImportResult> crypto_passkey_import_pkcs8(const SecretText& pkcs8B64);

// crypto_open_kdbx {fileB64, password, keyfileB64?}: the live entries of a KDBX 4 database as the JSON array
// [{"strings":[{"key","value","protected"}]}], or a fixed "KDBX_..." code. An empty key file is still a key
// file; an absent one adds nothing. Runs Argon2 with the file's own (capped) parameters.
Result<SecretText> crypto_open_kdbx(std::string_view fileB64, const SecretText& password,
                                    const std::optional<SecretText>& keyfileB64);

}  // namespace crypto
