#pragma once
// The VEK slot (the only lock state: empty means locked) and the operations that fill, read and empty it,
// including wrapping the VEK into password, recovery-code and security-key slots. The program holds one,
// owned by its services; tests make their own.
//
// Locking discipline: the slot's mutex is held for the whole of every operation that reads or changes the
// slot, and no other lock is taken under it. Key derivations never run under it: wraps derive first and then
// take the mutex; unwraps and verifies derive and check the verifier without it and take it only to store.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vault_crypto/error.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto {

// The result of both wraps: Base64 texts in this order.
struct PasswordSlotBlob {
    std::string verifier;
    std::string wrapIv;
    std::string wrappedVek;

    bool operator==(const PasswordSlotBlob&) const = default;
};

// 16 random bytes as Base64 (24 characters); one body serves both names.
CryptoResult<std::string> generate_salt();
CryptoResult<std::string> generate_slot_id();

// What a password or recovery-code slot's KEK is made of: the secret, the slot's salt and id (Base64) and the
// file's magic and version (vault_format.hpp), which the verifier binds.
struct PasswordKeyInput {
    std::string_view password;
    std::string_view salt_b64;
    std::string_view slot_id_b64;
    std::span<const std::uint8_t> magic_version;
};
// A security-key slot's: the authenticator's hmac-secret output, the slot id and the file's magic and version.
struct WebauthnKeyInput {
    std::string_view hmac_secret_b64;
    std::string_view slot_id_b64;
    std::span<const std::uint8_t> magic_version;
};
// A stored slot's wrapped VEK, Base64 texts as a PasswordSlotBlob holds them.
struct WrappedVek {
    std::string_view verifier_b64;
    std::string_view wrap_iv_b64;
    std::string_view wrapped_vek_b64;
};
inline WrappedVek wrapped_vek_of(const PasswordSlotBlob& blob) { return {blob.verifier, blob.wrapIv, blob.wrappedVek}; }

class SlotAccess;

// One vault key slot. `kdf` is the Argon2id cost of its password and recovery-code slots: the real one unless a
// test asks for a cheap one (keys derived so differ from real ones). `after_derive`, when given, runs on the
// deriving thread right after each of the slot's key derivations (password or security key), so a test can check
// from another thread that the mutex is free then. The key is zeroed when the slot is dropped.
class VekSlot {
  public:
    explicit VekSlot(Argon2Params kdf = kArgon2Params, std::function<void()> after_derive = {})
        : kdf_(kdf), after_derive_(std::move(after_derive)) {}
    ~VekSlot() { lock(); }
    VekSlot(const VekSlot&) = delete;
    VekSlot& operator=(const VekSlot&) = delete;

    const Argon2Params& kdf() const noexcept { return kdf_; }

    // Draws a new VEK, puts it in the slot (replacing any key, whatever the lock state) and returns its Base64.
    CryptoResult<std::string> generate_vek();
    // Decodes `vek_b64` and loads it.
    CryptoResult<Unit> unlock_with_vek(std::string_view vek_b64);
    // "VEK must be 32 bytes" for another length (the slot is left alone); else replaces the held key.
    CryptoResult<Unit> load_vek(std::span<const std::uint8_t> vek);
    // The held VEK as Base64, or "vault is locked".
    CryptoResult<std::string> export_vek();
    // Draws a new key, then under one hold of the mutex checks that the slot is not empty and replaces the key
    // ("vault is locked" otherwise), so a lock that lands meanwhile is never undone. Nothing sealed is touched.
    CryptoResult<std::string> rotate_vek();
    // Zeroes and drops the key. Never fails.
    void lock();
    // True when the slot is empty. Never fails.
    bool is_locked() const;

    // Wraps the held VEK under the password KEK (Argon2id of password and salt).
    CryptoResult<PasswordSlotBlob> wrap_vek_password(const PasswordKeyInput& key);
    // Wraps the held VEK under the security-key KEK (HKDF of the hmac-secret output).
    CryptoResult<PasswordSlotBlob> wrap_vek_webauthn(const WebauthnKeyInput& key);

    // True when the verifier matches and the VEK was unwrapped into the slot; false (slot unchanged, wrapIv and
    // wrappedVek not examined) for a wrong secret or a verifier that is not 32 bytes.
    CryptoResult<bool> unwrap_vek_password(const PasswordKeyInput& key, const WrappedVek& slot);
    CryptoResult<bool> unwrap_vek_webauthn(const WebauthnKeyInput& key, const WrappedVek& slot);

    // The verifier check alone; neither reads nor changes the slot and never takes its mutex.
    CryptoResult<bool> verify_password_slot(const PasswordKeyInput& key, std::string_view verifier_b64) const;
    CryptoResult<bool> verify_webauthn_slot(const WebauthnKeyInput& key, std::string_view verifier_b64) const;

  private:
    friend class SlotAccess;
    mutable std::mutex mutex_;
    std::optional<SecretKey> vek_;
    const Argon2Params kdf_;
    const std::function<void()> after_derive_;
};

}  // namespace vault_crypto
