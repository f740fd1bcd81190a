/*
 * Builds update packages and their signatures in memory, so that tests can make both valid and
 * deliberately broken input. Package data goes from a list of entries through an uncompressed
 * archive into one gzip stream, and nothing on that path checks names, types or duplicates. Each
 * signing object holds its own random key pair and key id, so a public-key file and a signature
 * match only when they come from the same object. Sign the final gzip bytes: a change made to them
 * afterwards breaks the signature.
 */
#pragma once
// Test-side makers of what the release process publishes: an Ed25519 key in the minisign formats, signatures of
// packages, and gzip-compressed tar packages with any entry (unsafe ones included).
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vault_crypto/base64.hpp"

namespace testing_update {

using Bytes = std::vector<std::uint8_t>;

inline std::string b64(const Bytes& b) { return vault_crypto::base64::encode(b); }
inline std::string b64(std::string_view s) { return vault_crypto::base64::encode(s); }

class SigningKey {
  public:
    SigningKey() {
        EVP_PKEY* k = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        // Key generation allocates into `k`; `key_` takes ownership right after this check and
        // frees it.
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &k) != 1)
            throw std::runtime_error("keygen");
        key_.reset(k);
        std::size_t n = 32;
        EVP_PKEY_get_raw_public_key(k, public_.data(), &n);
        RAND_bytes(id_.data(), 8);
    }

    // The configuration's form: Base64 of the two-line public-key file.
    std::string public_file_b64() const {
        // 2 tag bytes, 8 id bytes and 32 key bytes make 42, which Base64 turns into 56 characters
        // without padding. The finished text is then encoded once more.
        Bytes raw{'E', 'd'};
        raw.insert(raw.end(), id_.begin(), id_.end());
        raw.insert(raw.end(), public_.begin(), public_.end());
        return b64("untrusted comment: minisign public key: test\n" + b64(raw) + "\n");
    }

    // The record's form: Base64 of the signature file. `prehash` signs the BLAKE2b-512 of the data ("ED").
    std::string sign_b64(const Bytes& data, bool prehash = true, std::string trusted = "timestamp:1 file:pkg") const {
        Bytes message = data;
        if (prehash) {
            // The digest overwrites the copy, so it has to be computed from `data`; `message` is
            // already zeroed here.
            message.assign(64, 0);
            unsigned n = 0;
            EVP_Digest(data.data(), data.size(), message.data(), &n, EVP_blake2b512(), nullptr);
        }
        Bytes sig{'E', static_cast<std::uint8_t>(prehash ? 'D' : 'd')};
        sig.insert(sig.end(), id_.begin(), id_.end());
        Bytes raw = sign(message);
        sig.insert(sig.end(), raw.begin(), raw.end());
        // The second signature covers the 64 raw signature bytes followed by the comment text,
        // without its label or newline. Changing the comment breaks this signature but not the
        // first.
        Bytes covered(raw);
        covered.insert(covered.end(), trusted.begin(), trusted.end());
        const Bytes global = sign(covered);
        return b64("untrusted comment: signature from test key\n" + b64(sig) + "\ntrusted comment: " + trusted + "\n" +
                   b64(global) + "\n");
    }

  private:
    Bytes sign(const Bytes& m) const {
        Bytes out(64);
        std::size_t n = 64;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 takes no separate digest, hence the null digest type, and signs the whole
        // message in one call.
        if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(md.get(), out.data(), &n, m.data(), m.size()) != 1)
            throw std::runtime_error("sign");
        return out;
    }
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
    std::array<std::uint8_t, 32> public_{};
    std::array<std::uint8_t, 8> id_{};
};

struct TarEntry {
    std::string name;
    char type = '0';  // '0' file, '5' directory, '2' symbolic link
    unsigned mode = 0644;
    std::string data;
    std::string link;
};

inline Bytes tar(const std::vector<TarEntry>& entries) {
    Bytes out;
    for (const auto& e : entries) {
        std::uint8_t h[512] = {};
        // Longer names are cut at 100 bytes, the size of the header field.
        std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
        std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", e.mode);
        std::snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0u);
        std::snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0u);
        // Eleven octal digits and a NUL: 700 bytes are written as 00000001274.
        std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011lo", static_cast<unsigned long>(e.data.size()));
        std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0u);
        h[156] = static_cast<std::uint8_t>(e.type);
        std::memcpy(h + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
        // The literal is split because "\000" would be read as a single octal escape and lose the
        // version digits.
        std::memcpy(h + 257,
                    "ustar\0"
                    "00",
                    8);
        // The checksum counts its own field as eight spaces, so this must come before the sum.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (auto b : h) sum += b;
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        out.insert(out.end(), h, h + 512);
        out.insert(out.end(), e.data.begin(), e.data.end());
        // Pads to a full block: 700 bytes leave 188 in the second block, so 324 zeros follow. The
        // outer modulo keeps empty or exact sizes from gaining a whole block.
        out.resize(out.size() + (512 - e.data.size() % 512) % 512, 0);
    }
    // Two zero blocks mark the end of the archive.
    out.resize(out.size() + 1024, 0);
    return out;
}

inline Bytes gzip(const Bytes& in) {
    z_stream z{};
    // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the initialised stream, and it leaves room for the single finishing
    // call below.
    Bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A package of a well-formed install tree: the program, the marker and `extra`.
inline Bytes package(const std::string& program_text, std::vector<TarEntry> extra = {}) {
    std::vector<TarEntry> entries{{"./", '5', 0755, "", ""},
                                  {"./corvane-desktop", '0', 0755, program_text, ""},
                                  {"./.corvane-user-install", '0', 0644, "", ""}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return gzip(tar(entries));
}

}  // namespace testing_update
