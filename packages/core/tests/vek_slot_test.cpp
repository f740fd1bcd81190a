/*
 * Exercises vc::VekSlot, which holds one 32-byte key in memory and wraps or unwraps it under a
 * password or a security-key secret. The tests follow a key from generation through wrapping,
 * locking and unwrapping, and check that failed calls leave the slot as it was. Results have three
 * outcomes that must stay apart: true, false for a verifier that does not match, and an error with
 * an exact message. Further tables pin the order in which broken fields are reported. The last
 * part uses global counters and a callback run at each derivation to show that the slot's mutex is
 * free meanwhile, and then races a lock against a rotation.
 */
#include "vault_crypto/vek_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "../src/slot_access.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/testing.hpp"
#include "vault_crypto/vault_format.hpp"

namespace vc = vault_crypto;

namespace {

const std::vector<std::uint8_t> kMagic(vc::kMagicVersion.begin(), vc::kMagicVersion.end());
const std::string kPassword = "correct horse battery staple";

// Turns an unexpected error into an exception, which GoogleTest reports as a failure of the
// running test. Use it on the test's own thread only, since an exception that leaves a std::thread
// function ends the process. For a result of type bool it gives the verdict, so a false answer
// still has to be checked.
template <typename T>
T ok(vc::CryptoResult<T> r) {
    if (!r) throw std::runtime_error("unexpected failure: " + r.error().msg);
    return std::move(r).value();
}

// Gives well-formed Base64 for exactly n equal bytes, so a test can get one length wrong while the
// encoding stays right. The text has 4 characters for every started group of 3 bytes: 32 bytes
// give 44.
std::string b64_of(std::size_t n, std::uint8_t fill = 0x33) {
    return vc::b64_encode(std::vector<std::uint8_t>(n, fill));
}

// Flips one bit of the byte at `index` of a Base64 text's bytes.
std::string flip(const std::string& text, std::size_t index) {
    // Changing the decoded bytes, not the text, keeps the result valid Base64 of the same length,
    // so that only the check of the content can fail.
    auto bytes = ok(vc::b64_decode(text));
    bytes.at(index) ^= 0x01;
    return vc::b64_encode(bytes);
}

// Holds what has to be kept beside the password to open the slot again: the caller picks the salt
// and slot id, and wrapping returns the blob.
struct PasswordSlot {
    std::string salt, slot_id;
    vc::PasswordSlotBlob blob;
};

class VekSlot : public ::testing::Test {
  protected:
    // Wraps whatever key slot_ holds at this moment, so a key must have been generated or loaded
    // first; on an empty slot ok() throws. Each call draws a new salt and slot id.
    PasswordSlot wrap(const std::string& password, const std::vector<std::uint8_t>& magic = kMagic) {
        PasswordSlot s{ok(vc::generate_salt()), ok(vc::generate_slot_id()), {}};
        s.blob = ok(slot_.wrap_vek_password(
            {.password = password, .salt_b64 = s.salt, .slot_id_b64 = s.slot_id, .magic_version = magic}));
        return s;
    }
    // Returns the raw result so that callers can tell a false verdict from an error. The magic
    // must equal the one used in wrap(), or the verifier will not match.
    vc::CryptoResult<bool> unwrap(const PasswordSlot& s, const std::string& password,
                                  const std::vector<std::uint8_t>& magic = kMagic) {
        return slot_.unwrap_vek_password(
            {.password = password, .salt_b64 = s.salt, .slot_id_b64 = s.slot_id, .magic_version = magic},
            {.verifier_b64 = s.blob.verifier, .wrap_iv_b64 = s.blob.wrapIv, .wrapped_vek_b64 = s.blob.wrappedVek});
    }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty slot.
    vc::VekSlot slot_{vc::testing::kFastArgon2Params};
};

TEST_F(VekSlot, EmptySlotLocksAgainAndRefusesExportAndRotation) {
    EXPECT_TRUE(slot_.is_locked());  // a new slot is empty
    slot_.lock();
    EXPECT_TRUE(slot_.is_locked());
    // Both calls run before the loop body does, and the check after the loop shows that neither
    // refused call put a key into the slot.
    for (auto r : {slot_.export_vek(), slot_.rotate_vek()}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().msg, "vault is locked");
    }
    EXPECT_TRUE(slot_.is_locked());
}

