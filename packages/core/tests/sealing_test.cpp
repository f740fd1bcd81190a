/*
 * Seals and opens texts through a key slot, both as entries, which carry a data key of their own
 * wrapped under the slot's key, and as records sealed directly under that key. Stored vectors come
 * first, then fresh round trips, batches, the order in which faults are reported, and use from
 * several threads. Each fixture fills its slot before the test body runs, and tests that need an
 * empty slot lock it themselves. Failures are compared by their exact text, so rewording an error
 * breaks these tests.
 */
#include "vault_crypto/sealing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/vek_slot.hpp"
#include "vectors.hpp"

namespace vc = vault_crypto;
using nlohmann::json;

namespace {

// Unwraps a result that must have succeeded. A failure throws, which GoogleTest reports as a
// failed test, so calls can be nested in one expression without a check at each step.
template <typename T>
T ok(vc::CryptoResult<T> r) {
    if (!r) throw std::runtime_error("unexpected failure: " + r.error().msg);
    return std::move(r).value();
}

// Counts the bytes behind the base64 text, not its characters; malformed text throws through ok().
std::size_t decoded_size(const std::string& b64) { return ok(vc::b64_decode(b64)).size(); }

class Sealing : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so locking the slot or replacing its
    // key in one test does not reach another.
    void SetUp() override { ok(slot_.generate_vek()); }

    vc::VekSlot slot_;
};

// ---- committed records ----

class SealedEntryVectors : public ::testing::TestWithParam<json> {
  protected:
    // The stored records open only under the key they were sealed with, which sits in the same
    // JSON file, so the slot is loaded with it instead of a generated one.
    void SetUp() override { ok(slot_.unlock_with_vek(vectors::load("sealed.json")["vekB64"].get<std::string>())); }

    vc::VekSlot slot_;
};

// A row holds either "plaintext" or "error", and the presence of the first decides which outcome
// is expected.
TEST_P(SealedEntryVectors, OpenOrFailWithTheirText) {
    const auto& c = GetParam();
    const vc::EncryptedPayload p{c["payload"]["ciphertext"], c["payload"]["iv"], c["payload"]["wrappedDek"],
                                 c["payload"]["dekIv"]};
    auto r = vc::decrypt_entry(slot_, p);
    if (c.contains("plaintext")) {
        ASSERT_TRUE(r) << r.error().msg;
        EXPECT_EQ(r.value(), c["plaintext"].get<std::string>());
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().msg, c["error"].get<std::string>());
    }
    // Checked after both outcomes: a record that fails to open must not lock the slot.
    EXPECT_FALSE(slot_.is_locked());
}

