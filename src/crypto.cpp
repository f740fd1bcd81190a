/*
 * Adapts the vault_crypto library to commands that take their arguments by value and answer either
 * a value or an error text. A call goes straight to the library, and its result passes through
 * answer on the way back, except where a function builds its own result. Entry encryption and
 * decryption take no key argument: they work on a key slot that the library keeps, which is state
 * shared by these calls. Several adapters wipe their own copy of a secret argument once the
 * library has returned.
 */
#include "crypto.hpp"

#include "vault_crypto/ffi_exports.hpp"
#include "vault_crypto/secure.hpp"

namespace crypto {
namespace {

// The command's answer: the value, or the error's display text.
template <typename T>
Result<T> answer(vault_crypto::CryptoResult<T>&& r) {
    // From here on the caller has only text; the library's error object does not leave this
    // function.
    if (!r) return vault_crypto::err(r.error().display());
    return std::move(r).value();
}

// Zeroes a secret argument when the adapter returns.
class Zeroed {
  public:
    // Holds a reference, not a copy, so the string must outlive this object. A function parameter
    // does: locals are destroyed before it.
    explicit Zeroed(std::string& text) : text_(text) {}
    Zeroed(const Zeroed&) = delete;
    Zeroed& operator=(const Zeroed&) = delete;
    ~Zeroed() { vault_crypto::wipe(text_); }

  private:
    std::string& text_;
};

}  // namespace

Result<std::string> crypto_generate_vek() { return answer(vault_crypto::generate_vek()); }

Result<Unit> crypto_unlock_with_vek(std::string vekB64) {
    Zeroed z(vekB64);
    // The result is built before z is destroyed, so the library still reads the full key and the
    // wipe follows on success and on error alike.
    return answer(vault_crypto::unlock_with_vek(vekB64));
}

Result<std::string> crypto_export_vek() { return answer(vault_crypto::export_vek()); }

Result<std::string> crypto_rotate_vek() { return answer(vault_crypto::rotate_vek()); }

Result<Unit> crypto_lock() {
    // This call gives no result to translate, so the command has no error answer of its own.
    vault_crypto::lock();
    return Unit{};
}

Result<bool> crypto_is_locked() { return vault_crypto::is_locked(); }

Result<std::string> crypto_generate_salt() { return answer(vault_crypto::generate_salt()); }

Result<std::string> crypto_generate_slot_id() { return answer(vault_crypto::generate_slot_id()); }

Result<vault_crypto::PasswordSlotBlob> crypto_wrap_vek_password(std::string password, std::string saltB64,
                                                                std::string slotIdB64,
                                                                std::vector<std::uint8_t> magicVersion) {
    // The arguments are handed over with std::move, so nothing here may read them after the call.
    // The other ffi_exports adapters work the same way.
    return answer(vault_crypto::ffi_exports::wrap_vek_password(std::move(password), std::move(saltB64),
                                                               std::move(slotIdB64), std::move(magicVersion)));
}

Result<bool> crypto_unwrap_vek_password(std::string password, std::string saltB64, std::string slotIdB64,
                                        std::string verifierB64, std::string wrapIvB64, std::string wrappedVekB64,
                                        std::vector<std::uint8_t> magicVersion) {
    Zeroed z(password);
    // The answer has three outcomes: true, false or an error text. A caller that tests only for an
    // error would take false for success.
    return answer(vault_crypto::unwrap_vek_password(password, saltB64, slotIdB64, verifierB64, wrapIvB64, wrappedVekB64,
                                                    magicVersion));
}

Result<bool> crypto_verify_password_slot(std::string password, std::string saltB64, std::string slotIdB64,
                                         std::string verifierB64, std::vector<std::uint8_t> magicVersion) {
    Zeroed z(password);
    return answer(vault_crypto::verify_password_slot(password, saltB64, slotIdB64, verifierB64, magicVersion));
}

Result<vault_crypto::PasswordSlotBlob> crypto_wrap_vek_webauthn(std::string hmacSecretB64, std::string slotIdB64,
                                                                std::vector<std::uint8_t> magicVersion) {
    return answer(vault_crypto::ffi_exports::wrap_vek_webauthn(std::move(hmacSecretB64), std::move(slotIdB64),
                                                               std::move(magicVersion)));
}

Result<bool> crypto_unwrap_vek_webauthn(std::string hmacSecretB64, std::string slotIdB64, std::string verifierB64,
                                        std::string wrapIvB64, std::string wrappedVekB64,
                                        std::vector<std::uint8_t> magicVersion) {
    Zeroed z(hmacSecretB64);
    return answer(vault_crypto::unwrap_vek_webauthn(hmacSecretB64, slotIdB64, verifierB64, wrapIvB64, wrappedVekB64,
                                                    magicVersion));
}

Result<bool> crypto_verify_webauthn_slot(std::string hmacSecretB64, std::string slotIdB64, std::string verifierB64,
                                         std::vector<std::uint8_t> magicVersion) {
    Zeroed z(hmacSecretB64);
    return answer(vault_crypto::verify_webauthn_slot(hmacSecretB64, slotIdB64, verifierB64, magicVersion));
}

Result<vault_crypto::EncryptedPayload> crypto_encrypt_entry(std::string plaintextJson) {
    return answer(vault_crypto::ffi_exports::encrypt_entry(std::move(plaintextJson)));
}

Result<std::vector<vault_crypto::EncryptedPayload>> crypto_encrypt_entries(std::vector<std::string> plaintexts) {
    // The result is kept in a variable so that the plaintexts can be wiped before returning,
    // whether the encryption worked or not.
    auto sealed = answer(vault_crypto::encrypt_entries_core(plaintexts));
    for (auto& text : plaintexts) vault_crypto::wipe(text);
    return sealed;
}

Result<std::string> crypto_decrypt_entry(vault_crypto::EncryptedPayload payload) {
    return answer(vault_crypto::decrypt_entry(payload));
}

// All or nothing: if the second of three payloads fails, the first text is wiped, the third
// payload is not tried and the caller gets just the error.
Result<std::vector<std::string>> crypto_decrypt_entries(std::vector<vault_crypto::EncryptedPayload> payloads) {
    std::vector<std::string> texts;
    // With room for every text up front, push_back never moves the strings already decrypted.
    // Moving short ones would leave their bytes behind in the freed buffer.
    texts.reserve(payloads.size());
    for (const auto& payload : payloads) {
        // Each payload takes and releases the slot's mutex on its own.
        auto text = vault_crypto::decrypt_entry(payload);
        if (!text) {
            for (auto& done : texts) vault_crypto::wipe(done);
            return vault_crypto::err(text.error().display());
        }
        texts.push_back(std::move(text).value());
    }
    return texts;
}

Result<vault_crypto::MasterEncrypted> crypto_encrypt_with_vek(std::string plaintext) {
    return answer(vault_crypto::ffi_exports::encrypt_with_vek(std::move(plaintext)));
}

Result<std::string> crypto_decrypt_with_vek(std::string iv, std::string ciphertext) {
    return answer(vault_crypto::decrypt_with_vek(iv, ciphertext));
}

Result<PasskeyImportResult> crypto_passkey_import_pkcs8(std::string pkcs8B64) {
    return answer(vault_crypto::ffi_exports::passkey_import_pkcs8(std::move(pkcs8B64)));
}

}  // namespace crypto
