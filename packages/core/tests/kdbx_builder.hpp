/*
 * Turns an Options value into the bytes of a database file. build writes the outer header, derives
 * the keys, adds the header's hash and HMAC, then compresses, encrypts and cuts the payload into
 * signed blocks. Dict and argon2_dict supply the key derivation parameters, protect_all encrypts
 * the marked values of the XML, and gzip_repeat can supply a ready compressed payload. The inner
 * key written to the payload must be the one the values were protected with, and those values
 * share one keystream, so their document order matters.
 */
#pragma once
// Writes KDBX 4 files for the tests and the bench: what no tool writes on purpose (tampered blocks, bad padding,
// missing end fields, a gzip bomb) and large databases. Keys come from the library's own derivation steps, which
// the tool-made fixtures check independently.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/kdbx.hpp"

namespace kdbx_builder {

using Bytes = std::vector<std::uint8_t>;

// encrypt compares the chosen cipher with this id to decide between AES-256-CBC and ChaCha20.
inline const Bytes kAes = {0x31, 0xC1, 0xF2, 0xE6, 0xBF, 0x71, 0x43, 0x50,
                           0xBE, 0x58, 0x05, 0x21, 0x6A, 0xFC, 0x5A, 0xFF};
// build gives this cipher a 12-byte IV by default and every other one 16 bytes.
inline const Bytes kChaCha = {0xD6, 0x03, 0x8A, 0x2B, 0x8B, 0x6F, 0x4C, 0xB5,
                              0xA5, 0x24, 0x33, 0x9A, 0x31, 0xDB, 0xB5, 0x9A};
inline const Bytes kTwofish = {0xAD, 0x68, 0xF2, 0x9F, 0x57, 0x6F, 0x4B, 0xB9,
                               0xA3, 0x6A, 0xD4, 0x7A, 0xF9, 0x65, 0x34, 0x6C};
inline const Bytes kArgon2d = {0xEF, 0x63, 0x6D, 0xDF, 0x8C, 0x29, 0x44, 0x4B,
                               0x91, 0xF7, 0xA9, 0xA4, 0x03, 0xE3, 0x0A, 0x0C};
inline const Bytes kArgon2id = {0x9E, 0x29, 0x8B, 0x19, 0x56, 0xDB, 0x47, 0x73,
                                0xB2, 0x3D, 0xFC, 0x3E, 0xC6, 0xF0, 0xA1, 0xE6};
inline const Bytes kAesKdf = {0xC9, 0xD9, 0xF3, 0x9A, 0x62, 0x8A, 0x44, 0x60,
                              0xBF, 0x74, 0x0D, 0x08, 0xC1, 0x8A, 0x4F, 0xEA};

// Lowest byte first, whatever the host's byte order: 0x0A0B0C0D is stored as 0D 0C 0B 0A.
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// One header field: an id byte, a four-byte length and the data. Sixteen bytes of data therefore
// take 1 + 4 + 16 = 21 bytes. Both the outer and the inner header use this form.
inline void field(Bytes& b, std::uint8_t id, const Bytes& data) {
    b.push_back(id);
    put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// Byte 0 holds the kind and bytes 12 to 15 the number, lowest byte first, so group 1 and entry 1
// get different ids and the same input gives the same id on each run.
inline std::string sample_uuid(unsigned kind, unsigned n) {
    kdbx_builder::Bytes b(16, 0);
    b[0] = static_cast<std::uint8_t>(kind);
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return vault_crypto::b64_encode(b);
}

// The password is left as a {P:...} marker for protect_all, which ends it at the first closing
// brace, so it must not contain one. The arguments are inserted as they are; text with XML special
// characters would have to be escaped by the caller.
inline std::string sample_entry_xml(unsigned i, const std::string& password, const std::string& history) {
    const std::string n = std::to_string(i);
    return "<Entry><UUID>" + sample_uuid(2, i) + "</UUID><Tags>bench;group" + std::to_string(i % 10) +
           "</Tags><String><Key>Title</Key><Value>Entry " + n +
           "</Value></String><String><Key>UserName</Key><Value>user" + n +
           "@example.com</Value></String><String><Key>Password</Key><Value Protected=\"True\">{P:" + password +
           "}</Value></String><String><Key>URL</Key><Value>https://site" + n +
           ".example.com/login</Value></String><String><Key>Notes</Key><Value>Notes for entry " + n +
           " with &lt;some&gt; text</Value></String>" + history + "</Entry>";
}

// A database document shaped like a real one: entries with a protected password, a URL, notes and tags, spread
// over ten groups; every tenth has two history copies.
inline std::string sample_xml(unsigned count) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
        "<Generator>bench</Generator><DatabaseName>bench</DatabaseName></Meta><Root><Group><UUID>" +
        sample_uuid(1, 0) + "</UUID><Name>Root</Name>";
    for (unsigned g = 0; g < 10; ++g) {
        xml += "<Group><UUID>" + sample_uuid(1, g + 1) + "</UUID><Name>Group " + std::to_string(g) + "</Name>";
        // Group g takes every tenth entry from g on: with a count of 25, group 4 holds 4, 14 and
        // 24 and group 5 holds 5 and 15. A group may stay empty when the count is below ten.
        for (unsigned i = g; i < count; i += 10) {
            std::string history;
            // Entries divisible by ten all land in the first group. Their history copies keep the
            // entry's UUID but have older passwords, and get an empty history themselves so that
            // nothing nests further.
            if (i % 10 == 0) {
                history = "<History>" + sample_entry_xml(i, "old-a-" + std::to_string(i), "") +
                          sample_entry_xml(i, "old-b-" + std::to_string(i), "") + "</History>";
            }
            // The multiplier gives neighbouring entries unlike passwords that can still be
            // computed from the index: entry 3 has pw-23757.
            xml += sample_entry_xml(i, "pw-" + std::to_string(i * 7919u), history);
        }
        xml += "</Group>";
    }
    xml += "</Group></Root></KeePassFile>";
    return xml;
}

// A variant dictionary, one entry at a time.
struct Dict {
    // The two version bytes that open the dictionary.
    Bytes bytes{0x00, 0x01};
    // Appends type, name length, name, value length and value, and returns the dictionary so calls
    // can be chained. The type is not checked against the value, so odd combinations can be
    // written too. A u32 named P takes 1 + 4 + 1 + 4 + 4 = 14 bytes.
    Dict& raw(std::uint8_t type, std::string_view name, const Bytes& value) {
        bytes.push_back(type);
        put32(bytes, static_cast<std::uint32_t>(name.size()));
        put(bytes, name);
        put32(bytes, static_cast<std::uint32_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Dict& u64(std::string_view name, std::uint64_t v) {
        Bytes b;
        put64(b, v);
        return raw(0x05, name, b);
    }
    Dict& u32(std::string_view name, std::uint32_t v) {
        Bytes b;
        put32(b, v);
        return raw(0x04, name, b);
    }
    // Adds the closing zero to a copy, so the dictionary itself can be extended and ended again.
    Bytes end() const {
        Bytes b = bytes;
        b.push_back(0);
        return b;
    }
};

// The memory cost is in bytes, so the default is 64 KiB; with one iteration and one lane it keeps
// derivation quick. An empty version leaves the V entry out altogether.
inline Bytes argon2_dict(const Bytes& uuid = kArgon2id, std::uint64_t memory = 64 * 1024, std::uint64_t iterations = 1,
                         std::uint32_t lanes = 1, std::optional<std::uint32_t> version = 0x13,
                         Bytes salt = Bytes(16, 0x5A)) {
    Dict d;
    d.raw(0x42, "$UUID", uuid).raw(0x42, "S", salt).u64("I", iterations).u64("M", memory).u32("P", lanes);
    if (version) d.u32("V", *version);
    return d.end();
}

// Gzip of `head`, `total` bytes repeating `pattern`, and `tail`, deflated in slices so a huge output never sits
// in memory.
inline Bytes gzip_repeat(std::string_view head, std::string_view pattern, std::uint64_t total,
                         std::string_view tail = {}) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out;
    std::vector<std::uint8_t> buf(1 << 16);
    // Passes one piece of input to the compressor and collects what comes out. A completely filled
    // buffer may mean that more output is waiting, so the loop runs again until some room is left.
    auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
        // zlib declares the input pointer without const.
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), Z_NO_FLUSH);
    // Grown by whole patterns to at least 1 MiB, so the repetition continues without a break from
    // one full slice to the next. An empty pattern leaves it empty, which is why such a call needs
    // a total of 0.
    std::string slice;
    while (slice.size() < (1u << 20) && !pattern.empty()) slice += pattern;
    std::uint64_t left = total;
    while (left > 0) {
        // The last slice is cut to what remains: with a slice of 1 MiB, a total of 2.5 MiB is fed
        // as 1, 1 and 0.5 MiB.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, slice.size()));
        feed(reinterpret_cast<const std::uint8_t*>(slice.data()), n, Z_NO_FLUSH);
        left -= n;
    }
    feed(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size(), Z_NO_FLUSH);
    // Finishing without new input flushes the data zlib still holds and writes the gzip trailer
    // with checksum and length.
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}
// All the data goes in as the head; nothing is repeated.
inline Bytes gzip(std::string_view data) { return gzip_repeat(data, "", 0); }

