#include "vault_crypto/handshake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vault_crypto/base64.hpp"

namespace hs = vault_crypto::handshake;

namespace {

hs::Keypair keypair() {
    auto k = hs::handshake_generate_keypair();
    EXPECT_TRUE(k.ok());
    return *k;
}

std::string psk(char fill) { return vault_crypto::base64::encode(std::string(32, fill)); }

struct Pair {
    std::uint32_t initiator;
    std::uint32_t responder;
};

Pair kk(const hs::Keypair& a, const hs::Keypair& b) {
    auto i = hs::handshake_start_initiator(a.private_key, b.public_key);
    auto r = hs::handshake_start_responder(b.private_key, a.public_key);
    EXPECT_TRUE(i.ok() && r.ok());
    auto step = hs::handshake_read(*r, i->message);
    EXPECT_TRUE(step.ok());
    EXPECT_TRUE(step->reply.has_value());
    EXPECT_TRUE(step->done);
    auto last = hs::handshake_read(i->session_id, *step->reply);
    EXPECT_TRUE(last.ok());
    EXPECT_FALSE(last->reply.has_value());
    EXPECT_TRUE(last->done);
    return {i->session_id, *r};
}

TEST(Handshake, KKExchangeAuthenticatesBothSidesAndSealsBothWays) {
    const auto a = keypair();
    const auto b = keypair();
    const auto p = kk(a, b);
    EXPECT_EQ(*hs::handshake_remote_static(p.initiator), b.public_key);
    EXPECT_EQ(*hs::handshake_remote_static(p.responder), a.public_key);
    for (const std::string text : {"hello", "", "caf\xc3\xa9"}) {
        auto sealed = hs::handshake_encrypt(p.initiator, text);
        ASSERT_TRUE(sealed.ok());
        EXPECT_EQ(*hs::handshake_decrypt(p.responder, *sealed), text);
        auto back = hs::handshake_encrypt(p.responder, text);
        EXPECT_EQ(*hs::handshake_decrypt(p.initiator, *back), text);
    }
    // Reading again on a finished session is refused and leaves it usable.
    EXPECT_EQ(hs::handshake_read(p.responder, "AAAA").error().msg, "handshake already complete");
    EXPECT_EQ(*hs::handshake_decrypt(p.responder, *hs::handshake_encrypt(p.initiator, "still")), "still");
    hs::handshake_close(p.initiator);
    hs::handshake_close(p.responder);
}

TEST(Handshake, KKWithTheWrongPeerKeyFailsAndDropsTheSession) {
    const auto a = keypair();
    const auto b = keypair();
    const auto stranger = keypair();
    auto i = hs::handshake_start_initiator(stranger.private_key, b.public_key);
    auto r = *hs::handshake_start_responder(b.private_key, a.public_key);
    auto step = hs::handshake_read(r, i->message);
    ASSERT_FALSE(step.ok());
    EXPECT_TRUE(step.error().msg.starts_with("handshake read: ")) << step.error().msg;
    EXPECT_EQ(hs::handshake_remote_static(r).error().msg, "unknown session");
    hs::handshake_close(i->session_id);
}

TEST(Handshake, XXpsk3ExchangeFollowsThePatternTurns) {
    const auto a = keypair();
    const auto b = keypair();
    auto i = *hs::handshake_enroll_initiator(a.private_key, psk('k'));
    auto r = *hs::handshake_enroll_responder(b.private_key, psk('k'));
    auto m2 = *hs::handshake_read(r, i.message);
    ASSERT_TRUE(m2.reply.has_value());
    EXPECT_FALSE(m2.done);
    auto m3 = *hs::handshake_read(i.session_id, *m2.reply);
    ASSERT_TRUE(m3.reply.has_value());
    EXPECT_TRUE(m3.done);
    auto end = *hs::handshake_read(r, *m3.reply);
    EXPECT_FALSE(end.reply.has_value());
    EXPECT_TRUE(end.done);
    EXPECT_EQ(*hs::handshake_remote_static(r), a.public_key);
    EXPECT_EQ(*hs::handshake_remote_static(i.session_id), b.public_key);
    EXPECT_EQ(*hs::handshake_decrypt(r, *hs::handshake_encrypt(i.session_id, "joined")), "joined");
    hs::handshake_close(i.session_id);
    hs::handshake_close(r);
}

TEST(Handshake, XXpsk3WithDifferentKeysFailsOnlyAtTheThirdMessage) {
    const auto a = keypair();
    const auto b = keypair();
    auto i = *hs::handshake_enroll_initiator(a.private_key, psk('1'));
    auto r = *hs::handshake_enroll_responder(b.private_key, psk('2'));
    auto m2 = *hs::handshake_read(r, i.message);
    auto m3 = hs::handshake_read(i.session_id, *m2.reply);
    ASSERT_TRUE(m3.ok());
    EXPECT_TRUE(m3->done);
    auto end = hs::handshake_read(r, *m3->reply);
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(end.error().msg.starts_with("handshake read: ")) << end.error().msg;
    EXPECT_EQ(hs::handshake_read(r, *m3->reply).error().msg, "unknown session");
    hs::handshake_close(i.session_id);
}

TEST(Handshake, TransportSizeLimitAndStateErrors) {
    const auto a = keypair();
    const auto b = keypair();
    const auto p = kk(a, b);
    auto biggest = hs::handshake_encrypt(p.initiator, std::string(hs::kMaxPlaintext, 'x'));
    ASSERT_TRUE(biggest.ok());
    EXPECT_EQ(vault_crypto::b64_decode(*biggest)->size(), 65535u);
    EXPECT_EQ(*hs::handshake_decrypt(p.responder, *biggest), std::string(hs::kMaxPlaintext, 'x'));
    EXPECT_EQ(hs::handshake_encrypt(p.initiator, std::string(65520, 'x')).error().msg,
              "message too large for one Noise frame");
    EXPECT_EQ(hs::handshake_encrypt(0, std::string(65520, 'x')).error().msg, "message too large for one Noise frame");

    // A tampered ciphertext fails and the session stays; text that is not Base64 changes nothing.
    auto sealed = *hs::handshake_encrypt(p.initiator, "secret");
    auto bytes = *vault_crypto::b64_decode(sealed);
    bytes[0] ^= 1;
    EXPECT_TRUE(
        hs::handshake_decrypt(p.responder, vault_crypto::b64_encode(bytes)).error().msg.starts_with("decrypt: "));
    EXPECT_TRUE(hs::handshake_decrypt(p.responder, "not base64!").error().msg.starts_with("base64: "));
    EXPECT_EQ(*hs::handshake_decrypt(p.responder, sealed), "secret");

    // Invalid UTF-8 is refused after decryption.
    auto raw = *hs::handshake_encrypt(p.initiator, std::string("\xff\xfe"));
    EXPECT_TRUE(hs::handshake_decrypt(p.responder, raw).error().msg.starts_with("utf8: "));

    auto pending = *hs::handshake_start_responder(b.private_key, a.public_key);
    for (auto r : {hs::handshake_encrypt(pending, "x").error().msg, hs::handshake_decrypt(pending, "AAAA").error().msg,
                   hs::handshake_remote_static(pending).error().msg})
        EXPECT_EQ(r, "handshake not complete");
    hs::handshake_close(pending);
    hs::handshake_close(pending);  // twice, and unknown ids, are silent
    hs::handshake_close(0);
    hs::handshake_close(p.initiator);
    hs::handshake_close(p.responder);
}

struct BadStart {
    const char* name;
    std::string priv;
    std::string other;
    const char* prefix;
};

class HandshakeStartErrors : public ::testing::TestWithParam<BadStart> {};

TEST_P(HandshakeStartErrors, FailWithTheirPrefixAndLeaveNothing) {
    const auto& c = GetParam();
    const auto before = hs::testing::session_count();
    auto kk_r = hs::handshake_start_responder(c.priv, c.other);
    auto xx_r = hs::handshake_enroll_responder(c.priv, c.other);
    ASSERT_FALSE(kk_r.ok());
    ASSERT_FALSE(xx_r.ok());
    const std::string prefix = c.prefix;
    EXPECT_TRUE(kk_r.error().msg.starts_with(prefix == "build" ? "build responder: " : prefix)) << kk_r.error().msg;
    EXPECT_TRUE(xx_r.error().msg.starts_with(prefix == "build" ? "build enroll responder: " : prefix))
        << xx_r.error().msg;
    EXPECT_EQ(hs::testing::session_count(), before);
}

const std::string kGoodKey = vault_crypto::base64::encode(std::string(32, 'a'));

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeStartErrors,
                         ::testing::Values(BadStart{"missing_padding", "YWE", kGoodKey, "base64: "},
                                           BadStart{"non_canonical_bits", "YWF=", kGoodKey, "base64: "},
                                           BadStart{"short_private_key",
                                                    vault_crypto::base64::encode(std::string(31, 'a')), kGoodKey,
                                                    "build"},
                                           BadStart{"short_peer_key_or_psk", kGoodKey,
                                                    vault_crypto::base64::encode(std::string(16, 'a')), "build"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Handshake, IdsComeFromOneSequenceAndWrapToOne) {
    const auto a = keypair();
    const auto b = keypair();
    hs::testing::set_next_id(500);
    auto first = *hs::handshake_start_responder(a.private_key, b.public_key);
    auto second = hs::handshake_enroll_initiator(a.private_key, psk('p'))->session_id;
    EXPECT_EQ(first, 500u);
    EXPECT_EQ(second, 501u);
    hs::testing::set_next_id(UINT32_MAX);
    auto last = *hs::handshake_enroll_responder(a.private_key, psk('p'));
    auto wrapped = *hs::handshake_enroll_responder(a.private_key, psk('p'));
    EXPECT_EQ(last, UINT32_MAX);
    EXPECT_EQ(wrapped, 1u);
    for (auto id : {first, second, last, wrapped}) hs::handshake_close(id);
}

// Once the sequence comes round, an id still held by a live session is skipped rather than overwritten.
TEST(Handshake, WrappedSequenceSkipsIdsStillInUse) {
    const auto a = keypair();
    const auto b = keypair();
    const std::size_t before = hs::testing::session_count();
    hs::testing::set_next_id(UINT32_MAX - 1);
    auto initiator = hs::handshake_start_initiator(a.private_key, b.public_key);
    auto responder = hs::handshake_start_responder(b.private_key, a.public_key);
    ASSERT_TRUE(initiator.ok() && responder.ok());
    EXPECT_EQ(initiator->session_id, UINT32_MAX - 1);
    EXPECT_EQ(*responder, UINT32_MAX);

    hs::testing::set_next_id(UINT32_MAX - 1);  // the sequence has come round to the held ids
    const auto later = *hs::handshake_enroll_responder(a.private_key, psk('q'));
    EXPECT_NE(later, initiator->session_id);
    EXPECT_NE(later, *responder);
    EXPECT_NE(later, 0u);
    EXPECT_EQ(hs::testing::session_count(), before + 3);

    // Both held sessions are still the ones they were: they complete their handshake and talk.
    auto step = hs::handshake_read(*responder, initiator->message);
    ASSERT_TRUE(step.ok()) << step.error().msg;
    ASSERT_TRUE(hs::handshake_read(initiator->session_id, *step->reply).ok());
    EXPECT_EQ(*hs::handshake_decrypt(*responder, *hs::handshake_encrypt(initiator->session_id, "kept")), "kept");
    for (auto id : {initiator->session_id, *responder, later}) hs::handshake_close(id);
}

// Erasing a session destroys it in place: its transport keys and its chaining key must be gone from the memory
// it occupied (its private keys live in zeroing buffers of their own).
TEST(Handshake, DroppedSessionLeavesNoKeysBehind) {
    const auto contains = [](const unsigned char* at, std::size_t size, std::span<const std::uint8_t> needle) {
        return std::search(at, at + size, needle.begin(), needle.end()) != at + size;
    };
    alignas(hs::Session) unsigned char storage[sizeof(hs::Session)];

    std::array<std::uint8_t, 32> send_key, receive_key;
    send_key.fill(0x5A);
    receive_key.fill(0xA5);
    vault_crypto::noise::Transport t;
    t.send.initialize_key(send_key);
    t.receive.initialize_key(receive_key);
    auto* transport = new (storage) hs::Session{std::move(t)};
    ASSERT_TRUE(contains(storage, sizeof storage, send_key));
    ASSERT_TRUE(contains(storage, sizeof storage, receive_key));
    transport->~Session();
    EXPECT_FALSE(contains(storage, sizeof storage, send_key));
    EXPECT_FALSE(contains(storage, sizeof storage, receive_key));

    // A fresh KK handshake's chaining key is still the protocol name.
    const auto a = keypair();
    const auto b = keypair();
    auto state = vault_crypto::noise::HandshakeState::create(vault_crypto::noise::kKK, true,
                                                             *vault_crypto::b64_decode(a.private_key),
                                                             *vault_crypto::b64_decode(b.public_key), {});
    ASSERT_TRUE(state.ok());
    const auto name = std::span(reinterpret_cast<const std::uint8_t*>(hs::kKKProtocol.data()), hs::kKKProtocol.size());
    auto* handshake = new (storage) hs::Session{std::move(*state)};
    ASSERT_TRUE(contains(storage, sizeof storage, name));
    handshake->~Session();
    EXPECT_FALSE(contains(storage, sizeof storage, name));
}

// Many threads sealing on their own sessions at once: the one registry mutex keeps them apart.
TEST(Handshake, ConcurrentSessionsStayIndependent) {
    const auto a = keypair();
    const auto b = keypair();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const auto p = kk(a, b);
            for (int n = 0; n < 200; ++n) {
                const std::string text = std::to_string(t) + ":" + std::to_string(n);
                auto sealed = hs::handshake_encrypt(p.initiator, text);
                if (!sealed || *hs::handshake_decrypt(p.responder, *sealed) != text) ++failures;
            }
            hs::handshake_close(p.initiator);
            hs::handshake_close(p.responder);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
