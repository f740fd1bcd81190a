// The crypto_ commands through the dispatcher: the library's results as replies, failures as its display text, the
// all-or-nothing answer of crypto_decrypt_entries and the reading of `payloads` from the argument's JSON text.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "runtime/headless.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/testing.hpp"
#include "vault_crypto/vault_format.hpp"

namespace {

// In reply order, so the members' order is checked too.
using json = nlohmann::ordered_json;

// Drives the crypto_ commands through a bridge::Dispatcher in this process and checks the JSON
// they answer. The fixture's ok and fails turn a reply into its value or its failure text, and
// throw when the outcome is the other one. The unlocked key lives on between calls: generating,
// unlocking or unwrapping sets it, rotating replaces it and crypto_lock drops it, so the order of
// calls within a test matters. Each test starts and ends with a lock.
const json kMagic = vault_crypto::kMagicVersion;

// Changes the lowest bit of one decoded byte and encodes again. The text stays valid base64 of the
// same length, so the failure that follows comes from authentication and not from decoding. An
// index past the end throws.
std::string flip_byte(const std::string& b64, std::size_t index) {
    auto bytes = vault_crypto::b64_decode(b64).value();
    bytes.at(index) ^= 0x01;
    return vault_crypto::b64_encode(bytes);
}

// Services of their own, with cheap password derivations.
runtime::ServicesOptions cheap_kdf() {
    runtime::ServicesOptions options;
    // Wrapping and unwrapping within a test go through the same dispatcher, so both derive with
    // these parameters.
    options.kdf = vault_crypto::testing::kFastArgon2Params;
    return options;
}

class CryptoCommands : public ::testing::Test {
  protected:
    void SetUp() override { ok("crypto_lock"); }
    void TearDown() override { ok("crypto_lock"); }

    // The reply's value; a failure fails the test with its text.
    json ok(std::string_view command, const json& args = json::object()) {
        const bridge::Reply r = dispatcher_.call(command, args.dump());
        // Throws instead of using EXPECT, because there is no value to return. GoogleTest reports
        // the exception as a failure and the rest of the test body is skipped.
        if (!r.ok) throw std::runtime_error(std::string(command) + ": unexpected failure: " + r.text);
        return json::parse(r.text);
    }
    // The failure's text; a success fails the test.
    std::string fails(std::string_view command, const json& args = json::object()) {
        const bridge::Reply r = dispatcher_.call(command, args.dump());
        if (r.ok) throw std::runtime_error(std::string(command) + ": unexpected success: " + r.text);
        return r.text;
    }

    // The arguments that wrapping, verifying and unwrapping a password slot have in common; the
    // callers add the rest.
    json password_slot(const std::string& password, const std::string& salt, const std::string& slot_id) {
        return {{"password", password}, {"saltB64", salt}, {"slotIdB64", slot_id}, {"magicVersion", kMagic}};
    }
    // Works on its own copy of args and maps the names of the wrap reply to those the unwrap
    // commands expect. The wrapped key is passed separately, so a damaged one can be combined with
    // an intact verifier and IV.
    static json with_blob(json args, const json& blob, const std::string& wrapped_vek) {
        args["verifierB64"] = blob["verifier"];
        args["wrapIvB64"] = blob["wrapIv"];
        args["wrappedVekB64"] = wrapped_vek;
        return args;
    }

