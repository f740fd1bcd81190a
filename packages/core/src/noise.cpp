/*
 * Runs a two-party Noise handshake over X25519, ChaCha20-Poly1305 and SHA-256 and ends in one
 * cipher for sending and one for receiving. A caller looks up a pattern, creates a HandshakeState,
 * alternates write_message and read_message until the pattern is used up, then calls split. The
 * message methods walk the pattern's tokens, which feed the transcript hash h_, the chaining key
 * ck_ and the key inside cipher_. Both sides must mix the same bytes in the same order: h_ is the
 * associated data of handshake encryption, so any difference makes the peer's next keyed
 * decryption fail.
 */
#include "vault_crypto/noise.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

namespace vault_crypto::noise {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Hash = std::array<std::uint8_t, 32>;

// ERR_get_error takes the oldest entry of the thread's error queue, and the rest is dropped so
// that it can't be blamed on a later, unrelated call. With an empty queue the text is returned
// alone, without a bracketed reason.
std::string openssl_text(std::string_view what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return std::string(what) + " (" + buf + ")";
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The size is checked first so that a wrong length gets its own message instead of a general
// OpenSSL error. The returned handle owns the key and frees it.
Result<Pkey> private_key(std::span<const std::uint8_t> priv) {
    if (priv.size() != kKeySize) return err("private key must be 32 bytes, not " + std::to_string(priv.size()));
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
    if (!key) return err(openssl_text("invalid X25519 private key"));
    return key;
}

// X25519 agreement: our private key with the peer's public key gives 32 shared bytes. They are raw
// curve output, so dh_mix passes them through HKDF before they serve as a key.
Result<SecretBytes> dh(std::span<const std::uint8_t> priv, std::span<const std::uint8_t> pub) {
    if (pub.size() != kKeySize) return err("public key must be 32 bytes, not " + std::to_string(pub.size()));
    auto mine = private_key(priv);
    if (!mine) return err(mine.error());
    Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), pub.size()));
    if (!theirs) return err(openssl_text("invalid X25519 public key"));
    PkeyCtx ctx(EVP_PKEY_CTX_new(mine->get(), nullptr));
    SecretBytes shared(kKeySize);
    // OpenSSL reads len as the buffer's capacity and overwrites it with the length it produced,
    // which is why it is compared again after the derivation.
    std::size_t len = shared.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != kKeySize)
        return err(openssl_text("X25519 agreement failed"));
    return shared;
}

// Hashing two spans in turn gives the same digest as hashing their concatenation, so mix_hash
// needs no joined buffer. With b left out this is a plain SHA-256.
Hash sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {}) {
    Hash out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

Hash hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Hash out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
}

// HKDF as the Noise framework defines it: up to three outputs chained from one HMAC key.
std::array<Hash, 3> hkdf(std::span<const std::uint8_t> ck, std::span<const std::uint8_t> ikm, int outputs) {
    // Slots beyond the requested outputs stay zero. For outputs = 2, out[0] is HMAC(temp, 0x01),
    // out[1] is HMAC(temp, out[0] followed by 0x02), and out[2] is not filled.
    std::array<Hash, 3> out{};
    Hash temp = hmac(ck, ikm);
    std::uint8_t one = 1;
    out[0] = hmac(temp, std::span(&one, 1));
    for (int i = 1; i < outputs; ++i) {
        // Holds the previous 32-byte output plus the one-byte counter. It is a copy of key
        // material, so it is wiped in the same pass of the loop.
        std::array<std::uint8_t, 33> in{};
        std::memcpy(in.data(), out[i - 1].data(), 32);
        in[32] = static_cast<std::uint8_t>(i + 1);
        out[i] = hmac(temp, in);
        secure_zero(in.data(), in.size());
    }
    secure_zero(temp.data(), temp.size());
    return out;
}

// sizeof on the reference gives the size of the whole array, 3 x 32 = 96 bytes, so the three slots
// are cleared whatever number hkdf filled.
void wipe(std::array<Hash, 3>& keys) { secure_zero(keys.data(), sizeof keys); }

// Noise's ChaChaPoly nonce is four zero bytes followed by the counter in little-endian order. For
// n = 258 (0x0102), iv[4] is 2, iv[5] is 1 and the rest is zero. Another byte order would break
// interoperability from the second message under a key, as n = 0 looks the same either way.
std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t n) {
    std::array<std::uint8_t, 12> iv{};
    for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return iv;
}

}  // namespace

// Hands out the address of a shared constant, not a copy; HandshakeState keeps such a pointer for
// its lifetime. The name must match exactly, including case.
Result<const Pattern*> pattern_for(std::string_view protocol) {
    if (protocol == kKK.protocol) return &kKK;
    if (protocol == kXXpsk3.protocol) return &kXXpsk3;
    return err("unsupported protocol " + std::string(protocol));
}