TEST_F(VekSlot, GenerateReplacesAnyHeldKeyAndExportGivesIt) {
    const std::string first = ok(slot_.generate_vek());
    // 32 bytes are ten groups of 3 and 2 bytes over: 40 characters, then 3 more and a single '=',
    // which makes 44.
    EXPECT_EQ(first.size(), 44u);
    EXPECT_TRUE(first.ends_with("=") && !first.ends_with("=="));
    EXPECT_FALSE(slot_.is_locked());
    const std::string second = ok(slot_.generate_vek());
    EXPECT_NE(first, second);
    EXPECT_EQ(ok(slot_.export_vek()), second);
}

TEST_F(VekSlot, RotateGivesANewKeyInTheSlot) {
    const std::string old_key = ok(slot_.generate_vek());
    const std::string new_key = ok(slot_.rotate_vek());
    EXPECT_EQ(new_key.size(), 44u);
    EXPECT_NE(new_key, old_key);
    EXPECT_EQ(ok(slot_.export_vek()), new_key);
}

TEST_F(VekSlot, SaltsAndSlotIdsAreSixteenFreshBytes) {
    for (auto make : {&vc::generate_salt, &vc::generate_slot_id}) {
        const std::string a = ok(make()), b = ok(make());
        // 16 bytes are five groups of 3 and 1 byte over: 20 characters, then 2 more and "==",
        // which makes 24.
        EXPECT_EQ(a.size(), 24u);
        EXPECT_TRUE(a.ends_with("=="));
        EXPECT_EQ(ok(vc::b64_decode(a)).size(), 16u);
        EXPECT_NE(a, b);
    }
}

TEST_F(VekSlot, UnlockWithVekRefusesOtherLengthsAndKeepsTheSlot) {
    const std::string held = ok(slot_.generate_vek());
    // The empty string is valid Base64 for zero bytes, so it reaches the length check. The last
    // row cuts the '=' off a good 44-character key and fails earlier, in the decoder.
    const struct {
        std::string b64;
        const char* error;
    } rows[] = {{b64_of(31), "VEK must be 32 bytes"},
                {b64_of(33), "VEK must be 32 bytes"},
                {"", "VEK must be 32 bytes"},
                {b64_of(32).substr(0, 43), "base64: Invalid padding"}};
    for (const auto& row : rows) {
        auto r = slot_.unlock_with_vek(row.b64);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().msg, row.error);
        EXPECT_EQ(ok(slot_.export_vek()), held);
    }
    slot_.lock();
    // The same refusal from the locked state: a bad key must not count as an unlock.
    EXPECT_FALSE(slot_.unlock_with_vek(b64_of(31)));
    EXPECT_TRUE(slot_.is_locked());
    ok(slot_.unlock_with_vek(b64_of(32, 0x44)));
    EXPECT_EQ(ok(slot_.export_vek()), b64_of(32, 0x44));
}

TEST_F(VekSlot, PasswordSlotUnwrapsTheWrappedKey) {
    const std::string vek = ok(slot_.generate_vek());
    const auto slot = wrap(kPassword);
    // The decoded sizes are 32 bytes for the verifier, 12 for the IV and 48 for the wrapped key,
    // 16 more than the key itself.
    EXPECT_EQ(slot.blob.verifier.size(), 44u);
    EXPECT_EQ(slot.blob.wrapIv.size(), 16u);
    EXPECT_EQ(slot.blob.wrappedVek.size(), 64u);
    slot_.lock();
    EXPECT_TRUE(ok(unwrap(slot, kPassword)));
    EXPECT_EQ(ok(slot_.export_vek()), vek);
    // Verification needs only the verifier, not the IV or the wrapped key, because it answers
    // whether the password fits without opening anything.
    EXPECT_TRUE(ok(slot_.verify_password_slot(
        {.password = kPassword, .salt_b64 = slot.salt, .slot_id_b64 = slot.slot_id, .magic_version = kMagic},
        slot.blob.verifier)));
}