INSTANTIATE_TEST_SUITE_P(Vectors, SealedEntryVectors, ::testing::ValuesIn(vectors::cases("sealed.json", "entries")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

class MasterVectors : public ::testing::TestWithParam<json> {
  protected:
    void SetUp() override { ok(slot_.unlock_with_vek(vectors::load("sealed.json")["vekB64"].get<std::string>())); }

    vc::VekSlot slot_;
};

TEST_P(MasterVectors, OpenOrFailWithTheirText) {
    const auto& c = GetParam();
    // The iv comes before the ciphertext here, the reverse of the entry calls. Both are strings,
    // so a swap would still compile.
    auto r = vc::decrypt_with_vek(slot_, c["iv"].get<std::string>(), c["ciphertext"].get<std::string>());
    if (c.contains("plaintext")) {
        ASSERT_TRUE(r) << r.error().msg;
        EXPECT_EQ(r.value(), c["plaintext"].get<std::string>());
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().msg, c["error"].get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, MasterVectors, ::testing::ValuesIn(vectors::cases("sealed.json", "master")),
                         [](const auto& row) { return vectors::case_name(row.param, row.index); });

// ---- sealing ----

TEST_F(Sealing, EmptyTextSealsToATagAndOpensEmpty) {
    const auto p = ok(vc::encrypt_entry_core(slot_, ""));
    // Sixteen bytes fill six base64 groups of four characters, the last one padded, which gives
    // 24.
    EXPECT_EQ(p.ciphertext.size(), 24u);
    EXPECT_EQ(decoded_size(p.ciphertext), 16u);
    EXPECT_EQ(ok(vc::decrypt_entry(slot_, p)), "");
    const auto m = ok(vc::encrypt_with_vek_core(slot_, ""));
    EXPECT_EQ(decoded_size(m.ciphertext), 16u);
    EXPECT_EQ(ok(vc::decrypt_with_vek(slot_, m.iv, m.ciphertext)), "");
}

TEST_F(Sealing, FieldSizes) {
    // The escaped pair is one accented letter in two UTF-8 bytes. The text is therefore 16 bytes
    // long, not 15, and its ciphertext is 32 with the tag.
    const std::string text = "{\"name\":\"caf\xC3\xA9\"}";
    const auto p = ok(vc::encrypt_entry_core(slot_, text));
    EXPECT_EQ(decoded_size(p.ciphertext), text.size() + 16);
    EXPECT_EQ(decoded_size(p.iv), 12u);
    // A 32-byte data key plus its 16-byte tag.
    EXPECT_EQ(decoded_size(p.wrappedDek), 48u);
    EXPECT_EQ(decoded_size(p.dekIv), 12u);
    const auto m = ok(vc::encrypt_with_vek_core(slot_, text));
    EXPECT_EQ(decoded_size(m.iv), 12u);
    EXPECT_EQ(decoded_size(m.ciphertext), text.size() + 16);
}

TEST_F(Sealing, SameTextTwiceGivesUnrelatedRecordsThatBothOpen) {
    const auto a = ok(vc::encrypt_entry_core(slot_, "same"));
    const auto b = ok(vc::encrypt_entry_core(slot_, "same"));
    EXPECT_NE(a.ciphertext, b.ciphertext);
    EXPECT_NE(a.iv, b.iv);
    EXPECT_NE(a.wrappedDek, b.wrappedDek);
    // All data keys are wrapped under the one slot key, so this nonce must differ from record to
    // record.
    EXPECT_NE(a.dekIv, b.dekIv);
    EXPECT_EQ(ok(vc::decrypt_entry(slot_, a)), "same");
    EXPECT_EQ(ok(vc::decrypt_entry(slot_, b)), "same");
    const auto m1 = ok(vc::encrypt_with_vek_core(slot_, "same"));
    const auto m2 = ok(vc::encrypt_with_vek_core(slot_, "same"));
    // These records have no data key of their own, so the fresh iv is what sets two seals of one
    // text apart.
    EXPECT_NE(m1.iv, m2.iv);
    EXPECT_EQ(ok(vc::decrypt_with_vek(slot_, m2.iv, m2.ciphertext)), "same");
}

TEST_F(Sealing, BatchSealsEveryTextInOrderEachUnderItsOwnKey) {
    // Items 0 and 2 are equal on purpose for the comparisons at the end; the empty and the
    // 3000-byte text cover very different lengths in one batch.
    const std::vector<std::string> texts = {"{\"n\":1}", "", "{\"n\":1}", std::string(3000, 'x')};
    std::vector<vc::SecretText> secrets;
    for (const auto& text : texts) secrets.emplace_back(std::string_view(text));
    const auto sealed = ok(vc::encrypt_entries_core(slot_, secrets));
    // The loop indexes both lists by the same position, so a wrong count has to stop the test
    // first.
    ASSERT_EQ(sealed.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(ok(vc::decrypt_entry(slot_, sealed[i])), texts[i]) << i;
        EXPECT_EQ(decoded_size(sealed[i].ciphertext), texts[i].size() + 16) << i;
    }
    // Equal texts still give unrelated records: no key or nonce is shared within a batch.
    EXPECT_NE(sealed[0].wrappedDek, sealed[2].wrappedDek);
    EXPECT_NE(sealed[0].iv, sealed[2].iv);
    EXPECT_NE(sealed[0].dekIv, sealed[2].dekIv);
}

TEST_F(Sealing, BatchWhileLockedFailsWholeAndAnEmptyBatchNeedsNoKey) {
    slot_.lock();
    std::vector<vc::SecretText> texts;
    texts.emplace_back("a");
    texts.emplace_back("b");
    // One locked slot gives one error for the whole call, with no partial list of records.
    auto r = vc::encrypt_entries_core(slot_, texts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "vault is locked");
    // The slot is still locked here, yet a batch with nothing to seal succeeds with an empty list.
    auto empty = vc::encrypt_entries_core(slot_, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(Sealing, TextThatIsNotJsonIsSealedAsIs) {
    // Unbalanced braces, a newline, a tab and a quote must come back byte for byte, so sealing may
    // neither parse nor escape the text.
    const std::string text = "not json at all {{{\n\t\"";
    EXPECT_EQ(ok(vc::decrypt_entry(slot_, ok(vc::encrypt_entry_core(slot_, text)))), text);
}

TEST_F(Sealing, RecordFromAnotherVaultsKeyFails) {
    const auto p = ok(vc::encrypt_entry_core(slot_, "{}"));
    const auto m = ok(vc::encrypt_with_vek_core(slot_, "{}"));
    // Replaces the key in the open slot. The entry now fails when its data key is unwrapped and
    // the other record at its own tag, but both report the same text.
    ok(slot_.generate_vek());
    for (auto r : {vc::decrypt_entry(slot_, p), vc::decrypt_with_vek(slot_, m.iv, m.ciphertext)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().msg, "aes decrypt: authentication failed");
    }
}

TEST_F(Sealing, IvOfSixteenBytesFailsEvenWhenAllElseIsRight) {
    auto p = ok(vc::encrypt_entry_core(slot_, "{}"));
    auto iv = ok(vc::b64_decode(p.iv));
    // Keeps the twelve right bytes and appends four zeros, so nothing but the length is wrong.
    iv.resize(16);
    p.iv = vc::b64_encode(iv);
    auto r = vc::decrypt_entry(slot_, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "iv must be 12 bytes");
}

// With the slot empty nothing is examined: the lock state is reported first.
TEST_F(Sealing, LockedSlotIsReportedBeforeAnyField) {
    slot_.lock();
    // Not valid base64, so examining any field before the lock state would bring up a different
    // error.
    const std::string broken = "-";
    for (auto r :
         {vc::decrypt_entry(slot_, broken, broken, broken, broken), vc::decrypt_with_vek(slot_, broken, broken)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().msg, "vault is locked");
    }
    auto e = vc::encrypt_entry_core(slot_, "{}");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().msg, "vault is locked");
    auto m = vc::encrypt_with_vek_core(slot_, "{}");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().msg, "vault is locked");
}

struct FieldOrder {
    const char* name;
    int broken;  // bit 0 ciphertext, 1 iv, 2 wrappedDek, 3 dekIv
    const char* error;
};

class DecryptFieldOrder : public ::testing::TestWithParam<FieldOrder> {
  protected:
    void SetUp() override { ok(slot_.generate_vek()); }

    vc::VekSlot slot_;
};

// Damages the fields chosen by the bits, then expects the text of the first fault only. "Zg" lacks
// padding and "Z" has an impossible length, so the two base64 faults can be told apart, while both
// ivs share one text.
TEST_P(DecryptFieldOrder, FirstFaultInFieldOrder) {
    auto p = ok(vc::encrypt_entry_core(slot_, "{}"));
    const int b = GetParam().broken;
    if (b & 1) p.ciphertext = "Zg";
    if (b & 2) p.iv = vc::b64_encode(std::vector<std::uint8_t>(11));
    if (b & 4) p.wrappedDek = "Z";
    if (b & 8) p.dekIv = vc::b64_encode(std::vector<std::uint8_t>(13));
    auto r = vc::decrypt_entry(slot_, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, GetParam().error);
}

// Each row drops the first broken field of the row before: 15, 14, 12, 8. Row 12 shows that the
// wrapped key is checked before dekIv, so the iv text in row 14 must come from iv and not from
// dekIv.
INSTANTIATE_TEST_SUITE_P(Rows, DecryptFieldOrder,
                         ::testing::Values(FieldOrder{"all", 15, "base64: Invalid padding"},
                                           FieldOrder{"iv_then_dek", 14, "iv must be 12 bytes"},
                                           FieldOrder{"wrapped_dek", 12, "base64: Invalid input length: 1"},
                                           FieldOrder{"dek_iv", 8, "iv must be 12 bytes"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Sealing, DecryptWithVekChecksTheIvBeforeTheCiphertext) {
    // Both arguments are faulty, the iv by its length and "Zg" by its missing padding, so the text
    // tells which was looked at first.
    auto r = vc::decrypt_with_vek(slot_, vc::b64_encode(std::vector<std::uint8_t>(16)), "Zg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "iv must be 12 bytes");
    // The iv length is right this time, but an empty ciphertext has no room for a tag. That counts
    // as failed authentication, not as an error of its own.
    auto empty = vc::decrypt_with_vek(slot_, vc::b64_encode(std::vector<std::uint8_t>(12)), "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().msg, "aes decrypt: authentication failed");
}

// Sealing and opening on several threads while another thread locks and unlocks: every call either works
// or reports the lock, and none sees a half-replaced key.
TEST_F(Sealing, ConcurrentUseAgainstLocking) {
    // Exported before the threads start, so that each unlock restores the same key and the one
    // sealed record stays openable.
    const std::string vek = ok(slot_.export_vek());
    const auto sealed = ok(vc::encrypt_entry_core(slot_, "{\"n\":1}"));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop) {
                auto r = vc::decrypt_entry(slot_, sealed);
                // Two outcomes are allowed: the right text, or the lock error. A wrong text or an
                // authentication failure would point to a key read while it was changing.
                if (!(r ? r.value() == "{\"n\":1}" : r.error().msg == "vault is locked")) ++bad;
                auto s = vc::encrypt_entry_core(slot_, "x");
                // Only the kind of failure matters here; the new record is not opened.
                if (!s && s.error().msg != "vault is locked") ++bad;
            }
        });
    }
    // Each round empties the slot and fills it again, giving the workers a short locked moment to
    // run into.
    for (int i = 0; i < 2000; ++i) {
        slot_.lock();
        ok(slot_.unlock_with_vek(vek));
    }
    // The workers loop until they see this flag, so it must be set before the joins, and the count
    // is final only after them.
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
