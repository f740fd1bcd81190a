/*
 * Entry points that take their inputs by value, hand them to the matching core function and return
 * its result unchanged. Each one registers its secret argument with a Wiper, which zeroes that
 * string when the function ends; salts, slot ids and version bytes are not wiped.
 */
#include "vault_crypto/ffi_exports.hpp"

namespace vault_crypto::ffi_exports {
namespace {

// Zeroes the owned texts once the call is over, on every path.
struct Wiper {
    std::string& a;
    std::string* b = nullptr;
    ~Wiper() {
        wipe(a);
        if (b != nullptr) wipe(*b);
    }
};

}  // namespace

CryptoResult<EncryptedPayload> encrypt_entry(std::string plaintext) {
    // The return value is built before w is destroyed, so the core still reads the text intact. A
    // copy kept by the caller is not touched.
    Wiper w{plaintext};
    return encrypt_entry_core(plaintext);
}

CryptoResult<MasterEncrypted> encrypt_with_vek(std::string plaintext) {
    Wiper w{plaintext};
    return encrypt_with_vek_core(plaintext);
}

CryptoResult<PasswordSlotBlob> wrap_vek_password(std::string password, std::string salt_b64, std::string slot_id_b64,
                                                 std::vector<std::uint8_t> magic_version) {
    Wiper w{password};
    return wrap_vek_password_core(password, salt_b64, slot_id_b64, magic_version);
}

CryptoResult<PasswordSlotBlob> wrap_vek_webauthn(std::string hmac_secret_b64, std::string slot_id_b64,
                                                 std::vector<std::uint8_t> magic_version) {
    Wiper w{hmac_secret_b64};
    return wrap_vek_webauthn_core(hmac_secret_b64, slot_id_b64, magic_version);
}

CryptoResult<PasskeyImportResult> passkey_import_pkcs8(std::string pkcs8_b64) {
    Wiper w{pkcs8_b64};
    return passkey::passkey_import_pkcs8_core(pkcs8_b64);
}

}  // namespace vault_crypto::ffi_exports
