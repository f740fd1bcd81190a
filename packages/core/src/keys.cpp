/*
 * Derives 32-byte keys, from a password with Argon2id or from other secret bytes with
 * HKDF-SHA-256, and uses such keys for an HMAC verifier and for AES-256-GCM. Sealing returns the
 * ciphertext with the tag appended; the nonce is not part of it, so the caller has to keep it and
 * pass it back for opening. Failures come back as error results with a text. The one thing shared
 * between calls is the fetched cipher.
 */
#include "vault_crypto/keys.hpp"

#include <argon2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <initializer_list>
#include <memory>
#include <string>

#include "hmac.hpp"

namespace vault_crypto {
namespace {

// Four codes get fixed wording; the rest use the library's own message, lowercased to read on
// after the "argon2 hash: " prefix.
std::string argon2_description(int code) {
    switch (code) {
        case ARGON2_SALT_TOO_SHORT:
            return "salt is too short";
        case ARGON2_SALT_TOO_LONG:
            return "salt is too long";
        case ARGON2_PWD_TOO_LONG:
            return "password is too long";
        case ARGON2_MEMORY_ALLOCATION_ERROR:
            return "memory allocation failed";
        default:
            break;
    }
    std::string text = argon2_error_message(code);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Fetched once: the implicit fetch behind EVP_aes_256_gcm() costs more than sealing a small entry.
const EVP_CIPHER* aes_256_gcm() {
    // The static is initialised once, even with concurrent first calls, and kept for the life of
    // the process. A failed fetch is kept too, as null, so callers test for null before using it.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// EVP lengths are int; large buffers go through in slices.
bool cipher_update(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
    // 2^30 fits in an int. A 2.5 GiB buffer goes through as 1 GiB, 1 GiB and 0.5 GiB.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    while (size > 0) {
        const int part = static_cast<int>(std::min(size, kSlice));
        int written = 0;
        const int ok =
            encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, part) : EVP_DecryptUpdate(ctx, out, &written, in, part);
        // GCM puts out as many bytes as it takes in, so a differing count is a failure, and both
        // pointers can advance by the same step.
        if (ok != 1 || written != part) return false;
        out += part;
        in += part;
        size -= static_cast<std::size_t>(part);
    }
    return true;
}

using mac::hmac_sha256;

const char* const kEncryptFailure = "aes encrypt: cipher failure";
// Shared by short input, setup errors and a tag mismatch, so the text does not tell them apart.
const char* const kDecryptFailure = "aes decrypt: authentication failed";

}  // namespace

CryptoResult<SecretKey> derive_kek(std::string_view password, std::span<const std::uint8_t> salt,
                                   const Argon2Params& params) {
    // Checked before the casts to 32 bits below: a length of 2^32 + 8 would become 8 and hash only
    // the first 8 bytes.
    if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX) {
        return crypto_err("argon2 hash: " + argon2_description(password.size() > UINT32_MAX ? ARGON2_PWD_TOO_LONG
                                                                                            : ARGON2_SALT_TOO_LONG));
    }
    SecretKey kek;
    argon2_context ctx{};
    ctx.out = kek.data();
    ctx.outlen = SecretKey::kSize;
    // libargon2 only reads the password and salt (ARGON2_FLAG_CLEAR_PASSWORD is not set).
    ctx.pwd = password.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    // An empty salt goes in as null with length 0, which libargon2 rejects as too short.
    ctx.salt = salt.empty() ? nullptr : const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = params.passes;
    ctx.m_cost = params.memory_kib;
    ctx.lanes = params.lanes;
    // The lane count changes the derived key; the thread count only affects how fast it is
    // computed.
    ctx.threads = params.lanes;
    // The version, like the costs and output length, is mixed into the hash: changing it yields
    // different keys for the same password.
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return crypto_err("argon2 hash: " + argon2_description(rc));
    return kek;
}