TEST_F(VekSlot, EmptyPasswordIsAccepted) {
    const std::string vek = ok(slot_.generate_vek());
    const auto slot = wrap("");
    slot_.lock();
    // A single space must stay different from the empty password; if passwords were trimmed, this
    // would answer true.
    EXPECT_FALSE(ok(unwrap(slot, " ")));
    EXPECT_TRUE(ok(unwrap(slot, "")));
    EXPECT_EQ(ok(slot_.export_vek()), vek);
}

TEST_F(VekSlot, WrongPasswordAnswersFalseAndLeavesTheSlotAsItWas) {
    ok(slot_.generate_vek());
    const auto slot = wrap(kPassword);
    slot_.lock();
    // Only the case of the first letter differs from kPassword.
    EXPECT_FALSE(ok(unwrap(slot, "Correct horse battery staple")));
    EXPECT_TRUE(slot_.is_locked());

    const std::string other = ok(slot_.generate_vek());  // another vault's key is held
    // With a key already held, a wrong password must neither replace it nor clear it.
    EXPECT_FALSE(ok(unwrap(slot, "wrong")));
    EXPECT_EQ(ok(slot_.export_vek()), other);
    EXPECT_FALSE(ok(slot_.verify_password_slot(
        {.password = "wrong", .salt_b64 = slot.salt, .slot_id_b64 = slot.slot_id, .magic_version = kMagic},
        slot.blob.verifier)));
}

TEST_F(VekSlot, UnwrapReplacesAnotherVaultsKey) {
    const std::string mine = ok(slot_.generate_vek());
    const auto slot = wrap(kPassword);
    // The second key pushes the first out of the slot, so the first can only come back out of the
    // wrapped blob.
    ok(slot_.generate_vek());
    EXPECT_TRUE(ok(unwrap(slot, kPassword)));
    EXPECT_EQ(ok(slot_.export_vek()), mine);
}

TEST_F(VekSlot, VerifierOfAnotherLengthAnswersFalse) {
    ok(slot_.generate_vek());
    auto slot = wrap(kPassword);
    slot_.lock();
    const std::string full = slot.blob.verifier;
    auto bytes = ok(vc::b64_decode(full));
    // The three verifiers decode to 31, 33 and 0 bytes. The first is a prefix of the right value
    // and the second is the right value with a zero added, so a comparison over just the common
    // length would accept them. A wrong length counts as a mismatch, not as an error.
    for (const std::string& v : {vc::b64_encode(std::span(bytes).first(31)), vc::b64_encode([&] {
                                     auto b = bytes;
                                     b.push_back(0);
                                     return b;
                                 }()),
                                 std::string()}) {
        slot.blob.verifier = v;
        EXPECT_FALSE(ok(unwrap(slot, kPassword)));
        EXPECT_FALSE(ok(slot_.verify_password_slot(
            {.password = kPassword, .salt_b64 = slot.salt, .slot_id_b64 = slot.slot_id, .magic_version = kMagic}, v)));
        EXPECT_TRUE(slot_.is_locked());
    }
}

TEST_F(VekSlot, AnotherMagicVersionNeverVerifies) {
    ok(slot_.generate_vek());
    const auto slot = wrap(kPassword);
    slot_.lock();
    constexpr auto kVersionOne = vc::magic_with_version(1);
    // The magic is one of the inputs of the verifier, so another version, no bytes at all or only
    // the first byte each lead to a different value. The answer is false, the same as for a wrong
    // password.
    for (const std::vector<std::uint8_t>& magic :
         {std::vector<std::uint8_t>(kVersionOne.begin(), kVersionOne.end()), std::vector<std::uint8_t>{},
          std::vector<std::uint8_t>(kMagic.begin(), kMagic.begin() + 1)}) {
        EXPECT_FALSE(ok(unwrap(slot, kPassword, magic)));
        EXPECT_FALSE(ok(slot_.verify_password_slot(
            {.password = kPassword, .salt_b64 = slot.salt, .slot_id_b64 = slot.slot_id, .magic_version = magic},
            slot.blob.verifier)));
    }
    EXPECT_TRUE(slot_.is_locked());
}

