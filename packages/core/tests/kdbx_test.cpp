// The KDBX 4 container: databases written by keepassxc-cli and pykeepass open to the entries those tools see,
// every refusal gives its exact code, the four key-file rules, the cost limits, and a gzip bomb stays small.
#include "vault_crypto/kdbx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kdbx_builder.hpp"

namespace {

namespace k = vault_crypto::kdbx;
using kdbx_builder::Bytes;

// Checks the KDBX 4 reader against two sources of input: databases made by other tools and stored
// beside their expected JSON, and files built in memory and then damaged or given odd options.
// Both go through `open`, and `error_of` turns the result into one string, so a refusal is
// compared by its full text. Later tests call the key-file, composite-key, Argon2,
// variant-dictionary and gzip-cap functions directly. The last ones feed in small files that
// inflate to very large documents and measure how far the process's memory rises through
// `/proc/self`, so they need Linux.
const std::string kDir = std::string(CORVANE_FIXTURES_DIR) + "/kdbx/";

Bytes read_file(const std::string& name) {
    std::ifstream f(kDir + name, std::ios::binary);
    if (!f) throw std::runtime_error("missing fixture " + name);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

k::ByteView text_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// No key file and a key file of zero bytes are different inputs: `nullopt` stays absent, while an
// empty `Bytes` becomes a present, empty view. The view points into the by-value parameter, which
// lives until the call returns.
vault_crypto::CryptoResult<k::Entries> open(const Bytes& file, std::string_view password,
                                            std::optional<Bytes> key_file = std::nullopt) {
    return k::open_kdbx4(file, text_bytes(password), key_file ? std::optional<k::ByteView>(*key_file) : std::nullopt);
}

// A file that opens when it should be refused shows up as "(opened)" in the failed comparison, and
// `error()` is not touched on a success.
std::string error_of(const vault_crypto::CryptoResult<k::Entries>& r) { return r ? "(opened)" : r.error().msg; }

// How far the resident size rose above where it stood while `run` ran, in KiB. The tests may share one process
// (and a sanitizer keeps freed memory a while), so the kernel's high-water mark is reset first and the size it
// started from is taken off.
long kib_in_status(const char* field) {
    std::ifstream status("/proc/self/status");
    // The colon is part of the prefix, so a field whose name merely begins with `field` does not
    // match.
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        // The line looks like "VmHWM:     1234 kB". `stol` skips the leading blanks and stops at
        // the unit, giving 1234.
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    return -1;
}

template <class F>
long peak_rise_kib(F&& run) {
    // Writing 5 resets the peak resident size to the current one. The stream is a temporary, so it
    // is flushed and closed at the end of this statement, before the starting size is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start = kib_in_status("VmRSS");
    run();
    // The peak since the reset minus the size at the start, so memory that earlier tests still
    // hold is not charged to `run`.
    return kib_in_status("VmHWM") - start;
}

// ---- Tool-made databases ----

struct FixtureCase {
    // The shared stem of two fixtures, the `.kdbx` database and the `.json` with the expected
    // entries.
    const char* name;
    const char* password;
    const char* key_file;  // nullptr: none
};

class ToolDatabases : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ToolDatabases, OpenToTheEntriesTheToolSees) {
    const auto& c = GetParam();
    std::optional<Bytes> key_file;
    // Left unset when the case names no key file, so `open` gets `nullopt` and not an empty key
    // file.
    if (c.key_file) key_file = read_file(c.key_file);
    auto r = open(read_file(std::string(c.name) + ".kdbx"), c.password, key_file);
    ASSERT_TRUE(r) << r.error().msg;
    const auto expected = nlohmann::json::parse(read_file(std::string(c.name) + ".json"));
    // Both sides are parsed first, so spacing and the order of object members do not matter. The
    // order of entries and of their strings does, because those are arrays.
    EXPECT_EQ(nlohmann::json::parse(k::to_json(r.value())), expected);

