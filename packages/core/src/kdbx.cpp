// The KDBX 4 container: outer header, Argon2 under the program's cost limits, header hash and authentication,
// the HMAC block stream, AES-256-CBC or ChaCha20, gzip and the inner header. All numbers are little-endian.
#include "vault_crypto/kdbx.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <thread>

#include "hmac.hpp"
#include "vault_crypto/base64.hpp"
#include "xml_pull.hpp"

namespace vault_crypto::kdbx {
namespace {

constexpr std::uint32_t kSignature1 = 0x9AA2D903;
constexpr std::uint32_t kSignature2 = 0xB54BFB67;

using Uuid = std::array<std::uint8_t, 16>;
constexpr Uuid kAes256 = {0x31, 0xC1, 0xF2, 0xE6, 0xBF, 0x71, 0x43, 0x50,
                          0xBE, 0x58, 0x05, 0x21, 0x6A, 0xFC, 0x5A, 0xFF};
constexpr Uuid kChaCha20 = {0xD6, 0x03, 0x8A, 0x2B, 0x8B, 0x6F, 0x4C, 0xB5,
                            0xA5, 0x24, 0x33, 0x9A, 0x31, 0xDB, 0xB5, 0x9A};
constexpr Uuid kArgon2d = {0xEF, 0x63, 0x6D, 0xDF, 0x8C, 0x29, 0x44, 0x4B,
                           0x91, 0xF7, 0xA9, 0xA4, 0x03, 0xE3, 0x0A, 0x0C};
constexpr Uuid kArgon2id = {0x9E, 0x29, 0x8B, 0x19, 0x56, 0xDB, 0x47, 0x73,
                            0xB2, 0x3D, 0xFC, 0x3E, 0xC6, 0xF0, 0xA1, 0xE6};
constexpr std::uint32_t kInnerChaCha20 = 3;

const char* const kEnd = "unexpected end of data";

// Builds the error for damaged or malformed input: a fixed code, a colon and a short detail, as in
// KDBX_CORRUPT:gzip. Other failures, such as an unsupported format or a wrong credential, use
// codes of their own.
CryptoError corrupt(std::string_view detail) { return CryptoError("KDBX_CORRUPT:" + std::string(detail)); }

bool same(ByteView bytes, const Uuid& uuid) {
    // The length must be tested first: ids come from the file with any length, and std::equal
    // would read 16 bytes regardless.
    return bytes.size() == 16 && std::equal(uuid.begin(), uuid.end(), bytes.begin());
}

// These readers do no bounds check; the caller must have made sure that the bytes from at onwards
// exist. The bytes 03 D9 A2 9A read by u32_at give 0x9AA2D903, the first signature.
std::uint16_t u16_at(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t u32_at(ByteView b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t u64_at(ByteView b, std::size_t at) {
    return static_cast<std::uint64_t>(u32_at(b, at)) | (static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32);
}
std::array<std::uint8_t, 8> le64(std::uint64_t v) {
    std::array<std::uint8_t, 8> out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}
std::array<std::uint8_t, 4> le32(std::uint32_t v) {
    std::array<std::uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A digest of the concatenated parts; EVP contexts wipe their state when freed.
void digest(const EVP_MD* md, std::initializer_list<ByteView> parts, std::uint8_t* out) {
    // Callers get no error result, so a library failure ends the process. Returning instead would
    // let key derivation go on with a digest that was not written.
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) std::abort();
    for (const auto& p : parts)
        if (!p.empty() && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) std::abort();
    if (EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1) std::abort();
}
void sha256(std::initializer_list<ByteView> parts, std::uint8_t* out) { digest(EVP_sha256(), parts, out); }
void sha512(std::initializer_list<ByteView> parts, std::uint8_t* out) { digest(EVP_sha512(), parts, out); }

// HMAC-SHA256 of the concatenated parts, compared in constant time with `expected`.
bool hmac_matches(ByteView key, std::initializer_list<ByteView> parts, ByteView expected) {
    std::array<std::uint8_t, 32> code{};
    // A library failure counts as a mismatch, so the caller refuses the data.
    if (!mac::hmac_sha256(key, parts, code)) return false;
    return expected.size() == code.size() && CRYPTO_memcmp(code.data(), expected.data(), code.size()) == 0;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts. The tests rely on ASCII order, digits before capitals
// before small letters: 'b' passes both tests and gives 98 - 97 + 10 = 11.
std::uint8_t hex_value(char c) {
    if (c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return static_cast<std::uint8_t>(c - 'a' + 10);
}
bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(static_cast<std::uint8_t>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_space(static_cast<std::uint8_t>(s.back()))) s.remove_suffix(1);
    return s;
}

// Rule 1 of the key files: KeePass's XML key file, version 1 (Base64 data) or 2 (hex data).
std::optional<SecretKey> xml_key(ByteView file) {
    // An empty result here means "not an XML key file" and sends key_file_key on to its next
    // rules, so the cheap test for a leading '<' comes before any parsing.
    std::size_t start = 0;
    while (start < file.size() && is_space(file[start])) ++start;
    if (start >= file.size() || file[start] != '<') return std::nullopt;
    xml::Pull reader(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    bool in_version = false, in_data = false;
    std::string version, text;
    std::string data_text;
    // Sized once: neither text can outgrow the file, so no regrowth leaves key material in freed memory.
    text.reserve(file.size());
    data_text.reserve(file.size());
    struct Wipe {
        std::string& a;
        std::string& b;
        ~Wipe() { wipe(a), wipe(b); }
    } wipe_texts{text, data_text};
    while (true) {
        const xml::Event ev = reader.next();
        if (ev == xml::Event::Eof) break;
        if (ev == xml::Event::Error) return std::nullopt;
        if (ev == xml::Event::Start || ev == xml::Event::End) {
            const bool open = ev == xml::Event::Start;
            if (reader.name() == "Version") in_version = open;
            if (reader.name() == "Data") in_data = open;
        } else if (ev == xml::Event::Text) {
            // The buffer is reused for each text event and clear() leaves the bytes in place, so a
            // shorter text would otherwise leave the tail of the previous one behind.
            secure_zero(text.data(), text.size());
            text.clear();
            if (!xml::unescape(reader.text(), text)) return std::nullopt;
            // Pieces are appended because the reader may deliver an element's text in several
            // events. The version is trimmed here, while white space inside the data is removed
            // after the loop, once all of it has been gathered.
            if (in_version)
                version += trim(text);
            else if (in_data)
                data_text += text;
        }
    }
    if (data_text.empty()) return std::nullopt;
    std::erase_if(data_text, [](char c) { return is_space(static_cast<std::uint8_t>(c)); });
    // A version such as 2.0 selects hex; anything else, including a missing version, is read as
    // Base64 and must decode to exactly one key's length.
    if (version.starts_with("2")) return decode_hex32(data_text);
    SecretBytes raw;
    if (!base64::decode_into(data_text, raw) || raw.size() != SecretKey::kSize) return std::nullopt;
    return SecretKey(std::span<const std::uint8_t, SecretKey::kSize>(raw.data(), SecretKey::kSize));
}

// Gzip-inflates `in` into `out`, or only counts the output when `out` is null; false on a damaged stream or
// when the output would pass `cap`.
// zlib's window holds the last 32 KiB of plaintext: its buffers are zeroed before they are freed.
voidpf zeroing_alloc(voidpf, uInt items, uInt size) {
    // The size is widened before multiplying, so the product is not cut to 32 bits. It is stored
    // in front of the block because zlib does not pass it back on free; the prefix is one maximum
    // alignment long, which keeps the returned address suitably aligned.
    const std::size_t bytes = static_cast<std::size_t>(items) * size;
    auto* block = static_cast<std::uint8_t*>(std::malloc(bytes + alignof(std::max_align_t)));
    if (block == nullptr) return Z_NULL;
    std::memcpy(block, &bytes, sizeof bytes);
    return block + alignof(std::max_align_t);
}
void zeroing_free(voidpf, voidpf address) {
    // Steps back over the prefix to find both the stored size and the address malloc returned. It
    // must therefore receive blocks from zeroing_alloc and no others.
    auto* block = static_cast<std::uint8_t*>(address) - alignof(std::max_align_t);
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    secure_zero(address, bytes);
    std::free(block);
}

bool inflate_gzip(ByteView in, std::uint64_t cap, SecretBytes* out, std::uint64_t& produced) {
    z_stream z{};
    z.zalloc = zeroing_alloc;
    z.zfree = zeroing_free;
    // Adding 16 to the window bits makes zlib accept a gzip wrapper and no other. The cleanup
    // guard is declared after this call, so inflateEnd runs only on a stream that was set up.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    SecretBytes scratch(out ? 0 : 64 * 1024);
    std::uint8_t spare = 0;
    z.next_in = const_cast<Bytef*>(in.data());
    std::size_t in_left = in.size();
    produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (in_left == 0) return false;  // the stream ends before its end marker
            // zlib counts available bytes in a uInt, so input is offered in portions of at most 1
            // GiB. The input is one contiguous block and zlib moves next_in itself, so just the
            // count needs refilling.
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
            in_left -= z.avail_in;
        }
        // Even with a full buffer zlib must run on to reach the end marker, and it needs somewhere
        // to write. If a byte does land in spare, produced goes past the counted size and gunzip
        // sees the difference.
        if (out && produced >= out->size()) {
            z.next_out = &spare;  // anything written here is more than the counted size
            z.avail_out = 1;
        } else if (out) {
            z.next_out = out->data() + produced;
            z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out->size() - produced, 1u << 30));
        } else {
            z.next_out = scratch.data();
            z.avail_out = static_cast<uInt>(scratch.size());
        }
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) return false;
        produced += before - z.avail_out;
        // Checked after each step, so counting stops at most one output portion past the cap.
        if (produced > cap) return false;
    }
    return true;
}

// The decompressed payload: counted first, so a bomb is refused before anything is allocated, then inflated
// into a buffer of exactly its size.
CryptoResult<SecretBytes> gunzip(ByteView in, std::uint64_t cap) {
    std::uint64_t size = 0;
    if (!inflate_gzip(in, cap, nullptr, size)) return fail(corrupt("gzip"));
    SecretBytes out(size);
    std::uint64_t again = 0;
    // A zero-length output still needs room for zlib to report the end.
    if (size == 0) return out;
    // The second pass must produce the size that the first one counted; a difference is treated as
    // damage, since the buffer was sized from that count.
    if (!inflate_gzip(in, cap, &out, again) || again != size) return fail(corrupt("gzip"));
    return out;
}

CryptoResult<SecretBytes> decrypt_payload(ByteView cipher_id, ByteView iv, const SecretKey& key, ByteView data) {
    const bool aes = same(cipher_id, kAes256);
    // Any id other than AES is taken for ChaCha20, so the caller must have limited the ids to
    // these two, as read_outer_header does. AES-CBC needs a 16-byte IV and ChaCha20 a 12-byte
    // nonce, which OpenSSL expects after a 4-byte counter.
    if (aes ? iv.size() != 16 : iv.size() != 12) return fail(corrupt(aes ? "AES key/iv" : "ChaCha20 key/iv"));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::array<std::uint8_t, 16> full_iv{};
    if (aes)
        std::copy(iv.begin(), iv.end(), full_iv.begin());
    else
        std::copy(iv.begin(), iv.end(), full_iv.begin() + 4);  // counter 0, then the 96-bit nonce
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes ? EVP_aes_256_cbc() : EVP_chacha20(), nullptr, key.data(),
                                   full_iv.data()) != 1)
        return fail(corrupt(aes ? "AES key/iv" : "ChaCha20 key/iv"));
    // OpenSSL may write up to one cipher block more than it is given, hence the 16 spare bytes.
    SecretBytes out(data.size() + 16);
    std::size_t done = 0;
    // The OpenSSL length argument is an int, so the data goes in by slices of 1 GiB. The context
    // carries the cipher state from one slice to the next, and the result is the same as for a
    // single call.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    for (std::size_t at = 0; at < data.size(); at += kSlice) {
        const int part = static_cast<int>(std::min(kSlice, data.size() - at));
        int written = 0;
        if (EVP_DecryptUpdate(ctx.get(), out.data() + done, &written, data.data() + at, part) != 1)
            return fail(corrupt(aes ? "AES unpad" : "ChaCha20 key/iv"));
        done += static_cast<std::size_t>(written);
    }
    int last = 0;
    // For AES this step checks and removes the padding, and a bad padding fails here. ChaCha20 has
    // none, so nothing is added.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + done, &last) != 1)
        return fail(corrupt(aes ? "AES unpad" : "ChaCha20 key/iv"));
    done += static_cast<std::size_t>(last);
    // Shrinking the buffer would leave whatever was written past the real end in memory, so that
    // tail is zeroed first.
    secure_zero(out.data() + done, out.size() - done);
    out.resize(done);
    return out;
}

}  // namespace

