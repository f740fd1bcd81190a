/*
 * Forwards command calls to the vault library and turns its results into the commands' own.
 * Secrets come in as SecretText and are lent on as views, so the caller's object must live until
 * the call returns. Most results pass through answer, which keeps the value or reduces the error
 * to its text. The key stays in the library's slot: generating, unlocking or unwrapping fills it,
 * and the sealing and opening of entries relies on that having happened first. Decrypting a list
 * and opening a KDBX file do more than forward, as they also manage buffers of secret data.
 */
#include "vault/crypto.hpp"

#include "vault_crypto/base64.hpp"
#include "vault_crypto/kdbx.hpp"
#include "vault_crypto/passkey.hpp"
#include "vault_crypto/sealing.hpp"

namespace crypto {
namespace {

// The command's answer: the value, or the error's display text.
template <typename T>
Result<T> answer(vault_crypto::CryptoResult<T>&& r) {
    // The error's structure ends here: callers get text only and cannot branch on an error code.
    if (!r) return vault_crypto::err(r.error().display());
    // A named rvalue reference is itself an lvalue, so the move is needed to take the value out
    // instead of asking for a copy.
    return std::move(r).value();
}

}  // namespace

Result<std::string> crypto_generate_vek() { return answer(vault_crypto::generate_vek()); }

Result<Unit> crypto_unlock_with_vek(const SecretText& vekB64) {
    return answer(vault_crypto::unlock_with_vek(vekB64.view()));
}

Result<std::string> crypto_export_vek() { return answer(vault_crypto::export_vek()); }

Result<std::string> crypto_rotate_vek() { return answer(vault_crypto::rotate_vek()); }

// The library's lock reports nothing, so there is no result to convert and the Unit is made here.
Result<Unit> crypto_lock() {
    vault_crypto::lock();
    return Unit{};
}

Result<bool> crypto_is_locked() { return vault_crypto::is_locked(); }

Result<std::string> crypto_generate_salt() { return answer(vault_crypto::generate_salt()); }

Result<std::string> crypto_generate_slot_id() { return answer(vault_crypto::generate_slot_id()); }

// The salt is the caller's to supply and keep: unwrapping and verifying take it again, and another
// salt would derive another key.
Result<vault_crypto::PasswordSlotBlob> crypto_wrap_vek_password(const SecretText& password, std::string_view saltB64,
                                                                std::string_view slotIdB64, Magic magicVersion) {
    return answer(vault_crypto::wrap_vek_password_core(password.view(), saltB64, slotIdB64, magicVersion));
}

// There are three outcomes: true, false and an error text. False travels as a value, so a caller
// must test the result first and then the bool inside it.
Result<bool> crypto_unwrap_vek_password(const SecretText& password, std::string_view saltB64,
                                        std::string_view slotIdB64, std::string_view verifierB64,
                                        std::string_view wrapIvB64, std::string_view wrappedVekB64,
                                        Magic magicVersion) {
    return answer(vault_crypto::unwrap_vek_password(password.view(), saltB64, slotIdB64, verifierB64, wrapIvB64,
                                                    wrappedVekB64, magicVersion));
}

// Takes neither the wrap IV nor the wrapped VEK, so it can only check the password against the
// verifier.
Result<bool> crypto_verify_password_slot(const SecretText& password, std::string_view saltB64,
                                         std::string_view slotIdB64, std::string_view verifierB64, Magic magicVersion) {
    return answer(vault_crypto::verify_password_slot(password.view(), saltB64, slotIdB64, verifierB64, magicVersion));
}

// Unlike the password form there is no salt parameter, and the secret arrives as Base64 text.
Result<vault_crypto::PasswordSlotBlob> crypto_wrap_vek_webauthn(const SecretText& hmacSecretB64,
                                                                std::string_view slotIdB64, Magic magicVersion) {
    return answer(vault_crypto::wrap_vek_webauthn_core(hmacSecretB64.view(), slotIdB64, magicVersion));
}

Result<bool> crypto_unwrap_vek_webauthn(const SecretText& hmacSecretB64, std::string_view slotIdB64,
                                        std::string_view verifierB64, std::string_view wrapIvB64,
                                        std::string_view wrappedVekB64, Magic magicVersion) {
    return answer(vault_crypto::unwrap_vek_webauthn(hmacSecretB64.view(), slotIdB64, verifierB64, wrapIvB64,
                                                    wrappedVekB64, magicVersion));
}

Result<bool> crypto_verify_webauthn_slot(const SecretText& hmacSecretB64, std::string_view slotIdB64,
                                         std::string_view verifierB64, Magic magicVersion) {
    return answer(vault_crypto::verify_webauthn_slot(hmacSecretB64.view(), slotIdB64, verifierB64, magicVersion));
}

Result<vault_crypto::EncryptedPayload> crypto_encrypt_entry(const SecretText& plaintextJson) {
    return answer(vault_crypto::encrypt_entry_core(plaintextJson.view()));
}

Result<std::vector<vault_crypto::EncryptedPayload>> crypto_encrypt_entries(std::span<const SecretText> plaintexts) {
    return answer(vault_crypto::encrypt_entries_core(plaintexts));
}

Result<std::string> crypto_decrypt_entry(vault_crypto::EncryptedPayload payload) {
    return answer(vault_crypto::decrypt_entry(payload));
}

// Because the key may be locked between two payloads, a list can fail midway: if the third of
// three fails, the two finished texts are wiped and only the error is answered.
Result<std::vector<std::string>> crypto_decrypt_entries(std::vector<vault_crypto::EncryptedPayload> payloads) {
    std::vector<std::string> texts;
    // With the full capacity set aside, push_back never reallocates, which could leave characters
    // of short strings behind in a freed buffer.
    texts.reserve(payloads.size());
    for (const auto& payload : payloads) {
        // Each payload takes and releases the slot's mutex on its own.
        auto text = vault_crypto::decrypt_entry(payload);
        if (!text) {
            // A std::string does not clear its memory when destroyed, so the finished texts are
            // wiped by hand before the vector goes.
            for (auto& done : texts) vault_crypto::wipe(done);
            return vault_crypto::err(text.error().display());
        }
        texts.push_back(std::move(text).value());
    }
    return texts;
}

Result<vault_crypto::MasterEncrypted> crypto_encrypt_with_vek(const SecretText& plaintext) {
    return answer(vault_crypto::encrypt_with_vek_core(plaintext.view()));
}

Result<std::string> crypto_decrypt_with_vek(std::string_view iv, std::string_view ciphertext) {
    return answer(vault_crypto::decrypt_with_vek(iv, ciphertext));
}

Result<PasskeyImportResult> crypto_passkey_import_pkcs8(const SecretText& pkcs8B64) {
    return answer(vault_crypto::passkey::passkey_import_pkcs8_core(pkcs8B64.view()));
}

// Both inputs are decoded before the costly opening starts, so bad Base64 fails early. The
// database bytes sit in a plain vector because they are still encrypted, while the key file is
// itself a secret and gets SecretBytes.
Result<SecretText> crypto_open_kdbx(std::string_view fileB64, const SecretText& password,
                                    const std::optional<SecretText>& keyfileB64) {
    std::vector<std::uint8_t> file;
    if (!vault_crypto::base64::decode_into(fileB64, file))
        return vault_crypto::err("could not decode the file sent over IPC");
    vault_crypto::SecretBytes key_file;
    if (keyfileB64 && !vault_crypto::base64::decode_into(keyfileB64->view(), key_file))
        return vault_crypto::err("could not decode the key file sent over IPC");
    const auto pw = std::span(reinterpret_cast<const std::uint8_t*>(password.view().data()), password.size());
    // The choice depends on whether the argument was given, not on whether key_file has bytes;
    // testing for emptiness would turn an empty key file into an absent one.
    auto entries = vault_crypto::kdbx::open_kdbx4(
        file, pw, keyfileB64 ? std::optional<vault_crypto::kdbx::ByteView>(key_file) : std::nullopt);
    if (!entries) return vault_crypto::err(entries.error().display());
    // The JSON holds decrypted entries, so it is handed over in the type that wipes itself.
    return SecretText(vault_crypto::kdbx::to_json(entries.value()));
}

}  // namespace crypto