    // Any other credential is told apart by the header's authentication code alone.
    auto wrong = open(read_file(std::string(c.name) + ".kdbx"), std::string(c.password) + "x", key_file);
    EXPECT_EQ(error_of(wrong), "KDBX_WRONG_CREDENTIAL");
}

// `keyfile-only` has an empty password and shares its key file with `keyfile-other`. The
// wrong-password half of the test then tries "x" where the database has no password.
INSTANTIATE_TEST_SUITE_P(Kdbx, ToolDatabases,
                         ::testing::Values(FixtureCase{"aes-argon2d-40", "correct horse", nullptr},
                                           FixtureCase{"chacha20-argon2id-41", "correct horse", nullptr},
                                           FixtureCase{"aes-argon2id-uncompressed", "correct horse", nullptr},
                                           FixtureCase{"spaces-password", "   ", nullptr},
                                           FixtureCase{"empty", "correct horse", nullptr},
                                           FixtureCase{"keepassxc-aes-argon2d", "correct horse", nullptr},
                                           FixtureCase{"keepassxc-chacha20-argon2id", "correct horse", nullptr},
                                           FixtureCase{"keepassxc-keyfile", "correct horse", "keepassxc-keyfile.keyx"},
                                           FixtureCase{"keyfile-v1", "correct horse", "keyfile-v1.key"},
                                           FixtureCase{"keyfile-v2", "correct horse", "keyfile-v2.keyx"},
                                           FixtureCase{"keyfile-32", "correct horse", "keyfile-32.bin"},
                                           FixtureCase{"keyfile-64", "correct horse", "keyfile-64.hex"},
                                           FixtureCase{"keyfile-other", "correct horse", "keyfile-other.bin"},
                                           FixtureCase{"keyfile-only", "", "keyfile-other.bin"}),
                         [](const auto& row) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so the dashes of the fixture names must go.
                             std::string n = row.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(KdbxFixtures, RichContentKeepsWhatTheImportNeeds) {
    auto r = open(read_file("keepassxc-aes-argon2d.kdbx"), "correct horse");
    ASSERT_TRUE(r) << r.error().msg;
    const auto j = nlohmann::json::parse(k::to_json(r.value()));
    // Returns the whole string object, with its key, value and protected flag, from an entry with
    // that title. If no such entry has the key the result is JSON null, and indexing that null
    // with "value" gives null again, so a missing string fails the comparison instead of crashing
    // the test.
    auto value = [&](const std::string& title, const std::string& key) -> nlohmann::json {
        for (const auto& e : j) {
            bool match = false;
            for (const auto& s : e["strings"]) match = match || (s["key"] == "Title" && s["value"] == title);
            if (!match) continue;
            for (const auto& s : e["strings"])
                if (s["key"] == key) return s;
        }
        return nullptr;
    };
    // The newest password, not one of the three history copies; the deleted entry is in the recycle bin.
    EXPECT_EQ(value("Bank", "Password"),
              (nlohmann::json{{"key", "Password"}, {"value", "old-3"}, {"protected", true}}));
    EXPECT_EQ(value("Bank", "Tags")["value"], "finance,home");  // KeePassXC joins tags with commas
    EXPECT_EQ(value("Mail", "Password")["value"], "   ");
    EXPECT_EQ(value("Mail", "Group")["value"], "Work/Mail");
    EXPECT_EQ(value("Passkey site", "KPEX_PASSKEY_RELYING_PARTY")["value"], "webauthn.example");
    EXPECT_EQ(value("Deleted", "Password"), nullptr);
    // The total also catches history copies or recycled entries that come through under a title
    // not asked for above.
    EXPECT_EQ(j.size(), 6u);
}

TEST(KdbxFixtures, ToolMadeRefusals) {
    // The suffix is the major version from the file, so a 3.1 database reports 3.
    EXPECT_EQ(error_of(open(read_file("keepassxc-kdbx31.kdbx"), "correct horse")), "KDBX_UNSUPPORTED_VERSION:3");
    EXPECT_EQ(error_of(open(read_file("aes-kdf-40.kdbx"), "correct horse")), "KDBX_UNSUPPORTED_KDF");
}

// ---- Refusals, from the builder ----

struct RefusalCase {
    const char* name;
    // A function and not the bytes, so the file is built when its test runs and not while the
    // table is being registered.
    std::function<Bytes()> file;
    const char* code;
};

// With no `edit` the builder's defaults apply: AES, gzip and Argon2id, opened by the password
// "pw". Besides the file, the result holds the offsets `header_size` and `blocks_at`, which the
// cases below use to hit an exact byte.
kdbx_builder::Built built(const std::function<void(kdbx_builder::Options&)>& edit = {}) {
    kdbx_builder::Options o;
    if (edit) edit(o);
    return kdbx_builder::build(o);
}
Bytes with(const std::function<void(kdbx_builder::Options&)>& edit) { return built(edit).file; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The password is the right one, so cases that damage something behind the credential check get
// that far. The comparison covers the detail after the colon too.
TEST_P(Refusals, GiveTheirExactCode) { EXPECT_EQ(error_of(open(GetParam().file(), "pw")), GetParam().code); }

// Twelve bytes: two signature words, then minor version 1 and major version 4 as 16-bit
// little-endian numbers, so 4.1. Cases that need a header the builder would not make append their
// own fields to it.
const Bytes kPreamble = [] {
    Bytes b;
    kdbx_builder::put32(b, 0x9AA2D903);
    kdbx_builder::put32(b, 0xB54BFB67);
    b.insert(b.end(), {0x01, 0x00, 0x04, 0x00});
    return b;
}();

INSTANTIATE_TEST_SUITE_P(
    Kdbx, Refusals,
    ::testing::Values(
        RefusalCase{"three_bytes",
                    [] {
                        // One byte short of the first signature word, so the reader runs out of
                        // data before it can judge the signature. The next case has four wrong
                        // bytes, which is enough to say the file is not KeePass.
                        return Bytes{0x03, 0xD9, 0xA2};
                    },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"four_bytes_not_keepass",
                    [] {
                        return Bytes{1, 2, 3, 4};
                    },
                    "KDBX_NOT_KEEPASS"},
        RefusalCase{"keepass1_signature",
                    [] { return Bytes{0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5, 0, 0, 0, 0}; },
                    "KDBX_NOT_KEEPASS"},
        RefusalCase{"inside_preamble", [] { return Bytes(kPreamble.begin(), kPreamble.begin() + 10); },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"preamble_only", [] { return kPreamble; }, "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"kdbx31", [] { return with([](auto& o) { o.major = 3, o.minor = 1; }); },
                    "KDBX_UNSUPPORTED_VERSION:3"},
        RefusalCase{"kdbx5", [] { return with([](auto& o) { o.major = 5; }); }, "KDBX_UNSUPPORTED_VERSION:5"},
        RefusalCase{"no_header_end", [] { return with([](auto& o) { o.outer_end = false; }); },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"no_cipher_field",
                    [] {
                        // The header holds nothing but its end field, so both cipher and KDF are
                        // absent. The cipher code is expected, which fixes the order of the two
                        // checks.
                        Bytes f = kPreamble;
                        kdbx_builder::field(f, 0, {});
                        return f;
                    },
                    "KDBX_UNSUPPORTED_CIPHER"},
        RefusalCase{"no_kdf_field",
                    [] {
                        Bytes f = kPreamble;
                        // With a supported cipher present, the absent KDF is the one thing left to
                        // report.
                        kdbx_builder::field(f, 2, kdbx_builder::kChaCha);
                        kdbx_builder::field(f, 0, {});
                        return f;
                    },
                    "KDBX_UNSUPPORTED_KDF"},
        RefusalCase{"twofish", [] { return with([](auto& o) { o.cipher = kdbx_builder::kTwofish; }); },
                    "KDBX_UNSUPPORTED_CIPHER"},
        RefusalCase{"aes_kdf",
                    [] {
                        auto f = with([](auto&) {});
                        // Swap the KDF uuid in place: the refusal comes before any derivation.
                        auto at = std::search(f.begin(), f.end(), kdbx_builder::kArgon2id.begin(),
                                              kdbx_builder::kArgon2id.end());
                        // The search has to find the id, since copying to the end iterator would
                        // write past the buffer. This case therefore depends on the builder's
                        // default KDF being `kArgon2id`.
                        std::copy(kdbx_builder::kAesKdf.begin(), kdbx_builder::kAesKdf.end(), at);
                        return f;
                    },
                    "KDBX_UNSUPPORTED_KDF"},
        RefusalCase{"compression_size",
                    [] {
                        // Offset 33 is the field's id byte, so 34 is the low byte of its four-byte
                        // length. It becomes 2 where the compression flag takes 4 bytes, and the
                        // size is refused before the header's hash could show the edit.
                        auto f = with([](auto&) {});
                        // The compression field (id 3) follows the cipher field: 12 + 5 + 16.
                        f[33 + 1] = 2;
                        return f;
                    },
                    "KDBX_CORRUPT:compression"},
        RefusalCase{"kdf_param_size",
                    [] {
                        return with([](auto& o) {
                            // Iterations are a 64-bit value, so "I" with four bytes has the wrong
                            // width and must be refused rather than widened.
                            o.kdf = kdbx_builder::Dict{}
                                        .raw(0x42, "$UUID", kdbx_builder::kArgon2id)
                                        .raw(0x04, "I", {1, 0, 0, 0})
                                        .end();
                        });
                    },
                    "KDBX_CORRUPT:bad KDF param size"},
        RefusalCase{"too_expensive",
                    [] {
                        // 2 GiB is 2147483648 bytes, or 2097152 KiB, and the 2 after the slash is
                        // the iteration count.
                        return with(
                            [](auto& o) { o.kdf = kdbx_builder::argon2_dict(kdbx_builder::kArgon2d, 2ull << 30, 2); });
                    },
                    "KDBX_KDF_TOO_EXPENSIVE:2097152KiB/2"},
        RefusalCase{"header_integrity",
                    [] {
                        auto b = built();
                        b.file[b.header_size - 1] ^= 1;  // the end field's data is part of the header
                        return b.file;
                    },
                    "KDBX_CORRUPT:header integrity"},
        RefusalCase{"no_header_hash",
                    [] {
                        auto b = built();
                        // The header is followed by a 32-byte SHA-256 and a 32-byte HMAC. Keeping
                        // 31 bytes cuts the hash one byte short, and the 63 in the next case cuts
                        // the HMAC one byte short.
                        b.file.resize(b.header_size + 31);
                        return b.file;
                    },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"no_header_hmac",
                    [] {
                        auto b = built();
                        b.file.resize(b.header_size + 63);
                        return b.file;
                    },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"block_flipped",
                    [] {
                        auto b = built();
                        // A block starts with a 32-byte HMAC and a 4-byte length, so its data
                        // begins at 36 and this flips the sixth data byte.
                        b.file[b.blocks_at + 36 + 5] ^= 0x80;
                        return b.file;
                    },
                    "KDBX_CORRUPT:block HMAC mismatch"},
        RefusalCase{"second_block_flipped",
                    [] {
                        auto b = built([](auto& o) {
                            // With 64 data bytes a full block takes 32 + 4 + 64 = 100 bytes, which
                            // is the step to the second block used below. The long name, left
                            // uncompressed, makes sure the payload needs more than one block.
                            o.block_size = 64;
                            o.xml = "<KeePassFile><Root><Group><Name>" + std::string(500, 'x') +
                                    "</Name></Group></Root></KeePassFile>";
                            o.compression = 0;
                        });
                        // Skips the first block, then the second one's HMAC and length, and flips
                        // its fourth data byte. The first block is intact, so this shows that
                        // later blocks are checked as well.
                        b.file[b.blocks_at + 100 + 36 + 3] ^= 1;
                        return b.file;
                    },
                    "KDBX_CORRUPT:block HMAC mismatch"},
        RefusalCase{"terminating_block_missing",
                    [] {
                        auto b = built();
                        // The terminating block has no data, just its HMAC and a zero length: 32 +
                        // 4 = 36 bytes. Without it a truncated file could pass for a complete one.
                        b.file.resize(b.file.size() - 36);
                        return b.file;
                    },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"block_size_past_the_end",
                    [] {
                        auto b = built();
                        // Keeps the first block's HMAC and length but just four bytes of its data,
                        // so the stored length reaches past the end of the file.
                        b.file.resize(b.blocks_at + 40);
                        return b.file;
                    },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"aes_iv_size", [] { return with([](auto& o) { o.iv = Bytes(12, 1); }); },
                    "KDBX_CORRUPT:AES key/iv"},
        RefusalCase{"chacha_iv_size",
                    [] {
                        return with([](auto& o) {
                            o.cipher = kdbx_builder::kChaCha;
                            // ChaCha20 takes a 12-byte nonce here and AES-CBC a 16-byte IV. This
                            // case and the AES one above each use the other's size.
                            o.iv = Bytes(16, 1);
                        });
                    },
                    "KDBX_CORRUPT:ChaCha20 key/iv"},
        RefusalCase{"aes_bad_padding", [] { return with([](auto& o) { o.bad_padding = true; }); },
                    "KDBX_CORRUPT:AES unpad"},
        RefusalCase{"compression_flag_2", [] { return with([](auto& o) { o.compression = 2; }); },
                    "KDBX_CORRUPT:compression flag"},
        RefusalCase{"gzip_damaged",
                    [] {
                        return with([](auto& o) {
                            auto gz = kdbx_builder::gzip("not much of a payload, cut short");
                            // A gzip trailer is 8 bytes, so cutting 12 also removes the last 4
                            // bytes of the compressed data.
                            gz.resize(gz.size() - 12);
                            o.compressed = gz;
                        });
                    },
                    "KDBX_CORRUPT:gzip"},
        RefusalCase{"gzip_not_gzip", [] { return with([](auto& o) { o.compressed = Bytes(100, 0x41); }); },
                    "KDBX_CORRUPT:gzip"},
        RefusalCase{"payload_short", [] { return with([](auto& o) { o.compressed = kdbx_builder::gzip("abcd"); }); },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"payload_empty",
                    [] {
                        return with([](auto& o) {
                            // Bytes set in `compressed` stand in for the payload. With the
                            // compression flag at 0 they are not inflated, so the inner header is
                            // read from nothing.
                            o.compressed = Bytes();
                            o.compression = 0;
                        });
                    },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"inner_header_without_end",
                    [] {
                        return with([](auto& o) {
                            o.inner_end = false;
                            // The XML has to be empty too, or its first characters would be read
                            // as the id and length of another inner field.
                            o.xml = "";
                        });
                    },
                    "KDBX_CORRUPT:unexpected end of data"},
        RefusalCase{"stream_id_size",
                    [] {
                        // Field 1, the inner stream id, with length 2 and data 3, 0. The id has to
                        // be four bytes long, as in the inner header of the gzip bomb test.
                        Bytes inner{1, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0};
                        return with([&](auto& o) {
                            o.compressed = kdbx_builder::gzip({reinterpret_cast<char*>(inner.data()), inner.size()});
                        });
                    },
                    "KDBX_CORRUPT:stream id"},
        RefusalCase{"salsa20_inner_stream", [] { return with([](auto& o) { o.inner_stream = 2; }); },
                    "KDBX_UNSUPPORTED_STREAM"},
        RefusalCase{"xml_broken", [] { return with([](auto& o) { o.xml = "<KeePassFile><Root></KeePassFile>"; }); },
                    "KDBX_CORRUPT:xml"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KdbxContainer, ReadsLikeWritersDoAroundTheEdges) {
    // Bytes after the terminating block do not matter; 4.0 and 4.1 read the same; a later field replaces an
    // earlier one; ChaCha20 and uncompressed payloads.
    const std::string xml =
        "<KeePassFile><Root><Group><Name>R</Name><Entry><String><Key>Password</Key>"
        "<Value Protected=\"True\">{P:hunter2}</Value></String></Entry></Group></Root></KeePassFile>";
    // The entry lies directly in the root group R, and no "Group" string is reported for it. In
    // the fixture above, the path "Work/Mail" likewise begins below the root.
    const std::string expected = R"([{"strings":[{"key":"Password","value":"hunter2","protected":true}]}])";
    for (int variant = 0; variant < 4; ++variant) {
        // Variants 0 and 1 are AES with gzip, 2 and 3 are ChaCha20 without compression. Even ones
        // are version 4.0 and odd ones 4.1.
        auto b = built([&](auto& o) {
            o.xml = xml;
            o.minor = variant % 2 == 0 ? 0 : 1;
            if (variant >= 2) o.cipher = kdbx_builder::kChaCha, o.compression = 0;
        });
        b.file.insert(b.file.end(), {0xDE, 0xAD, 0xBE, 0xEF});
        auto r = open(b.file, "pw");
        ASSERT_TRUE(r) << variant << ": " << r.error().msg;
        EXPECT_EQ(k::to_json(r.value()), expected) << variant;
    }
}

// ---- Key files and the composite key ----

struct KeyFileCase {
    const char* name;
    std::string file;
    std::string key_hex;  // empty: SHA-256 of the file
};

std::string hex(std::span<const std::uint8_t> b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) s += digits[c >> 4], s += digits[c & 15];
    return s;
}

// The expected fallback key, hashed directly here so that it does not depend on the code under
// test.
std::string sha256_hex(std::string_view s) {
    std::uint8_t d[32];
    SHA256(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), d);
    return hex(d);
}

// The bytes 0x00 to 0x1f in order. No two are equal, so a byte that is swapped, dropped or shifted
// changes the result.
const std::string kHex64 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class KeyFiles : public ::testing::TestWithParam<KeyFileCase> {};

// `key_file_key` has no error result. A file that looks like XML but has a broken tag, no data, an
// odd number of hex digits or a v1 key that is not 32 bytes gives the SHA-256 of the whole file,
// the same as a file of unknown form.
TEST_P(KeyFiles, FollowTheFirstRuleThatApplies) {
    const auto& c = GetParam();
    const auto key = k::key_file_key(text_bytes(c.file));
    EXPECT_EQ(hex(key.bytes()), c.key_hex.empty() ? sha256_hex(c.file) : c.key_hex);
}

// Near misses sit beside the forms they resemble. `hex64_one_non_hex` still has 64 characters, but
// one "g" sends it to the hash. "ABCD" fills two bytes and leaves 30 zero, while "ABC" is refused
// as hex. In v1, "AAEC" is just three bytes. The entity in " &#49;.0 " must be resolved and the
// blanks ignored for the version to read as 1.0.
INSTANTIATE_TEST_SUITE_P(
    Kdbx, KeyFiles,
    ::testing::Values(
        KeyFileCase{"hex64", kHex64, kHex64},
        KeyFileCase{"hex64_upper", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", kHex64},
        KeyFileCase{"hex64_one_non_hex", "g" + kHex64.substr(1), ""},
        KeyFileCase{"raw32", std::string(32, '\x07'),
                    "0707070707070707070707070707070707070707070707070707070707070707"},
        KeyFileCase{"other", "a key file of some other length", ""}, KeyFileCase{"empty", "", sha256_hex("")},
        KeyFileCase{
            "xml_v2_grouped",
            "\n <?xml version=\"1.0\"?><KeyFile><Meta><Version>2.0</Version></Meta><Key><Data Hash=\"0\">\n"
            "  00010203 04050607 08090A0B 0C0D0E0F\n  10111213 14151617 18191A1B 1C1D1E1F\n</Data></Key></KeyFile>",
            kHex64},
        KeyFileCase{"xml_v2_short_fills_from_start",
                    "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data>ABCD</Data></Key></KeyFile>",
                    "abcd" + std::string(60, '0')},
        KeyFileCase{"xml_v2_whitespace_data_is_zero",
                    "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data>  \n </Data></Key></KeyFile>",
                    std::string(64, '0')},
        KeyFileCase{"xml_v2_odd_digits",
                    "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data>ABC</Data></Key></KeyFile>", ""},
        KeyFileCase{"xml_v1_base64",
                    "<KeyFile><Meta><Version>1.00</Version></"
                    "Meta><Key><Data>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</Data></Key></KeyFile>",
                    kHex64},
        KeyFileCase{"xml_v1_entity_in_version",
                    "<KeyFile><Meta><Version> &#49;.0 "
                    "</Version></Meta><Key><Data>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</Data></Key></KeyFile>",
                    kHex64},
        KeyFileCase{"xml_v1_not_32_bytes",
                    "<KeyFile><Meta><Version>1.00</Version></Meta><Key><Data>AAEC</Data></Key></KeyFile>", ""},
        KeyFileCase{"xml_broken_end_tag",
                    "<KeyFile><Meta><Version>1.00</Version></"
                    "Meta><Key><Data>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</Data></Kee></KeyFile>",
                    ""},
        KeyFileCase{"xml_no_data", "<KeyFile><Meta><Version>2.0</Version></Meta></KeyFile>", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KdbxCompositeKey, EmptyKeyFileIsStillAKeyFile) {
    const auto none = k::composite_key({}, std::nullopt);
    // A default view is empty but present, so its hash is still one of the parts. The line above
    // has no part at all and comes out as the SHA-256 of nothing, which also shows that an empty
    // password adds no part.
    const auto empty_file = k::composite_key({}, k::ByteView());
    EXPECT_EQ(hex(none.bytes()), sha256_hex(""));
    // SHA-256 over SHA-256 of no bytes.
    std::uint8_t inner[32];
    SHA256(nullptr, 0, inner);
    EXPECT_EQ(hex(empty_file.bytes()), sha256_hex(std::string_view(reinterpret_cast<char*>(inner), 32)));

    // And the two open different databases.
    auto b = built([](auto& o) {
        o.password = "";
        o.key_file = Bytes();
    });
    // The same bytes and password each time; the difference is whether an empty key file was given
    // or none.
    EXPECT_TRUE(open(b.file, "", Bytes()));
    EXPECT_EQ(error_of(open(b.file, "")), "KDBX_WRONG_CREDENTIAL");
}

TEST(KdbxCompositeKey, DecodeHex32) {
    EXPECT_EQ(hex(k::decode_hex32(kHex64)->bytes()), kHex64);
    // Short input fills from the front and the rest stays zero, so no digits at all give 32 zero
    // bytes and not an error.
    EXPECT_EQ(hex(k::decode_hex32("")->bytes()), std::string(64, '0'));
    // Refused: 66 digits are more than 32 bytes hold, a single digit is half a byte, and "0x" has
    // an even length but "x" is not a hex digit.
    EXPECT_FALSE(k::decode_hex32(kHex64 + "00"));
    EXPECT_FALSE(k::decode_hex32("0"));
    EXPECT_FALSE(k::decode_hex32("0x"));
}

// ---- KDF parameters and cost limits ----

struct KdfCase {
    const char* name;
    // Memory is in bytes here, while the error text gives it in KiB.
    std::uint64_t memory, iterations;
    std::uint32_t lanes;
    std::size_t salt;
    const char* result;  // the error, or "ok"
};

class KdfLimits : public ::testing::TestWithParam<KdfCase> {};

// One GiB of memory passes and one byte more does not, though the message still says 1048576KiB
// because the division rounds down. At 64 MiB, 1024 iterations pass and 1025 do not; 64 lanes pass
// and 65 do not. Parameters Argon2 cannot use give a different code: it needs 8 KiB per lane, so
// 16384 bytes is too little for 3 lanes, which take 24576.
TEST_P(KdfLimits, AreCheckedBeforeAnyDerivation) {
    const auto& c = GetParam();
    // Mind the order: this aggregate takes iterations before memory, while `KdfCase` lists memory
    // first. Both are 64-bit, so a swap would compile.
    k::Kdf kdf{kdbx_builder::kArgon2d, Bytes(c.salt, 1), c.iterations, c.memory, c.lanes, 0x13};
    auto r = k::argon2_transform(kdf, vault_crypto::SecretKey());
    EXPECT_EQ(r ? std::string("ok") : r.error().msg, c.result);
}

// A 4-byte salt lets Argon2 refuse after the limits passed, without spending a GiB on the check.
INSTANTIATE_TEST_SUITE_P(
    Kdbx, KdfLimits,
    ::testing::Values(KdfCase{"one_gib_passes", 1ull << 30, 1, 1, 4, "KDBX_CORRUPT:argon2"},
                      KdfCase{"one_byte_more", (1ull << 30) + 1, 1, 1, 4, "KDBX_KDF_TOO_EXPENSIVE:1048576KiB/1"},
                      KdfCase{"cost_at_limit", 64ull << 20, 1024, 1, 4, "KDBX_CORRUPT:argon2"},
                      KdfCase{"cost_over_limit", 64ull << 20, 1025, 1, 4, "KDBX_KDF_TOO_EXPENSIVE:65536KiB/1025"},
                      KdfCase{"lanes_64", 1ull << 20, 1, 64, 4, "KDBX_CORRUPT:argon2"},
                      KdfCase{"lanes_65", 1ull << 20, 1, 65, 4, "KDBX_KDF_TOO_EXPENSIVE:1024KiB/1"},
                      KdfCase{"huge_iterations", 8192, 1ull << 32, 1, 16, "KDBX_KDF_TOO_EXPENSIVE:8KiB/4294967296"},
                      KdfCase{"memory_under_lanes", 16384, 1, 3, 16, "KDBX_CORRUPT:KDF params"},
                      KdfCase{"zero_lanes", 65536, 1, 0, 16, "KDBX_CORRUPT:KDF params"},
                      KdfCase{"zero_iterations", 65536, 0, 1, 16, "KDBX_CORRUPT:KDF params"},
                      KdfCase{"memory_under_8k", 8191, 1, 1, 16, "KDBX_CORRUPT:KDF params"},
                      KdfCase{"cheap_computes", 65536, 2, 4, 16, "ok"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KdbxKdf, VersionSixteenSelectsArgon2VersionTen) {
    auto derive = [](std::optional<std::uint32_t> version) {
        // The version is the one thing that changes between calls, and 64 KiB with one iteration
        // keeps each derivation cheap.
        auto kdf = k::parse_variant_dict(kdbx_builder::argon2_dict(kdbx_builder::kArgon2id, 65536, 1, 1, version));
        return hex(k::argon2_transform(kdf.value(), vault_crypto::SecretKey()).value().bytes());
    };
    // A version that is absent or 0 counts as 0x13. The last check shows that 0x10 really reaches
    // Argon2 and is not replaced by the default.
    EXPECT_EQ(derive(0x13), derive(std::nullopt));
    EXPECT_EQ(derive(0x13), derive(0));
    EXPECT_NE(derive(0x13), derive(0x10));
}

TEST(KdbxKdf, VariantDictionary) {
    // "K" is not a parameter the Argon2 settings use, and its 7 bytes must not stop the parse.
    auto kdf = k::parse_variant_dict(kdbx_builder::Dict{}
                                         .u64("I", 3)
                                         .u64("I", 5)  // a repeated name replaces the earlier value
                                         .raw(0x42, "K", Bytes(7, 1))
                                         .u32("V", 0x10)
                                         .end());
    ASSERT_TRUE(kdf);
    EXPECT_EQ(kdf.value().iterations, 5u);
    EXPECT_EQ(kdf.value().version, 0x10u);
    // The dictionary had no memory entry, and parsing accepts that and leaves 0. It is
    // `argon2_transform` that refuses it, as it does memory under 8 KiB.
    EXPECT_EQ(kdf.value().memory, 0u);
    // A single byte is too short even for the two-byte version the dictionary starts with.
    EXPECT_EQ(k::parse_variant_dict(Bytes{0}).error().msg, "KDBX_CORRUPT:unexpected end of data");
    Bytes unterminated = kdbx_builder::Dict{}.u64("I", 3).bytes;
    EXPECT_EQ(k::parse_variant_dict(unterminated).error().msg, "KDBX_CORRUPT:unexpected end of data");
    // The cut now falls inside the last value, where before just the terminator was absent.
    unterminated.resize(unterminated.size() - 1);
    EXPECT_EQ(k::parse_variant_dict(unterminated).error().msg, "KDBX_CORRUPT:unexpected end of data");
}

// ---- Decompression cap ----

TEST(KdbxGzip, CapScalesWithTheFile) {
    // Small files get a floor of 64 MiB. A 3 MiB file gets 96 MiB, 32 times its size; 50 MiB at
    // that rate would be 1600 MiB and is held to 512.
    EXPECT_EQ(k::gzip_output_cap(0), 64ull << 20);
    EXPECT_EQ(k::gzip_output_cap(3ull << 20), 96ull << 20);
    EXPECT_EQ(k::gzip_output_cap(50ull << 20), 512ull << 20);
    EXPECT_EQ(k::gzip_output_cap(~0ull), 512ull << 20);
}

TEST(KdbxGzip, BombFailsWithoutInflatingIntoMemory) {
    // 700 MiB of spaces after a valid inner header: far past the cap of a file this small.
    Bytes inner{1, 4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // `inner` holds field 1 with four bytes of value 3, field 2 with no data, and field 0, the
    // end. The size is passed because the bytes contain zeros, at which a C string would stop.
    const std::string head(reinterpret_cast<char*>(inner.data()), inner.size());
    const Bytes bomb = kdbx_builder::gzip_repeat(head + "<KeePassFile>", " ", 700ull << 20);
    auto b = built([&](auto& o) { o.compressed = bomb; });
    // At 32 times its size, a file under 2 MiB stays on the 64 MiB floor, so the 700 MiB payload
    // is far beyond its cap.
    ASSERT_LT(b.file.size(), 2u << 20);
    const long peak = peak_rise_kib([&] { EXPECT_EQ(error_of(open(b.file, "pw")), "KDBX_CORRUPT:gzip"); });
    // The limit is below the 700 MiB of spaces, so inflating the whole payload into memory would
    // exceed it.
    EXPECT_LT(peak, 600L * 1024) << "peak rise, KiB";
}

TEST(KdbxGzip, LargePayloadUnderTheCapOpens) {
    const std::string entry = "<Entry><String><Key>Title</Key><Value>t</Value></String></Entry>";
    std::string xml = "<KeePassFile><Root><Group><Name>R</Name>";
    // Each entry is 64 characters, so the XML is about 1.28 MB, well under the 64 MiB floor. Text
    // this repetitive shrinks to a tiny file, so a high compression ratio alone must not cause a
    // refusal.
    for (int i = 0; i < 20000; ++i) xml += entry;
    xml += "</Group></Root></KeePassFile>";
    auto r = open(with([&](auto& o) { o.xml = xml; }), "pw");
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r.value().size(), 20000u);
}

// ---- The walk's memory ----

// A document near the inflate cap of a small file, made of something the walk would keep many times over.
struct HostileCase {
    const char* name;
    // Written once, ahead of the repeated pattern. It owns its text because one case builds it at
    // run time; the two views below point at string literals.
    std::string open;
    std::string_view pattern;
    std::string_view tail;
};

class KdbxHostileDocument : public ::testing::TestWithParam<HostileCase> {};

TEST_P(KdbxHostileDocument, IsRefusedWithinABoundedPeak) {
    const auto& c = GetParam();
    Bytes inner{1, 4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string head(reinterpret_cast<char*>(inner.data()), inner.size());
    const Bytes doc = kdbx_builder::gzip_repeat(
        head + "<KeePassFile><Root><Group><Name>R</Name><Group><Name>G</Name>" + std::string(c.open), c.pattern,
        60ull << 20, c.tail);
    auto b = built([&](auto& o) { o.compressed = doc; });
    ASSERT_LT(b.file.size(), 1u << 20);
    // The document has to fit under the gzip cap. Otherwise the refusal would come from the
    // inflating step and the XML walk would not be tested.
    ASSERT_LT(60ull << 20, k::gzip_output_cap(b.file.size()));
    // 600 MiB is ten times the document, which leaves room for the inflated text but not for a
    // structure that grows many times larger.
    const long peak = peak_rise_kib([&] { EXPECT_EQ(error_of(open(b.file, "pw")), "KDBX_CORRUPT:xml"); });
    EXPECT_LT(peak, 600L * 1024) << "peak rise, KiB";
}

// `empty_entries` closes its tags, so it is refused for its size: 60 MiB of a 15-character pattern
// is about four million entries. The same count of values, each with a copy of the 1024-byte key,
// would come to some 4 GiB. The nested shapes never close an element, so depth grows with length.
INSTANTIATE_TEST_SUITE_P(
    Shapes, KdbxHostileDocument,
    ::testing::Values(HostileCase{"empty_entries", "", "<Entry></Entry>", "</Group></Group></Root></KeePassFile>"},
                      // Each value copies the one long key.
                      HostileCase{"values_of_a_long_key", "<Entry><Key>" + std::string(1024, 'k') + "</Key>",
                                  "<Value></Value>", ""},
                      HostileCase{"nested_entries", "", "<Entry>", ""}, HostileCase{"nested_elements", "", "<a>", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KdbxWalk, TenThousandEntriesOpen) {
    auto r = open(with([](auto& o) { o.xml = kdbx_builder::sample_xml(10000); }), "pw");
    ASSERT_TRUE(r) << r.error().msg;
    ASSERT_EQ(r.value().size(), 10000u);
    const auto& strings = r.value().back().strings;
    ASSERT_EQ(strings.size(), 7u);  // tags, five fields, the group
    // The tags come first at index 0, so the password is the third of the five fields.
    EXPECT_EQ(strings[3].key, "Password");
    EXPECT_TRUE(strings[3].is_protected);
    // The last entry has index 9999, so the value is "pw-79182081". Reading the last one shows
    // that order and content hold through the whole document.
    EXPECT_EQ(strings[3].value.view(), "pw-" + std::to_string(9999u * 7919u));
    EXPECT_EQ(strings[6].value.view(), "Group 9");
}

}  // namespace
