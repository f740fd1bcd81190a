// Writes the shared test vectors of the vault library into fixtures/vectors/ (or the directory given).
// Everything is derived from fixed labels, so a rerun reproduces the committed files byte for byte. Where an
// independent computation exists (OpenSSL's own HKDF and HMAC, public keys published in RFCs) the generator
// checks the library against it and refuses to write on a mismatch. Expected error texts are written here
// by hand and checked against what the library says.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vault_crypto/vault_crypto.hpp"

namespace vc = vault_crypto;
using Bytes = std::vector<std::uint8_t>;
using ojson = nlohmann::ordered_json;

namespace {

// The slot the library's checks below open the written cases with.
vc::VekSlot& library_slot() {
    static vc::VekSlot slot;
    return slot;
}

[[noreturn]] void die(const std::string& why) {
    std::cerr << "gen_vectors: " << why << "\n";
    std::exit(1);
}

template <typename T>
T must(vc::CryptoResult<T> r, const std::string& what) {
    if (!r) die(what + ": " + r.error().msg);
    return std::move(r).value();
}

// Deterministic bytes: SHA-256 blocks of "corvane-vectors/<label>/<counter>".
Bytes det(const std::string& label, std::size_t n) {
    Bytes out;
    for (unsigned counter = 0; out.size() < n; ++counter) {
        const std::string input = "corvane-vectors/" + label + "/" + std::to_string(counter);
        unsigned char md[32];
        unsigned int len = 0;
        EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr);
        out.insert(out.end(), md, md + len);
    }
    out.resize(n);
    return out;
}

Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string b64(const Bytes& b) { return vc::b64_encode(b); }
vc::Nonce nonce(const std::string& label) { return must(vc::iv_from(det(label, 12)), "nonce"); }
vc::SecretKey key(const std::string& label) {
    const Bytes k = det(label, 32);
    return vc::SecretKey(std::span<const std::uint8_t, 32>(k.data(), 32));
}
Bytes seal(std::span<const std::uint8_t, 32> k, const vc::Nonce& n, const Bytes& plain) {
    return must(vc::aes_encrypt(k, n, plain), "seal");
}

void write(const std::filesystem::path& dir, const std::string& name, const ojson& doc) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << "\n";
    if (!out) die("cannot write " + name);
    std::cout << "wrote " << (dir / name).string() << "\n";
}

// ---- base64 ----