Result<KeyPair> generate_keypair() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return err(openssl_text("X25519 key generation failed"));
    // Keygen allocated the key through the raw pointer. Taking ownership at once frees it on the
    // export error path too.
    Pkey key(raw);
    KeyPair pair{SecretBytes(kKeySize), Bytes(kKeySize)};
    std::size_t priv_len = kKeySize;
    std::size_t pub_len = kKeySize;
    if (EVP_PKEY_get_raw_private_key(key.get(), pair.private_key.data(), &priv_len) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &pub_len) != 1)
        return err(openssl_text("X25519 key export failed"));
    return pair;
}

// Recomputes the public half from the private key, so create needs no separate public key and
// can't be given one that doesn't match.
Result<Bytes> public_key_of(std::span<const std::uint8_t> priv) {
    auto key = private_key(priv);
    if (!key) return err(key.error());
    Bytes pub(kKeySize);
    std::size_t len = kKeySize;
    if (EVP_PKEY_get_raw_public_key(key->get(), pub.data(), &len) != 1)
        return err(openssl_text("X25519 public key failed"));
    return pub;
}

// The counter restarts because a nonce must be unique per key, not across keys. Calling this again
// with a key already in use would repeat nonces under that key.
void CipherState::initialize_key(std::span<const std::uint8_t, kKeySize> key) {
    key_.emplace(key);
    nonce_ = 0;
}

// Returns the ciphertext followed by its 16-byte tag, so 32 bytes of plaintext become 48. Before a
// key is set the plaintext comes back unchanged, without a tag, and the counter stays put; the
// first handshake messages rely on this.
Result<Bytes> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext) {
    if (!key_) return Bytes(plaintext.begin(), plaintext.end());
    // The largest counter value is reserved by Noise, so the cipher stops here instead of wrapping
    // round to nonces it has already used.
    if (nonce_ == UINT64_MAX) return err("nonce exhausted");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    const auto iv = nonce_bytes(nonce_);
    Bytes out(plaintext.size() + kTagSize);
    int len = 0;
    int total = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_->data(), iv.data()) != 1 ||
        (!ad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return err(openssl_text("ChaChaPoly encryption failed"));
    // ChaCha20 is a stream cipher, so the update has already produced the full ciphertext and the
    // final call adds no bytes. The tag therefore belongs at offset plaintext.size().
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + plaintext.size()) != 1)
        return err(openssl_text("ChaChaPoly encryption failed"));
    // The counter moves after success alone, which keeps it equal to the number of messages sealed
    // under this key. The receiver counts the same way, so messages must be opened in the order
    // they were sealed.
    ++nonce_;
    return out;
}

// Mirror of encrypt_with_ad, including the pass-through without a key. The size check comes before
// the subtraction that finds the body: 48 bytes split into 32 of body and 16 of tag, while 10
// would wrap the unsigned result.
Result<SecretBytes> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                 std::span<const std::uint8_t> ciphertext) {
    if (!key_) return SecretBytes(ciphertext.begin(), ciphertext.end());
    if (ciphertext.size() < kTagSize) return err("ciphertext shorter than its tag");
    if (nonce_ == UINT64_MAX) return err("nonce exhausted");
    const std::size_t body = ciphertext.size() - kTagSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    const auto iv = nonce_bytes(nonce_);
    SecretBytes out(body);
    int len = 0;
    std::array<std::uint8_t, kTagSize> tag{};
    // OpenSSL's control call takes a pointer to non-const, so it is given a copy of the tag rather
    // than the caller's read-only bytes.
    std::memcpy(tag.data(), ciphertext.data() + body, kTagSize);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_->data(), iv.data()) != 1 ||
        (!ad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
        // Decrypted bytes count as genuine once the final call has checked the tag, so on failure
        // out is dropped, not returned. The queue is cleared so that openssl_text won't report
        // this failure later. The counter is left alone, so a rejected message doesn't put the two
        // sides out of step.
        ERR_clear_error();
        return err("authentication failed");
    }
    ++nonce_;
    return out;
}

HandshakeState::~HandshakeState() {
    secure_zero(ck_.data(), ck_.size());
    secure_zero(h_.data(), h_.size());
}

