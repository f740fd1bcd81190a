// Browser pairing: the code, the pre-shared key, pairing.json, the identity in the secret store and the pairing
// window with its attempts, over real files in a temporary data directory and the in-memory secret store.
#include "link/pairing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vault/secure_store.hpp"
#include "vault/storage.hpp"
#include "vault_crypto/handshake.hpp"

namespace fs = std::filesystem;
namespace hs = vault_crypto::handshake;

namespace {

// Copies the file through its stream buffer, so spaces and newlines survive for byte-exact
// comparisons. A file that can't be opened gives an empty string rather than an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits what survives a restart from what doesn't: the directory, store_ and keyring_ last for
// the whole test, while secrets_ and pairing_ are rebuilt by restart(). pairing_ is declared last
// so that it is destroyed before the objects it was built from.
class Pairing : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time in separate processes
        // out of each other's pairing.json.
        dir = fs::temp_directory_path() / ("pairing-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run whose process id has been reused could have left a directory of this name,
        // and an old pairing.json in it would change what the first use does.
        fs::remove_all(dir);
        fs::create_directories(dir);
        store_ = std::make_unique<storage::Storage>(dir);
        restart();
    }
    void TearDown() override {
        pairing_.reset();
        fs::remove_all(dir);
    }
    // A new process's pairing state and secret store over the same keyring: nothing cached, no code open.
    void restart() {
        // The old pairing state goes first, because the next assignment destroys the secret store
        // it was built on.
        pairing_.reset();
        secrets_ = std::make_unique<secure_store::Store>(keyring_);
        // The clock reads the field on each call, so a test moves time just by changing now. A
        // restart doesn't reset it.
        pairing_ = std::make_unique<pairing::Pairing>(*store_, *secrets_, handshakes_, [this] { return now; });
    }

    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the next pairing call reads it.
    void write(const std::string& text) { std::ofstream(dir / "pairing.json") << text; }

    fs::path dir;
    std::uint64_t now = 1'000'000;
    std::unique_ptr<storage::Storage> store_;
    // Shared by each Store that restart() makes, so a secret written before a restart can be found
    // again after it.
    std::shared_ptr<secure_store::MemoryBackend> keyring_ = std::make_shared<secure_store::MemoryBackend>();
    std::unique_ptr<secure_store::Store> secrets_;
    // Two separate session tables let one process play both ends of a handshake; a session id
    // belongs to the table that issued it.
    hs::Sessions handshakes_;  // the desktop's side
    hs::Sessions browser_;     // the browser's own
    std::unique_ptr<pairing::Pairing> pairing_;
};

TEST(PairingCode, BytesMapModuloThirtyOntoTheAlphabet) {
    const std::uint8_t bytes[] = {0x00, 0x1D, 0x1E, 0x3B, 0x3C, 0xEF, 0xF0, 0xFF};
    // Each byte picks the symbol at its value modulo 30: 0x1D is 29, the last symbol Z; 0x1E is 30
    // and wraps to 0, the first symbol 2; 0xEF is 239 = 7 × 30 + 29, so Z again; 0xFF is 255 = 8 ×
    // 30 + 15, which gives H.
    EXPECT_EQ(pairing::code_from_bytes(bytes), "2Z2Z2Z2H");
    const storage::Storage store;
    secure_store::Store secrets(std::make_shared<secure_store::MemoryBackend>());
    hs::Sessions handshakes;
    pairing::Pairing state(store, secrets, handshakes);
    // Repeats because a single code of eight symbols could miss an excluded character by chance.
    // Digits and capitals less these six leave 36 − 6 = 30 symbols, which matches the modulus.
    // Calling begin() again while a code is open is allowed.
    for (int i = 0; i < 20; ++i) {
        auto code = *state.begin();
        EXPECT_EQ(code.size(), 8u);
        EXPECT_EQ(code.find_first_of("01ILOU"), std::string::npos) << code;
    }
    EXPECT_TRUE(state.is_open());
    state.cancel();
    EXPECT_FALSE(state.is_open());
}

TEST(PairingCode, TheKeyIgnoresSurroundingSpaceAndLetterCase) {
    EXPECT_EQ(pairing::psk_for_code(" 2z2z2z2h\n"), pairing::psk_for_code("2Z2Z2Z2H"));
    EXPECT_NE(pairing::psk_for_code("2Z2Z2Z2J"), pairing::psk_for_code("2Z2Z2Z2H"));
    // Even a one-letter code gives a key of full length, so the length of the code isn't checked
    // at this point.
    EXPECT_EQ(pairing::psk_for_code("x").size(), 44u);
}

// One row for the parser. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct FileCase {
    const char* name;
    std::string text;
    std::string error;  // the part after "parse pairing state: "; empty when valid
};

class PairingFileRead : public ::testing::TestWithParam<FileCase> {};