// Allows 32 times the file size, held between 64 MiB and 512 MiB: a 1 MiB file gets 64 MiB, a 4
// MiB file 128 MiB, a 20 MiB file 512 MiB. Comparing with a 32nd of the ceiling before multiplying
// keeps a huge size from overflowing.
std::uint64_t gzip_output_cap(std::uint64_t file_size) {
    constexpr std::uint64_t kFloor = 64ull << 20, kCeiling = 512ull << 20;
    const std::uint64_t scaled = file_size > kCeiling / 32 ? kCeiling : file_size * 32;
    return std::min(kCeiling, std::max(kFloor, scaled));
}

// Decodes up to 64 hex digits, two per byte, from the front of the key. An odd count, a longer
// text or any other character gives no key; a shorter text is accepted and sets just the first
// bytes.
std::optional<SecretKey> decode_hex32(std::string_view text) {
    if (text.size() % 2 != 0 || text.size() > 64) return std::nullopt;
    for (char c : text)
        if (!is_hex(c)) return std::nullopt;
    SecretKey key;
    for (std::size_t i = 0; i < text.size() / 2; ++i)
        key.data()[i] = static_cast<std::uint8_t>((hex_value(text[2 * i]) << 4) | hex_value(text[2 * i + 1]));
    return key;
}