// Checks the keys the pattern calls for, then starts the transcript. A remote_static or psk that
// the pattern doesn't use is ignored. The pattern is kept by pointer and must outlive the
// handshake, and the prologue must be identical on both sides.
Result<HandshakeState> HandshakeState::create(const Pattern& pattern, bool initiator,
                                              std::span<const std::uint8_t> s_priv,
                                              std::span<const std::uint8_t> remote_static,
                                              std::span<const std::uint8_t> psk,
                                              std::span<const std::uint8_t> prologue) {
    HandshakeState hs;
    hs.pattern_ = &pattern;
    hs.initiator_ = initiator;
    auto pub = public_key_of(s_priv);
    if (!pub) return err(pub.error());
    hs.s_priv_.assign(s_priv.begin(), s_priv.end());
    hs.s_pub_ = std::move(*pub);
    const bool needs_rs = initiator ? pattern.responder_static_known : pattern.initiator_static_known;
    if (needs_rs) {
        if (remote_static.size() != kKeySize)
            return err("remote public key must be 32 bytes, not " + std::to_string(remote_static.size()));
        hs.rs_.assign(remote_static.begin(), remote_static.end());
    }
    if (pattern.psk) {
        if (psk.size() != kKeySize) return err("pre-shared key must be 32 bytes, not " + std::to_string(psk.size()));
        hs.psk_.assign(psk.begin(), psk.end());
    }

    // InitializeSymmetric: a name that fits the hash is padded, a longer one hashed.
    const auto name =
        std::span(reinterpret_cast<const std::uint8_t*>(pattern.protocol.data()), pattern.protocol.size());
    // A 32-byte name is copied whole; one of 33 bytes is hashed.
    if (name.size() <= hs.h_.size())
        std::memcpy(hs.h_.data(), name.data(), name.size());
    else
        hs.h_ = sha256(name);
    hs.ck_ = hs.h_;
    hs.mix_hash(prologue);
    // Static keys known beforehand enter the transcript in a fixed order, the initiator's first.
    // The initiator thus mixes s_pub_ then rs_, and the responder rs_ then s_pub_, which are the
    // same bytes. Ordering by own and remote key instead would make the hashes differ.
    if (pattern.initiator_static_known) hs.mix_hash(initiator ? std::span<const std::uint8_t>(hs.s_pub_) : hs.rs_);
    if (pattern.responder_static_known) hs.mix_hash(initiator ? std::span<const std::uint8_t>(hs.rs_) : hs.s_pub_);
    return hs;
}

// The old hash is part of the input, so h_ commits to what was mixed before and in which order.
void HandshakeState::mix_hash(std::span<const std::uint8_t> data) { h_ = sha256(h_, data); }

// Replaces the chaining key and gives cipher_ a fresh key with its counter at zero. Since ck_ is
// an input as well as an output, the new key depends on the earlier key inputs too.
Result<Unit> HandshakeState::mix_key(std::span<const std::uint8_t> ikm) {
    auto out = hkdf(ck_, ikm, 2);
    ck_ = out[0];
    cipher_.initialize_key(std::span<const std::uint8_t, kKeySize>(out[1]));
    wipe(out);
    return Unit{};
}

// Used for the pre-shared key. The middle output goes into the transcript, so h_ depends on the
// pre-shared key as well as the cipher key.
Result<Unit> HandshakeState::mix_key_and_hash(std::span<const std::uint8_t> ikm) {
    auto out = hkdf(ck_, ikm, 3);
    ck_ = out[0];
    mix_hash(out[1]);
    cipher_.initialize_key(std::span<const std::uint8_t, kKeySize>(out[2]));
    wipe(out);
    return Unit{};
}

// The tokens that only mix key material in; both directions handle them alike.
Result<Unit> HandshakeState::mix_shared(Token token) {
    switch (token) {
        case Token::EE:
            return dh_mix(e_priv_, re_);
        case Token::ES:
            // The first letter names the initiator's key and the second the responder's. For ES
            // the initiator uses its ephemeral private key with rs_ and the responder its static
            // private key with re_, so both reach the same secret. SE is the reverse.
            return initiator_ ? dh_mix(e_priv_, rs_) : dh_mix(s_priv_, re_);
        case Token::SE:
            return initiator_ ? dh_mix(s_priv_, re_) : dh_mix(e_priv_, rs_);
        case Token::SS:
            return dh_mix(s_priv_, rs_);
        case Token::Psk:
            return mix_key_and_hash(psk_);
        default:
            return err("token carries bytes");
    }
}

Result<Unit> HandshakeState::dh_mix(const SecretBytes& priv, std::span<const std::uint8_t> pub) {
    auto shared = dh(priv, pub);
    if (!shared) return err(shared.error());
    return mix_key(*shared);
}