// A valid row checks only that parsing succeeds. The error is searched for a fragment, which
// leaves the rest of the message free to change.
TEST_P(PairingFileRead, IsLenientAboutMissingKeysButNotFields) {
    auto f = pairing::parse_file(GetParam().text);
    if (GetParam().error.empty()) {
        EXPECT_TRUE(f.ok()) << f.error();
    } else {
        ASSERT_FALSE(f.ok());
        EXPECT_NE(f.error().find(GetParam().error), std::string::npos) << f.error();
    }
}

// Absent top-level keys and unknown keys pass, but a peer that lacks a field, a repeated key or a
// value of the wrong type fails. The time -1 is refused because the field is unsigned.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingFileRead,
    ::testing::Values(FileCase{"empty_object", "{}", ""},
                      FileCase{"extra_keys", R"({"publicKey":"k","peers":[],"more":1})", ""},
                      FileCase{"peer_without_label", R"({"peers":[{"publicKey":"k","pairedAt":1}]})", "`label`"},
                      FileCase{"duplicate_key", R"({"publicKey":"a","publicKey":"b"})", "duplicate field `publicKey`"},
                      FileCase{"peers_not_a_list", R"({"peers":{}})", "expected a sequence"},
                      FileCase{"peer_not_an_object", R"({"peers":[1]})", "struct PairedPeer"},
                      FileCase{"not_an_object", R"([])", "struct PairingFile"},
                      FileCase{"negative_time", R"({"peers":[{"publicKey":"k","label":"","pairedAt":-1}]})", "u64"},
                      FileCase{"broken", R"({"peers":)", "line 1"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Pairing, TheFirstUseCreatesTheIdentityAndRecordsItsKey) {
    // Listing comes before any identity exists and must give an empty list, not an error about the
    // absent file.
    EXPECT_TRUE(pairing_->list()->empty());
    auto key = pairing_->public_key();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->size(), 44u);
    // Compares the exact bytes: no spaces, the key first, and an empty peers list written out
    // rather than left away.
    EXPECT_EQ(slurp(dir / "pairing.json"), R"({"publicKey":")" + *key + R"(","peers":[]})");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "pairing.json").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir / "pairing.tmp"));
    // The same identity afterwards, also for a new process reading the store again.
    restart();
    EXPECT_EQ(*pairing_->public_key(), *key);
}

TEST_F(Pairing, ConcurrentFirstUsesCreateOneIdentity) {
    // Sized before the threads start, so each one writes its own element and nothing is
    // reallocated under them. The elements are compared only after the joins.
    std::vector<std::string> keys(8);
    std::vector<std::thread> threads;
    for (auto& k : keys) threads.emplace_back([&] { k = pairing_->public_key().value(); });
    for (auto& t : threads) t.join();
    for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
}

TEST_F(Pairing, IdentityProblemsAreReportedNotRepaired) {
    // Names a paired browser while the keyring holds no identity. A new key made here would not be
    // the one that browser paired with, so public_key() has to fail instead.
    write(R"({"publicKey":"","peers":[{"publicKey":"b","label":"l","pairedAt":1}]})");
    auto missing = pairing_->public_key();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), pairing::kMissingKey);
    EXPECT_EQ(missing.error().size(), 144u);
    EXPECT_EQ(pairing_->list()->size(), 1u);  // listing still works

    // Forgetting every browser lets the next use make a key.
    EXPECT_TRUE(*pairing_->forget("b"));
    // With no peers left nobody depends on the lost key, so the same call that failed above now
    // creates one.
    auto made = *pairing_->public_key();
    write(R"({"publicKey":"someone else","peers":[]})");
    EXPECT_EQ(pairing_->public_key().error(), "pairing identity does not match the stored allowlist");
    // A file without a recorded key doesn't contradict the stored identity, so the earlier key
    // comes back; only a different recorded key is an error.
    write(R"({"peers":[]})");
    EXPECT_EQ(*pairing_->public_key(), made);
}

TEST_F(Pairing, ALegacyPrivateKeyMovesToTheStore) {
    auto pair = *hs::handshake_generate_keypair();
    write(R"({"publicKey":")" + pair.public_key + R"(","privateKey":")" + pair.private_key + R"(","peers":[]})");
    // The first use does the move: it returns the key pair's own public half rather than a new
    // one, and the file is rewritten without the private half.
    EXPECT_EQ(*pairing_->public_key(), pair.public_key);
    EXPECT_EQ(slurp(dir / "pairing.json").find("privateKey"), std::string::npos);
    // Drops anything held in memory, so the private key checked below must come from the keyring.
    restart();
    auto loaded = pairing_->load_identity();
    ASSERT_TRUE(loaded.ok());
    auto& held = *loaded;
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->private_key.view(), pair.private_key);
}