// Tries the forms in a fixed order: XML, 64 hex digits, 32 raw bytes, and last the SHA-256 of the
// whole file. Any file thus yields some key, and a damaged XML key file falls through to the later
// rules instead of raising an error. The hex text is dereferenced unchecked because its length and
// digits were tested just before.
SecretKey key_file_key(ByteView file) {
    if (auto key = xml_key(file)) return std::move(*key);
    if (file.size() == 64 &&
        std::all_of(file.begin(), file.end(), [](std::uint8_t c) { return is_hex(static_cast<char>(c)); }))
        return std::move(*decode_hex32(std::string_view(reinterpret_cast<const char*>(file.data()), 64)));
    if (file.size() == SecretKey::kSize)
        return SecretKey(std::span<const std::uint8_t, SecretKey::kSize>(file.data(), SecretKey::kSize));
    SecretKey key;
    sha256({file}, key.data());
    return key;
}

// Hashes the password's hash followed by the key file's key. A missing part adds no bytes at all,
// so an empty password counts as absent and is not hashed as an empty text. An empty key file, by
// contrast, still counts as given.
SecretKey composite_key(ByteView password, std::optional<ByteView> key_file) {
    SecretKey password_hash, file_key, out;
    if (!password.empty()) sha256({password}, password_hash.data());
    if (key_file) file_key = key_file_key(*key_file);
    sha256({password.empty() ? ByteView() : ByteView(password_hash.bytes()),
            key_file ? ByteView(file_key.bytes()) : ByteView()},
           out.data());
    return out;
}