TEST_F(VekSlot, DamagedWrappedVekFailsOnlyWithTheRightPassword) {
    const std::string held = ok(slot_.generate_vek());
    auto slot = wrap(kPassword);
    // The verifier is left intact, so the password check passes and the damage shows up only when
    // the wrapped key is decrypted. That is an error, not false, and the held key survives it.
    slot.blob.wrappedVek = flip(slot.blob.wrappedVek, 7);
    auto r = unwrap(slot, kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "aes decrypt: authentication failed");
    EXPECT_EQ(ok(slot_.export_vek()), held);
}

TEST_F(VekSlot, ShortWrapIvIsExaminedOnlyAfterTheVerifierMatched) {
    ok(slot_.generate_vek());
    auto slot = wrap(kPassword);
    slot_.lock();
    // 11 bytes is one short of the IV length, in valid Base64, so it is the length check that must
    // speak.
    slot.blob.wrapIv = b64_of(11);
    auto r = unwrap(slot, kPassword);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "iv must be 12 bytes");
    // The same broken IV with a wrong password gives plain false: the mismatch ends the call
    // before the IV is looked at.
    EXPECT_FALSE(ok(unwrap(slot, "wrong")));
    // Neither text is valid Base64, so a false answer here shows that these fields are not even
    // decoded before the verifier has matched.
    slot.blob.wrapIv = "not base64!";
    slot.blob.wrappedVek = "also not";
    EXPECT_FALSE(ok(unwrap(slot, "wrong")));
    EXPECT_TRUE(slot_.is_locked());
}

TEST_F(VekSlot, WrappedValueOfAnotherLengthIsRefusedAndNotLoaded) {
    // A slot whose wrapped value opens but is not a VEK (a broken writer) must not fill the slot.
    const std::string held = ok(slot_.generate_vek());
    // The blob is built by hand, since wrap_vek_password can only wrap the key in the slot. The
    // salt and slot id are fixed and go in again below in Base64.
    const std::vector<std::uint8_t> salt(16, 1), slot_id(16, 2);
    // Deriving with the slot's own parameters gives the same wrapping key that unwrap_vek_password
    // will compute; other parameters would end in a verifier mismatch instead.
    const auto kek = ok(vc::derive_kek(kPassword, salt, slot_.kdf()));
    const vc::Nonce iv{};
    // The payload is 16 bytes, encrypted under the right key. It therefore passes the verifier and
    // the decryption, and only the check of the key's length is left to refuse it.
    const auto wrapped = ok(vc::aes_encrypt(kek.bytes(), iv, std::vector<std::uint8_t>(16, 9)));
    const auto verifier = vc::compute_verifier(kek, kMagic, slot_id);
    auto r = slot_.unwrap_vek_password({.password = kPassword,
                                        .salt_b64 = vc::b64_encode(salt),
                                        .slot_id_b64 = vc::b64_encode(slot_id),
                                        .magic_version = kMagic},
                                       {.verifier_b64 = vc::b64_encode(verifier),
                                        .wrap_iv_b64 = vc::b64_encode(iv),
                                        .wrapped_vek_b64 = vc::b64_encode(wrapped)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "VEK must be 32 bytes");
    EXPECT_EQ(ok(slot_.export_vek()), held);
}

TEST_F(VekSlot, SaltOfSevenBytesIsRefusedByArgon2) {
    // The slot holds a key, so the wrap below cannot fail for being locked.
    ok(slot_.generate_vek());
    for (const std::string& salt : {b64_of(7), std::string()}) {
        auto w = slot_.wrap_vek_password(
            {.password = kPassword, .salt_b64 = salt, .slot_id_b64 = b64_of(16), .magic_version = kMagic});
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().msg, "argon2 hash: salt is too short");
        // The other fields have their regular lengths, which leaves the salt as the cause of the
        // error. The derivation comes before the verifier comparison, so the call fails and does
        // not answer false.
        auto u = slot_.unwrap_vek_password(
            {.password = kPassword, .salt_b64 = salt, .slot_id_b64 = b64_of(16), .magic_version = kMagic},
            {.verifier_b64 = b64_of(32), .wrap_iv_b64 = b64_of(12), .wrapped_vek_b64 = b64_of(48)});
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error().msg, "argon2 hash: salt is too short");
    }
    // Eight bytes is enough, and a slot id of any length is accepted.
    EXPECT_TRUE(slot_.wrap_vek_password(
        {.password = kPassword, .salt_b64 = b64_of(8), .slot_id_b64 = "", .magic_version = kMagic}));
}