// Builds one message by running the tokens in pattern order and then sealing the payload. Bytes
// are mixed as they are produced, with no rollback on an error, and next_ advances at the very
// end.
Result<Bytes> HandshakeState::write_message(std::span<const std::uint8_t> payload) {
    if (finished()) return err("handshake already finished");
    if (!writes_next()) return err("not this side's turn to write");
    const MessagePattern& msg = pattern_->messages[next_];
    Bytes out;
    for (std::uint8_t i = 0; i < msg.count; ++i) {
        Result<Unit> step = Unit{};
        switch (msg.tokens[i]) {
            case Token::E: {
                auto pair = generate_keypair();
                if (!pair) return err(pair.error());
                e_priv_ = std::move(pair->private_key);
                e_pub_ = std::move(pair->public_key);
                out.insert(out.end(), e_pub_.begin(), e_pub_.end());
                mix_hash(e_pub_);
                // Patterns with a pre-shared key also mix the ephemeral public key into the cipher
                // key, as Noise requires, so that encryption keyed by the pre-shared key varies
                // from run to run.
                if (pattern_->psk) step = mix_key(e_pub_);
                break;
            }
            case Token::S: {
                // The current h_ authenticates the static key, and the sealed form is mixed in
                // afterwards. The reader has to decrypt against the same earlier h_, so these two
                // steps can't be swapped.
                auto sealed = cipher_.encrypt_with_ad(h_, s_pub_);
                if (!sealed) return err(sealed.error());
                out.insert(out.end(), sealed->begin(), sealed->end());
                mix_hash(*sealed);
                break;
            }
            default:
                step = mix_shared(msg.tokens[i]);
                break;
        }
        // The cases that mix keys leave their outcome in step, so this one check stops on a
        // failure in any of them.
        if (!step) return err(step.error());
    }
    auto body = cipher_.encrypt_with_ad(h_, payload);
    if (!body) return err(body.error());
    mix_hash(*body);
    out.insert(out.end(), body->begin(), body->end());
    if (out.size() > kMaxMessage) return err("message longer than 65535 bytes");
    ++next_;
    return out;
}

Result<SecretBytes> HandshakeState::read_message(std::span<const std::uint8_t> message) {
    if (finished()) return err("handshake already finished");
    if (writes_next()) return err("not this side's turn to read");
    if (message.size() > kMaxMessage) return err("message longer than 65535 bytes");
    const MessagePattern& msg = pattern_->messages[next_];
    std::size_t at = 0;
    // Cuts the next n bytes off the message, or nothing if fewer remain. The subtraction can't
    // wrap, because at moves only after this check and so never passes message.size().
    auto take = [&](std::size_t n) -> std::optional<std::span<const std::uint8_t>> {
        if (message.size() - at < n) return std::nullopt;
        auto part = message.subspan(at, n);
        at += n;
        return part;
    };
    for (std::uint8_t i = 0; i < msg.count; ++i) {
        Result<Unit> step = Unit{};
        switch (msg.tokens[i]) {
            case Token::E: {
                auto part = take(kKeySize);
                if (!part) return err("message too short");
                re_.assign(part->begin(), part->end());
                mix_hash(re_);
                if (pattern_->psk) step = mix_key(re_);
                break;
            }
            case Token::S: {
                // The pattern doesn't carry field lengths; they follow from the cipher state. A
                // static key takes 48 bytes once a key is set and 32 before.
                auto part = take(cipher_.has_key() ? kKeySize + kTagSize : kKeySize);
                if (!part) return err("message too short");
                auto opened = cipher_.decrypt_with_ad(h_, *part);
                if (!opened) return err(opened.error());
                // Mixes the bytes as received, not the opened key, to match what the writer mixed.
                mix_hash(*part);
                rs_.assign(opened->begin(), opened->end());
                break;
            }
            default:
                step = mix_shared(msg.tokens[i]);
                break;
        }
        if (!step) return err(step.error());
    }
    // What the tokens didn't take is the payload. With a key set it must hold at least the 16-byte
    // tag, even when the payload is empty.
    const auto rest = message.subspan(at);
    auto payload = cipher_.decrypt_with_ad(h_, rest);
    if (!payload) return err(payload.error());
    mix_hash(rest);
    ++next_;
    return payload;
}

// Derives the two transport keys from the final chaining key. The first serves initiator to
// responder and the second the way back, so one side's send key is the other's receive key. Both
// counters start at zero.
Result<Transport> HandshakeState::split() {
    if (!finished()) return err("handshake not finished");
    auto keys = hkdf(ck_, {}, 2);
    Transport t;
    (initiator_ ? t.send : t.receive).initialize_key(std::span<const std::uint8_t, kKeySize>(keys[0]));
    (initiator_ ? t.receive : t.send).initialize_key(std::span<const std::uint8_t, kKeySize>(keys[1]));
    wipe(keys);
    t.remote_static = rs_;
    return t;
}

}  // namespace vault_crypto::noise
