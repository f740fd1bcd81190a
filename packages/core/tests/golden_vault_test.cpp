// The committed golden vault, opened with the real Argon2id parameters: both slots unwrap the VEK, the
// entries payload and every entry open, and the VLT1 file bytes hold exactly the published fields.
#include <gtest/gtest.h>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/vault_format.hpp"
#include "vault_crypto/vek_slot.hpp"
#include "vectors.hpp"

namespace vc = vault_crypto;
using nlohmann::json;

namespace {

// Throws on text that is not Base64, which fails the test at once.
std::vector<std::uint8_t> b64(const json& text) { return vc::b64_decode(text.get<std::string>()).value(); }

// GoogleTest builds a new fixture for each test, so every test begins with its own slot_ and its
// own copy of the parsed file.
class GoldenVault : public ::testing::Test {
  protected:
    // The real Argon2 cost: the committed file was written with it.
    vc::VekSlot slot_;

    const json golden = vectors::load("golden_vault.json");
    // Reads from golden, and members are initialised in declaration order, so it must stay below
    // golden.
    const std::vector<std::uint8_t> magic = vectors::bytes(golden["magicVersion"]);

    // Feeds one published slot and a secret to the shared slot_. An error means the attempt could
    // not be made; a value of false means the secret does not fit, and true means slot_ now holds
    // the VEK.
    vc::CryptoResult<bool> unwrap(const json& slot, const std::string& secret) {
        return slot_.unwrap_vek_password({.password = secret,
                                          .salt_b64 = slot["saltB64"].get<std::string>(),
                                          .slot_id_b64 = slot["slotIdB64"].get<std::string>(),
                                          .magic_version = magic},
                                         {.verifier_b64 = slot["verifierB64"].get<std::string>(),
                                          .wrap_iv_b64 = slot["wrapIvB64"].get<std::string>(),
                                          .wrapped_vek_b64 = slot["wrappedVekB64"].get<std::string>()});
    }
};

TEST_F(GoldenVault, PasswordAndRecoverySlotsUnwrapTheVek) {
    // The library's own constant is compared first, because magic is an input to the unwrapping
    // below: a mismatch would otherwise show up as a secret that does not fit.
    ASSERT_EQ(magic, (std::vector<std::uint8_t>(vc::kMagicVersion.begin(), vc::kMagicVersion.end())));
    const auto& slots = golden["slots"];
    ASSERT_EQ(slots.size(), 2u);
    ASSERT_EQ(slots[0]["kind"], 1);
    ASSERT_EQ(slots[1]["kind"], 3);

    // The recovery code is a well-formed secret for the wrong slot, so the call succeeds with
    // false instead of returning an error, and no key is left behind.
    auto wrong = unwrap(slots[0], golden["recoveryCodeNormalized"]);
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong.value());
    EXPECT_TRUE(slot_.is_locked());

    for (const auto& [slot, secret] :
         {std::pair{slots[0], golden["password"]}, std::pair{slots[1], golden["recoveryCodeNormalized"]}}) {
        // Locking first makes the exported VEK prove this slot's unwrapping; without it the second
        // round could pass on the key left by the first.
        slot_.lock();
        auto r = unwrap(slot, secret.get<std::string>());
        ASSERT_TRUE(r) << r.error().msg;
        EXPECT_TRUE(r.value());
        EXPECT_EQ(slot_.export_vek().value(), golden["vekB64"].get<std::string>());
    }
    // The grouped code is not the secret: the pages normalise it first.
    slot_.lock();
    EXPECT_FALSE(unwrap(slots[1], golden["recoveryCode"]).value());
}