// The inner random stream as a writer uses it: each protected value takes the next keystream bytes.
class Protector {
  public:
    // The SHA-512 digest of the inner key is split up: bytes 0 to 31 are the ChaCha20 key and
    // bytes 32 to 43 the nonce.
    explicit Protector(const Bytes& inner_key) : ctx_(EVP_CIPHER_CTX_new()) {
        unsigned char digest[64];
        SHA512(inner_key.data(), inner_key.size(), digest);
        unsigned char iv[16] = {};
        // OpenSSL takes a 16-byte IV whose first four bytes are the block counter. They stay zero,
        // so the keystream starts at its beginning.
        std::memcpy(iv + 4, digest + 32, 12);
        EVP_EncryptInit_ex(ctx_, EVP_chacha20(), nullptr, digest, iv);
    }
    ~Protector() { EVP_CIPHER_CTX_free(ctx_); }
    // The object owns its OpenSSL context; a copy would free it a second time.
    Protector(const Protector&) = delete;
    Protector& operator=(const Protector&) = delete;

    // The context remembers its place in the keystream. After a three-byte value has used bytes 0
    // to 2, a two-byte value gets 3 and 4, so a reader must decrypt in the same order.
    std::string operator()(std::string_view plain) {
        Bytes out(plain.size());
        int n = 0;
        EVP_EncryptUpdate(ctx_, out.data(), &n, reinterpret_cast<const std::uint8_t*>(plain.data()),
                          static_cast<int>(plain.size()));
        return vault_crypto::b64_encode(out);
    }

