// The one-pass opening and sealing of the entries payload: it reads what the per-entry commands write, writes what
// they read, keeps records that do not open, and refuses other shapes without quoting them.
#include "vault_payload.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/testing.hpp"

namespace {

using nlohmann::json;
using vault_crypto::SecretText;

template <typename T>
T ok(vault_crypto::Result<T> r) {
    if (!r) throw std::runtime_error("unexpected failure: " + r.error());
    return std::move(r).value();
}

json sealed_json(const vault_crypto::EncryptedPayload& p) {
    return {{"wrappedDek", p.wrappedDek}, {"dekIv", p.dekIv}, {"ciphertext", p.ciphertext}, {"iv", p.iv}};
}

json stamp(int wall) { return {{"wall", wall}, {"counter", 0}, {"node", "n1"}}; }

// A payload as the per-entry commands write it, sealed as the vault file holds it.
vault_crypto::SealedBytes seal_payload(const json& payload) {
    auto sealed = vault_crypto::seal_bytes_with_vek(payload.dump());
    if (!sealed) throw std::runtime_error("seal failed: " + sealed.error().display());
    return std::move(sealed.value());
}

json open(const vault_crypto::SealedBytes& sealed) {
    auto text = vault_payload::open_entries(sealed.iv, sealed.ciphertext);
    if (!text) throw std::runtime_error("open failed: " + text.error());
    return json::parse(text->view());
}

class VaultPayload : public ::testing::Test {
  protected:
    void SetUp() override {
        vault_crypto::testing::use_fast_kdf(true);
        ok(crypto::crypto_generate_vek());
    }
    void TearDown() override { ok(crypto::crypto_lock()); }

    static json record(const std::string& id, int wall, const std::string& text) {
        json r = sealed_json(ok(crypto::crypto_encrypt_entry(SecretText(text))));
        r["id"] = id;
        r["hlc"] = stamp(wall);
        return r;
    }
};

TEST_F(VaultPayload, OpensEveryEntryAndKeepsWhatDoesNotOpenSealed) {
    json foreign = record("c", 3, R"({"name":"c"})");
    foreign["wrappedDek"] = sealed_json(ok(crypto::crypto_encrypt_entry(SecretText("x"))))["wrappedDek"];
    const json payload = {
        {"entries",
         {record("a", 1, R"( {"name":"Ä \"quoted\"","tags":["x"]} )"), record("b", 2, R"(["not","an","object"])"),
          foreign, record("d", 4, R"({"name":"d"} trailing)")}},
        {"tombstones", {{{"id", "z"}, {"hlc", stamp(9)}}}},
        {"settings", {{"pref.x", {{"hlc", stamp(5)}, {"value", {1, 2}}}}}},
    };
    const json opened = open(seal_payload(payload));

    ASSERT_EQ(opened["entries"].size(), 4u);
    EXPECT_EQ(opened["entries"][0],
              json({{"id", "a"}, {"hlc", stamp(1)}, {"entry", {{"name", "Ä \"quoted\""}, {"tags", {"x"}}}}}));
    // Not an object, sealed under another key, or more than one value: kept as they were, never dropped.
    for (int i : {1, 2, 3}) {
        const json& r = opened["entries"][i];
        EXPECT_FALSE(r.contains("entry")) << i;
        json kept = payload["entries"][i];
        EXPECT_EQ(r["id"], kept["id"]);
        EXPECT_EQ(r["hlc"], kept["hlc"]);
        kept.erase("id");
        kept.erase("hlc");
        EXPECT_EQ(r["sealed"], kept) << i;
    }
    EXPECT_EQ(opened["tombstones"], payload["tombstones"]);
    EXPECT_EQ(opened["settings"], payload["settings"]);
}

