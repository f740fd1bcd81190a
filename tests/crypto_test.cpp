// The crypto_ command adapters: results unchanged, failures as the library's display text, and the
// all-or-nothing loop of crypto_decrypt_entries, including the reading of `payloads` from its JSON text.
#include "vault/crypto.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/json_records.hpp"
#include "vault_crypto/payload_reader.hpp"
#include "vault_crypto/testing.hpp"

namespace {

const std::vector<std::uint8_t> kMagic = {0x56, 0x4C, 0x54, 0x31, 0x02};

template <typename T>
T ok(crypto::Result<T> r) {
    if (!r) throw std::runtime_error("unexpected failure: " + r.error());
    return std::move(r).value();
}

std::string flip_byte(const std::string& b64, std::size_t index) {
    auto bytes = vault_crypto::b64_decode(b64).value();
    bytes.at(index) ^= 0x01;
    return vault_crypto::b64_encode(bytes);
}

class CryptoCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        vault_crypto::testing::use_fast_kdf(true);
        ok(crypto::crypto_lock());
    }
    void TearDown() override { ok(crypto::crypto_lock()); }
};

TEST_F(CryptoCommands, LockedSlotAnswersItsText) {
    EXPECT_TRUE(ok(crypto::crypto_is_locked()));
    ok(crypto::crypto_lock());  // already locked: still fine
    EXPECT_TRUE(ok(crypto::crypto_is_locked()));
    for (auto r : {crypto::crypto_export_vek(), crypto::crypto_rotate_vek(),
                   crypto::crypto_decrypt_entry({"-", "-", "-", "-"}), crypto::crypto_decrypt_with_vek("-", "-")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "vault is locked");
    }
    auto w = crypto::crypto_wrap_vek_password(vault_crypto::SecretText("pw"), ok(crypto::crypto_generate_salt()),
                                              ok(crypto::crypto_generate_slot_id()), kMagic);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "vault is locked");
}

TEST_F(CryptoCommands, CreateLockAndUnlockWithThePassword) {
    const std::string vek = ok(crypto::crypto_generate_vek());
    EXPECT_FALSE(ok(crypto::crypto_is_locked()));
    const std::string salt = ok(crypto::crypto_generate_salt()), slot_id = ok(crypto::crypto_generate_slot_id());
    const auto slot = ok(crypto::crypto_wrap_vek_password(vault_crypto::SecretText("master"), salt, slot_id, kMagic));
    EXPECT_EQ(vault_crypto::to_json(slot).rfind("{\"verifier\":", 0), 0u);
    ok(crypto::crypto_lock());

    EXPECT_FALSE(ok(crypto::crypto_unwrap_vek_password(vault_crypto::SecretText("Master"), salt, slot_id, slot.verifier,
                                                       slot.wrapIv, slot.wrappedVek, kMagic)));
    EXPECT_TRUE(ok(crypto::crypto_is_locked()));
    EXPECT_TRUE(ok(
        crypto::crypto_verify_password_slot(vault_crypto::SecretText("master"), salt, slot_id, slot.verifier, kMagic)));
    EXPECT_TRUE(ok(crypto::crypto_is_locked()));
    EXPECT_TRUE(ok(crypto::crypto_unwrap_vek_password(vault_crypto::SecretText("master"), salt, slot_id, slot.verifier,
                                                      slot.wrapIv, slot.wrappedVek, kMagic)));
    EXPECT_EQ(ok(crypto::crypto_export_vek()), vek);

    auto bad = crypto::crypto_unwrap_vek_password(vault_crypto::SecretText("master"), salt, slot_id, slot.verifier,
                                                  slot.wrapIv, flip_byte(slot.wrappedVek, 0), kMagic);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "aes decrypt: authentication failed");
}

TEST_F(CryptoCommands, SecurityKeySlot) {
    const std::string vek = ok(crypto::crypto_generate_vek());
    const std::string secret = vault_crypto::b64_encode(std::vector<std::uint8_t>(32, 7));
    const std::string slot_id = ok(crypto::crypto_generate_slot_id());
    const auto slot = ok(crypto::crypto_wrap_vek_webauthn(vault_crypto::SecretText(secret), slot_id, kMagic));
    ok(crypto::crypto_unlock_with_vek(
        vault_crypto::SecretText(vault_crypto::b64_encode(std::vector<std::uint8_t>(32, 1)))));
    EXPECT_TRUE(
        ok(crypto::crypto_verify_webauthn_slot(vault_crypto::SecretText(secret), slot_id, slot.verifier, kMagic)));
    EXPECT_TRUE(ok(crypto::crypto_unwrap_vek_webauthn(vault_crypto::SecretText(secret), slot_id, slot.verifier,
                                                      slot.wrapIv, slot.wrappedVek, kMagic)));
    EXPECT_EQ(ok(crypto::crypto_export_vek()), vek);
    auto short_vek = crypto::crypto_unlock_with_vek(
        vault_crypto::SecretText(vault_crypto::b64_encode(std::vector<std::uint8_t>(31))));
    ASSERT_FALSE(short_vek);
    EXPECT_EQ(short_vek.error(), "VEK must be 32 bytes");
}