ojson base64_vectors() {
    ojson canonical = ojson::array();
    for (const char* s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        canonical.push_back({{"hex", hex(bytes_of(s))}, {"b64", b64(bytes_of(s))}});
    }
    for (std::size_t n : {12, 16, 32, 48, 65}) {
        const Bytes b = det("base64/" + std::to_string(n), n);
        canonical.push_back({{"hex", hex(b)}, {"b64", b64(b)}});
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    canonical.push_back({{"hex", hex(all)}, {"b64", b64(all)}});
    for (const auto& c : canonical) {
        auto decoded = vc::b64_decode(c["b64"].get<std::string>());
        if (!decoded || hex(*decoded) != c["hex"]) die("base64 round trip of " + c["b64"].get<std::string>());
    }

    struct Bad {
        const char* name;
        std::string text;
        const char* error;
    };
    const std::vector<Bad> bad = {
        {"padding missing (2 symbols)", "Zg", "Invalid padding"},
        {"padding missing (3 symbols)", "Zm8", "Invalid padding"},
        {"padding short", "Zg=", "Invalid padding"},
        {"padding missing after a full quad", "Zm9vYg", "Invalid padding"},
        {"single trailing symbol", "Zm9vY", "Invalid input length: 5"},
        {"one symbol", "Z", "Invalid input length: 1"},
        {"lone padding", "=", "Invalid symbol 61, offset 0."},
        {"padding after one symbol", "Z===", "Invalid symbol 61, offset 1."},
        {"padding in the middle", "Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"symbol after padding", "Zm=v", "Invalid symbol 61, offset 2."},
        {"too much padding", "Zg===", "Invalid symbol 61, offset 2."},
        {"a quad of padding", "Zm9v====", "Invalid symbol 61, offset 4."},
        {"unused bits set (one byte)", "Zh==", "Invalid last symbol 104, offset 1."},
        {"unused bits set (two bytes)", "Zm9=", "Invalid last symbol 57, offset 2."},
        {"trailing line feed", "Zm9v\n", "Invalid symbol 10, offset 4."},
        {"line break inside", "Zm9v\r\nYmFy", "Invalid symbol 13, offset 4."},
        {"leading space", " Zm9v", "Invalid symbol 32, offset 0."},
        {"inner space", "Zm9v YmFy", "Invalid symbol 32, offset 4."},
        {"tab", "Zm\t9v", "Invalid symbol 9, offset 2."},
        {"NUL byte", std::string("Zm9v\0", 5), "Invalid symbol 0, offset 4."},
        {"URL-safe minus", "-_8=", "Invalid symbol 45, offset 0."},
        {"URL-safe underscore", "Zm9_", "Invalid symbol 95, offset 3."},
        {"non-ASCII byte", "Zm9v\xC3\xA9", "Invalid symbol 195, offset 4."},
        {"PEM header", "-----BEGIN PRIVATE KEY-----", "Invalid symbol 45, offset 0."},
    };
    ojson rejected = ojson::array();
    for (const auto& b : bad) {
        const std::string expected = std::string("base64: ") + b.error;
        const auto r = vc::b64_decode(b.text);
        if (r) die(std::string("base64 accepted: ") + b.name);
        if (r.error().msg != expected) die(std::string("base64 ") + b.name + ": got " + r.error().msg);
        rejected.push_back({{"name", b.name}, {"text", b.text}, {"error", expected}});
    }
    return {{"canonical", canonical}, {"rejected", rejected}};
}

// ---- key derivation and verifiers ----

Bytes openssl_hkdf(const Bytes& ikm, std::string_view info) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    Bytes out(32);
    std::size_t len = out.size();
    static const unsigned char one = 0;
    if (ctx == nullptr || EVP_PKEY_derive_init(ctx) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.empty() ? &one : ikm.data(), static_cast<int>(ikm.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) <= 0 ||
        EVP_PKEY_derive(ctx, out.data(), &len) <= 0) {
        out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

ojson kdf_vectors() {
    ojson derive = ojson::array();
    struct Case {
        const char* name;
        std::string password;
        std::size_t salt_len;
    };
    const std::vector<Case> cases = {
        {"empty password", "", 16},
        {"ascii password", "correct horse battery staple", 16},
        {"NFC password", "caf\xC3\xA9", 16},
        {"NFD password", "cafe\xCC\x81", 16},
        {"password with spaces kept", " correct horse battery staple ", 16},
        {"shortest salt (8 bytes)", "correct horse battery staple", 8},
    };
    for (const auto& c : cases) {
        const Bytes salt = det("kdf/salt/" + std::to_string(c.salt_len), c.salt_len);
        const auto kek = must(vc::derive_kek(c.password, salt), c.name);
        derive.push_back({{"name", c.name},
                          {"password", c.password},
                          {"passwordHex", hex(bytes_of(c.password))},
                          {"saltB64", b64(salt)},
                          {"kekB64", b64(Bytes(kek.bytes().begin(), kek.bytes().end()))}});
    }
    if (derive[2]["kekB64"] == derive[3]["kekB64"]) die("NFC and NFD gave one key");

    ojson errors = ojson::array();
    for (std::size_t n : {7, 0}) {
        const Bytes salt = det("kdf/short-salt", n);
        const auto r = vc::derive_kek("correct horse battery staple", salt);
        const std::string expected = "argon2 hash: salt is too short";
        if (r || r.error().msg != expected) die("short salt");
        errors.push_back({{"name", std::to_string(n) + "-byte salt"},
                          {"password", "correct horse battery staple"},
                          {"saltB64", b64(salt)},
                          {"error", expected}});
    }

    ojson hkdf = ojson::array();
    for (std::size_t n : {0, 1, 32, 64}) {
        const Bytes secret = det("hkdf/secret/" + std::to_string(n), n);
        const auto kek = must(vc::derive_kek_hkdf(secret), "hkdf");
        const Bytes ours(kek.bytes().begin(), kek.bytes().end());
        const Bytes theirs = openssl_hkdf(secret, vc::kWebauthnKekInfo);
        if (!theirs.empty() && theirs != ours) die("hkdf differs from OpenSSL for " + std::to_string(n) + " bytes");
        if (theirs.empty() && n != 0) die("OpenSSL HKDF failed");
        hkdf.push_back({{"secretB64", b64(secret)}, {"kekB64", b64(ours)}});
    }

    return {{"argon2id",
             {{"version", 19},
              {"memoryKiB", vc::kArgon2Params.memory_kib},
              {"passes", vc::kArgon2Params.passes},
              {"parallelism", vc::kArgon2Params.lanes},
              {"outputBytes", 32}}},
            {"derive", derive},
            {"deriveErrors", errors},
            {"hkdfInfo", std::string(vc::kWebauthnKekInfo)},
            {"hkdf", hkdf}};
}

const Bytes kMagicVersion(vc::kMagicVersion.begin(), vc::kMagicVersion.end());

constexpr auto kVersionOne = vc::magic_with_version(1);

ojson verifier_vectors() {
    ojson out = ojson::array();
    struct Case {
        const char* name;
        Bytes magic;
        std::size_t slot_id_len;
    };
    const std::vector<Case> cases = {
        {"VLT1 version 2, 16-byte slot id", kMagicVersion, 16},
        {"VLT1 version 1", Bytes(kVersionOne.begin(), kVersionOne.end()), 16},
        {"empty magic and slot id", {}, 0},
        {"long slot id", kMagicVersion, 40},
    };
    for (const auto& c : cases) {
        const auto kek = key(std::string("verifier/kek/") + c.name);
        const Bytes slot_id = det(std::string("verifier/slot/") + c.name, c.slot_id_len);
        const auto ours = vc::compute_verifier(kek, c.magic, slot_id);
        Bytes message = c.magic;
        message.insert(message.end(), slot_id.begin(), slot_id.end());
        unsigned char md[32];
        unsigned int len = 0;
        HMAC(EVP_sha256(), kek.data(), 32, message.data(), message.size(), md, &len);
        if (!std::equal(ours.begin(), ours.end(), md)) die("verifier differs from OpenSSL HMAC");
        out.push_back({{"name", c.name},
                       {"kekB64", b64(Bytes(kek.bytes().begin(), kek.bytes().end()))},
                       {"magicVersion", c.magic},
                       {"slotIdB64", b64(slot_id)},
                       {"verifierB64", b64(Bytes(ours.begin(), ours.end()))}});
    }
    return out;
}

// ---- sealed records ----

struct Sealed {
    Bytes ciphertext, iv, wrapped_dek, dek_iv;
};

Sealed seal_entry(const vc::SecretKey& vek, const std::string& label, const Bytes& plain, std::size_t dek_len = 32) {
    const Bytes dek = det("sealed/dek/" + label, dek_len);
    const auto iv = nonce("sealed/iv/" + label);
    const auto dek_iv = nonce("sealed/dekiv/" + label);
    Sealed s;
    s.ciphertext = dek_len == 32 ? seal(std::span<const std::uint8_t, 32>(dek.data(), 32), iv, plain) : Bytes{};
    if (dek_len != 32) {
        // Only reached through a broken writer: seal the text under some 32-byte key; opening fails earlier.
        const Bytes other = det("sealed/dek-any/" + label, 32);
        s.ciphertext = seal(std::span<const std::uint8_t, 32>(other.data(), 32), iv, plain);
    }
    s.iv.assign(iv.begin(), iv.end());
    s.wrapped_dek = seal(vek.bytes(), dek_iv, dek);
    s.dek_iv.assign(dek_iv.begin(), dek_iv.end());
    return s;
}

ojson payload_json(const std::string& ciphertext, const std::string& iv, const std::string& wrapped_dek,
                   const std::string& dek_iv) {
    return {{"ciphertext", ciphertext}, {"iv", iv}, {"wrappedDek", wrapped_dek}, {"dekIv", dek_iv}};
}
ojson payload_json(const Sealed& s) {
    return payload_json(b64(s.ciphertext), b64(s.iv), b64(s.wrapped_dek), b64(s.dek_iv));
}

void check_entry(const ojson& c) {
    const auto& p = c["payload"];
    auto r = vc::decrypt_entry(library_slot(), p["ciphertext"].get<std::string>(), p["iv"].get<std::string>(),
                               p["wrappedDek"].get<std::string>(), p["dekIv"].get<std::string>());
    const std::string name = c["name"];
    if (c.contains("plaintext")) {
        if (!r || *r != c["plaintext"].get<std::string>()) die("sealed entry " + name + " does not open");
    } else if (r || r.error().msg != c["error"].get<std::string>()) {
        die("sealed entry " + name + ": " + (r ? std::string("opened") : r.error().msg));
    }
}

void check_master(const ojson& c) {
    auto r = vc::decrypt_with_vek(library_slot(), c["iv"].get<std::string>(), c["ciphertext"].get<std::string>());
    const std::string name = c["name"];
    if (c.contains("plaintext")) {
        if (!r || *r != c["plaintext"].get<std::string>()) die("master record " + name + " does not open");
    } else if (r || r.error().msg != c["error"].get<std::string>()) {
        die("master record " + name + ": " + (r ? std::string("opened") : r.error().msg));
    }
}

ojson sealed_vectors() {
    const auto vek = key("sealed/vek");
    const auto other = key("sealed/other-vek");
    const std::string aes = "aes decrypt: authentication failed";
    ojson entries = ojson::array();
    auto good = [&](const char* name, const std::string& text) {
        const auto s = seal_entry(vek, name, bytes_of(text));
        entries.push_back({{"name", name}, {"payload", payload_json(s)}, {"plaintext", text}});
        return s;
    };
    auto bad = [&](const char* name, ojson payload, const std::string& error) {
        entries.push_back({{"name", name}, {"payload", std::move(payload)}, {"error", error}});
    };
    const auto login =
        good("login entry", R"({"type":"login","name":"Example","urls":["https://example.com"],"username":"alice",)"
                            R"("password":"hunter2","createdAt":1700000000000,"updatedAt":1700000000000})");
    good("empty text", "");
    good("text that is not JSON", "not json {");
    good("non-ASCII text", "{\"type\":\"note\",\"name\":\"Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x98\x80\"}");

    bad("sealed under another VEK", payload_json(seal_entry(other, "other vek", bytes_of("{}"))), aes);
    {
        Sealed s = login;
        s.ciphertext[3] ^= 0x01;
        bad("changed ciphertext byte", payload_json(s), aes);
    }
    {
        Sealed s = login;
        s.ciphertext.back() ^= 0x80;
        bad("changed tag byte", payload_json(s), aes);
    }
    {
        Sealed s = login;
        s.wrapped_dek[0] ^= 0x01;
        bad("changed wrappedDek byte", payload_json(s), aes);
    }
    {
        Sealed s = login;
        std::swap(s.iv, s.dek_iv);
        bad("iv and dekIv swapped", payload_json(s), aes);
    }
    {
        Sealed s = login;
        s.iv = det("sealed/iv16", 16);
        bad("iv of 16 bytes", payload_json(s), "iv must be 12 bytes");
    }
    {
        Sealed s = login;
        s.dek_iv.pop_back();
        bad("dekIv of 11 bytes", payload_json(s), "iv must be 12 bytes");
    }
    {
        Sealed s = login;
        s.ciphertext.resize(15);
        bad("ciphertext shorter than the tag", payload_json(s), aes);
    }
    {
        Sealed s = login;
        s.wrapped_dek.clear();
        bad("empty wrappedDek", payload_json(s), aes);
    }
    bad("DEK of 16 bytes", payload_json(seal_entry(vek, "short dek", bytes_of("{}"), 16)), "key must be 32 bytes");
    bad("plaintext starting with 0xFF", payload_json(seal_entry(vek, "ff", {0xFF, 0x41})),
        "utf8: invalid utf-8 sequence of 1 bytes from index 0");
    bad("plaintext ending inside a sequence", payload_json(seal_entry(vek, "cut", {0x61, 0x62, 0x63, 0xE2, 0x98})),
        "utf8: incomplete utf-8 byte sequence from index 3");
    bad("plaintext with a bad third byte", payload_json(seal_entry(vek, "third", {0x7B, 0xE2, 0x98, 0x41})),
        "utf8: invalid utf-8 sequence of 2 bytes from index 1");
    bad("plaintext with an encoded surrogate", payload_json(seal_entry(vek, "surrogate", {0xED, 0xA0, 0x80})),
        "utf8: invalid utf-8 sequence of 1 bytes from index 0");
    {
        ojson p = payload_json(login);
        p["ciphertext"] = "-" + p["ciphertext"].get<std::string>().substr(1);
        bad("ciphertext in the URL-safe alphabet", p, "base64: Invalid symbol 45, offset 0.");
    }
    {
        ojson p = payload_json(login);
        std::string w = p["wrappedDek"];
        p["wrappedDek"] = w + "\n";
        bad("wrappedDek with a line feed", p, "base64: Invalid symbol 10, offset 64.");
    }
    {
        ojson p = payload_json(login);
        std::string iv = p["iv"];
        p["iv"] = iv.substr(0, 12) + "====";
        bad("iv with broken padding", p, "base64: Invalid symbol 61, offset 12.");
    }

    ojson master = ojson::array();
    auto good_master = [&](const char* name, const std::string& text) {
        const auto iv = nonce(std::string("master/iv/") + name);
        const Bytes ct = seal(vek.bytes(), iv, bytes_of(text));
        master.push_back(
            {{"name", name}, {"iv", b64(Bytes(iv.begin(), iv.end()))}, {"ciphertext", b64(ct)}, {"plaintext", text}});
        return std::make_pair(Bytes(iv.begin(), iv.end()), ct);
    };
    auto bad_master = [&](const char* name, const Bytes& iv, const Bytes& ct, const std::string& error) {
        master.push_back({{"name", name}, {"iv", b64(iv)}, {"ciphertext", b64(ct)}, {"error", error}});
    };
    const auto [iv, ct] = good_master("entries payload", R"({"entries":[],"tombstones":[]})");
    good_master("empty text", "");
    bad_master("empty ciphertext", iv, {}, aes);
    bad_master("iv of 16 bytes", det("master/iv16", 16), ct, "iv must be 12 bytes");
    {
        const auto n = nonce("master/other");
        bad_master("sealed under another VEK", Bytes(n.begin(), n.end()),
                   seal(other.bytes(), n, bytes_of(R"({"entries":[],"tombstones":[]})")), aes);
    }
    {
        const auto n = nonce("master/ff");
        bad_master("plaintext starting with 0xFF", Bytes(n.begin(), n.end()), seal(vek.bytes(), n, {0xFF}),
                   "utf8: invalid utf-8 sequence of 1 bytes from index 0");
    }

    // Check every case against the library with the VEK loaded.
    must(library_slot().load_vek(vek.bytes()), "load vek");
    for (const auto& c : entries) check_entry(c);
    for (const auto& c : master) check_master(c);
    library_slot().lock();

    return {{"vekB64", b64(Bytes(vek.bytes().begin(), vek.bytes().end()))},
            {"otherVekB64", b64(Bytes(other.bytes().begin(), other.bytes().end()))},
            {"aesDecryptError", aes},
            {"entries", entries},
            {"master", master}};
}

// ---- passkeys ----

// DER building blocks.
Bytes tlv(std::uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    const std::size_t n = body.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes kOidEd25519 = tlv(0x06, {0x2B, 0x65, 0x70});
const Bytes kOidX25519 = tlv(0x06, {0x2B, 0x65, 0x6E});
const Bytes kOidEcPublicKey = tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01});
const Bytes kOidP256 = tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
const Bytes kOidP384 = tlv(0x06, {0x2B, 0x81, 0x04, 0x00, 0x22});
const Bytes kOidRsa = tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});
const Bytes kNull = {0x05, 0x00};
Bytes integer(std::uint8_t v) { return tlv(0x02, {v}); }
Bytes integer_bytes(Bytes v) {
    while (v.size() > 1 && v[0] == 0 && v[1] < 0x80) v.erase(v.begin());
    if (v[0] >= 0x80) v.insert(v.begin(), 0);
    return tlv(0x02, v);
}
Bytes bit_string(const Bytes& b) { return tlv(0x03, cat({{0x00}, b})); }

