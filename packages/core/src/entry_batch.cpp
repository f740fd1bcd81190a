/*
 * Seals and opens texts and vault entries with AES-256-GCM, sparing repeated cipher set-up for
 * entries. An EntryBatch is built on the slot's mutex, points at the slot's key and seals or opens
 * whole texts directly with it. An EntryCipher takes that pointer and works on entries: the text
 * goes under a DEK and the DEK under the VEK, and opening runs the other way. It keeps contexts,
 * buffers and drawn random bytes between calls, so two threads must not use one cipher at once.
 * Without a key, operations return "vault is locked" before doing anything else.
 */
#include "vault_crypto/entry_batch.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "slot_access.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/large_pages.hpp"
#include "vault_crypto/random.hpp"
#include "vault_crypto/utf8.hpp"

namespace vault_crypto {
namespace {

constexpr std::size_t kNonceSize = 12;
// One entry's fresh material: its DEK, the nonce of its text and the nonce of its wrapped DEK.
constexpr std::size_t kFreshSize = SecretKey::kSize + 2 * kNonceSize;
// At most this many entries' material is drawn in one call (14 KiB).
constexpr std::size_t kBlockEntries = 256;

const char* const kLocked = "vault is locked";
const char* const kEncryptFailure = "aes encrypt: cipher failure";
// Covers a wrong tag, input too short to hold one and cipher errors alike, so callers cannot tell
// them apart.
const char* const kDecryptFailure = "aes decrypt: authentication failed";

// Fetched once, on first use, then shared; initialisation of a function-local static is
// thread-safe.
const EVP_CIPHER* aes_256_gcm() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// EVP_CIPHER_CTX_free also clears the key material held inside the context.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A context of one direction with the cipher, and `key` when given, set once: each message then sets only its
// nonce (and its own key), which spares the set-up and, for the VEK, the key schedule.
Ctx context(bool encrypt, const std::uint8_t* key) {
    Ctx ctx(EVP_CIPHER_CTX_new());
    // A failure gives null, which gcm_seal and gcm_open turn into false, so their callers pass the
    // context on unchecked.
    if (!ctx || aes_256_gcm() == nullptr) return nullptr;
    const int ok = encrypt ? EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key, nullptr, nullptr)
                           : EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key, nullptr, nullptr);
    return ok == 1 ? std::move(ctx) : nullptr;
}

// Seals `in` into `out` (its size plus the tag). `key` null keeps the context's key.
bool gcm_seal(EVP_CIPHER_CTX* ctx, const std::uint8_t* key, const std::uint8_t* iv, std::span<const std::uint8_t> in,
              std::uint8_t* out) {
    if (ctx == nullptr || in.size() > INT_MAX) return false;
    const int size = static_cast<int>(in.size());
    int written = 0;
    int tail = 0;
    // A null cipher argument keeps the one already set, while the new nonce starts a new message.
    // Update is skipped for an empty text, whose output is the tag alone. GCM has no final block,
    // so Final must add nothing and the tag goes right behind the text.
    return EVP_EncryptInit_ex2(ctx, nullptr, key, iv, nullptr) == 1 &&
           (size == 0 || (EVP_EncryptUpdate(ctx, out, &written, in.data(), size) == 1 && written == size)) &&
           EVP_EncryptFinal_ex(ctx, out + size, &tail) == 1 && tail == 0 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + size) == 1;
}

// Opens `sealed` (text and tag) into `out`, which holds its size less the tag.
bool gcm_open(EVP_CIPHER_CTX* ctx, const std::uint8_t* key, const std::uint8_t* iv,
              std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    // The minimum size is tested first because the subtraction would wrap on shorter input.
    if (ctx == nullptr || sealed.size() < kTagSize || sealed.size() - kTagSize > INT_MAX) return false;
    const int size = static_cast<int>(sealed.size() - kTagSize);
    std::uint8_t tag[kTagSize];
    // Copied because the control call takes a pointer to non-const data.
    std::copy_n(sealed.data() + size, kTagSize, tag);
    int written = 0;
    int tail = 0;
    // The tag must be set before Final, the step that compares it; until Final returns 1, the
    // bytes in `out` are unverified.
    return EVP_DecryptInit_ex2(ctx, nullptr, key, iv, nullptr) == 1 &&
           (size == 0 || (EVP_DecryptUpdate(ctx, out, &written, sealed.data(), size) == 1 && written == size)) &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
           EVP_DecryptFinal_ex(ctx, out + size, &tail) == 1;
}

template <typename Alloc>
CryptoResult<Unit> decode(std::string_view text, std::vector<std::uint8_t, Alloc>& out) {
    auto r = base64::decode_into(text, out);
    if (!r) return crypto_err("base64: " + r.error().describe());
    return Unit{};
}