// ---- the order of failures ----

struct OrderRow {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must differ between rows.
    const char* name;
    std::string salt, slot_id, verifier;
    const char* error;
};

class UnwrapDecodeOrder : public ::testing::TestWithParam<OrderRow> {
  protected:
    vc::VekSlot slot_{vc::testing::kFastArgon2Params};
};

TEST_P(UnwrapDecodeOrder, FirstBrokenFieldIsReported) {
    const auto& row = GetParam();
    // The IV and the wrapped key are broken in every row, yet no row expects their error: the call
    // must have stopped before it reaches them.
    auto u = slot_.unwrap_vek_password(
        {.password = kPassword, .salt_b64 = row.salt, .slot_id_b64 = row.slot_id, .magic_version = kMagic},
        {.verifier_b64 = row.verifier, .wrap_iv_b64 = "?", .wrapped_vek_b64 = "?"});
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().msg, row.error);
    // Verification goes through the same first steps, so it must report the same error as
    // unwrapping for the same row.
    auto v = slot_.verify_password_slot(
        {.password = kPassword, .salt_b64 = row.salt, .slot_id_b64 = row.slot_id, .magic_version = kMagic},
        row.verifier);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().msg, row.error);
}

// The first three rows break every field from one position onward, so the message tells which
// field is decoded first: salt, then slot id, then verifier. "Zg" lacks its "==", a text of 1
// character cannot be Base64, and 45 is the code of '-'. The last row has a 7-byte salt in valid
// Base64, which gets through decoding and is refused by Argon2.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnwrapDecodeOrder,
    ::testing::Values(OrderRow{"salt", "Zg", "Z", "-", "base64: Invalid padding"},
                      OrderRow{"slot_id", b64_of(16), "Z", "-", "base64: Invalid input length: 1"},
                      OrderRow{"verifier", b64_of(16), b64_of(16), "-AAA", "base64: Invalid symbol 45, offset 0."},
                      OrderRow{"salt_before_argon2", "Zg", b64_of(16), b64_of(32), "base64: Invalid padding"},
                      OrderRow{"argon2_after_decoding", b64_of(7), b64_of(16), b64_of(32),
                               "argon2 hash: salt is too short"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- security-key slots ----

TEST_F(VekSlot, WebauthnSlotRoundTrip) {
    const std::string vek = ok(slot_.generate_vek());
    const std::string secret = b64_of(32, 0x5C), slot_id = ok(vc::generate_slot_id());
    const auto blob =
        ok(slot_.wrap_vek_webauthn({.hmac_secret_b64 = secret, .slot_id_b64 = slot_id, .magic_version = kMagic}));
    slot_.lock();
    // 0x5D differs from 0x5C in one bit per byte, and the wrong secret must answer false and leave
    // the slot locked.
    EXPECT_FALSE(ok(slot_.unwrap_vek_webauthn(
        {.hmac_secret_b64 = b64_of(32, 0x5D), .slot_id_b64 = slot_id, .magic_version = kMagic},
        {.verifier_b64 = blob.verifier, .wrap_iv_b64 = blob.wrapIv, .wrapped_vek_b64 = blob.wrappedVek})));
    EXPECT_TRUE(slot_.is_locked());
    EXPECT_TRUE(ok(slot_.verify_webauthn_slot(
        {.hmac_secret_b64 = secret, .slot_id_b64 = slot_id, .magic_version = kMagic}, blob.verifier)));
    // The right secret with an empty magic still fails, so the magic counts for security-key slots
    // as it does for password slots.
    EXPECT_FALSE(ok(slot_.verify_webauthn_slot({.hmac_secret_b64 = secret, .slot_id_b64 = slot_id, .magic_version = {}},
                                               blob.verifier)));
    EXPECT_TRUE(ok(slot_.unwrap_vek_webauthn(
        {.hmac_secret_b64 = secret, .slot_id_b64 = slot_id, .magic_version = kMagic},
        {.verifier_b64 = blob.verifier, .wrap_iv_b64 = blob.wrapIv, .wrapped_vek_b64 = blob.wrappedVek})));
    EXPECT_EQ(ok(slot_.export_vek()), vek);
}

TEST_F(VekSlot, WebauthnAcceptsAnEmptySecretAndReportsBase64First) {
    ok(slot_.generate_vek());
    // Unlike the Argon2 salt, the secret has no minimum length here.
    EXPECT_TRUE(slot_.wrap_vek_webauthn({.hmac_secret_b64 = "", .slot_id_b64 = b64_of(16), .magic_version = kMagic}));
    // Both fields are broken, and the padding message belongs to "Zg", so the secret is decoded
    // before the slot id.
    auto r = slot_.wrap_vek_webauthn({.hmac_secret_b64 = "Zg", .slot_id_b64 = "-", .magic_version = kMagic});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "base64: Invalid padding");
}

// ---- locking discipline ----

std::atomic<int> g_derivations{0};
// Counts the derivations during which the probe found the mutex taken. It is atomic because the
// probe thread writes it and the test thread resets and reads it.
std::atomic<int> g_derivations_under_mutex{0};
// The slot whose mutex the after-derive callback probes (the callback is a plain function).
std::atomic<const vc::VekSlot*> g_probed{nullptr};

// Runs on the deriving thread: another thread must be able to take the slot's mutex at this moment.
void check_mutex_is_free() {
    // Counting every call lets a test tell "the mutex was free" from "the callback never ran".
    ++g_derivations;
    // The probe needs a thread of its own: calling try_lock on a std::mutex that the same thread
    // already holds is undefined behaviour.
    std::thread probe([] {
        std::mutex& mutex = vc::SlotAccess::mutex(*g_probed.load());
        // try_lock does not wait, so a mutex held by the deriving thread is counted and cannot
        // cause a deadlock with the join below.
        if (mutex.try_lock()) {
            mutex.unlock();
        } else {
            ++g_derivations_under_mutex;
        }
    });
    // Joining keeps the derivation paused until the probe is done, so the mutex is tested during
    // the derivation and the counters are final when the call returns.
    probe.join();
}

struct Operation {
    const char* name;
    std::function<bool(vc::VekSlot&)> run;  // true when the call succeeded as expected
};

// GoogleTest finds this by argument-dependent lookup and prints the name of the operation for a
// failing parameter, not the raw bytes of the struct.
void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

class DerivationOutsideMutex : public ::testing::TestWithParam<Operation> {
  protected:
    void SetUp() override {
        g_derivations = 0;
        g_derivations_under_mutex = 0;
        // Must be set before anything derives on slot_, because the callback dereferences the
        // pointer without checking it.
        g_probed = &slot_;
    }
    // slot_ is destroyed after TearDown, so the pointer is cleared while the object still exists
    // and never dangles between tests.
    void TearDown() override { g_probed = nullptr; }

    vc::VekSlot slot_{vc::testing::kFastArgon2Params, check_mutex_is_free};
};

// Declared ahead because the test below calls it, while the struct and the function body follow
// later.
const struct Prepared& prepared();

TEST_P(DerivationOutsideMutex, MutexIsFreeWhileDeriving) {
    // Builds the shared slots before the counted part, so that the operations which need them find
    // them ready.
    prepared();
    ok(slot_.generate_vek());
    // Reset again so that the counts cover the operation alone, whatever the preparation did.
    g_derivations = 0;
    g_derivations_under_mutex = 0;
    EXPECT_TRUE(GetParam().run(slot_));
    // Exactly one derivation is expected. Without this check, a count of zero under the mutex
    // would also pass if the callback were never called.
    EXPECT_EQ(g_derivations.load(), 1);
    EXPECT_EQ(g_derivations_under_mutex.load(), 0);
}

// Slots prepared once, by a slot without the callback.
struct Prepared {
    std::string salt, slot_id, secret;
    vc::PasswordSlotBlob pw, wa;
};

const Prepared& prepared() {
    // A static local is initialised once, on the first call, and the later tests share the result.
    // If ok() throws in here, the next call tries again.
    static const Prepared p = [] {
        vc::VekSlot slot_(vc::testing::kFastArgon2Params);
        ok(slot_.generate_vek());
        Prepared r{ok(vc::generate_salt()), ok(vc::generate_slot_id()), b64_of(32, 0x21), {}, {}};
        // Both blobs wrap the same key under the same slot id; one is opened with the password and
        // salt, the other with the secret.
        r.pw = ok(slot_.wrap_vek_password(
            {.password = kPassword, .salt_b64 = r.salt, .slot_id_b64 = r.slot_id, .magic_version = kMagic}));
        r.wa = ok(
            slot_.wrap_vek_webauthn({.hmac_secret_b64 = r.secret, .slot_id_b64 = r.slot_id, .magic_version = kMagic}));
        return r;
    }();
    return p;
}

// Each operation runs on a slot that already holds a fresh key, so the wraps can succeed and the
// unwraps replace that key. Every lambda must derive exactly once, since the test counts 1.
INSTANTIATE_TEST_SUITE_P(
    Operations, DerivationOutsideMutex,
    ::testing::Values(
        Operation{"wrap_password",
                  [](vc::VekSlot& slot_) {
                      return bool(slot_.wrap_vek_password({.password = kPassword,
                                                           .salt_b64 = b64_of(16),
                                                           .slot_id_b64 = b64_of(16),
                                                           .magic_version = kMagic}));
                  }},
        Operation{"wrap_webauthn",
                  [](vc::VekSlot& slot_) {
                      return bool(slot_.wrap_vek_webauthn(
                          {.hmac_secret_b64 = b64_of(32), .slot_id_b64 = b64_of(16), .magic_version = kMagic}));
                  }},
        Operation{
            "unwrap_password",
            [](vc::VekSlot& slot_) {
                const auto& p = prepared();
                auto r = slot_.unwrap_vek_password(
                    {.password = kPassword, .salt_b64 = p.salt, .slot_id_b64 = p.slot_id, .magic_version = kMagic},
                    {.verifier_b64 = p.pw.verifier, .wrap_iv_b64 = p.pw.wrapIv, .wrapped_vek_b64 = p.pw.wrappedVek});
                return r && r.value();
            }},
        Operation{
            "unwrap_password_wrong",
            [](vc::VekSlot& slot_) {
                const auto& p = prepared();
                auto r = slot_.unwrap_vek_password(
                    {.password = "wrong", .salt_b64 = p.salt, .slot_id_b64 = p.slot_id, .magic_version = kMagic},
                    {.verifier_b64 = p.pw.verifier, .wrap_iv_b64 = p.pw.wrapIv, .wrapped_vek_b64 = p.pw.wrappedVek});
                // Success here means a clean false: an error must not pass for a wrong password,
                // and the derivation still has to take place to find the mismatch.
                return r && !r.value();
            }},
        Operation{
            "unwrap_webauthn",
            [](vc::VekSlot& slot_) {
                const auto& p = prepared();
                auto r = slot_.unwrap_vek_webauthn(
                    {.hmac_secret_b64 = p.secret, .slot_id_b64 = p.slot_id, .magic_version = kMagic},
                    {.verifier_b64 = p.wa.verifier, .wrap_iv_b64 = p.wa.wrapIv, .wrapped_vek_b64 = p.wa.wrappedVek});
                return r && r.value();
            }},
        Operation{
            "verify_password",
            [](vc::VekSlot& slot_) {
                const auto& p = prepared();
                auto r = slot_.verify_password_slot(
                    {.password = kPassword, .salt_b64 = p.salt, .slot_id_b64 = p.slot_id, .magic_version = kMagic},
                    p.pw.verifier);
                return r && r.value();
            }},
        Operation{"verify_webauthn",
                  [](vc::VekSlot& slot_) {
                      const auto& p = prepared();
                      auto r = slot_.verify_webauthn_slot(
                          {.hmac_secret_b64 = p.secret, .slot_id_b64 = p.slot_id, .magic_version = kMagic},
                          p.wa.verifier);
                      return r && r.value();
                  }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(VekSlot, VerifyNeverTakesTheMutex) {
    ok(slot_.generate_vek());
    const auto slot = wrap(kPassword);
    // The test thread holds the mutex during the whole verification, so a verify that needed it
    // could not finish.
    std::unique_lock held(vc::SlotAccess::mutex(slot_));
    // std::launch::async forces a real second thread; a deferred call would not run until get().
    // The future's destructor waits for the call, so the mutex has to be released before any early
    // exit from this test.
    auto verdict = std::async(std::launch::async, [&] {
        return slot_.verify_password_slot(
            {.password = kPassword, .salt_b64 = slot.salt, .slot_id_b64 = slot.slot_id, .magic_version = kMagic},
            slot.blob.verifier);
    });
    // The time limit turns a blocked call into a failed test and not a hang.
    const bool finished = verdict.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    held.unlock();  // lets a wrongly blocked call finish before the assertion
    EXPECT_TRUE(finished) << "verify waited for the slot's mutex";
    auto r = verdict.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value());
}

TEST_F(VekSlot, WrapWhileLockedFailsOnlyAfterTheDerivation) {
    g_derivations = 0;
    // The callback is a plain function pointer, so the lambda can capture nothing and has to count
    // in a global. This slot never receives a key.
    vc::VekSlot slot(vc::testing::kFastArgon2Params, [] { ++g_derivations; });
    auto r = slot.wrap_vek_password(
        {.password = kPassword, .salt_b64 = b64_of(16), .slot_id_b64 = b64_of(16), .magic_version = kMagic});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "vault is locked");
    // One derivation despite the refusal shows that the lock state is examined after the key has
    // been derived.
    EXPECT_EQ(g_derivations.load(), 1);
    // A malformed salt is reported before anything is derived.
    auto bad = slot.wrap_vek_password(
        {.password = kPassword, .salt_b64 = "AAA", .slot_id_b64 = b64_of(16), .magic_version = kMagic});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().msg, "base64: Invalid padding");
    // The count is still 1, so the second call added no derivation.
    EXPECT_EQ(g_derivations.load(), 1);
}

// A lock racing a rotation is never undone: whichever comes first, the slot ends empty.
TEST_F(VekSlot, LockRacingRotationAlwaysWins) {
    // Plain ints are enough: only one rotator thread exists at a time, and the test thread reads
    // them after joining it.
    int rotated = 0, refused = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string before = ok(slot_.generate_vek());
        // The latch lets both threads go only when both have arrived, which makes their calls
        // overlap more often; 500 rounds give different orders a chance to occur.
        std::latch start(2);
        std::string after;
        std::thread rotator([&] {
            start.arrive_and_wait();
            auto r = slot_.rotate_vek();
            if (r) {
                // Here the rotation came first, and the lock must then clear the new key. The
                // outcome to catch is a rotation that sees the old key, lets the lock pass and
                // then stores its new key.
                ++rotated;
                after = r.value();
            } else {
                // ASSERT_EQ leaves only this lambda, so a round with another error is not counted
                // as refused and also lowers the sum at the end.
                ASSERT_EQ(r.error().msg, "vault is locked");
                ++refused;
            }
        });
        std::thread locker([&] {
            start.arrive_and_wait();
            slot_.lock();
        });
        // Both joins must come before the checks, since they make the writes of the threads
        // visible and guarantee that lock() has run.
        rotator.join();
        locker.join();
        ASSERT_TRUE(slot_.is_locked()) << "a lock was undone by a rotation in round " << i;
        // An empty text means the rotation was refused in this round, so there is no new key to
        // compare.
        if (!after.empty()) {
            EXPECT_NE(after, before);
        }
    }
    EXPECT_EQ(rotated + refused, 500);
}

}  // namespace