CryptoResult<Kdf> parse_variant_dict(ByteView f) {
    if (f.size() < 2) return fail(corrupt(kEnd));
    Kdf kdf;
    std::size_t at = 2;  // the format version is not checked
    while (true) {
        if (at >= f.size()) return fail(corrupt(kEnd));
        const std::uint8_t type = f[at++];
        if (type == 0) return kdf;
        if (f.size() - at < 4) return fail(corrupt(kEnd));
        const std::uint32_t name_len = u32_at(f, at);
        at += 4;
        if (f.size() - at < name_len) return fail(corrupt(kEnd));
        const std::string_view name(reinterpret_cast<const char*>(f.data() + at), name_len);
        at += name_len;
        if (f.size() - at < 4) return fail(corrupt(kEnd));
        const std::uint32_t value_len = u32_at(f, at);
        at += 4;
        if (f.size() - at < value_len) return fail(corrupt(kEnd));
        const ByteView value = f.subspan(at, value_len);
        at += value_len;
        auto sized = [&](std::size_t n) { return value.size() == n; };
        if (name == "$UUID") {
            kdf.uuid.assign(value.begin(), value.end());
        } else if (name == "S") {
            kdf.salt.assign(value.begin(), value.end());
        } else if (name == "I" || name == "M") {
            if (!sized(8)) return fail(corrupt("bad KDF param size"));
            (name == "I" ? kdf.iterations : kdf.memory) = u64_at(value, 0);
        } else if (name == "P" || name == "V") {
            if (!sized(4)) return fail(corrupt("bad KDF param size"));
            (name == "P" ? kdf.parallelism : kdf.version) = u32_at(value, 0);
        }
    }
}