TEST_F(Pairing, ForgettingAnUnlistedKeyLeavesTheFileAlone) {
    (void)pairing_->public_key();
    const auto before = fs::last_write_time(dir / "pairing.json");
    // Lets the clock move on far enough that a rewrite would show as a different modification
    // time, even where file timestamps are coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The result is a success holding false: an unlisted key is not an error.
    EXPECT_FALSE(*pairing_->forget("nobody"));
    EXPECT_EQ(fs::last_write_time(dir / "pairing.json"), before);
}

TEST_F(Pairing, TheWindowClosesAtItsExpiryOrAfterFiveAttempts) {
    EXPECT_EQ(pairing_->accept_pairing(dir, "x").error(), "no pairing in progress");
    ASSERT_TRUE(pairing_->begin().ok());
    // The window is open up to, but not including, its expiry: one millisecond before it is_open()
    // still holds, and at the exact moment it no longer does.
    now += pairing::kCodeLifetimeMs - 1;
    EXPECT_TRUE(pairing_->is_open());
    now += 1;  // exactly the expiry
    EXPECT_EQ(pairing_->accept_pairing(dir, "x").error(), "no pairing in progress");
    EXPECT_FALSE(pairing_->is_open());

    ASSERT_TRUE(pairing_->begin().ok());
    // Accepting a handshake already uses up an attempt, though none of these sends a message. The
    // fifth is still accepted and closes the window, so the sixth is refused long before the
    // expiry.
    for (int i = 0; i < 5; ++i) {
        auto accepted = pairing_->accept_pairing(dir, "x");
        ASSERT_TRUE(accepted.ok()) << accepted.error();
        handshakes_.close(accepted->session);
    }
    EXPECT_FALSE(pairing_->is_open());
    EXPECT_EQ(pairing_->accept_pairing(dir, "x").error(), "no pairing in progress");
}

TEST_F(Pairing, APairingHandshakeRecordsTheBrowserEvenAfterTheWindowClosed) {
    const auto code = *pairing_->begin();
    const auto desktop = *pairing_->public_key();
    auto browser = *hs::handshake_generate_keypair();
    auto accepted = *pairing_->accept_pairing(dir, "Laptop");
    auto start = *browser_.enroll_initiator(browser.private_key, pairing::psk_for_code(code));
    // The browser sends first, the desktop replies, and the browser's third message completes the
    // exchange. Each side must be fed the other's latest message in that order.
    auto step = *pairing_->read_message(dir, accepted, start.message);
    EXPECT_FALSE(step.done);
    auto third = *browser_.read(start.session_id, *step.reply);
    // The window is checked when a handshake is accepted, not for each message, so one that began
    // in time may finish late.
    now += pairing::kCodeLifetimeMs;  // the window closes meanwhile
    auto last = pairing_->read_message(dir, accepted, *third.reply);
    ASSERT_TRUE(last.ok()) << last.error();
    EXPECT_TRUE(last->done);
    EXPECT_EQ(*browser_.remote_static(start.session_id), desktop);
    auto peers = *pairing_->list();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].public_key, browser.public_key);
    EXPECT_EQ(peers[0].label, "Laptop");
    // The recorded time is that of the last message, after the clock was moved, not the time the
    // code was issued.
    EXPECT_EQ(peers[0].paired_at, now);

    // A known browser starts KK; an unknown or differently written key does not.
    auto known = pairing_->accept_known(dir, browser.public_key);
    ASSERT_TRUE(known.ok());
    EXPECT_FALSE(known->label.has_value());
    std::string lower = browser.public_key;
    // Changes only the letter case of the key text, to show that the lookup compares it exactly.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(pairing_->accept_known(dir, lower).error(), "unknown peer");
    // Counts the finished pairing session and the known browser's session; the refused lookup left
    // none behind.
    EXPECT_EQ(handshakes_.size(), 2u);
    for (auto id : {accepted.session, known->session}) handshakes_.close(id);
    browser_.close(start.session_id);
}

TEST_F(Pairing, AWrongCodeFailsTheLastStepWithTheLibraryErrorInDebugForm) {
    ASSERT_TRUE(pairing_->begin().ok());
    auto browser = *hs::handshake_generate_keypair();
    auto accepted = *pairing_->accept_pairing(dir, "x");
    // The letter O is outside the code alphabet, so begin() can't have issued this code and the
    // test can't succeed by chance.
    auto start = *browser_.enroll_initiator(browser.private_key, pairing::psk_for_code("WRONGCOD"));
    auto step = *pairing_->read_message(dir, accepted, start.message);
    // The first two messages go through despite the wrong code; the mismatch shows only when the
    // desktop reads the third.
    auto third = *browser_.read(start.session_id, *step.reply);
    auto last = pairing_->read_message(dir, accepted, *third.reply);
    ASSERT_FALSE(last.ok());
    EXPECT_TRUE(last.error().starts_with("handshake read: Crypto { msg: \"handshake read: ")) << last.error();
    EXPECT_TRUE(pairing_->list()->empty());
    EXPECT_EQ(handshakes_.size(), 0u);  // the failed step dropped the desktop's session
    browser_.close(start.session_id);
}

}  // namespace