TEST_F(GoldenVault, PayloadAndEntriesOpenUnderTheVek) {
    // The published VEK goes in directly, so this test does not depend on either slot or on a
    // password derivation.
    ASSERT_TRUE(slot_.unlock_with_vek(golden["vekB64"].get<std::string>()));
    auto payload = vc::decrypt_with_vek(slot_, golden["entriesIvB64"].get<std::string>(),
                                        golden["entriesCiphertextB64"].get<std::string>());
    ASSERT_TRUE(payload) << payload.error().msg;
    EXPECT_EQ(payload.value(), golden["entriesPayload"].get<std::string>());

    const auto doc = json::parse(payload.value());
    ASSERT_EQ(doc["entries"].size(), golden["entries"].size());
    // Entries are matched by position, so the sealed payload and the published list must keep the
    // same order.
    for (std::size_t i = 0; i < doc["entries"].size(); ++i) {
        const auto& sealed = doc["entries"][i];
        EXPECT_EQ(sealed["id"], golden["entries"][i]["id"]);
        // The ciphertext comes before the IV here, the reverse of decrypt_with_vek above. All the
        // arguments are strings, so the compiler would not notice a swap.
        auto text = vc::decrypt_entry(slot_, sealed["ciphertext"].get<std::string>(), sealed["iv"].get<std::string>(),
                                      sealed["wrappedDek"].get<std::string>(), sealed["dekIv"].get<std::string>());
        ASSERT_TRUE(text) << text.error().msg;
        EXPECT_EQ(text.value(), golden["entries"][i]["plaintext"].get<std::string>());
    }
}

// Reads the file by its layout (magic, version, count, kind + big-endian length + payload, IV, rest) and
// compares with the published fields, so the pages' codec can be checked against both.
TEST_F(GoldenVault, FileBytesFollowTheVlt1Layout) {
    const auto file = b64(golden["fileB64"]);
    ASSERT_EQ(file.size(), golden["fileSize"].get<std::size_t>());
    // Six bytes are the five of magic and version plus the slot count, read just below.
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 5), magic);
    ASSERT_EQ(file[5], golden["slots"].size());
    std::size_t pos = 6;
    for (const auto& slot : golden["slots"]) {
        ASSERT_LE(pos + 3, file.size());
        EXPECT_EQ(file[pos], slot["kind"].get<int>());
        // The high byte comes first: 0x00 0x7C gives (0 << 8) | 124 = 124, the length each slot
        // must have.
        const std::size_t len = (std::size_t{file[pos + 1]} << 8) | file[pos + 2];
        ASSERT_EQ(len, 124u);
        pos += 3;
        std::vector<std::uint8_t> expected;
        // The order of these names is the order of the fields inside a slot. They are joined
        // without separators or lengths of their own, so moving one changes the expected bytes.
        for (const char* field : {"slotIdB64", "saltB64", "verifierB64", "wrapIvB64", "wrappedVekB64"}) {
            const auto bytes = b64(slot[field]);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + pos, file.begin() + pos + len), expected);
        pos += len;
    }
    const auto iv = b64(golden["entriesIvB64"]);
    const auto ct = b64(golden["entriesCiphertextB64"]);
    ASSERT_EQ(iv.size(), 12u);
    // Nothing may follow the ciphertext, which has no length field and runs to the end of the
    // file. This check also makes the two slices below stay in range.
    ASSERT_EQ(file.size(), pos + 12 + ct.size());
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + pos, file.begin() + pos + 12), iv);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + pos + 12, file.end()), ct);
}

TEST_F(GoldenVault, RecoveryCodeForm) {
    const std::string code = golden["recoveryCode"];
    const std::string normalized = golden["recoveryCodeNormalized"];
    // Six groups of five symbols and five dashes: 30 + 5 = 35.
    ASSERT_EQ(code.size(), 35u);
    std::string joined;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Dashes fall at 5, 11, 17, 23 and 29, each the sixth place of its group.
        if (i % 6 == 5) {
            EXPECT_EQ(code[i], '-');
        } else {
            // The alphabet has the digits and the capitals without I, L, O and U.
            EXPECT_NE(std::string("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(code[i]), std::string::npos);
            joined.push_back(code[i]);
        }
    }
    EXPECT_EQ(joined, normalized);
}

}  // namespace
