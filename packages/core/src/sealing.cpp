#include "vault_crypto/sealing.hpp"

#include <mutex>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/random.hpp"
#include "vault_crypto/utf8.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vault_crypto {
namespace {

using vek_slot::SLOT;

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
    if (auto e = utf8_error(plain)) return crypto_err("utf8: " + *e);
    return std::string(plain.begin(), plain.end());
}

}  // namespace

CryptoResult<EncryptedPayload> encrypt_entry_core(std::string_view plaintext) {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    auto dek = random_key();
    if (!dek) return fail(dek.error());
    auto iv = random_array<12>();
    if (!iv) return fail(iv.error());
    auto dek_iv = random_array<12>();
    if (!dek_iv) return fail(dek_iv.error());
    auto ciphertext = aes_encrypt(dek->bytes(), *iv, bytes_of(plaintext));
    if (!ciphertext) return fail(ciphertext.error());
    auto wrapped = aes_encrypt(SLOT.vek->bytes(), *dek_iv, dek->bytes());
    if (!wrapped) return fail(wrapped.error());
    return EncryptedPayload{b64_encode(*ciphertext), b64_encode(*iv), b64_encode(*wrapped), b64_encode(*dek_iv)};
}

CryptoResult<std::vector<EncryptedPayload>> encrypt_entries_core(std::span<const SecretText> plaintexts) {
    std::vector<EncryptedPayload> sealed;
    sealed.reserve(plaintexts.size());
    for (const auto& text : plaintexts) {
        auto one = encrypt_entry_core(text.view());
        if (!one) return fail(one.error());
        sealed.push_back(std::move(*one));
    }
    return sealed;
}

CryptoResult<std::string> decrypt_entry(std::string_view ciphertext_b64, std::string_view iv_b64,
                                        std::string_view wrapped_dek_b64, std::string_view dek_iv_b64) {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    auto ciphertext = b64_decode(ciphertext_b64);
    if (!ciphertext) return fail(ciphertext.error());
    auto iv = decode_iv(iv_b64);
    if (!iv) return fail(iv.error());
    auto wrapped_dek = b64_decode(wrapped_dek_b64);
    if (!wrapped_dek) return fail(wrapped_dek.error());
    auto dek_iv = decode_iv(dek_iv_b64);
    if (!dek_iv) return fail(dek_iv.error());
    auto dek = aes_decrypt(SLOT.vek->bytes(), *dek_iv, *wrapped_dek);
    if (!dek) return fail(dek.error());
    // A DEK of another length is refused here with "key must be 32 bytes".
    auto plain = aes_decrypt(*dek, *iv, *ciphertext);
    if (!plain) return fail(plain.error());
    return to_text(*plain);
}

CryptoResult<MasterEncrypted> encrypt_with_vek_core(std::string_view plaintext) {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    auto iv = random_array<12>();
    if (!iv) return fail(iv.error());
    auto ciphertext = aes_encrypt(SLOT.vek->bytes(), *iv, bytes_of(plaintext));
    if (!ciphertext) return fail(ciphertext.error());
    return MasterEncrypted{b64_encode(*iv), b64_encode(*ciphertext)};
}

CryptoResult<std::string> decrypt_with_vek(std::string_view iv_b64, std::string_view ciphertext_b64) {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    auto iv = decode_iv(iv_b64);
    if (!iv) return fail(iv.error());
    auto ciphertext = b64_decode(ciphertext_b64);
    if (!ciphertext) return fail(ciphertext.error());
    auto plain = aes_decrypt(SLOT.vek->bytes(), *iv, *ciphertext);
    if (!plain) return fail(plain.error());
    return to_text(*plain);
}

CryptoResult<SealedBytes> seal_bytes_with_vek(std::string_view plaintext) {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    auto iv = random_array<12>();
    if (!iv) return fail(iv.error());
    auto ciphertext = aes_encrypt(SLOT.vek->bytes(), *iv, bytes_of(plaintext));
    if (!ciphertext) return fail(ciphertext.error());
    return SealedBytes{*iv, std::move(*ciphertext)};
}

CryptoResult<SecretBytes> open_bytes_with_vek(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> sealed) {
    std::lock_guard guard(SLOT.mutex);
    if (!SLOT.vek) return crypto_err("vault is locked");
    auto nonce = iv_from(iv);
    if (!nonce) return fail(nonce.error());
    auto plain = aes_decrypt(SLOT.vek->bytes(), *nonce, sealed);
    if (!plain) return fail(plain.error());
    if (auto e = utf8_error(*plain)) return crypto_err("utf8: " + *e);
    return plain;
}

}  // namespace vault_crypto
