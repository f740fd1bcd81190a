// Batches of entries under one hold of the slot: every entry gets key material of its own however the blocks of
// randomness fall, reused cipher contexts open and fail as single calls do, and the hold keeps a lock out.
#include "vault_crypto/entry_batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vault_crypto/base64.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace vc = vault_crypto;

namespace {

template <typename T>
T ok(vc::CryptoResult<T> r) {
    if (!r) throw std::runtime_error("unexpected failure: " + r.error().msg);
    return std::move(r).value();
}

// Byte strings kept in sets as text (GCC's -O3 misreads comparisons of byte vectors).
std::string text_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

class EntryBatchTest : public ::testing::Test {
  protected:
    void SetUp() override { ok(slot_.generate_vek()); }

    vc::VekSlot slot_;
};

// Seals `count` texts through one cipher whose blocks of randomness hold `expected` entries.
class FreshMaterial : public EntryBatchTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FreshMaterial, EveryEntryHasItsOwnKeyAndNoncesAndOpensToItsText) {
    constexpr std::size_t kCount = 600;
    const std::size_t expected = GetParam();
    std::vector<vc::EncryptedPayload> sealed;
    {
        const vc::EntryBatch batch(slot_);
        vc::EntryCipher cipher(batch, expected);
        for (std::size_t i = 0; i < kCount; ++i) {
            const auto one = ok(cipher.seal("{\"n\":" + std::to_string(i) + "}"));
            sealed.push_back({vc::b64_encode(one.ciphertext), vc::b64_encode(one.iv), vc::b64_encode(one.wrapped_dek),
                              vc::b64_encode(one.dek_iv)});
        }
    }
    const auto vek = ok(vc::b64_decode(ok(slot_.export_vek())));
    std::set<std::string> keys, nonces;
    for (std::size_t i = 0; i < kCount; ++i) {
        const auto& p = sealed[i];
        EXPECT_EQ(ok(vc::decrypt_entry(slot_, p)), "{\"n\":" + std::to_string(i) + "}") << i;
        const auto dek =
            ok(vc::aes_decrypt(vek, ok(vc::iv_from(ok(vc::b64_decode(p.dekIv)))), ok(vc::b64_decode(p.wrappedDek))));
        keys.insert(text_of(dek));
        nonces.insert(text_of(ok(vc::b64_decode(p.iv))));
        nonces.insert(text_of(ok(vc::b64_decode(p.dekIv))));
    }
    // A key or nonce drawn twice, or one entry's share overlapping another's, shows up as a repeat here.
    EXPECT_EQ(keys.size(), kCount);
    EXPECT_EQ(nonces.size(), 2 * kCount);
    EXPECT_FALSE(keys.contains(std::string(32, '\0')));
}

INSTANTIATE_TEST_SUITE_P(Blocks, FreshMaterial, ::testing::Values(1, 7, 256, 5000));

// One cipher opens many records in turn; a failure in between leaves nothing behind for the next record.
TEST_F(EntryBatchTest, AReusedCipherOpensAndFailsAsSingleCallsDo) {
    const auto good = ok(vc::encrypt_entry_core(slot_, "{\"a\":1}"));
    const auto other = ok(vc::encrypt_entry_core(slot_, "{\"b\":22}"));
    auto tampered = good;
    tampered.ciphertext = other.ciphertext;
    // A data key of 5 bytes, sealed with the VEK as a DEK is.
    const auto short_key = ok(vc::encrypt_with_vek_core(slot_, "short"));
    auto short_dek = good;
    short_dek.wrappedDek = short_key.ciphertext;
    short_dek.dekIv = short_key.iv;
    auto not_utf8 = ok(vc::encrypt_entry_core(slot_, "\xff"));

    const vc::EntryBatch batch(slot_);
    vc::EntryCipher cipher(batch);
    auto open = [&](const vc::EncryptedPayload& p) -> std::string {
        auto r = cipher.open(p.ciphertext, p.iv, p.wrappedDek, p.dekIv);
        return r ? "ok " + std::string(*r) : r.error().msg;
    };
    EXPECT_EQ(open(good), "ok {\"a\":1}");
    EXPECT_EQ(open(tampered), "aes decrypt: authentication failed");
    EXPECT_EQ(open(other), "ok {\"b\":22}");
    EXPECT_EQ(open(short_dek), "key must be 32 bytes");
    EXPECT_EQ(open(not_utf8), "utf8: invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(open(good), "ok {\"a\":1}");
}

// A text sealed in pieces of any length, empty ones included, opens as the whole text.
TEST_F(EntryBatchTest, PiecesSealAsTheirConcatenation) {
    const std::string a(37, 'a'), b(1, 'b'), c(4099, 'c');
    const std::vector<std::string_view> pieces = {a, "", b, c, "\xc3\xa9"};
    const vc::EntryBatch batch(slot_);
    const auto sealed = ok(batch.seal_bytes(pieces));
    const auto opened = ok(batch.open_bytes(sealed.iv, sealed.ciphertext));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), a + b + c + "\xc3\xa9");
    const auto empty = ok(batch.seal_bytes(std::span<const std::string_view>()));
    EXPECT_TRUE(ok(batch.open_bytes(empty.iv, empty.ciphertext)).empty());
}

TEST_F(EntryBatchTest, ALockWaitsForTheBatchAndABatchOnAnEmptySlotFailsEveryStep) {
    std::atomic<bool> locked{false};
    std::thread locker;
    {
        const vc::EntryBatch batch(slot_);
        vc::EntryCipher cipher(batch);
        locker = std::thread([&] {
            slot_.lock();
            locked = true;
        });
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(cipher.seal("{}")) << i;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(locked.load());
    }
    locker.join();
    EXPECT_TRUE(locked.load());

    const vc::EntryBatch batch(slot_);
    EXPECT_TRUE(batch.locked());
    vc::EntryCipher cipher(batch);
    for (const auto& error : {cipher.seal("{}").error().msg, cipher.open("", "", "", "").error().msg,
                              batch.seal_bytes("{}").error().msg, batch.open_bytes({}, {}).error().msg})
        EXPECT_EQ(error, "vault is locked");
}

}  // namespace