CryptoResult<Unit> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                               std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    constexpr std::size_t kHash = 32;
    // The block counter is a single byte starting at 1, so at most 255 blocks of 32 bytes, 8160 in
    // all, can be produced.
    if (out.size() > 255 * kHash) return crypto_err("hkdf expand: invalid number of blocks, too large output");
    const std::uint8_t zero_salt[kHash] = {};
    if (salt.empty()) salt = zero_salt;

    SecretKey prk;
    if (!hmac_sha256(salt, {ikm}, prk.mutable_bytes())) return crypto_err("hkdf expand: hmac failure");
    SecretKey t;
    std::size_t done = 0;
    // For 80 bytes the blocks supply 32, 32 and 16. At the full 8160 the counter wraps to 0 after
    // block 255, but the loop has ended by then.
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        const std::span<const std::uint8_t> previous = counter == 1 ? std::span<const std::uint8_t>() : t.bytes();
        const std::uint8_t counter_byte[1] = {counter};
        // A separate buffer, because previous still views t while the new block is computed.
        SecretKey next;
        if (!hmac_sha256(prk.bytes(), {previous, info, counter_byte}, next.mutable_bytes())) {
            return crypto_err("hkdf expand: hmac failure");
        }
        t = std::move(next);
        const std::size_t take = std::min(kHash, out.size() - done);
        std::copy_n(t.data(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
    return Unit{};
}

// There is no salt and no stretching, so the strength of the key is that of the secret passed in.
// Changing the info constant changes each key derived here.
CryptoResult<SecretKey> derive_kek_hkdf(std::span<const std::uint8_t> secret) {
    SecretKey kek;
    const auto* info = reinterpret_cast<const std::uint8_t*>(kWebauthnKekInfo.data());
    auto r = hkdf_sha256({}, secret, std::span(info, kWebauthnKekInfo.size()), kek.mutable_bytes());
    if (!r) return fail(r.error());
    return kek;
}

// The MAC covers magic_version and then slot_id, so the same key gives a different verifier for
// another slot or version.
Verifier compute_verifier(const SecretKey& kek, std::span<const std::uint8_t> magic_version,
                          std::span<const std::uint8_t> slot_id) {
    Verifier out{};
    hmac_sha256(kek.bytes(), {magic_version, slot_id}, out);
    return out;
}

// A nonce must not be used twice with the same key, or GCM loses both secrecy and authenticity. No
// additional data is bound in; the tag covers the ciphertext alone.
CryptoResult<std::vector<std::uint8_t>> aes_encrypt(std::span<const std::uint8_t, 32> key, const Nonce& nonce,
                                                    std::span<const std::uint8_t> plaintext) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || aes_256_gcm() == nullptr ||
        EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
        return crypto_err(kEncryptFailure);
    }
    std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
    int tail = 0;
    // The tag exists only after the final call, so it is read last, into the space reserved behind
    // the ciphertext.
    if (!cipher_update(ctx.get(), true, out.data(), plaintext.data(), plaintext.size()) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &tail) != 1 || tail != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) != 1) {
        return crypto_err(kEncryptFailure);
    }
    return out;
}

CryptoResult<SecretBytes> aes_decrypt(std::span<const std::uint8_t> key, const Nonce& nonce,
                                      std::span<const std::uint8_t> sealed) {
    // The span here has no fixed size, unlike in aes_encrypt, and OpenSSL would read 32 bytes from
    // the bare pointer whatever its length.
    if (key.size() != 32) return crypto_err("key must be 32 bytes");
    if (sealed.size() < kTagSize) return crypto_err(kDecryptFailure);
    const std::size_t body = sealed.size() - kTagSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || aes_256_gcm() == nullptr ||
        EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
        return crypto_err(kDecryptFailure);
    }
    SecretBytes out(body);
    int tail = 0;
    std::uint8_t tag[kTagSize];
    std::copy_n(sealed.data() + body, kTagSize, tag);
    // The final call checks the tag, so the tag has to be set before it. Until it succeeds, out
    // holds unauthenticated plaintext and must not be returned.
    if (!cipher_update(ctx.get(), false, out.data(), sealed.data(), body) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + body, &tail) != 1) {
        return crypto_err(kDecryptFailure);
    }
    return out;
}

// Rejects other lengths instead of padding or cutting them, which could make different inputs
// yield the same nonce.
CryptoResult<Nonce> iv_from(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 12) return crypto_err("iv must be 12 bytes");
    Nonce n{};
    std::copy(bytes.begin(), bytes.end(), n.begin());
    return n;
}

}  // namespace vault_crypto