  private:
    // Has to be declared before dispatcher_, which is constructed from it; members are built in
    // this order and destroyed in reverse.
    headless::App app_;
    bridge::Dispatcher dispatcher_{app_, cheap_kdf()};
};

TEST_F(CryptoCommands, LockedSlotAnswersItsText) {
    EXPECT_EQ(ok("crypto_is_locked"), true);
    EXPECT_EQ(ok("crypto_lock"), nullptr);  // already locked: still fine
    EXPECT_EQ(ok("crypto_is_locked"), true);
    // "-" is not valid base64, so the answer "vault is locked" also shows that the lock is checked
    // before anything is decoded.
    const json sealed = {{"ciphertext", "-"}, {"iv", "-"}, {"wrappedDek", "-"}, {"dekIv", "-"}};
    EXPECT_EQ(fails("crypto_export_vek"), "vault is locked");
    EXPECT_EQ(fails("crypto_rotate_vek"), "vault is locked");
    EXPECT_EQ(fails("crypto_decrypt_entry", {{"payload", sealed}}), "vault is locked");
    EXPECT_EQ(fails("crypto_decrypt_with_vek", {{"iv", "-"}, {"ciphertext", "-"}}), "vault is locked");
    // A salt and a slot id can be generated while locked; only the wrapping needs the key.
    EXPECT_EQ(fails("crypto_wrap_vek_password", password_slot("pw", ok("crypto_generate_salt").get<std::string>(),
                                                              ok("crypto_generate_slot_id").get<std::string>())),
              "vault is locked");
}

TEST_F(CryptoCommands, CreateLockAndUnlockWithThePassword) {
    // Generating a key also unlocks, and the reply is the key itself, kept to compare with the
    // export at the end.
    const json vek = ok("crypto_generate_vek");
    EXPECT_EQ(ok("crypto_is_locked"), false);
    const auto salt = ok("crypto_generate_salt").get<std::string>();
    const auto slot_id = ok("crypto_generate_slot_id").get<std::string>();
    const json blob = ok("crypto_wrap_vek_password", password_slot("master", salt, slot_id));
    EXPECT_EQ(blob.begin().key(), "verifier");  // members in the order the pages read them
    ok("crypto_lock");

    const auto wrapped = blob["wrappedVek"].get<std::string>();
    // A wrong password is a successful reply of false and not a failure, and the vault stays
    // locked.
    EXPECT_EQ(ok("crypto_unwrap_vek_password", with_blob(password_slot("Master", salt, slot_id), blob, wrapped)),
              false);
    EXPECT_EQ(ok("crypto_is_locked"), true);
    // Verifying needs only the verifier, not the wrapped key, and does not unlock even when the
    // password is right.
    json verify = password_slot("master", salt, slot_id);
    verify["verifierB64"] = blob["verifier"];
    EXPECT_EQ(ok("crypto_verify_password_slot", verify), true);
    EXPECT_EQ(ok("crypto_is_locked"), true);
    EXPECT_EQ(ok("crypto_unwrap_vek_password", with_blob(password_slot("master", salt, slot_id), blob, wrapped)), true);
    EXPECT_EQ(ok("crypto_export_vek"), vek);

    // Here the password is right and its verifier matches, so the damaged wrapped key comes out as
    // a failure and not as false.
    EXPECT_EQ(fails("crypto_unwrap_vek_password",
                    with_blob(password_slot("master", salt, slot_id), blob, flip_byte(wrapped, 0))),
              "aes decrypt: authentication failed");
}

TEST_F(CryptoCommands, SecurityKeySlot) {
    const json vek = ok("crypto_generate_vek");
    const json key = {{"hmacSecretB64", vault_crypto::b64_encode(std::vector<std::uint8_t>(32, 7))},
                      {"slotIdB64", ok("crypto_generate_slot_id")},
                      {"magicVersion", kMagic}};
    const json blob = ok("crypto_wrap_vek_webauthn", key);
    // Puts a different key in place first. Without it the export below would match even if
    // unwrapping had changed nothing.
    ok("crypto_unlock_with_vek", {{"vekB64", vault_crypto::b64_encode(std::vector<std::uint8_t>(32, 1))}});
    json verify = key;
    verify["verifierB64"] = blob["verifier"];
    EXPECT_EQ(ok("crypto_verify_webauthn_slot", verify), true);
    EXPECT_EQ(ok("crypto_unwrap_vek_webauthn", with_blob(key, blob, blob["wrappedVek"].get<std::string>())), true);
    EXPECT_EQ(ok("crypto_export_vek"), vek);
    // One byte short of the required length.
    EXPECT_EQ(fails("crypto_unlock_with_vek", {{"vekB64", vault_crypto::b64_encode(std::vector<std::uint8_t>(31))}}),
              "VEK must be 32 bytes");
}

TEST_F(CryptoCommands, EntriesAndPayloadRoundTrip) {
    ok("crypto_generate_vek");
    // Despite the argument's name, the text is sealed as it is and never parsed.
    const json sealed = ok("crypto_encrypt_entry", {{"plaintextJson", "not json"}});
    EXPECT_EQ(ok("crypto_decrypt_entry", {{"payload", sealed}}), "not json");
    const std::string form = R"({"entries":[],"tombstones":[]})";
    const json m = ok("crypto_encrypt_with_vek", {{"plaintext", form}});
    EXPECT_EQ(m.begin().key(), "iv");
    // The reply of the encrypting command has the member names the decrypting one takes, so it is
    // passed on whole.
    EXPECT_EQ(ok("crypto_decrypt_with_vek", m), form);
    const json old_vek = ok("crypto_export_vek");
    EXPECT_NE(ok("crypto_rotate_vek"), old_vek);
    // The entry was sealed under the key from before the rotation, so it no longer opens with the
    // current one.
    EXPECT_EQ(fails("crypto_decrypt_entry", {{"payload", sealed}}), "aes decrypt: authentication failed");
}

// ---- crypto_decrypt_entries ----

class DecryptEntries : public CryptoCommands {
  protected:
    void SetUp() override {
        // The override hides the base version, so the initial lock has to be called for by name.
        // The key must exist before the entries are sealed.
        CryptoCommands::SetUp();
        ok("crypto_generate_vek");
        for (const char* text : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"})
            sealed.push_back(ok("crypto_encrypt_entry", {{"plaintextJson", text}}));
    }
    // Three entries sealed under the current key; the tests damage members of this list in place.
    json sealed = json::array();
};

TEST_F(DecryptEntries, AnswersTheTextsInOrder) {
    EXPECT_EQ(ok("crypto_decrypt_entries", {{"payloads", sealed}}), json({"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
}

TEST_F(DecryptEntries, DamagedMiddlePayloadAnswersOnlyItsFailure) {
    sealed[1]["ciphertext"] = flip_byte(sealed[1]["ciphertext"].get<std::string>(), 2);
    // The intact first and third entries do not come back either: one failure replaces the whole
    // reply.
    EXPECT_EQ(fails("crypto_decrypt_entries", {{"payloads", sealed}}), "aes decrypt: authentication failed");
}

TEST_F(DecryptEntries, FirstFailureWinsAndLaterOnesAreNotAttempted) {
    // The two faults would give different texts: the second entry has an IV of 16 bytes, the third
    // a ciphertext that is not base64. The answer therefore shows which one was reached first.
    sealed[1]["iv"] = vault_crypto::b64_encode(std::vector<std::uint8_t>(16));
    sealed[2]["ciphertext"] = "-";
    EXPECT_EQ(fails("crypto_decrypt_entries", {{"payloads", sealed}}), "iv must be 12 bytes");
}

TEST_F(DecryptEntries, LockedAnswersOnlyTheLockAndEmptyListNeedsNoKey) {
    ok("crypto_lock");
    EXPECT_EQ(fails("crypto_decrypt_entries", {{"payloads", sealed}}), "vault is locked");
    // The vault is still locked at this point, yet an empty list succeeds with an empty list.
    EXPECT_EQ(ok("crypto_decrypt_entries", {{"payloads", json::array()}}), json::array());
}

// The road of the pages: records with their id and stamp beside the sealed members.
TEST_F(DecryptEntries, PayloadsReadFromTheArgumentText) {
    json list = json::array();
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        json record = sealed[i];
        std::string id = "e";  // appended: GCC 12 at -O3 warns falsely on "e" + std::string
        id += std::to_string(i);
        record["id"] = id;
        // Neither id nor hlc is part of the sealed entry; records that carry them must decrypt all
        // the same.
        record["hlc"] = {{"wall", 1}, {"counter", 0}, {"node", "n"}};
        list.push_back(record);
    }
    EXPECT_EQ(ok("crypto_decrypt_entries", {{"payloads", list}}).at(2), "{\"n\":3}");
}

TEST_F(CryptoCommands, PasskeyImportFromTheSharedVectors) {
    std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/vectors/passkey.json");
    ASSERT_TRUE(in);
    const auto cases = json::parse(in);
    // An empty list of cases would pass without testing anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const json args = {{"pkcs8B64", c["pkcs8B64"]}};
        // A case with an error member expects exactly that failure text, the others a successful
        // import.
        if (c.contains("error")) {
            EXPECT_EQ(fails("crypto_passkey_import_pkcs8", args), c["error"].get<std::string>()) << c["name"];
        } else {
            const json r = ok("crypto_passkey_import_pkcs8", args);
            // Compares the reply as text, which also fixes the order of its members and that alg
            // is a bare number.
            EXPECT_EQ(r.dump(), R"({"privateKey":")" + c["privateKey"].get<std::string>() + R"(","publicKeyCose":")" +
                                    c["publicKeyCose"].get<std::string>() + R"(","alg":)" +
                                    std::to_string(c["alg"].get<int>()) + "}")
                << c["name"];
        }
    }
}

}  // namespace
