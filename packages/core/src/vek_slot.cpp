/*
 * Loads, replaces, exports and clears one vault key, and wraps or unwraps it under a key derived
 * from a password or a WebAuthn secret. The wrap, check and unwrap entry points share one path:
 * slot_kek decodes the texts and derives the KEK without taking the slot's mutex, then the KEK
 * goes to wrap_under, verifier_matches or unwrap_into_slot. The mutex guards vek_, where an empty
 * optional means locked. It is not recursive, so helpers that take it must not be called with it
 * held.
 */
#include "vault_crypto/vek_slot.hpp"

#include <openssl/crypto.h>

#include <optional>
#include <vector>

#include "slot_access.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/random.hpp"

namespace vault_crypto {

namespace {

// The key comes by value, so it is built before the lock is taken and the mutex covers just the
// move.
void store(std::mutex& mutex, std::optional<SecretKey>& vek, SecretKey key) {
    std::lock_guard guard(mutex);
    // Move-assignment overwrites the held bytes in place; the moved-from key is zeroed.
    vek = std::move(key);
}

CryptoResult<std::string> random_b64_16() {
    auto bytes = random_array<16>();
    if (!bytes) return fail(bytes.error());
    return b64_encode(*bytes);
}

// Wraps the held VEK under `kek`; derivation is done, so the mutex is taken here for the rest.
CryptoResult<PasswordSlotBlob> wrap_under(const VekSlot& vek, const SecretKey& kek,
                                          std::span<const std::uint8_t> slot_id,
                                          std::span<const std::uint8_t> magic_version) {
    // Held from the check to the end of the encryption: `held` refers into the slot, and a lock()
    // or rotation in between would otherwise clear or replace the bytes being read.
    std::lock_guard guard(SlotAccess::mutex(vek));
    const auto& held = SlotAccess::key(vek);
    if (!held) return crypto_err("vault is locked");
    auto iv = random_array<12>();
    if (!iv) return fail(iv.error());
    auto wrapped = aes_encrypt(kek.bytes(), *iv, held->bytes());
    if (!wrapped) return fail(wrapped.error());
    // The verifier depends on the KEK, the version bytes and the slot id, not on the VEK, so a
    // later check can judge a password without opening the wrapped key.
    const Verifier verifier = compute_verifier(kek, magic_version, slot_id);
    return PasswordSlotBlob{b64_encode(verifier), b64_encode(*iv), b64_encode(*wrapped)};
}

bool verifier_matches(const SecretKey& kek, std::span<const std::uint8_t> magic_version,
                      std::span<const std::uint8_t> slot_id, std::span<const std::uint8_t> given) {
    // The comparison reads expected.size() bytes from `given`, so its length has to be settled
    // first. A verifier that decodes to another length counts as a mismatch, not as an error.
    if (given.size() != 32) return false;
    const Verifier expected = compute_verifier(kek, magic_version, slot_id);
    // Constant time: the duration does not tell where the first differing byte is.
    return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// Steps after a matching verifier: open the wrapped VEK and store it.
CryptoResult<bool> unwrap_into_slot(VekSlot& slot, const SecretKey& kek, std::string_view wrap_iv_b64,
                                    std::string_view wrapped_vek_b64) {
    auto iv_bytes = b64_decode(wrap_iv_b64);
    if (!iv_bytes) return fail(iv_bytes.error());
    auto iv = iv_from(*iv_bytes);
    if (!iv) return fail(iv.error());
    auto wrapped = b64_decode(wrapped_vek_b64);
    if (!wrapped) return fail(wrapped.error());
    auto vek = aes_decrypt(kek.bytes(), *iv, *wrapped);
    if (!vek) return fail(vek.error());
    // load_vek takes the mutex itself and checks the length of the opened key. Until here the slot
    // is untouched, so an earlier failure leaves its previous key in place.
    auto loaded = slot.load_vek(*vek);
    if (!loaded) return fail(loaded.error());
    return true;
}

}  // namespace

CryptoResult<Unit> VekSlot::load_vek(std::span<const std::uint8_t> vek) {
    // Must come before first<kSize>(), which is undefined on a shorter span.
    if (vek.size() != SecretKey::kSize) return crypto_err("VEK must be 32 bytes");
    store(mutex_, vek_, SecretKey(vek.first<SecretKey::kSize>()));
    return Unit{};
}

CryptoResult<std::string> VekSlot::generate_vek() {
    auto key = random_key();
    if (!key) return fail(key.error());
    // Encoded before the move, since the store leaves the source key zeroed.
    std::string b64 = b64_encode(key->bytes());
    store(mutex_, vek_, std::move(*key));
    return b64;
}

CryptoResult<Unit> VekSlot::unlock_with_vek(std::string_view vek_b64) {
    auto bytes = b64_decode_secret(vek_b64);
    if (!bytes) return fail(bytes.error());
    return load_vek(*bytes);
}

CryptoResult<std::string> VekSlot::export_vek() {
    std::lock_guard guard(mutex_);
    if (!vek_) return crypto_err("vault is locked");
    return b64_encode(vek_->bytes());
}

CryptoResult<std::string> VekSlot::rotate_vek() {
    // Draw first; the check and the replacement then happen under one hold, so a lock arriving at any
    // moment either makes this fail or empties the slot after the new key is in.
    auto key = random_key();
    if (!key) return fail(key.error());
    std::lock_guard guard(mutex_);
    if (!vek_) return crypto_err("vault is locked");
    std::string b64 = b64_encode(key->bytes());
    vek_ = std::move(*key);
    return b64;
}

// Waits for whoever holds the mutex, such as a wrap in progress. Locking an empty slot changes
// nothing.
void VekSlot::lock() {
    std::lock_guard guard(mutex_);
    vek_.reset();
}

// The answer holds only for the moment of the call, as another thread may lock or load right
// after. Methods that need the key test it again under their own hold.
bool VekSlot::is_locked() const {
    std::lock_guard guard(mutex_);
    return !vek_.has_value();
}

CryptoResult<std::string> generate_salt() { return random_b64_16(); }
CryptoResult<std::string> generate_slot_id() { return random_b64_16(); }

namespace {

// A slot's KEK, with the slot id and the stored verifier it is checked against. Every text is decoded before the
// derivation runs, so a malformed one fails at once and the first in argument order is the one named.
struct SlotKek {
    SecretKey kek;
    std::vector<std::uint8_t> slot_id;
    std::vector<std::uint8_t> verifier;
};

CryptoResult<std::vector<std::uint8_t>> decode_verifier(std::optional<std::string_view> verifier_b64) {
    // Wrapping has no stored verifier to check, so nullopt gives an empty vector, which wrap_with
    // does not read.
    if (!verifier_b64) return std::vector<std::uint8_t>{};
    return b64_decode(*verifier_b64);
}

CryptoResult<SlotKek> slot_kek(const VekSlot& vek, const PasswordKeyInput& key,
                               std::optional<std::string_view> verifier_b64) {
    auto salt = b64_decode(key.salt_b64);
    if (!salt) return fail(salt.error());
    auto slot_id = b64_decode(key.slot_id_b64);
    if (!slot_id) return fail(slot_id.error());
    auto verifier = decode_verifier(verifier_b64);
    if (!verifier) return fail(verifier.error());
    // Runs without the mutex, so a slow derivation does not keep lock() waiting. The lock state is
    // therefore tested later: wrapping on a locked slot fails only after the derivation.
    auto kek = derive_kek(key.password, *salt, vek.kdf());
    if (!kek) return fail(kek.error());
    // The KEK exists and the mutex is not yet taken, so the callback may itself lock the slot; a
    // wrap then fails with "vault is locked".
    SlotAccess::derived(vek);
    return SlotKek{std::move(*kek), std::move(*slot_id), std::move(*verifier)};
}

CryptoResult<SlotKek> slot_kek(const VekSlot& vek, const WebauthnKeyInput& key,
                               std::optional<std::string_view> verifier_b64) {
    auto secret = b64_decode_secret(key.hmac_secret_b64);
    if (!secret) return fail(secret.error());
    auto slot_id = b64_decode(key.slot_id_b64);
    if (!slot_id) return fail(slot_id.error());
    auto verifier = decode_verifier(verifier_b64);
    if (!verifier) return fail(verifier.error());
    // Takes no salt and none of the slot's kdf() settings, unlike the password overload. Both
    // return the same SlotKek, which lets the templates below serve either input type.
    auto kek = derive_kek_hkdf(*secret);
    if (!kek) return fail(kek.error());
    SlotAccess::derived(vek);
    return SlotKek{std::move(*kek), std::move(*slot_id), std::move(*verifier)};
}

template <typename KeyInput>
CryptoResult<PasswordSlotBlob> wrap_with(const VekSlot& vek, const KeyInput& key) {
    auto made = slot_kek(vek, key, std::nullopt);
    if (!made) return fail(made.error());
    return wrap_under(vek, made->kek, made->slot_id, key.magic_version);
}

// The verifier check alone.
template <typename KeyInput>
CryptoResult<bool> check_with(const VekSlot& vek, const KeyInput& key, std::string_view verifier_b64) {
    auto made = slot_kek(vek, key, verifier_b64);
    if (!made) return fail(made.error());
    // Does not look at the held key, so a locked slot can be checked too.
    return verifier_matches(made->kek, key.magic_version, made->slot_id, made->verifier);
}

// The verifier check, then the unwrap into the slot.
template <typename KeyInput>
CryptoResult<bool> unwrap_with(VekSlot& vek, const KeyInput& key, const WrappedVek& slot) {
    auto made = slot_kek(vek, key, slot.verifier_b64);
    if (!made) return fail(made.error());
    // A wrong password ends here as false, with the slot unchanged. Past this point a malformed IV
    // or a failed decryption is an error, so callers must tell false from failure.
    if (!verifier_matches(made->kek, key.magic_version, made->slot_id, made->verifier)) return false;
    return unwrap_into_slot(vek, made->kek, slot.wrap_iv_b64, slot.wrapped_vek_b64);
}

}  // namespace

CryptoResult<PasswordSlotBlob> VekSlot::wrap_vek_password(const PasswordKeyInput& key) { return wrap_with(*this, key); }

CryptoResult<PasswordSlotBlob> VekSlot::wrap_vek_webauthn(const WebauthnKeyInput& key) { return wrap_with(*this, key); }

CryptoResult<bool> VekSlot::verify_password_slot(const PasswordKeyInput& key, std::string_view verifier_b64) const {
    return check_with(*this, key, verifier_b64);
}

CryptoResult<bool> VekSlot::verify_webauthn_slot(const WebauthnKeyInput& key, std::string_view verifier_b64) const {
    return check_with(*this, key, verifier_b64);
}

CryptoResult<bool> VekSlot::unwrap_vek_password(const PasswordKeyInput& key, const WrappedVek& slot) {
    return unwrap_with(*this, key, slot);
}

CryptoResult<bool> VekSlot::unwrap_vek_webauthn(const WebauthnKeyInput& key, const WrappedVek& slot) {
    return unwrap_with(*this, key, slot);
}

}  // namespace vault_crypto
