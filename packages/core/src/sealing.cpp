/*
 * Encrypts and decrypts vault content with the key held in a VekSlot. Entries go through
 * EntryBatch and EntryCipher and come out as four Base64 texts, among them a wrapped key of their
 * own. The `with_vek` text functions use the slot's key directly and hold its mutex for the whole
 * operation, while the byte functions hand over to EntryBatch. Errors from each step are returned
 * unchanged.
 */
#include "vault_crypto/sealing.hpp"

#include <mutex>

#include "slot_access.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/entry_batch.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/random.hpp"
#include "vault_crypto/utf8.hpp"

namespace vault_crypto {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

CryptoResult<Nonce> decode_iv(std::string_view b64) {
    auto bytes = b64_decode(b64);
    if (!bytes) return fail(bytes.error());
    return iv_from(*bytes);
}

// The opened bytes as text; the buffer is zeroed by its allocator whatever the outcome.
CryptoResult<std::string> to_text(const SecretBytes& plain) {
    // Decrypted bytes need not be valid text, so they are checked before they become a string that
    // callers treat as UTF-8.
    if (auto e = utf8_error(plain)) return crypto_err("utf8: " + *e);
    return std::string(plain.begin(), plain.end());
}

EncryptedPayload encoded(const SealedEntry& e) {
    return EncryptedPayload{b64_encode(e.ciphertext), b64_encode(e.iv), b64_encode(e.wrapped_dek),
                            b64_encode(e.dek_iv)};
}

}  // namespace

CryptoResult<EncryptedPayload> encrypt_entry_core(const VekSlot& vek, std::string_view plaintext) {
    const EntryBatch batch(vek);
    EntryCipher cipher(batch);
    auto sealed = cipher.seal(plaintext);
    if (!sealed) return fail(sealed.error());
    return encoded(*sealed);
}

CryptoResult<std::vector<EncryptedPayload>> encrypt_entries_core(const VekSlot& vek,
                                                                 std::span<const SecretText> plaintexts) {
    // An empty list succeeds without touching the slot.
    if (plaintexts.empty()) return std::vector<EncryptedPayload>{};
    const EntryBatch batch(vek);
    // One batch and one cipher serve the whole list, and the cipher is told the number of entries
    // beforehand.
    EntryCipher cipher(batch, plaintexts.size());
    std::vector<EncryptedPayload> sealed;
    sealed.reserve(plaintexts.size());
    for (const auto& text : plaintexts) {
        auto one = cipher.seal(text.view());
        // All or nothing: one failure discards the entries already sealed.
        if (!one) return fail(one.error());
        sealed.push_back(encoded(*one));
    }
    return sealed;
}

CryptoResult<std::string> decrypt_entry(const VekSlot& vek, std::string_view ciphertext_b64, std::string_view iv_b64,
                                        std::string_view wrapped_dek_b64, std::string_view dek_iv_b64) {
    const EntryBatch batch(vek);
    EntryCipher cipher(batch);
    auto text = cipher.open(ciphertext_b64, iv_b64, wrapped_dek_b64, dek_iv_b64);
    if (!text) return fail(text.error());
    // Copied into a string of its own, since the cipher and batch end with this function.
    return std::string(*text);
}

CryptoResult<MasterEncrypted> encrypt_with_vek_core(const VekSlot& vek, std::string_view plaintext) {
    // `held` refers to the key inside the slot, so the lock must last until the final use of it.
    // Releasing it earlier would let the key change or vanish during encryption.
    std::lock_guard guard(SlotAccess::mutex(vek));
    const auto& held = SlotAccess::key(vek);
    if (!held) return crypto_err("vault is locked");
    // A fresh random 12-byte iv for each call, returned beside the ciphertext because decryption
    // needs the same one.
    auto iv = random_array<12>();
    if (!iv) return fail(iv.error());
    auto ciphertext = aes_encrypt(held->bytes(), *iv, bytes_of(plaintext));
    if (!ciphertext) return fail(ciphertext.error());
    return MasterEncrypted{b64_encode(*iv), b64_encode(*ciphertext)};
}

CryptoResult<std::string> decrypt_with_vek(const VekSlot& vek, std::string_view iv_b64,
                                           std::string_view ciphertext_b64) {
    std::lock_guard guard(SlotAccess::mutex(vek));
    const auto& held = SlotAccess::key(vek);
    // Checked before the inputs are decoded, so a locked vault gives this answer even for
    // malformed Base64.
    if (!held) return crypto_err("vault is locked");
    auto iv = decode_iv(iv_b64);
    if (!iv) return fail(iv.error());
    auto ciphertext = b64_decode(ciphertext_b64);
    if (!ciphertext) return fail(ciphertext.error());
    auto plain = aes_decrypt(held->bytes(), *iv, *ciphertext);
    if (!plain) return fail(plain.error());
    return to_text(*plain);
}

CryptoResult<SealedBytes> seal_bytes_with_vek(const VekSlot& vek, std::string_view plaintext) {
    return EntryBatch(vek).seal_bytes(plaintext);
}

CryptoResult<SecretBytes> open_bytes_with_vek(const VekSlot& vek, std::span<const std::uint8_t> iv,
                                              std::span<const std::uint8_t> sealed) {
    // The temporary batch lives until the result has been built. The opened bytes stay in
    // SecretBytes and are not checked as text here.
    return EntryBatch(vek).open_bytes(iv, sealed);
}

}  // namespace vault_crypto
