#include "vault_crypto/vek_slot.hpp"

#include <openssl/crypto.h>

#include <new>
#include <optional>
#include <vector>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/random.hpp"

namespace vault_crypto {

namespace vek_slot {
namespace {

// Storage whose destructor never runs.
union NeverDestroyed {
    constexpr NeverDestroyed() : slot() {}
    ~NeverDestroyed() {}
    Slot slot;
};
constinit NeverDestroyed g_storage;

}  // namespace

constinit Slot& SLOT = g_storage.slot;

}  // namespace vek_slot

namespace {

using vek_slot::SLOT;

void store(SecretKey key) {
    std::lock_guard guard(SLOT.mutex);
    // Move-assignment overwrites the held bytes in place; the moved-from key is zeroed.
    SLOT.vek = std::move(key);
}

CryptoResult<std::string> random_b64_16() {
    auto bytes = random_array<16>();
    if (!bytes) return fail(bytes.error());
    return b64_encode(*bytes);
}

// Wraps the held VEK under `kek`; derivation is done, so the mutex is taken here for the rest.
CryptoResult<PasswordSlotBlob> wrap_under(const SecretKey& kek, std::span<const std::uint8_t> slot_id,
                                          std::span<const std::uint8_t> magic_version) {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    auto iv = random_array<12>();
    if (!iv) return fail(iv.error());
    auto wrapped = aes_encrypt(kek.bytes(), *iv, SLOT.vek->bytes());
    if (!wrapped) return fail(wrapped.error());
    const Verifier verifier = compute_verifier(kek, magic_version, slot_id);
    return PasswordSlotBlob{b64_encode(verifier), b64_encode(*iv), b64_encode(*wrapped)};
}

bool verifier_matches(const SecretKey& kek, std::span<const std::uint8_t> magic_version,
                      std::span<const std::uint8_t> slot_id, std::span<const std::uint8_t> given) {
    if (given.size() != 32) return false;
    const Verifier expected = compute_verifier(kek, magic_version, slot_id);
    return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// Steps after a matching verifier: open the wrapped VEK and store it.
CryptoResult<bool> unwrap_into_slot(const SecretKey& kek, std::string_view wrap_iv_b64,
                                    std::string_view wrapped_vek_b64) {
    auto iv_bytes = b64_decode(wrap_iv_b64);
    if (!iv_bytes) return fail(iv_bytes.error());
    auto iv = iv_from(*iv_bytes);
    if (!iv) return fail(iv.error());
    auto wrapped = b64_decode(wrapped_vek_b64);
    if (!wrapped) return fail(wrapped.error());
    auto vek = aes_decrypt(kek.bytes(), *iv, *wrapped);
    if (!vek) return fail(vek.error());
    auto loaded = load_vek(*vek);
    if (!loaded) return fail(loaded.error());
    return true;
}

}  // namespace

CryptoResult<Unit> load_vek(std::span<const std::uint8_t> vek) {
    if (vek.size() != SecretKey::kSize) return crypto_err("VEK must be 32 bytes");
    store(SecretKey(vek.first<SecretKey::kSize>()));
    return Unit{};
}

CryptoResult<std::string> generate_vek() {
    auto key = random_key();
    if (!key) return fail(key.error());
    std::string b64 = b64_encode(key->bytes());
    store(std::move(*key));
    return b64;
}

CryptoResult<Unit> unlock_with_vek(std::string_view vek_b64) {
    auto bytes = b64_decode_secret(vek_b64);
    if (!bytes) return fail(bytes.error());
    return load_vek(*bytes);
}

CryptoResult<std::string> export_vek() {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    return b64_encode(SLOT.vek->bytes());
}

CryptoResult<std::string> rotate_vek() {
    // Draw first; the check and the replacement then happen under one hold, so a lock arriving at any
    // moment either makes this fail or empties the slot after the new key is in.
    auto key = random_key();
    if (!key) return fail(key.error());
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    std::string b64 = b64_encode(key->bytes());
    SLOT.vek = std::move(*key);
    return b64;
}

void lock() {
    std::lock_guard guard(SLOT.mutex);
    SLOT.vek.reset();
}

bool is_locked() {
    std::lock_guard guard(SLOT.mutex);
    return !SLOT.vek.has_value();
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
    if (!verifier_b64) return std::vector<std::uint8_t>{};
    return b64_decode(*verifier_b64);
}

CryptoResult<SlotKek> slot_kek(const PasswordKeyInput& key, std::optional<std::string_view> verifier_b64) {
    auto salt = b64_decode(key.salt_b64);
    if (!salt) return fail(salt.error());
    auto slot_id = b64_decode(key.slot_id_b64);
    if (!slot_id) return fail(slot_id.error());
    auto verifier = decode_verifier(verifier_b64);
    if (!verifier) return fail(verifier.error());
    auto kek = derive_kek(key.password, *salt);
    if (!kek) return fail(kek.error());
    return SlotKek{std::move(*kek), std::move(*slot_id), std::move(*verifier)};
}

CryptoResult<SlotKek> slot_kek(const WebauthnKeyInput& key, std::optional<std::string_view> verifier_b64) {
    auto secret = b64_decode_secret(key.hmac_secret_b64);
    if (!secret) return fail(secret.error());
    auto slot_id = b64_decode(key.slot_id_b64);
    if (!slot_id) return fail(slot_id.error());
    auto verifier = decode_verifier(verifier_b64);
    if (!verifier) return fail(verifier.error());
    auto kek = derive_kek_hkdf(*secret);
    if (!kek) return fail(kek.error());
    return SlotKek{std::move(*kek), std::move(*slot_id), std::move(*verifier)};
}

template <typename KeyInput>
CryptoResult<PasswordSlotBlob> wrap_with(const KeyInput& key) {
    auto made = slot_kek(key, std::nullopt);
    if (!made) return fail(made.error());
    return wrap_under(made->kek, made->slot_id, key.magic_version);
}

// The verifier check, then with `slot` the unwrap into the slot.
template <typename KeyInput>
CryptoResult<bool> check_with(const KeyInput& key, std::string_view verifier_b64, const WrappedVek* slot) {
    auto made = slot_kek(key, verifier_b64);
    if (!made) return fail(made.error());
    if (!verifier_matches(made->kek, key.magic_version, made->slot_id, made->verifier)) return false;
    if (slot == nullptr) return true;
    return unwrap_into_slot(made->kek, slot->wrap_iv_b64, slot->wrapped_vek_b64);
}

}  // namespace

CryptoResult<PasswordSlotBlob> wrap_vek_password(const PasswordKeyInput& key) { return wrap_with(key); }

CryptoResult<PasswordSlotBlob> wrap_vek_webauthn(const WebauthnKeyInput& key) { return wrap_with(key); }

CryptoResult<bool> verify_password_slot(const PasswordKeyInput& key, std::string_view verifier_b64) {
    return check_with(key, verifier_b64, nullptr);
}

CryptoResult<bool> verify_webauthn_slot(const WebauthnKeyInput& key, std::string_view verifier_b64) {
    return check_with(key, verifier_b64, nullptr);
}

CryptoResult<bool> unwrap_vek_password(const PasswordKeyInput& key, const WrappedVek& slot) {
    return check_with(key, slot.verifier_b64, &slot);
}

CryptoResult<bool> unwrap_vek_webauthn(const WebauthnKeyInput& key, const WrappedVek& slot) {
    return check_with(key, slot.verifier_b64, &slot);
}

}  // namespace vault_crypto