CryptoResult<SecretKey> argon2_transform(const Kdf& kdf, const SecretKey& composite) {
    const bool d = same(kdf.uuid, kArgon2d);
    if (!d && !same(kdf.uuid, kArgon2id)) return fail(CryptoError("KDBX_UNSUPPORTED_KDF"));
    // The file gives memory in bytes and Argon2 wants KiB. Cost is KiB times iterations, so 64 MiB
    // with 3 iterations costs 65536 * 3 = 196608. The factor is at least 1, which avoids dividing
    // by zero, and a product too large for 64 bits is held at the maximum.
    const std::uint64_t kib = kdf.memory / 1024;
    const std::uint64_t factor = std::max<std::uint64_t>(kib, 1);
    const std::uint64_t cost = kdf.iterations > std::numeric_limits<std::uint64_t>::max() / factor
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : factor * kdf.iterations;
    // The limits come before any Argon2 work, because the parameters are read from a file that is
    // not yet authenticated. They must stay low enough for the casts to 32 bits below.
    if (kdf.memory > kMaxKdfMemory || kdf.parallelism > kMaxKdfLanes || cost > kMaxKdfCost)
        return fail(
            CryptoError("KDBX_KDF_TOO_EXPENSIVE:" + std::to_string(kib) + "KiB/" + std::to_string(kdf.iterations)));
    // Argon2 needs at least 8 KiB for each lane, so 4 lanes need 32 KiB.
    if (kdf.parallelism == 0 || kdf.iterations == 0 || kdf.memory < 8192 || kib < 8ull * kdf.parallelism)
        return fail(corrupt("KDF params"));
    if (kdf.salt.size() > std::numeric_limits<std::uint32_t>::max()) return fail(corrupt("argon2"));

    SecretKey out;
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = SecretKey::kSize;
    // libargon2 only reads the password and salt (ARGON2_FLAG_CLEAR_PASSWORD is not set).
    ctx.pwd = const_cast<std::uint8_t*>(composite.data());
    ctx.pwdlen = SecretKey::kSize;
    ctx.salt = kdf.salt.empty() ? nullptr : const_cast<std::uint8_t*>(kdf.salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(kdf.salt.size());
    ctx.t_cost = static_cast<std::uint32_t>(kdf.iterations);
    ctx.m_cost = static_cast<std::uint32_t>(kib);
    ctx.lanes = kdf.parallelism;
    // More threads than cores only adds switching; the lanes still give the same result.
    ctx.threads = std::min(kdf.parallelism, std::max(1u, std::thread::hardware_concurrency()));
    // Version 1.0 is used only when the file names it; any other value is run as 1.3.
    ctx.version = kdf.version == ARGON2_VERSION_10 ? ARGON2_VERSION_10 : ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, d ? Argon2_d : Argon2_id) != ARGON2_OK) return fail(corrupt("argon2"));
    return out;
}