TEST_F(CryptoCommands, EntriesAndPayloadRoundTrip) {
    ok(crypto::crypto_generate_vek());
    const auto sealed = ok(crypto::crypto_encrypt_entry(vault_crypto::SecretText("not json")));
    EXPECT_EQ(ok(crypto::crypto_decrypt_entry(sealed)), "not json");
    const auto m = ok(crypto::crypto_encrypt_with_vek(vault_crypto::SecretText(R"({"entries":[],"tombstones":[]})")));
    EXPECT_EQ(vault_crypto::to_json(m).rfind("{\"iv\":", 0), 0u);
    EXPECT_EQ(ok(crypto::crypto_decrypt_with_vek(m.iv, m.ciphertext)), R"({"entries":[],"tombstones":[]})");
    const std::string old_vek = ok(crypto::crypto_export_vek());
    const std::string new_vek = ok(crypto::crypto_rotate_vek());
    EXPECT_NE(new_vek, old_vek);
    auto stale = crypto::crypto_decrypt_entry(sealed);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "aes decrypt: authentication failed");
}

// ---- crypto_decrypt_entries ----

class DecryptEntries : public CryptoCommands {
  protected:
    void SetUp() override {
        CryptoCommands::SetUp();
        ok(crypto::crypto_generate_vek());
        for (const char* text : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"})
            sealed.push_back(ok(crypto::crypto_encrypt_entry(vault_crypto::SecretText(text))));
    }
    std::vector<vault_crypto::EncryptedPayload> sealed;
};

TEST_F(DecryptEntries, AnswersTheTextsInOrder) {
    EXPECT_EQ(ok(crypto::crypto_decrypt_entries(sealed)),
              (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
}

TEST_F(DecryptEntries, DamagedMiddlePayloadAnswersOnlyItsFailure) {
    sealed[1].ciphertext = flip_byte(sealed[1].ciphertext, 2);
    auto r = crypto::crypto_decrypt_entries(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "aes decrypt: authentication failed");
}

TEST_F(DecryptEntries, FirstFailureWinsAndLaterOnesAreNotAttempted) {
    sealed[1].iv = vault_crypto::b64_encode(std::vector<std::uint8_t>(16));
    sealed[2].ciphertext = "-";
    auto r = crypto::crypto_decrypt_entries(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "iv must be 12 bytes");
}

TEST_F(DecryptEntries, LockedAnswersOnlyTheLockAndEmptyListNeedsNoKey) {
    ok(crypto::crypto_lock());
    auto r = crypto::crypto_decrypt_entries(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "vault is locked");
    auto empty = crypto::crypto_decrypt_entries({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The road of the pages: records with their id and stamp, read from the argument's JSON text.
TEST_F(DecryptEntries, PayloadsReadFromTheArgumentText) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string id = "e";
        id += std::to_string(i);
        list.push_back({{"id", id},
                        {"wrappedDek", sealed[i].wrappedDek},
                        {"dekIv", sealed[i].dekIv},
                        {"ciphertext", sealed[i].ciphertext},
                        {"iv", sealed[i].iv},
                        {"hlc", {{"wall", 1}, {"counter", 0}, {"node", "n"}}}});
    }
    auto payloads = vault_crypto::read_encrypted_payloads(list.dump());
    ASSERT_TRUE(payloads) << payloads.error();
    EXPECT_EQ(ok(crypto::crypto_decrypt_entries(payloads.value())).at(2), "{\"n\":3}");
}

TEST_F(CryptoCommands, PasskeyImportFromTheSharedVectors) {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/fixtures/vectors/passkey.json");
    ASSERT_TRUE(in);
    const auto cases = nlohmann::json::parse(in);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        auto r = crypto::crypto_passkey_import_pkcs8(vault_crypto::SecretText(c["pkcs8B64"].get<std::string>()));
        if (c.contains("error")) {
            ASSERT_FALSE(r) << c["name"];
            EXPECT_EQ(r.error(), c["error"].get<std::string>());
        } else {
            ASSERT_TRUE(r) << c["name"] << ": " << r.error();
            EXPECT_EQ(vault_crypto::to_json(r.value()), R"({"privateKey":")" + c["privateKey"].get<std::string>() +
                                                            R"(","publicKeyCose":")" +
                                                            c["publicKeyCose"].get<std::string>() + R"(","alg":)" +
                                                            std::to_string(c["alg"].get<int>()) + "}");
        }
    }
}

}  // namespace