TEST_F(VaultPayload, SealsWhatThePerEntryCommandsOpenUnderFreshKeysEveryTime) {
    const json kept = record("k", 7, R"({"name":"kept"})");
    json unreadable = kept;
    unreadable.erase("id");
    unreadable.erase("hlc");
    const json form = {
        {"entries",
         {{{"id", "a"}, {"hlc", stamp(1)}, {"entry", {{"name", "a"}, {"notes", "line\nbreak"}}}},
          {{"id", "k"}, {"hlc", stamp(7)}, {"sealed", unreadable}}}},
        {"tombstones", json::array()},
        {"settings", {{"pref.y", {{"hlc", stamp(2)}, {"value", "v"}}}}},
    };
    const auto first = ok(vault_payload::seal_entries(form.dump()));
    const auto second = ok(vault_payload::seal_entries(form.dump()));

    // Read back the way the pages read a payload without the one-pass command.
    const json payload = json::parse(ok(crypto::crypto_decrypt_with_vek(vault_crypto::b64_encode(first.iv),
                                                                        vault_crypto::b64_encode(first.ciphertext))));
    ASSERT_EQ(payload["entries"].size(), 2u);
    const json& a = payload["entries"][0];
    EXPECT_EQ(a["id"], "a");
    EXPECT_EQ(a["hlc"], stamp(1));
    const vault_crypto::EncryptedPayload sealed{a["ciphertext"], a["iv"], a["wrappedDek"], a["dekIv"]};
    EXPECT_EQ(ok(crypto::crypto_decrypt_entry(sealed)), form["entries"][0]["entry"].dump());
    EXPECT_EQ(payload["entries"][1], kept);
    EXPECT_EQ(payload["tombstones"], json::array());
    EXPECT_EQ(payload["settings"], form["settings"]);

    // An unchanged entry is sealed again under a new data key; the file's nonce is new too.
    const json again = open({second.iv, second.ciphertext});
    EXPECT_EQ(again["entries"][0]["entry"], form["entries"][0]["entry"]);
    const json other = json::parse(ok(crypto::crypto_decrypt_with_vek(vault_crypto::b64_encode(second.iv),
                                                                      vault_crypto::b64_encode(second.ciphertext))));
    EXPECT_NE(other["entries"][0]["wrappedDek"], a["wrappedDek"]);
    EXPECT_NE(other["entries"][0]["ciphertext"], a["ciphertext"]);
    EXPECT_NE(first.iv, second.iv);
}

TEST_F(VaultPayload, RefusesOtherShapesWithoutQuotingThem) {
    const std::string secret = "s3cret-value";
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array({secret}), "<root>"},
        {{{"entries", secret}, {"tombstones", json::array()}}, "entries"},
        {{{"entries", {{{"id", 5}, {"hlc", stamp(1)}, {"entry", {{"n", secret}}}}}}, {"tombstones", json::array()}},
         "entries.0"},
        {{{"entries", {{{"id", secret}, {"hlc", secret}, {"entry", json::object()}}}}, {"tombstones", json::array()}},
         "entries.0"},
    };
    for (const auto& [value, where] : cases) {
        auto sealed = vault_payload::seal_entries(value.dump());
        ASSERT_FALSE(sealed) << value.dump();
        EXPECT_EQ(sealed.error().rfind(std::string(vault_payload::kInvalidPayload) + " (" + where, 0), 0u)
            << sealed.error();
        EXPECT_EQ(sealed.error().find(secret), std::string::npos);

        // The same shapes inside a sealed payload are refused on opening, with the same care.
        const auto file = seal_payload(value);
        auto opened = vault_payload::open_entries(file.iv, file.ciphertext);
        ASSERT_FALSE(opened) << value.dump();
        EXPECT_EQ(opened.error().rfind(vault_payload::kInvalidPayload, 0), 0u) << opened.error();
        EXPECT_EQ(opened.error().find(secret), std::string::npos);
    }
    auto no_tombstones = vault_payload::seal_entries(R"({"entries":[]})");
    ASSERT_FALSE(no_tombstones);
    EXPECT_EQ(no_tombstones.error(),
              std::string(vault_payload::kInvalidPayload) + " (tombstones: expected a sequence)");
}

TEST_F(VaultPayload, AFileThatDoesNotOpenOrALockedSlotIsNotAShapeFailure) {
    auto sealed = seal_payload({{"entries", json::array()}, {"tombstones", json::array()}});
    sealed.ciphertext[3] ^= 1;
    auto damaged = vault_payload::open_entries(sealed.iv, sealed.ciphertext);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().rfind(vault_payload::kInvalidPayload, 0), std::string::npos);

    const auto good = seal_payload({{"entries", {record("a", 1, "{}")}}, {"tombstones", json::array()}});
    ok(crypto::crypto_lock());
    for (const auto& error : {vault_payload::open_entries(good.iv, good.ciphertext).error(),
                              vault_payload::seal_entries(R"({"entries":[],"tombstones":[]})").error()})
        EXPECT_EQ(error, "vault is locked");
}

}  // namespace