  private:
    EVP_CIPHER_CTX* ctx_;
};

// Replaces every "{P:text}" of `xml`, in document order, by the protected form of its text.
inline std::string protect_all(std::string xml, const Bytes& inner_key) {
    Protector p(inner_key);
    std::size_t at = 0;
    while ((at = xml.find("{P:", at)) != std::string::npos) {
        const std::size_t end = xml.find('}', at);
        // For {P:pw} found at 10 the brace is at 15: the text starts at 13 and has 15 - 10 - 3 = 2
        // characters, and six characters are replaced.
        const std::string enc = p(std::string_view(xml).substr(at + 3, end - at - 3));
        xml.replace(at, end - at + 1, enc);
        // Continues behind the inserted text, whose length differs from that of the marker.
        at += enc.size();
    }
    return xml;
}

// The defaults describe a complete small file; a test changes just the members it is about.
struct Options {
    std::string password = "pw";
    std::optional<Bytes> key_file;
    std::uint16_t major = 4, minor = 1;
    Bytes cipher = kAes;
    Bytes kdf = argon2_dict();
    // 1 compresses the payload with gzip; with any other value the number is written to the header
    // and the payload stays uncompressed.
    std::uint32_t compression = 1;
    Bytes master_seed = Bytes(32, 0x11);
    std::optional<Bytes> iv;  // default: 16 bytes for AES, 12 for ChaCha20
    // When false, the file stops after the last outer field, with no hash and no blocks.
    bool outer_end = true;
    // Sets the id in the inner header and nothing else: the values are protected with ChaCha20 in
    // each case.
    std::uint32_t inner_stream = 3;
    bool inner_end = true;
    Bytes inner_key = Bytes(64, 0x22);
    std::string xml = "<KeePassFile><Root><Group><Name>Root</Name></Group></Root></KeePassFile>";
    // The decompressed payload (inner header and document) or, when set, exactly these compressed bytes.
    std::optional<Bytes> compressed;
    // Takes effect with AES alone, since the ChaCha20 path has no padding.
    bool bad_padding = false;
    std::size_t block_size = 1 << 20;
};

struct Built {
    Bytes file;
    // Counts up to and including the end field. It stays 0 when that field is left out.
    std::size_t header_size = 0;
    // Offset of the first block, 64 bytes after the header because a 32-byte hash and a 32-byte
    // HMAC lie between. It stays 0 when build returns before the blocks.
    std::size_t blocks_at = 0;
};

// The stream id and key come first, because a reader needs both before it can open the protected
// values in the document behind them.
inline Bytes inner_payload(const Options& o) {
    Bytes p;
    Bytes id;
    put32(id, o.inner_stream);
    field(p, 1, id);
    field(p, 2, o.inner_key);
    if (o.inner_end) field(p, 0, {});
    put(p, protect_all(o.xml, o.inner_key));
    return p;
}