CryptoResult<Unit> decode_nonce(std::string_view text, std::vector<std::uint8_t>& out) {
    auto r = decode(text, out);
    if (!r) return r;
    // The GCM calls get the nonce as a bare pointer and read 12 bytes from it, so its length has
    // to be settled here.
    if (out.size() != kNonceSize) return crypto_err("iv must be 12 bytes");
    return Unit{};
}

}  // namespace

// The mutex comes first, then the look at the key. `vek_` points at the slot's own key, not at a
// copy, so the slot must outlive the batch. An empty slot is no error here; the operations report
// it.
EntryBatch::EntryBatch(const VekSlot& slot) : hold_(SlotAccess::mutex(slot)) {
    if (const auto& held = SlotAccess::key(slot)) vek_ = &*held;
}

CryptoResult<SealedBytes> EntryBatch::seal_bytes(std::string_view plaintext) const {
    // The parameter itself serves as an array of one piece; it lives as long as the call.
    return seal_bytes(std::span<const std::string_view>(&plaintext, 1));
}

// Seals the pieces as one text, as if joined first, without building the joined copy; their
// boundaries are not recorded. "ab" and "c" give 3 + 16 = 19 bytes.
CryptoResult<SealedBytes> EntryBatch::seal_bytes(std::span<const std::string_view> pieces) const {
    if (locked()) return crypto_err(kLocked);
    auto iv = random_array<kNonceSize>();
    if (!iv) return fail(iv.error());
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    SealedBytes sealed{*iv, {}};
    resize_large(sealed.ciphertext, size + kTagSize);
    const Ctx ctx = context(true, vek_->data());
    bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), nullptr, nullptr, iv->data(), nullptr) == 1;
    std::uint8_t* out = sealed.ciphertext.data();
    for (auto piece : pieces) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(piece.data());
        // EVP lengths are int: a long piece goes in slices.
        for (std::size_t left = piece.size(); ok && left > 0;) {
            // Slices of at most 1 GiB: a piece of 2.5 GiB takes three. GCM encrypts as a stream,
            // so the slicing does not change the result.
            const int part = static_cast<int>(std::min<std::size_t>(left, std::size_t{1} << 30));
            int written = 0;
            ok = EVP_EncryptUpdate(ctx.get(), out, &written, in, part) == 1 && written == part;
            out += part;
            in += part;
            left -= static_cast<std::size_t>(part);
        }
    }
    int tail = 0;
    // `out` has moved past the last piece by now and points at the room kept for the tag.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out, &tail) == 1 && tail == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out) == 1;
    if (!ok) return crypto_err(kEncryptFailure);
    return sealed;
}

CryptoResult<SecretBytes> EntryBatch::open_bytes(std::span<const std::uint8_t> iv,
                                                 std::span<const std::uint8_t> sealed) const {
    if (locked()) return crypto_err(kLocked);
    auto nonce = iv_from(iv);
    if (!nonce) return fail(nonce.error());
    auto plain = aes_decrypt(vek_->bytes(), *nonce, sealed);
    if (!plain) return fail(plain.error());
    // Checked only after decryption has succeeded, so this error means the sealed text itself was
    // not UTF-8.
    if (auto e = utf8_error(*plain)) return crypto_err("utf8: " + *e);
    return plain;
}

// What an EntryCipher keeps between calls. `vek` is borrowed from the batch and null when the slot
// was empty.
struct EntryCipher::State {
    State(const SecretKey* key, std::size_t block) : vek(key), block_entries(block) {}

    const SecretKey* vek;
    std::size_t block_entries;
    // Contexts made on first use: the VEK's for wrapping and unwrapping DEKs, and one each way for entry texts.
    Ctx wrap, unwrap, seal_text, open_text;

    // Drawn material not yet used; each entry's share is zeroed once used.
    SecretBytes fresh;
    // A byte offset into `fresh`, not an entry count; it moves on by kFreshSize for each entry.
    std::size_t next = 0;
    std::vector<std::uint8_t> sealed;
    std::array<std::uint8_t, SecretKey::kSize + kTagSize> wrapped{};
    std::array<std::uint8_t, kNonceSize> iv{}, dek_iv{};

    std::vector<std::uint8_t> ciphertext_in, iv_in, wrapped_in, dek_iv_in;
    // `plain` holds the text last opened, and open() returns a view into it.
    SecretBytes dek, plain;
};

// An expected count of 10 makes blocks of 10 * 56 = 560 bytes, and 1000 is cut to 256 entries. The
// lower bound of 1 matters: a block of no entries would leave seal() pointing at material that is
// not there. The key pointer is copied from the batch, so the cipher must not be used after the
// batch is gone.
EntryCipher::EntryCipher(const EntryBatch& batch, std::size_t expected)
    : state_(std::make_unique<State>(batch.vek_, std::clamp<std::size_t>(expected, 1, kBlockEntries))) {}

