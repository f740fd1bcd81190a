/*
 * Drives pairs of Noise sessions through a Sessions table: two-message KK handshakes between known
 * keys and three-message XXpsk3 enrolments with a shared key, then sealed text in both directions.
 * Both ends usually live in one table and are told apart by the ids it issues; each message
 * returned for one id is passed to read for the other until both report done. Further tests cover
 * start errors, id reuse, separate tables, key erasure and threads. A session must finish its
 * handshake before it can encrypt, decrypt or name its peer.
 */
#include "vault_crypto/handshake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vault_crypto/base64.hpp"

namespace hs = vault_crypto::handshake;

namespace {

// Both halves are Base64 text, the form the table's start and enroll calls take.
hs::Keypair keypair() {
    auto k = hs::handshake_generate_keypair();
    EXPECT_TRUE(k.ok());
    return *k;
}

// Thirty-two copies of one character make a key of the right length; another fill gives a
// different key, which is how the mismatch test gets two.
std::string psk(char fill) { return vault_crypto::base64::encode(std::string(32, fill)); }

// The ids of the two ends of one finished handshake, both in the same table.
struct Pair {
    std::uint32_t initiator;
    std::uint32_t responder;
};

// Runs a whole KK handshake. Starting the initiator already produces message one; the responder's
// read of it yields the reply and finishes that side, and the initiator's read of the reply
// finishes the other with nothing more to send. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
Pair kk(hs::Sessions& table, const hs::Keypair& a, const hs::Keypair& b) {
    auto i = table.start_initiator(a.private_key, b.public_key);
    auto r = table.start_responder(b.private_key, a.public_key);
    EXPECT_TRUE(i.ok() && r.ok());
    auto step = table.read(*r, i->message);
    EXPECT_TRUE(step.ok());
    EXPECT_TRUE(step->reply.has_value());
    EXPECT_TRUE(step->done);
    auto last = table.read(i->session_id, *step->reply);
    EXPECT_TRUE(last.ok());
    EXPECT_FALSE(last->reply.has_value());
    EXPECT_TRUE(last->done);
    return {i->session_id, *r};
}

class Handshake : public ::testing::Test {
  protected:
    // New for each test, so ids and the session count do not carry over.
    hs::Sessions table;
};

TEST_F(Handshake, KKExchangeAuthenticatesBothSidesAndSealsBothWays) {
    const auto a = keypair();
    const auto b = keypair();
    const auto p = kk(table, a, b);
    EXPECT_EQ(*table.remote_static(p.initiator), b.public_key);
    EXPECT_EQ(*table.remote_static(p.responder), a.public_key);
    // The empty text checks that sealing nothing still gives a message that opens; the last has a
    // two-byte UTF-8 character.
    for (const std::string text : {"hello", "", "caf\xc3\xa9"}) {
        auto sealed = table.encrypt(p.initiator, text);
        ASSERT_TRUE(sealed.ok());
        // Noise numbers transport messages with a counter in each direction that is not sent
        // along, so messages must be opened in the order they were sealed.
        EXPECT_EQ(*table.decrypt(p.responder, *sealed), text);
        auto back = table.encrypt(p.responder, text);
        EXPECT_EQ(*table.decrypt(p.initiator, *back), text);
    }
    // Reading again on a finished session is refused and leaves it usable.
    EXPECT_EQ(table.read(p.responder, "AAAA").error().msg, "handshake already complete");
    EXPECT_EQ(*table.decrypt(p.responder, *table.encrypt(p.initiator, "still")), "still");
    table.close(p.initiator);
    table.close(p.responder);
}

// The initiator signs on with a stranger's key while the responder expects the key of a. KK mixes
// the shared secret of both static keys into message one, so the responder's very first read fails
// to authenticate.
TEST_F(Handshake, KKWithTheWrongPeerKeyFailsAndDropsTheSession) {
    const auto a = keypair();
    const auto b = keypair();
    const auto stranger = keypair();
    auto i = table.start_initiator(stranger.private_key, b.public_key);
    auto r = *table.start_responder(b.private_key, a.public_key);
    auto step = table.read(r, i->message);
    ASSERT_FALSE(step.ok());
    EXPECT_TRUE(step.error().msg.starts_with("handshake read: ")) << step.error().msg;
    // The failed read removed the session, so its id is no longer known. The initiator's session
    // saw no failure and still has to be closed.
    EXPECT_EQ(table.remote_static(r).error().msg, "unknown session");
    table.close(i->session_id);
}

TEST_F(Handshake, XXpsk3ExchangeFollowsThePatternTurns) {
    const auto a = keypair();
    const auto b = keypair();
    // Enrolling takes a side's own private key and the shared key, but no peer key: each side
    // learns the other's static key during the exchange.
    auto i = *table.enroll_initiator(a.private_key, psk('k'));
    auto r = *table.enroll_responder(b.private_key, psk('k'));
    auto m2 = *table.read(r, i.message);
    ASSERT_TRUE(m2.reply.has_value());
    EXPECT_FALSE(m2.done);
    auto m3 = *table.read(i.session_id, *m2.reply);
    ASSERT_TRUE(m3.reply.has_value());
    // Writing the third message completes the initiator, so this step has a reply to deliver and
    // is done at the same time.
    EXPECT_TRUE(m3.done);
    auto end = *table.read(r, *m3.reply);
    EXPECT_FALSE(end.reply.has_value());
    EXPECT_TRUE(end.done);
    EXPECT_EQ(*table.remote_static(r), a.public_key);
    EXPECT_EQ(*table.remote_static(i.session_id), b.public_key);
    EXPECT_EQ(*table.decrypt(r, *table.encrypt(i.session_id, "joined")), "joined");
    table.close(i.session_id);
    table.close(r);
}

// The psk3 modifier mixes the shared key in at the end of the third message, so the first two
// messages pass even when the keys differ.
TEST_F(Handshake, XXpsk3WithDifferentKeysFailsOnlyAtTheThirdMessage) {
    const auto a = keypair();
    const auto b = keypair();
    auto i = *table.enroll_initiator(a.private_key, psk('1'));
    auto r = *table.enroll_responder(b.private_key, psk('2'));
    auto m2 = *table.read(r, i.message);
    auto m3 = table.read(i.session_id, *m2.reply);
    ASSERT_TRUE(m3.ok());
    // The initiator reports done although the responder will refuse its message: done on this side
    // does not show that the other side accepted.
    EXPECT_TRUE(m3->done);
    auto end = table.read(r, *m3->reply);
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(end.error().msg.starts_with("handshake read: ")) << end.error().msg;
    EXPECT_EQ(table.read(r, *m3->reply).error().msg, "unknown session");
    table.close(i.session_id);
}

TEST_F(Handshake, TransportSizeLimitAndStateErrors) {
    const auto a = keypair();
    const auto b = keypair();
    const auto p = kk(table, a, b);
    auto biggest = table.encrypt(p.initiator, std::string(hs::kMaxPlaintext, 'x'));
    ASSERT_TRUE(biggest.ok());
    // 65535 is the largest Noise message. The 16-byte authentication tag takes its share, which
    // leaves 65519 bytes for the text.
    EXPECT_EQ(vault_crypto::b64_decode(*biggest)->size(), 65535u);
    EXPECT_EQ(*table.decrypt(p.responder, *biggest), std::string(hs::kMaxPlaintext, 'x'));
    // One byte too many: 65520 + 16 = 65536.
    EXPECT_EQ(table.encrypt(p.initiator, std::string(65520, 'x')).error().msg, "message too large for one Noise frame");
    // No session has id 0, yet the size error is the one returned, so the length is checked before
    // the session is looked up.
    EXPECT_EQ(table.encrypt(0, std::string(65520, 'x')).error().msg, "message too large for one Noise frame");

    // A tampered ciphertext fails and the session stays; text that is not Base64 changes nothing.
    auto sealed = *table.encrypt(p.initiator, "secret");
    auto bytes = *vault_crypto::b64_decode(sealed);
    // One flipped bit is enough for the authentication tag to reject the message.
    bytes[0] ^= 1;
    EXPECT_TRUE(table.decrypt(p.responder, vault_crypto::b64_encode(bytes)).error().msg.starts_with("decrypt: "));
    EXPECT_TRUE(table.decrypt(p.responder, "not base64!").error().msg.starts_with("base64: "));
    // The untouched text still opens, so neither failure moved the receive counter; otherwise this
    // message would be tried under the wrong nonce.
    EXPECT_EQ(*table.decrypt(p.responder, sealed), "secret");

    // Invalid UTF-8 is refused after decryption.
    auto raw = *table.encrypt(p.initiator, std::string("\xff\xfe"));
    EXPECT_TRUE(table.decrypt(p.responder, raw).error().msg.starts_with("utf8: "));

    // This responder has read no message yet. AAAA is valid Base64, so the decrypt call below
    // reports the session's state and not a decoding error.
    auto pending = *table.start_responder(b.private_key, a.public_key);
    for (auto r : {table.encrypt(pending, "x").error().msg, table.decrypt(pending, "AAAA").error().msg,
                   table.remote_static(pending).error().msg})
        EXPECT_EQ(r, "handshake not complete");
    table.close(pending);
    table.close(pending);  // twice, and unknown ids, are silent
    table.close(0);
    table.close(p.initiator);
    table.close(p.responder);
}

// One row of input for both responder starts.
struct BadStart {
    const char* name;
    std::string priv;
    // Serves as the peer's public key in start_responder and as the shared key in
    // enroll_responder.
    std::string other;
    // The word build stands for a prefix that differs between the two calls; other values are
    // compared as they stand.
    const char* prefix;
};

class HandshakeStartErrors : public ::testing::TestWithParam<BadStart> {
  protected:
    hs::Sessions table;
};

TEST_P(HandshakeStartErrors, FailWithTheirPrefixAndLeaveNothing) {
    const auto& c = GetParam();
    // The count is taken first and compared at the end, so a failed start that still stored a
    // session would be caught.
    const auto before = table.size();
    auto kk_r = table.start_responder(c.priv, c.other);
    auto xx_r = table.enroll_responder(c.priv, c.other);
    ASSERT_FALSE(kk_r.ok());
    ASSERT_FALSE(xx_r.ok());
    const std::string prefix = c.prefix;
    EXPECT_TRUE(kk_r.error().msg.starts_with(prefix == "build" ? "build responder: " : prefix)) << kk_r.error().msg;
    EXPECT_TRUE(xx_r.error().msg.starts_with(prefix == "build" ? "build enroll responder: " : prefix))
        << xx_r.error().msg;
    EXPECT_EQ(table.size(), before);
}

const std::string kGoodKey = vault_crypto::base64::encode(std::string(32, 'a'));

// YWE lacks its closing equals sign. In YWF= the last letter has value 5, binary 000101, and with
// one padding sign its two lowest bits must be zero; E, value 4, would be the canonical letter.
// The two short keys are good Base64 of 31 and 16 bytes, so they pass decoding and fail when the
// handshake is built.
INSTANTIATE_TEST_SUITE_P(Cases, HandshakeStartErrors,
                         ::testing::Values(BadStart{"missing_padding", "YWE", kGoodKey, "base64: "},
                                           BadStart{"non_canonical_bits", "YWF=", kGoodKey, "base64: "},
                                           BadStart{"short_private_key",
                                                    vault_crypto::base64::encode(std::string(31, 'a')), kGoodKey,
                                                    "build"},
                                           BadStart{"short_peer_key_or_psk", kGoodKey,
                                                    vault_crypto::base64::encode(std::string(16, 'a')), "build"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HandshakeIds, ComeFromOneSequenceAndWrapToOne) {
    const auto a = keypair();
    const auto b = keypair();
    // The constructor argument is the first id to be issued; starting and enrolling then draw from
    // the same counter.
    hs::Sessions table(500);
    auto first = *table.start_responder(a.private_key, b.public_key);
    auto second = table.enroll_initiator(a.private_key, psk('p'))->session_id;
    EXPECT_EQ(first, 500u);
    EXPECT_EQ(second, 501u);
    // Beginning at the largest id makes the second session wrap. It gets 1, because 0 is passed
    // over.
    hs::Sessions end(UINT32_MAX);
    auto last = *end.enroll_responder(a.private_key, psk('p'));
    auto wrapped = *end.enroll_responder(a.private_key, psk('p'));
    EXPECT_EQ(last, UINT32_MAX);
    EXPECT_EQ(wrapped, 1u);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(end.size(), 2u);
    for (auto id : {first, second}) table.close(id);
    for (auto id : {last, wrapped}) end.close(id);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(end.size(), 0u);
}

// Once the sequence comes round, an id still held by a live session is skipped rather than given again.
struct IdCase {
    const char* name;
    // The counter before the call.
    std::uint32_t next;
    // Ids taken by live sessions.
    std::set<std::uint32_t> held;
    std::uint32_t issued;
    // The counter after the call, one past the issued id and wrapped to 1 after the largest.
    std::uint32_t next_after;
};

class HandshakeIssueId : public ::testing::TestWithParam<IdCase> {};

TEST_P(HandshakeIssueId, SkipsHeldIdsAndWraps) {
    const auto& c = GetParam();
    // A local copy, because issue_id changes the counter through its argument while the row is
    // const.
    std::uint32_t next = c.next;
    EXPECT_EQ(hs::issue_id(next, c.held), c.issued);
    EXPECT_EQ(next, c.next_after);
}

// In held_runs_are_skipped the counter starts at 5, passes 5 and 6, and issues 7. It is left at 8
// even though 8 is held, since held ids are skipped when the next id is asked for. In
// held_ids_after_the_wrap it passes the largest id, 1 and 2, issues 3 and stops at 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeIssueId,
    ::testing::Values(IdCase{"free", 7, {}, 7, 8}, IdCase{"held_runs_are_skipped", 5, {5, 6, 8}, 7, 8},
                      IdCase{"last_id_wraps_to_one", UINT32_MAX, {}, UINT32_MAX, 1},
                      IdCase{"held_ids_at_the_top_wrap_past", UINT32_MAX - 1, {UINT32_MAX - 1, UINT32_MAX}, 1, 2},
                      IdCase{"held_ids_after_the_wrap", UINT32_MAX, {UINT32_MAX, 1, 2}, 3, 4}),
    [](const auto& row) { return std::string(row.param.name); });

// Each table holds its own sessions: an id of one means nothing to another, and closing it there changes nothing.
TEST(HandshakeTables, AreIndependent) {
    const auto a = keypair();
    const auto b = keypair();
    hs::Sessions one;
    hs::Sessions other;
    const auto p = kk(one, a, b);
    EXPECT_EQ(other.remote_static(p.initiator).error().msg, "unknown session");
    EXPECT_EQ(other.encrypt(p.initiator, "x").error().msg, "unknown session");
    other.close(p.initiator);
    other.close(p.responder);
    // Closing both ids in the other table did not touch the sessions here, which also still
    // exchange text below.
    EXPECT_EQ(one.size(), 2u);
    EXPECT_EQ(*one.decrypt(p.responder, *one.encrypt(p.initiator, "mine")), "mine");
    // The other table's sequence starts afresh: its first id is the same number, for a different session.
    auto theirs = *other.start_responder(b.private_key, a.public_key);
    // The helper starts the initiator first, so its id is the first one of that table.
    EXPECT_EQ(theirs, p.initiator);
    EXPECT_EQ(other.remote_static(theirs).error().msg, "handshake not complete");
    EXPECT_EQ(*one.remote_static(p.initiator), b.public_key);
    one.close(p.initiator);
    one.close(p.responder);
    other.close(theirs);
    EXPECT_EQ(one.size() + other.size(), 0u);
}

// Erasing a session destroys it in place: its transport keys and its chaining key must be gone from the memory
// it occupied (its private keys live in zeroing buffers of their own).
TEST_F(Handshake, DroppedSessionLeavesNoKeysBehind) {
    // std::search returns the end of the range when the bytes are not found.
    const auto contains = [](const unsigned char* at, std::size_t size, std::span<const std::uint8_t> needle) {
        return std::search(at, at + size, needle.begin(), needle.end()) != at + size;
    };
    // The session is built in a buffer the test owns, so the bytes can still be inspected after
    // the destructor has run. The alignment is what placement new requires.
    alignas(hs::Session) unsigned char storage[sizeof(hs::Session)];

    std::array<std::uint8_t, 32> send_key, receive_key;
    // Two different fill values let each key be found on its own.
    send_key.fill(0x5A);
    receive_key.fill(0xA5);
    vault_crypto::noise::Transport t;
    t.send.initialize_key(send_key);
    t.receive.initialize_key(receive_key);
    auto* transport = new (storage) hs::Session{std::move(t)};
    // Finding the keys first shows that they are stored inside the object and that the search
    // works; without this, the checks after destruction would pass for any layout.
    ASSERT_TRUE(contains(storage, sizeof storage, send_key));
    ASSERT_TRUE(contains(storage, sizeof storage, receive_key));
    // Called by hand because the storage is a plain array: the object ends but no memory is
    // released.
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
    // Noise starts the chaining key from the protocol name when the name fits the hash length, and
    // KK's known static keys go into the handshake hash instead. The name is therefore a pattern
    // the test can look for.
    const auto name = std::span(reinterpret_cast<const std::uint8_t*>(hs::kKKProtocol.data()), hs::kKKProtocol.size());
    auto* handshake = new (storage) hs::Session{std::move(*state)};
    ASSERT_TRUE(contains(storage, sizeof storage, name));
    handshake->~Session();
    EXPECT_FALSE(contains(storage, sizeof storage, name));
}

// Many threads sealing on their own sessions at once: the table's one mutex keeps them apart.
TEST_F(Handshake, ConcurrentSessionsStayIndependent) {
    const auto a = keypair();
    const auto b = keypair();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing it; everything
        // else is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const auto p = kk(table, a, b);
            for (int n = 0; n < 200; ++n) {
                const std::string text = std::to_string(t) + ":" + std::to_string(n);
                auto sealed = table.encrypt(p.initiator, text);
                // A failed encrypt is counted without being dereferenced, as the second test is
                // then skipped. Each pair is used by one thread, so its messages stay in order
                // however the threads interleave.
                if (!sealed || *table.decrypt(p.responder, *sealed) != text) ++failures;
            }
            table.close(p.initiator);
            table.close(p.responder);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