inline Bytes encrypt(const Options& o, const Bytes& key, const Bytes& iv, const Bytes& plain) {
    const bool aes = o.cipher == kAes;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes in = plain;
    Bytes ivx = iv;
    // Puts a zero block counter in front of the 12-byte nonce, as OpenSSL expects.
    if (!aes) ivx.insert(ivx.begin(), 4, 0);
    // OpenSSL reads 16 bytes here, so a shorter IV is filled up with zeros to keep that read
    // inside the buffer.
    ivx.resize(std::max<std::size_t>(ivx.size(), 16));  // IVs of the wrong size are refused before decryption
    EVP_EncryptInit_ex(ctx, aes ? EVP_aes_256_cbc() : EVP_chacha20(), nullptr, key.data(), ivx.data());
    if (aes && o.bad_padding) {
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // Fills up to a whole block by hand, as OpenSSL's padding is off: 30 bytes get 2 zeros,
        // and 32 bytes get a full block of 16.
        const std::size_t pad = 16 - in.size() % 16;
        in.insert(in.end(), pad, 0);  // a zero pad byte is never valid PKCS#7
    }
    // Leaves room for the padding block that AES may add.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

inline Bytes hmac(const vault_crypto::SecretBytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
}

inline Built build(const Options& o) {
    namespace k = vault_crypto::kdbx;
    Built b;
    Bytes& f = b.file;
    put32(f, 0x9AA2D903);
    put32(f, 0xB54BFB67);
    // The minor version comes before the major one, each with its low byte first.
    f.push_back(static_cast<std::uint8_t>(o.minor));
    f.push_back(static_cast<std::uint8_t>(o.minor >> 8));
    f.push_back(static_cast<std::uint8_t>(o.major));
    f.push_back(static_cast<std::uint8_t>(o.major >> 8));
    const Bytes iv = o.iv.value_or(Bytes(o.cipher == kChaCha ? 12 : 16, 0x33));
    Bytes compression;
    put32(compression, o.compression);
    field(f, 2, o.cipher);
    field(f, 3, compression);
    field(f, 4, o.master_seed);
    field(f, 7, iv);
    field(f, 11, o.kdf);
    if (!o.outer_end) return b;
    field(f, 0, {'\r', '\n', '\r', '\n'});
    b.header_size = f.size();
    // Copied now, while the file ends with the header: the hash and the HMAC cover exactly these
    // bytes, and more is appended to the file below.
    const Bytes header(f.begin(), f.end());

    // Parameters a reader refuses give a file that ends after its header: the refusal comes first.
    auto kdf = k::parse_variant_dict(o.kdf);
    if (!kdf) return b;
    const auto pw = std::span(reinterpret_cast<const std::uint8_t*>(o.password.data()), o.password.size());
    auto composite = k::composite_key(pw, o.key_file ? std::optional<k::ByteView>(*o.key_file) : std::nullopt);
    auto transformed = k::argon2_transform(kdf.value(), composite);
    if (!transformed) return b;
    auto keys = k::derive_keys(o.master_seed, transformed.value());

    Bytes hash(32);
    SHA256(header.data(), header.size(), hash.data());
    f.insert(f.end(), hash.begin(), hash.end());
    // The header's HMAC key uses the largest 64-bit number as its block index, which keeps it
    // apart from the data blocks, counted from 0.
    const Bytes auth = hmac(k::sha512_block_key(~std::uint64_t{0}, keys.hmac_base), header);
    f.insert(f.end(), auth.begin(), auth.end());
    b.blocks_at = f.size();

    Bytes payload;
    // Ready bytes replace the inner header and the document together, so the options for those
    // have no effect.
    if (o.compressed) {
        payload = *o.compressed;
    } else {
        const Bytes inner = inner_payload(o);
        payload = o.compression == 1 ? gzip(std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()))
                                     : inner;
    }
    const Bytes cipher_key(keys.cipher.data(), keys.cipher.data() + 32);
    const Bytes ct = encrypt(o, cipher_key, iv, payload);
    std::uint64_t index = 0;
    // Ends with an empty block, which is signed like the others and marks the end of the data.
    // With a block size of 16 and 40 bytes of ciphertext the lengths are 16, 16, 8 and 0, with
    // indexes 0 to 3.
    for (std::size_t at = 0;; at += o.block_size, ++index) {
        const std::size_t n = at < ct.size() ? std::min(o.block_size, ct.size() - at) : 0;
        Bytes signed_part;
        put64(signed_part, index);
        put32(signed_part, static_cast<std::uint32_t>(n));
        // In the closing round the offset may lie beyond the ciphertext, as 48 does for 40 bytes;
        // the limit keeps both iterators in range.
        signed_part.insert(signed_part.end(), ct.begin() + static_cast<std::ptrdiff_t>(std::min(at, ct.size())),
                           ct.begin() + static_cast<std::ptrdiff_t>(std::min(at, ct.size()) + n));
        const Bytes code = hmac(k::sha512_block_key(index, keys.hmac_base), signed_part);
        f.insert(f.end(), code.begin(), code.end());
        // Skips the eight index bytes: they are signed but not stored, so a reader has to count
        // the blocks itself, and a moved block fails its check.
        f.insert(f.end(), signed_part.begin() + 8, signed_part.end());
        if (n == 0) break;
    }
    return b;
}

}  // namespace kdbx_builder