// Derives two separate keys from the same inputs: SHA-256 of seed and transformed key for the
// cipher, and SHA-512 of the same bytes plus a final 0x01 as the base for the block keys. The
// order of the parts is part of the format.
DerivedKeys derive_keys(ByteView master_seed, const SecretKey& transformed) {
    DerivedKeys keys{SecretBytes(SHA512_DIGEST_LENGTH), SecretKey()};
    const std::uint8_t one = 0x01;
    sha256({master_seed, transformed.bytes()}, keys.cipher.data());
    sha512({master_seed, transformed.bytes(), ByteView(&one, 1)}, keys.hmac_base.data());
    return keys;
}

SecretBytes sha512_block_key(std::uint64_t block, ByteView hmac_base) {
    SecretBytes key(SHA512_DIGEST_LENGTH);
    const auto index = le64(block);
    sha512({index, hmac_base}, key.data());
    return key;
}

CryptoResult<OuterHeader> read_outer_header(ByteView data) {
    // 1, 2: signatures and version.
    if (data.size() < 4) return fail(corrupt(kEnd));
    if (u32_at(data, 0) != kSignature1) return fail(CryptoError("KDBX_NOT_KEEPASS"));
    if (data.size() < 8) return fail(corrupt(kEnd));
    if (u32_at(data, 4) != kSignature2) return fail(CryptoError("KDBX_NOT_KEEPASS"));
    if (data.size() < 12) return fail(corrupt(kEnd));
    // The version field holds the minor number at offset 8, which is not examined, and the major
    // number at offset 10.
    const std::uint16_t major = u16_at(data, 10);
    if (major != 4) return fail(CryptoError("KDBX_UNSUPPORTED_VERSION:" + std::to_string(major)));

    // 3: outer header.
    OuterHeader h;
    std::size_t at = 12;
    while (true) {
        // The subtraction cannot wrap: at starts at 12 in data of at least 12 bytes and grows by
        // lengths already checked.
        if (data.size() - at < 5) return fail(corrupt(kEnd));
        const std::uint8_t id = data[at];
        const std::uint32_t size = u32_at(data, at + 1);
        at += 5;
        if (data.size() - at < size) return fail(corrupt(kEnd));
        const ByteView field = data.subspan(at, size);
        at += size;
        // The end field's own bytes were skipped before this break, so h.size includes them. That
        // matters because the header hash and its HMAC cover everything up to h.size.
        if (id == 0) break;
        switch (id) {
            case 2:
                h.cipher_id = field;
                break;
            case 3:
                if (size != 4) return fail(corrupt("compression"));
                h.compression = u32_at(field, 0);
                break;
            case 4:
                h.master_seed = field;
                break;
            case 7:
                h.iv = field;
                break;
            case 11: {
                auto parsed = parse_variant_dict(field);
                if (!parsed) return fail(parsed.error());
                h.kdf = std::move(parsed.value());
                break;
            }
            default:
                break;
        }
    }
    h.size = at;

    // 4, 5: cipher and KDF.
    if (!same(h.cipher_id, kAes256) && !same(h.cipher_id, kChaCha20))
        return fail(CryptoError("KDBX_UNSUPPORTED_CIPHER"));
    // Refusing an unknown KDF here spares the caller any key work; argon2_transform tests it again
    // because it can be called on its own.
    if (!same(h.kdf.uuid, kArgon2d) && !same(h.kdf.uuid, kArgon2id)) return fail(CryptoError("KDBX_UNSUPPORTED_KDF"));

    return h;
}