Bytes pkcs8(std::uint8_t version, const Bytes& algorithm, const Bytes& private_key, const Bytes& extra = {}) {
    return tlv(0x30, cat({integer(version), tlv(0x30, algorithm), tlv(0x04, private_key), extra}));
}

// RFC 8410, section 10.3.
const Bytes kEd25519Seed = from_hex("d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
const Bytes kEd25519Public = from_hex("19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
// RFC 6979, appendix A.2.5.
const Bytes kP256Scalar = from_hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
const Bytes kP256X = from_hex("60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6");
const Bytes kP256Y = from_hex("7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
const Bytes kP256Order = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

Bytes ec_private_key(const Bytes& scalar, const Bytes& params, const Bytes& public_point) {
    Bytes body = cat({integer(1), tlv(0x04, scalar)});
    if (!params.empty()) body = cat({body, tlv(0xA0, params)});
    if (!public_point.empty()) body = cat({body, tlv(0xA1, bit_string(public_point))});
    return tlv(0x30, body);
}

ojson passkey_vectors() {
    const Bytes ed_private = tlv(0x04, kEd25519Seed);
    const Bytes ed_v1 = pkcs8(0, kOidEd25519, ed_private);
    // The RFC 8410 example of version 2: an attribute, then the public key.
    const Bytes attributes = tlv(
        0xA0,
        tlv(0x30, cat({tlv(0x06, from_hex("2a864886f70d01090914")), tlv(0x31, tlv(0x0C, bytes_of("Curdle Chairs")))})));
    const Bytes ed_v2 = pkcs8(1, kOidEd25519, ed_private, cat({attributes, tlv(0x81, cat({{0x00}, kEd25519Public}))}));
    Bytes wrong_public = kEd25519Public;
    wrong_public[31] ^= 0x01;
    const Bytes ed_v2_wrong = pkcs8(1, kOidEd25519, ed_private, tlv(0x81, cat({{0x00}, wrong_public})));

    const Bytes p256_point = cat({{0x04}, kP256X, kP256Y});
    const Bytes p256_alg = cat({kOidEcPublicKey, kOidP256});
    const Bytes p256 = pkcs8(0, p256_alg, ec_private_key(kP256Scalar, {}, p256_point));
    Bytes p256_wrong_point = p256_point;
    p256_wrong_point[64] ^= 0x01;

    // P-384: some scalar below the group order; the public key is left out, the curve alone is refused.
    const Bytes p384 = pkcs8(0, cat({kOidEcPublicKey, kOidP384}), ec_private_key(det("passkey/p384", 48), {}, {}));
    // Textbook RSA numbers: the structure is right, the algorithm is what is refused.
    const Bytes rsa_key =
        tlv(0x30, cat({integer(0), integer_bytes({0x0C, 0xA1}), integer(17), integer_bytes({0x0A, 0xC1}), integer(61),
                       integer(53), integer(53), integer(49), integer(38)}));
    const Bytes rsa = pkcs8(0, cat({kOidRsa, kNull}), rsa_key);
    const Bytes x25519 = pkcs8(0, kOidX25519, tlv(0x04, det("passkey/x25519", 32)));

    const std::string cose_ed = b64(cat({from_hex("a4010103272006215820"), kEd25519Public}));
    const std::string cose_p256 = b64(cat({from_hex("a5010203262001215820"), kP256X, from_hex("225820"), kP256Y}));

    struct Good {
        const char* name;
        Bytes der;
        std::string private_key, cose;
        int alg;
    };
    const std::vector<Good> good = {
        {"Ed25519 version 1 (RFC 8410)", ed_v1, b64(kEd25519Seed), cose_ed, -8},
        {"Ed25519 version 2 with attributes and its public key (RFC 8410)", ed_v2, b64(kEd25519Seed), cose_ed, -8},
        {"Ed25519 version 2 without a public key", pkcs8(1, kOidEd25519, ed_private), b64(kEd25519Seed), cose_ed, -8},
        {"P-256 with its public key (RFC 6979 key)", p256, b64(kP256Scalar), cose_p256, -7},
        {"P-256 without a public key, curve repeated inside",
         pkcs8(0, p256_alg, ec_private_key(kP256Scalar, kOidP256, {})), b64(kP256Scalar), cose_p256, -7},
        {"P-256 with a compressed public key",
         pkcs8(0, p256_alg,
               ec_private_key(kP256Scalar, {}, cat({{static_cast<std::uint8_t>(0x02 | (kP256Y[31] & 1))}, kP256X}))),
         b64(kP256Scalar), cose_p256, -7},
    };
    struct Bad {
        const char* name;
        std::string pkcs8_b64;
        const char* error;
    };
    const char* not_b64 = "passkey key is not valid base64";
    const char* not_pkcs8 = "passkey key is not a PKCS#8 private key";
    const char* unsupported = "passkey key uses an unsupported algorithm";
    const char* bad_ed = "invalid Ed25519 PKCS#8 private key";
    const char* bad_p256 = "invalid P-256 PKCS#8 private key";
    const std::vector<Bad> bad = {
        {"Ed25519 version 2 with a wrong public key", b64(ed_v2_wrong), bad_ed},
        {"Ed25519 with parameters", b64(pkcs8(0, cat({kOidEd25519, kNull}), ed_private)), bad_ed},
        {"Ed25519 seed of 31 bytes",
         b64(pkcs8(0, kOidEd25519, tlv(0x04, Bytes(kEd25519Seed.begin() + 1, kEd25519Seed.end())))), bad_ed},
        {"Ed25519 seed not wrapped in an OCTET STRING", b64(pkcs8(0, kOidEd25519, kEd25519Seed)), bad_ed},
        {"P-256 with a wrong public key", b64(pkcs8(0, p256_alg, ec_private_key(kP256Scalar, {}, p256_wrong_point))),
         bad_p256},
        {"P-256 scalar zero", b64(pkcs8(0, p256_alg, ec_private_key(Bytes(32, 0), {}, {}))), bad_p256},
        {"P-256 scalar equal to the group order", b64(pkcs8(0, p256_alg, ec_private_key(kP256Order, {}, {}))),
         bad_p256},
        {"P-256 without the curve parameter", b64(pkcs8(0, kOidEcPublicKey, ec_private_key(kP256Scalar, {}, {}))),
         bad_p256},
        {"ECDSA key on P-384 (unsupported curve)", b64(p384), bad_p256},
        {"RSA key", b64(rsa), unsupported},
        {"X25519 key", b64(x25519), unsupported},
        {"Ed25519 followed by one extra byte", b64(cat({ed_v1, {0x00}})), not_pkcs8},
        {"P-256 followed by one extra byte", b64(cat({p256, {0x00}})), not_pkcs8},
        {"version 1 carrying a public key",
         b64(pkcs8(0, kOidEd25519, ed_private, tlv(0x81, cat({{0x00}, kEd25519Public})))), not_pkcs8},
        {"version 3", b64(pkcs8(2, kOidEd25519, ed_private)), not_pkcs8},
        {"indefinite length (BER)", b64(cat({{0x30, 0x80}, Bytes(ed_v1.begin() + 2, ed_v1.end()), {0x00, 0x00}})),
         not_pkcs8},
        {"truncated", b64(Bytes(ed_v1.begin(), ed_v1.end() - 1)), not_pkcs8},
        {"empty", "", not_pkcs8},
        {"PEM text", "-----BEGIN PRIVATE KEY-----\n" + b64(ed_v1) + "\n-----END PRIVATE KEY-----\n", not_b64},
        {"URL-safe Base64", "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp-K06_nwoy_HU--CXqI9EdVhC", not_b64},
    };

    ojson cases = ojson::array();
    for (const auto& g : good) {
        const auto r = must(vc::passkey::passkey_import_pkcs8_core(b64(g.der)), g.name);
        if (r.privateKey != g.private_key || r.publicKeyCose != g.cose || r.alg != g.alg) {
            die(std::string("passkey ") + g.name + " differs from the published key");
        }
        cases.push_back({{"name", g.name},
                         {"pkcs8B64", b64(g.der)},
                         {"privateKey", g.private_key},
                         {"publicKeyCose", g.cose},
                         {"alg", g.alg}});
    }
    for (const auto& b : bad) {
        const auto r = vc::passkey::passkey_import_pkcs8_core(b.pkcs8_b64);
        if (r || r.error().msg != b.error)
            die(std::string("passkey ") + b.name + ": " + (r ? "accepted" : r.error().msg));
        cases.push_back({{"name", b.name}, {"pkcs8B64", b.pkcs8_b64}, {"error", b.error}});
    }
    return cases;
}

// ---- golden vault ----

Bytes u16be(std::size_t n) { return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; }

struct Slot {
    int kind;
    Bytes slot_id, salt, verifier, wrap_iv, wrapped_vek;
};

Slot password_slot(int kind, const std::string& secret, const vc::SecretKey& vek, const std::string& label) {
    Slot s;
    s.kind = kind;
    s.slot_id = det("golden/slot-id/" + label, 16);
    s.salt = det("golden/salt/" + label, 16);
    const auto kek = must(vc::derive_kek(secret, s.salt), "golden kek");
    const auto iv = nonce("golden/wrap-iv/" + label);
    s.wrap_iv.assign(iv.begin(), iv.end());
    s.wrapped_vek = seal(kek.bytes(), iv, Bytes(vek.bytes().begin(), vek.bytes().end()));
    const auto v = vc::compute_verifier(kek, kMagicVersion, s.slot_id);
    s.verifier.assign(v.begin(), v.end());
    return s;
}

ojson golden_vault() {
    const std::string password = "correct horse battery staple";
    const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string normalized, grouped;
    const Bytes code_bytes = det("golden/recovery-code", 30);
    for (std::size_t i = 0; i < code_bytes.size(); ++i) {
        const char c = alphabet[code_bytes[i] & 31];
        normalized.push_back(c);
        if (i > 0 && i % 5 == 0) grouped.push_back('-');
        grouped.push_back(c);
    }
    const auto vek = key("golden/vek");
    const std::vector<Slot> slots = {password_slot(1, password, vek, "password"),
                                     password_slot(3, normalized, vek, "recovery")};

    // Two entries and a tombstone, each entry sealed under its own DEK.
    struct Entry {
        std::string id;
        ojson plain;
        std::int64_t wall;
    };
    const std::vector<Entry> plain_entries = {
        {"0b7e4a52-3c1d-4f2e-9a8b-5d6c7e8f9a01",
         {{"type", "login"},
          {"name", "Example"},
          {"urls", {"https://example.com/login"}},
          {"username", "alice@example.com"},
          {"password", "hunter2"},
          {"createdAt", 1700000000000},
          {"updatedAt", 1700000000000}},
         1700000000000},
        {"6f1d2c3b-4a59-4e8f-8d7c-1b2a3c4d5e6f",
         {{"type", "note"},
          {"name", "Caf\xC3\xA9 notes"},
          {"notes", "Line one\nLine two \xE2\x98\x95"},
          {"createdAt", 1700000001000},
          {"updatedAt", 1700000002000}},
         1700000002000},
    };
    const std::string node = "9c1e7d0a-2b3f-4c5d-8e9f-0a1b2c3d4e5f";
    ojson sealed_entries = ojson::array();
    ojson entry_list = ojson::array();
    for (const auto& e : plain_entries) {
        const std::string text = e.plain.dump();
        const auto s = seal_entry(vek, "golden/" + e.id, bytes_of(text));
        sealed_entries.push_back({{"id", e.id},
                                  {"wrappedDek", b64(s.wrapped_dek)},
                                  {"dekIv", b64(s.dek_iv)},
                                  {"ciphertext", b64(s.ciphertext)},
                                  {"iv", b64(s.iv)},
                                  {"hlc", {{"wall", e.wall}, {"counter", 0}, {"node", node}}}});
        entry_list.push_back({{"id", e.id}, {"plaintext", text}});
    }
    const ojson payload = {{"entries", sealed_entries},
                           {"tombstones",
                            {{{"id", "d2c3b4a5-9687-4a1b-8c2d-3e4f5a6b7c8d"},
                              {"hlc", {{"wall", 1700000003000}, {"counter", 1}, {"node", node}}}}}}};
    const std::string payload_text = payload.dump();
    const auto entries_iv = nonce("golden/entries-iv");
    const Bytes entries_ct = seal(vek.bytes(), entries_iv, bytes_of(payload_text));

    Bytes file = kMagicVersion;
    file.push_back(static_cast<std::uint8_t>(slots.size()));
    ojson slot_json = ojson::array();
    for (const auto& s : slots) {
        const Bytes body = cat({s.slot_id, s.salt, s.verifier, s.wrap_iv, s.wrapped_vek});
        file = cat({file, {static_cast<std::uint8_t>(s.kind)}, u16be(body.size()), body});
        slot_json.push_back({{"kind", s.kind},
                             {"slotIdB64", b64(s.slot_id)},
                             {"saltB64", b64(s.salt)},
                             {"verifierB64", b64(s.verifier)},
                             {"wrapIvB64", b64(s.wrap_iv)},
                             {"wrappedVekB64", b64(s.wrapped_vek)}});
    }
    file = cat({file, Bytes(entries_iv.begin(), entries_iv.end()), entries_ct});

    // The library must open what was built here by hand.
    library_slot().lock();
    for (const auto& [s, secret] : {std::pair{&slots[0], password}, std::pair{&slots[1], normalized}}) {
        const bool ok = must(library_slot().unwrap_vek_password({.password = secret,
                                                                 .salt_b64 = b64(s->salt),
                                                                 .slot_id_b64 = b64(s->slot_id),
                                                                 .magic_version = kMagicVersion},
                                                                {.verifier_b64 = b64(s->verifier),
                                                                 .wrap_iv_b64 = b64(s->wrap_iv),
                                                                 .wrapped_vek_b64 = b64(s->wrapped_vek)}),
                             "golden unwrap");
        if (!ok || must(library_slot().export_vek(), "export") != b64(Bytes(vek.bytes().begin(), vek.bytes().end()))) {
            die("golden slot does not unwrap");
        }
    }
    if (must(vc::decrypt_with_vek(library_slot(), b64(Bytes(entries_iv.begin(), entries_iv.end())), b64(entries_ct)),
             "payload") != payload_text) {
        die("golden payload does not open");
    }
    library_slot().lock();

    return {{"password", password},
            {"recoveryCode", grouped},
            {"recoveryCodeNormalized", normalized},
            {"magicVersion", kMagicVersion},
            {"vekB64", b64(Bytes(vek.bytes().begin(), vek.bytes().end()))},
            {"slots", slot_json},
            {"entriesIvB64", b64(Bytes(entries_iv.begin(), entries_iv.end()))},
            {"entriesCiphertextB64", b64(entries_ct)},
            {"entriesPayload", payload_text},
            {"entries", entry_list},
            {"fileSize", file.size()},
            {"fileB64", b64(file)}};
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : CORVANE_FIXTURES_DIR "/vectors";
    std::filesystem::create_directories(dir);
    write(dir, "base64.json", base64_vectors());
    write(dir, "kdf.json", kdf_vectors());
    write(dir, "verifier.json", verifier_vectors());
    write(dir, "sealed.json", sealed_vectors());
    write(dir, "passkey.json", passkey_vectors());
    write(dir, "golden_vault.json", golden_vault());
    return 0;
}
