// The relay-event and roster signature commands through the real dispatcher: published vectors, reply shapes,
// and which faults answer false and which answer an error text.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "runtime/headless.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/nostr.hpp"
#include "vault_crypto/roster_sig.hpp"
#include "vault_crypto/testing.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// Two hex digits make one byte, in either letter case, so "0340" gives 03 40. The text must hold
// hex digits alone, since std::stoi throws when a pair does not begin with one.
Bytes unhex(std::string_view hex) {
    Bytes out;
    // The test on i + 1 keeps substr on whole pairs: an odd digit at the end is dropped without an
    // error, and empty text gives an empty vector.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
std::string b64(const Bytes& bytes) { return vault_crypto::b64_encode(bytes); }
std::string b64_hex(std::string_view hex) { return b64(unhex(hex)); }
// Encodes the characters of the text as they are, unlike b64_hex, which first turns digit pairs
// into bytes: "salt" becomes four bytes here.
std::string b64_text(std::string_view text) { return vault_crypto::base64::encode(text); }

Bytes sha256(const Bytes& bytes) {
    // SHA256 writes its 32 bytes straight through the pointer, so the vector must already have
    // that size.
    Bytes out(32);
    SHA256(bytes.data(), bytes.size(), out.data());
    return out;
}

// Services of their own, with cheap password derivations.
runtime::ServicesOptions cheap_kdf() {
    // Starts from the default options and replaces the Argon2 parameters alone. The admission test
    // derives its expected key with the same constant, so the two must change together.
    runtime::ServicesOptions options;
    options.kdf = vault_crypto::testing::kFastArgon2Params;
    return options;
}

// Drives commands the way a caller of the dispatcher does, with a command name and JSON text in
// and a Reply out. GoogleTest builds a new fixture object for each test, so each one gets an App
// and a Dispatcher of its own and no state carries over from one test or table row to the next.
class SyncCommands : public ::testing::Test {
  protected:
    // Gives back the raw reply, for tests that expect a failure or look at the exact text. The
    // arguments travel as serialised JSON, so binary values have to be Base64 by the time they get
    // here.
    bridge::Reply call(std::string_view name, const json& args) { return d_.call(name, args.dump()); }
    // The reply's value; a failed call fails the test.
    json value(std::string_view name, const json& args) {
        auto r = call(name, args);
        // A fatal ASSERT_TRUE can't be used in a function that returns a value, so the failure is
        // recorded here and the caller goes on.
        EXPECT_TRUE(r.ok) << name << ": " << r.text;
        // A failed reply holds plain error text rather than JSON, so it isn't parsed; the caller
        // gets a null value, which equals none of the strings or booleans it is compared with.
        return r.ok ? json::parse(r.text) : json();
    }

    // Must stay above d_: members are built in the order of declaration and destroyed in reverse,
    // so the App exists before the Dispatcher that is built from it and is destroyed after it.
    headless::App app_;
    bridge::Dispatcher d_{app_, cheap_kdf()};
};

// RFC 8032 section 7.1, the vectors whose messages are texts (empty, and "r").
struct Rfc8032 {
    // Becomes the suffix of the test name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // Seed and public key are 32 bytes and the signature 64, all written as hex and turned into
    // Base64 before the call.
    const char* seed;
    const char* pub;
    // Goes into the JSON as plain text, not Base64, which is why just the vectors whose messages
    // are texts fit here.
    const char* message;
    const char* sig;
};

class RosterVectors : public SyncCommands, public ::testing::WithParamInterface<Rfc8032> {};

// Ed25519 signatures are deterministic, so the signing command can be compared byte for byte with
// the published signature. Verification is given the published signature, not the one just made,
// so it does not depend on the signing command being right.
TEST_P(RosterVectors, SignAndVerifyThroughTheCommands) {
    const auto& v = GetParam();
    const std::string seed = b64_hex(v.seed), pub = b64_hex(v.pub), sig = b64_hex(v.sig);
    EXPECT_EQ(value("sync_roster_sig_public_key", {{"secretB64", seed}}), pub);
    EXPECT_EQ(value("sync_roster_sign", {{"secretB64", seed}, {"message", v.message}}), sig);
    EXPECT_EQ(value("sync_roster_verify", {{"publicKeyB64", pub}, {"message", v.message}, {"signatureB64", sig}}),
              true);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc, RosterVectors,
    ::testing::Values(
        Rfc8032{"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
                "f0595bbe24655141438e7a100b"},
        Rfc8032{"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "r",
                "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2e"
                "aeb4302aeeb00d291612bb0c00"}),
    [](const auto& row) { return std::string(row.param.name); });

// BIP-340 published rows with a secret key: the commands derive the published public key, and sign the SHA-256 of
// the message with zero auxiliary bytes, which is what the raw signer gives for that digest.
struct Bip340 {
    // Row number in the published table; it names the test, as in "index17".
    int index;
    const char* secret;
    // The 32-byte x coordinate of the public point, without a sign byte.
    const char* pub;
    const char* message;
    const char* sig;  // the published signature, over the bare message
};

class NostrVectors : public SyncCommands, public ::testing::WithParamInterface<Bip340> {};

// Pins down what the command really signs. The expected signature is built outside the dispatcher
// from the SHA-256 of the message, and the published signature over the bare message must be
// turned down. If the hashing step were dropped, both checks would fail.
TEST_P(NostrVectors, CommandsHashTheMessageFirst) {
    const auto& v = GetParam();
    const Bytes secret = unhex(v.secret), msg = unhex(v.message);
    const std::string pub = b64_hex(v.pub);
    EXPECT_EQ(value("sync_nostr_public_key", {{"secretB64", b64(secret)}}), pub);
    // Despite their names, the messageHex, publicKeyHex and signatureHex arguments carry Base64
    // throughout these tests.
    const json made = value("sync_nostr_sign", {{"secretB64", b64(secret)}, {"messageHex", b64(msg)}});
    // BIP-340 mixes 32 auxiliary bytes into the nonce. They have to match those of the command, or
    // an equally valid but different signature comes out and the comparison below fails.
    const Bytes zero(32, 0);
    auto expected =
        vault_crypto::nostr::raw::sign(secret, sha256(msg), std::span<const std::uint8_t, 32>(zero.data(), 32));
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(made, b64(Bytes(expected->begin(), expected->end())));
    EXPECT_EQ(value("sync_nostr_verify", {{"publicKeyHex", pub}, {"messageHex", b64(msg)}, {"signatureHex", made}}),
              true);
    // The published signature is over the message itself: not what these commands check.
    EXPECT_EQ(
        value("sync_nostr_verify", {{"publicKeyHex", pub}, {"messageHex", b64(msg)}, {"signatureHex", b64_hex(v.sig)}}),
        false);
}

// The last row has a message of 17 bytes instead of 32. Hashing first brings it to the 32-byte
// digest that the raw signer gets for the other rows too.
INSTANTIATE_TEST_SUITE_P(
    Published, NostrVectors,
    ::testing::Values(
        Bip340{
            0, "0000000000000000000000000000000000000000000000000000000000000003",
            "F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9",
            "0000000000000000000000000000000000000000000000000000000000000000",
            "E907831F80848D1069A5371B402410364BDF1C5F8307B0084C55F1CE2DCA821525F66A4A85EA8B71E482A74F382D2CE5EBEEE8FDB"
            "2172F477DF4900D310536C0"},
        Bip340{1, "B7E6AE032CB18F2A9253A767C1C372564FCBB924AEBBA8628AF8B310E495FB76",
               "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
               "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
               "6896BD60EEAE296DB48A229FF71DFE071BDE413E6D43F917DC8DCF8C78DE33418906D11AC976ABCCB20B091292BFF4EA897EFCB"
               "639EA871CFA95F6DE339E4B0A"},
        Bip340{
            17, "0340034003400340034003400340034003400340034003400340034003400340",
            "778CAA53B4393AC467774D09497A87224BF9FAB6F6E68B23086497324D6FD117", "0102030405060708090A0B0C0D0E0F1011",
            "5130F39A4059B43BC7CAC09A19ECE52B5D8699D1A71E3C52DA9AFDB6B50AC370C4A482B77BF960F8681540E25B6771ECE1E5A37FD"
            "80E5A51897C5566A97EA5A5"}),
    [](const auto& row) { return "index" + std::to_string(row.param.index); });

// Both key generators must answer the same shape, and the pair must belong together: the public
// key is derived again from the secret through the matching command. The keys are new on each run,
// so their values can't be compared with constants.
TEST_F(SyncCommands, GeneratedKeysAnswerTheSigningKeypairShape) {
    for (const char* name : {"sync_nostr_generate_key", "sync_roster_sig_generate_key"}) {
        auto r = call(name, json::object());
        ASSERT_TRUE(r.ok) << r.text;
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. It works on the raw text because nlohmann::json sorts object members by key, and
        // the order of the reply is lost once it is parsed.
        EXPECT_EQ(r.text.rfind(R"({"secretKey":")", 0), 0u) << r.text;  // members in this order
        const json pair = json::parse(r.text);
        ASSERT_EQ(pair.size(), 2u);
        EXPECT_EQ(vault_crypto::b64_decode(pair["secretKey"].get<std::string>())->size(), 32u);
        EXPECT_EQ(vault_crypto::b64_decode(pair["publicKey"].get<std::string>())->size(), 32u);
        // Picks the command that derives the public key, as the two families use different curves
        // and a secret of one gives another public key in the other.
        const std::string family = std::string(name).starts_with("sync_nostr") ? "nostr" : "roster";
        const std::string public_cmd = family == "nostr" ? "sync_nostr_public_key" : "sync_roster_sig_public_key";
        EXPECT_EQ(value(public_cmd, {{"secretB64", pair["secretKey"]}}), pair["publicKey"]);
    }
}

TEST_F(SyncCommands, AdmissionKeySignsForItsPasswordAndSaltOnly) {
    // Both salts are 16 bytes and differ in the last character alone, so a difference in the
    // derived key comes from the content of the salt and not from its length.
    const std::string salt = b64_text("sixteen byte slt"), other_salt = b64_text("sixteen byte sl!");
    const json args = {{"password", "correct horse"}, {"saltB64", salt}};
    const json pub = value("sync_roster_admission_public_key", args);
    // The signature is checked with the ordinary roster verify command, so an admission key has to
    // be a normal roster key whose secret comes from password and salt.
    const json sig = value("sync_roster_admission_sign",
                           {{"password", "correct horse"}, {"saltB64", salt}, {"message", "roster text"}});
    EXPECT_EQ(value("sync_roster_verify", {{"publicKeyB64", pub}, {"message", "roster text"}, {"signatureB64", sig}}),
              true);
    // Deriving again must give the same key; without this, the two inequalities below would prove
    // nothing about password or salt.
    EXPECT_EQ(value("sync_roster_admission_public_key", args), pub);
    EXPECT_NE(value("sync_roster_admission_public_key", {{"password", "correct horsE"}, {"saltB64", salt}}), pub);
    EXPECT_NE(value("sync_roster_admission_public_key", {{"password", "correct horse"}, {"saltB64", other_salt}}), pub);
    // Derived at the cost the services were given, not at a cost of their own.
    EXPECT_EQ(pub, *vault_crypto::roster_sig::roster_admission_public_key("correct horse", salt,
                                                                          vault_crypto::testing::kFastArgon2Params));
}

// One table for both families: each fault and whether it answers false or an error, and with which text. "$sig"
// stands for a good relay-event signature of kEvent under kNostrSecret, made at run time.
struct Fault {
    // Suffix of the test name, under the same limits as in the vector tables.
    const char* name;
    const char* command;
    // Held as JSON so that a row can carry the marks "$sig" and "$flipped", which the test body
    // replaces before the call.
    json args;
    // Tells whether the command itself succeeds, not whether the signature is good: a rejected
    // signature is ok = true with the answer false.
    bool ok;
    json answer;  // the value when ok, else the error text
};

// The key and signature of the RFC row "test2", so they are valid for the message "r"; kEdOtherPub
// is the key of "test1".
const std::string kEdPub = b64_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kEdSig = b64_hex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb0"
    "0d291612bb0c00");
const std::string kEdOtherPub = b64_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// Has the full 32 bytes, so the length can't be the reason for its rejection.
const std::string kEdOffCurve = b64_hex("0200000000000000000000000000000000000000000000000000000000000000");
// Secret and public key of the BIP-340 row with index 1; kNostrOtherPub is the public key of index
// 17, a valid key that does not belong to this secret.
const std::string kNostrSecret = b64_hex("B7E6AE032CB18F2A9253A767C1C372564FCBB924AEBBA8628AF8B310E495FB76");
const std::string kNostrPub = b64_hex("DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659");
const std::string kNostrOtherPub = b64_hex("778CAA53B4393AC467774D09497A87224BF9FAB6F6E68B23086497324D6FD117");
const std::string kNostrOffCurve = b64_hex("EEFDEA4CDB677750A420FEE807EACF21EB9898AE79B9768766E4FAA04A2D4A34");
// Valid secp256k1 secrets run from 1 to the order minus 1, so this is the smallest value that is
// too large.
const std::string kCurveOrder = b64_hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
const std::string kEvent = b64_hex("4DF3C3F68FCC83B27E9D42C90431A72499F17875C81A599B566C9889B9696703");
// Valid Base64 of one byte too few, so decoding succeeds and the length check has to catch it; k63
// does the same for a signature.
const std::string k31 = b64_text(std::string(31, 'k'));
const std::string k32Zero = b64_text(std::string(32, '\0'));
const std::string k63 = b64_text(std::string(63, 's'));

// The message is passed as text here, while nostr_verify below takes it as Base64.
json roster_verify(const std::string& pub, const std::string& message, const std::string& sig) {
    return {{"publicKeyB64", pub}, {"message", message}, {"signatureB64", sig}};
}
json nostr_verify(const std::string& pub, const std::string& message, const std::string& sig) {
    return {{"publicKeyHex", pub}, {"messageHex", message}, {"signatureHex", sig}};
}

// Changes the lowest bit of the last byte and encodes again, so the result is still valid Base64
// of the same length and only the signature check can reject it. For kEdSig the last byte 00
// becomes 01. The input must decode to at least one byte.
std::string flip_last(const std::string& sig_b64) {
    auto bytes = *vault_crypto::b64_decode(sig_b64);
    bytes.back() ^= 0x01;
    return b64(bytes);
}

// Rows with two faults fix the order of the checks, as the expected text shows which one is met
// first. With an off-curve key and a signature of "a b=", the Base64 error wins, so decoding comes
// before the key check; with the same key and a 63-byte signature, the key error wins.
class FalseOrError : public SyncCommands, public ::testing::WithParamInterface<Fault> {};

TEST_P(FalseOrError, Answers) {
    const auto& f = GetParam();
    // The parameter is const and the marks are replaced in place, so the test works on a copy.
    json args = f.args;
    const std::string good = value("sync_nostr_sign", {{"secretB64", kNostrSecret}, {"messageHex", kEvent}});
    for (auto& [key, v] : args.items()) {
        if (v == "$sig") v = good;
        if (v == "$flipped") v = flip_last(good);
    }
    // Uses call and not value, since value would fail the test on the rows that expect an error.
    auto r = call(f.command, args);
    EXPECT_EQ(r.ok, f.ok) << r.text;
    // A successful reply is parsed and compared as JSON, so false is a boolean; an error is
    // compared as raw text, which is not JSON.
    if (f.ok)
        EXPECT_EQ(json::parse(r.text), f.answer);
    else
        EXPECT_EQ(r.text, f.answer.get<std::string>());
}

// The numbers in the Base64 errors are character codes and zero-based offsets: "YW!=" stops at
// "!", code 33, offset 2. "YWF=" has only legal characters, but "F" stands for 000101 and the
// padding leaves its last two bits unused; they must be zero, hence the invalid last symbol 70.
// "YWE" and "c2FsdA" fail because their "=" padding is missing.
INSTANTIATE_TEST_SUITE_P(
    BothFamilies, FalseOrError,
    ::testing::Values(
        // Roster signatures: only undecodable Base64 and a bad seed are errors; every bad key or signature is false.
        Fault{"roster_good", "sync_roster_verify", roster_verify(kEdPub, "r", kEdSig), true, true},
        Fault{"roster_changed_message", "sync_roster_verify", roster_verify(kEdPub, "s", kEdSig), true, false},
        Fault{"roster_tampered_signature", "sync_roster_verify", roster_verify(kEdPub, "r", flip_last(kEdSig)), true,
              false},
        Fault{"roster_other_key", "sync_roster_verify", roster_verify(kEdOtherPub, "r", kEdSig), true, false},
        Fault{"roster_key_31_bytes", "sync_roster_verify", roster_verify(k31, "r", kEdSig), true, false},
        Fault{"roster_key_off_curve", "sync_roster_verify", roster_verify(kEdOffCurve, "r", kEdSig), true, false},
        Fault{"roster_signature_63_bytes", "sync_roster_verify", roster_verify(kEdPub, "r", k63), true, false},
        Fault{"roster_key_not_base64", "sync_roster_verify", roster_verify("YWE", "r", kEdSig), false,
              "base64: Invalid padding"},
        Fault{"roster_key_decoded_before_signature", "sync_roster_verify", roster_verify("YW!=", "r", "YWE"), false,
              "base64: Invalid symbol 33, offset 2."},
        Fault{"roster_signature_not_base64", "sync_roster_verify", roster_verify(kEdPub, "r", "YWF="), false,
              "base64: Invalid last symbol 70, offset 2."},
        Fault{"roster_sign_seed_31_bytes", "sync_roster_sign", json{{"secretB64", k31}, {"message", "r"}}, false,
              "secret must be 32 bytes"},
        Fault{"roster_public_seed_33_bytes", "sync_roster_sig_public_key",
              json{{"secretB64", b64_text(std::string(33, 'k'))}}, false, "secret must be 32 bytes"},
        Fault{"roster_sign_seed_not_base64", "sync_roster_sign", json{{"secretB64", "a b="}, {"message", "r"}}, false,
              "base64: Invalid symbol 32, offset 1."},
        Fault{"admission_salt_not_base64", "sync_roster_admission_public_key",
              json{{"password", "pw"}, {"saltB64", "c2FsdA"}}, false, "base64: Invalid padding"},
        Fault{"admission_salt_too_short", "sync_roster_admission_sign",
              json{{"password", "pw"}, {"saltB64", b64_text("salt")}, {"message", "m"}}, false,
              "argon2 hash: salt is too short"},
        // Relay-event signatures: an invalid public key is an error, a bad signature is false.
        Fault{"nostr_good", "sync_nostr_verify", nostr_verify(kNostrPub, kEvent, "$sig"), true, true},
        Fault{"nostr_other_message", "sync_nostr_verify", nostr_verify(kNostrPub, b64_text("other"), "$sig"), true,
              false},
        Fault{"nostr_other_key", "sync_nostr_verify", nostr_verify(kNostrOtherPub, kEvent, "$sig"), true, false},
        Fault{"nostr_tampered_signature", "sync_nostr_verify", nostr_verify(kNostrPub, kEvent, "$flipped"), true,
              false},
        Fault{"nostr_signature_63_bytes", "sync_nostr_verify", nostr_verify(kNostrPub, kEvent, k63), true, false},
        Fault{"nostr_signature_unparsable", "sync_nostr_verify",
              nostr_verify(kNostrPub, kEvent, b64_text(std::string(64, '\xff'))), true, false},
        Fault{"nostr_key_off_curve", "sync_nostr_verify", nostr_verify(kNostrOffCurve, kEvent, "$sig"), false,
              "pubkey: not the x coordinate of a curve point"},
        Fault{"nostr_key_31_bytes", "sync_nostr_verify", nostr_verify(k31, kEvent, "$sig"), false,
              "pubkey: public key must be 32 bytes"},
        Fault{"nostr_key_checked_before_signature_size", "sync_nostr_verify", nostr_verify(kNostrOffCurve, kEvent, k63),
              false, "pubkey: not the x coordinate of a curve point"},
        Fault{"nostr_key_not_base64", "sync_nostr_verify", nostr_verify("YWE", kEvent, "$sig"), false,
              "base64: Invalid padding"},
        Fault{"nostr_message_not_base64", "sync_nostr_verify", nostr_verify(kNostrOffCurve, "ZZ=", "$sig"), false,
              "base64: Invalid padding"},
        Fault{"nostr_signature_not_base64", "sync_nostr_verify", nostr_verify(kNostrOffCurve, kEvent, "a b="), false,
              "base64: Invalid symbol 32, offset 1."},
        Fault{"nostr_zero_secret", "sync_nostr_public_key", json{{"secretB64", k32Zero}}, false,
              "key: secret key is zero or not below the curve order"},
        Fault{"nostr_secret_is_curve_order", "sync_nostr_sign",
              json{{"secretB64", kCurveOrder}, {"messageHex", kEvent}}, false,
              "key: secret key is zero or not below the curve order"},
        Fault{"nostr_secret_31_bytes", "sync_nostr_sign", json{{"secretB64", k31}, {"messageHex", kEvent}}, false,
              "key: secret key must be 32 bytes"},
        Fault{"nostr_secret_decoded_before_message", "sync_nostr_sign",
              json{{"secretB64", "YWE"}, {"messageHex", "a b="}}, false, "base64: Invalid padding"},
        Fault{"nostr_message_not_base64_in_sign", "sync_nostr_sign",
              json{{"secretB64", k32Zero}, {"messageHex", "a b="}}, false, "base64: Invalid symbol 32, offset 1."}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