// Opens the container step by step, each relying on the one before: the header gives the KDF
// parameters, the derived keys authenticate header and blocks, and decryption starts after every
// block has passed. The first failure is returned with its own code, so the order of the checks
// also decides what the user is told.
CryptoResult<Entries> open_kdbx4(ByteView data, ByteView password, std::optional<ByteView> key_file) {
    auto read = read_outer_header(data);
    if (!read) return fail(read.error());
    const OuterHeader& h = read.value();
    const ByteView header = data.first(h.size);
    std::size_t at = h.size;

    // 6-8: keys.
    DerivedKeys keys;
    {
        // The inner scope ends the life of the composite and transformed keys as soon as the
        // derived keys exist.
        const SecretKey composite = composite_key(password, key_file);
        auto transformed = argon2_transform(h.kdf, composite);
        if (!transformed) return fail(transformed.error());
        keys = derive_keys(h.master_seed, transformed.value());
    }

    // 9, 10: header hash, then its authentication code, the one check that tells a wrong credential.
    if (data.size() - at < 32) return fail(corrupt(kEnd));
    std::array<std::uint8_t, 32> hash{};
    // This hash needs no key, so a damaged header is reported as corrupt before the HMAC check
    // could blame the credential.
    sha256({header}, hash.data());
    if (CRYPTO_memcmp(hash.data(), data.data() + at, 32) != 0) return fail(corrupt("header integrity"));
    at += 32;
    if (data.size() - at < 32) return fail(corrupt(kEnd));
    // The header uses the largest 64-bit number as its block index, which keeps its key apart from
    // those of the data blocks, counted from 0.
    if (!hmac_matches(sha512_block_key(~std::uint64_t{0}, keys.hmac_base), {header}, data.subspan(at, 32)))
        return fail(CryptoError("KDBX_WRONG_CREDENTIAL"));
    at += 32;

    // 11: the HMAC block stream.
    std::vector<std::uint8_t> ciphertext;
    ciphertext.reserve(data.size() - at);
    for (std::uint64_t block = 0;; ++block) {
        if (data.size() - at < 36) return fail(corrupt(kEnd));
        const ByteView code = data.subspan(at, 32);
        const std::uint32_t size = u32_at(data, at + 32);
        if (data.size() - at - 36 < size) return fail(corrupt(kEnd));
        const ByteView body = data.subspan(at + 36, size);
        // The index and size are authenticated with the body, so a block that was moved, repeated
        // or resized fails the check. The empty end block is checked as well before the loop
        // stops, which means a stream cut off early is not accepted as complete.
        const auto index = le64(block);
        const auto size_le = le32(size);
        if (!hmac_matches(sha512_block_key(block, keys.hmac_base), {index, size_le, body}, code))
            return fail(corrupt("block HMAC mismatch"));
        at += 36 + size;
        if (size == 0) break;
        ciphertext.insert(ciphertext.end(), body.begin(), body.end());
    }

    // 12, 13: decryption and decompression.
    auto plain = decrypt_payload(h.cipher_id, h.iv, keys.cipher, ciphertext);
    if (!plain) return fail(plain.error());
    SecretBytes payload;
    if (h.compression == 1) {
        // The cap follows the size of the whole file, not that of the decrypted data.
        auto inflated = gunzip(plain.value(), gzip_output_cap(data.size()));
        if (!inflated) return fail(inflated.error());
        payload = std::move(inflated.value());
        // The compressed plaintext is no longer needed, so its buffer is replaced before parsing
        // starts.
        plain.value() = SecretBytes();
    } else if (h.compression == 0) {
        payload = std::move(plain.value());
    } else {
        return fail(corrupt("compression flag"));
    }

    // 14: the inner header.
    if (payload.size() < 5) return fail(corrupt(kEnd));
    // inner and later stream_key are views into payload, which must stay unchanged until
    // parse_inner_xml has returned.
    const ByteView inner(payload.data(), payload.size());
    std::uint32_t stream_id = 0;
    ByteView stream_key;
    std::size_t pos = 0;
    while (true) {
        if (inner.size() - pos < 5) return fail(corrupt(kEnd));
        const std::uint8_t id = inner[pos];
        const std::uint32_t size = u32_at(inner, pos + 1);
        pos += 5;
        if (inner.size() - pos < size) return fail(corrupt(kEnd));
        const ByteView field = inner.subspan(pos, size);
        pos += size;
        if (id == 0) break;
        if (id == 1) {
            if (size != 4) return fail(corrupt("stream id"));
            stream_id = u32_at(field, 0);
        } else if (id == 2) {
            stream_key = field;
        }
    }
    // Without a stream id field the value is still 0 and is refused here. What follows the inner
    // header's end field is the XML text.
    if (stream_id != kInnerChaCha20) return fail(CryptoError("KDBX_UNSUPPORTED_STREAM"));

    // 15: the document.
    return parse_inner_xml(inner.subspan(pos), stream_key);
}

}  // namespace vault_crypto::kdbx