// Defined here because the unique_ptr needs the complete State to delete it.
EntryCipher::~EntryCipher() = default;

CryptoResult<SealedEntry> EntryCipher::seal(std::string_view plaintext) {
    State& s = *state_;
    if (s.vek == nullptr) return crypto_err(kLocked);
    if (s.next == s.fresh.size()) {
        s.fresh.resize(s.block_entries * kFreshSize);
        auto drawn = fill_random(s.fresh);
        if (!drawn) return fail(drawn.error());
        s.next = 0;
    }
    // Bytes 0 to 31 are the DEK, 32 to 43 the nonce of the text and 44 to 55 the nonce of the
    // wrapped DEK. The DEK is used in place, so no second copy needs wiping.
    std::uint8_t* const material = s.fresh.data() + s.next;
    // Moved on before sealing, so a failed seal does not hand the same share to the next entry.
    s.next += kFreshSize;
    const std::uint8_t* const dek = material;
    std::copy_n(material + SecretKey::kSize, kNonceSize, s.iv.begin());
    std::copy_n(material + SecretKey::kSize + kNonceSize, kNonceSize, s.dek_iv.begin());

    s.sealed.resize(plaintext.size() + kTagSize);
    if (!s.seal_text) s.seal_text = context(true, nullptr);
    // The VEK is set once here, so wrapping passes a null key below, while the text context gets a
    // new DEK with each message.
    if (!s.wrap) s.wrap = context(true, s.vek->data());
    const bool ok =
        gcm_seal(s.seal_text.get(), dek, s.iv.data(),
                 {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, s.sealed.data()) &&
        gcm_seal(s.wrap.get(), nullptr, s.dek_iv.data(), {dek, SecretKey::kSize}, s.wrapped.data());
    // Only after both seals, as the second still reads the DEK, and before the result is checked,
    // so a failure wipes it too.
    secure_zero(material, kFreshSize);
    if (!ok) return crypto_err(kEncryptFailure);
    return SealedEntry{s.sealed, s.iv, s.wrapped, s.dek_iv};
}

CryptoResult<std::string_view> EntryCipher::open(std::string_view ciphertext_b64, std::string_view iv_b64,
                                                 std::string_view wrapped_dek_b64, std::string_view dek_iv_b64) {
    State& s = *state_;
    if (s.vek == nullptr) return crypto_err(kLocked);
    if (auto r = decode(ciphertext_b64, s.ciphertext_in); !r) return fail(r.error());
    if (auto r = decode_nonce(iv_b64, s.iv_in); !r) return fail(r.error());
    if (auto r = decode(wrapped_dek_b64, s.wrapped_in); !r) return fail(r.error());
    if (auto r = decode_nonce(dek_iv_b64, s.dek_iv_in); !r) return fail(r.error());
    if (!s.unwrap) s.unwrap = context(false, s.vek->data());
    // Must come before the subtraction below, which would wrap.
    if (s.wrapped_in.size() < kTagSize) return crypto_err(kDecryptFailure);
    s.dek.resize(s.wrapped_in.size() - kTagSize);
    const bool unwrapped = gcm_open(s.unwrap.get(), nullptr, s.dek_iv_in.data(), s.wrapped_in, s.dek.data());
    // The length is judged after the tag, so "key must be 32 bytes" means a genuine wrap of
    // something else. The check also guards the next step, which reads 32 bytes from a bare
    // pointer.
    if (!unwrapped || s.dek.size() != SecretKey::kSize) {
        secure_zero(s.dek.data(), s.dek.size());
        return crypto_err(unwrapped ? "key must be 32 bytes" : kDecryptFailure);
    }
    if (!s.open_text) s.open_text = context(false, nullptr);
    bool opened = false;
    // Shorter input leaves `opened` false and ends in the same error as a wrong tag.
    if (s.ciphertext_in.size() >= kTagSize) {
        s.plain.resize(s.ciphertext_in.size() - kTagSize);
        opened = gcm_open(s.open_text.get(), s.dek.data(), s.iv_in.data(), s.ciphertext_in, s.plain.data());
    }
    secure_zero(s.dek.data(), s.dek.size());
    if (!opened) {
        // GCM writes the text before it checks the tag.
        secure_zero(s.plain.data(), s.plain.size());
        return crypto_err(kDecryptFailure);
    }
    if (auto e = utf8_error(s.plain)) return crypto_err("utf8: " + *e);
    // The view is valid until the next open() or the end of this cipher; a caller that needs the
    // text longer must copy it.
    return std::string_view(reinterpret_cast<const char*>(s.plain.data()), s.plain.size());
}

}  // namespace vault_crypto
