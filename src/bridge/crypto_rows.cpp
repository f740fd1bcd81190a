// Vault key and entry cryptography.
#include "bridge/command.hpp"
#include "bridge/records.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kVek[] = {{"vekB64", Kind::Text}};
constexpr ArgSpec kWrapPassword[] = {
    {"password", Kind::Text}, {"saltB64", Kind::Text}, {"slotIdB64", Kind::Text}, {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kUnwrapPassword[] = {{"password", Kind::Text},     {"saltB64", Kind::Text},
                                       {"slotIdB64", Kind::Text},    {"verifierB64", Kind::Text},
                                       {"wrapIvB64", Kind::Text},    {"wrappedVekB64", Kind::Text},
                                       {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kVerifyPassword[] = {{"password", Kind::Text},
                                       {"saltB64", Kind::Text},
                                       {"slotIdB64", Kind::Text},
                                       {"verifierB64", Kind::Text},
                                       {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kWrapWebauthn[] = {
    {"hmacSecretB64", Kind::Text}, {"slotIdB64", Kind::Text}, {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kUnwrapWebauthn[] = {{"hmacSecretB64", Kind::Text}, {"slotIdB64", Kind::Text},
                                       {"verifierB64", Kind::Text},   {"wrapIvB64", Kind::Text},
                                       {"wrappedVekB64", Kind::Text}, {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kVerifyWebauthn[] = {{"hmacSecretB64", Kind::Text},
                                       {"slotIdB64", Kind::Text},
                                       {"verifierB64", Kind::Text},
                                       {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kPlaintextJson[] = {{"plaintextJson", Kind::Text}};
constexpr ArgSpec kPayload[] = {{"payload", Kind::Record, records::check_encrypted_payload}};
constexpr ArgSpec kPayloads[] = {{"payloads", Kind::RecordList, records::check_encrypted_payload}};
constexpr ArgSpec kPlaintext[] = {{"plaintext", Kind::Text}};
constexpr ArgSpec kDecryptWithVek[] = {{"iv", Kind::Text}, {"ciphertext", Kind::Text}};
constexpr ArgSpec kPkcs8[] = {{"pkcs8B64", Kind::Text}};

constexpr CommandRow kRows[] = {
    {"crypto_generate_vek", {}, not_available},
    {"crypto_unlock_with_vek", kVek, not_available},
    {"crypto_export_vek", {}, not_available},
    {"crypto_rotate_vek", {}, not_available},
    {"crypto_lock", {}, not_available},
    {"crypto_is_locked", {}, not_available},
    {"crypto_generate_salt", {}, not_available},
    {"crypto_generate_slot_id", {}, not_available},
    {"crypto_wrap_vek_password", kWrapPassword, not_available},
    {"crypto_unwrap_vek_password", kUnwrapPassword, not_available},
    {"crypto_verify_password_slot", kVerifyPassword, not_available},
    {"crypto_wrap_vek_webauthn", kWrapWebauthn, not_available},
    {"crypto_unwrap_vek_webauthn", kUnwrapWebauthn, not_available},
    {"crypto_verify_webauthn_slot", kVerifyWebauthn, not_available},
    {"crypto_encrypt_entry", kPlaintextJson, not_available},
    {"crypto_decrypt_entry", kPayload, not_available},
    {"crypto_decrypt_entries", kPayloads, not_available},
    {"crypto_encrypt_with_vek", kPlaintext, not_available},
    {"crypto_decrypt_with_vek", kDecryptWithVek, not_available},
    {"crypto_passkey_import_pkcs8", kPkcs8, not_available},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> crypto_rows() { return kRows; }

}  // namespace bridge
