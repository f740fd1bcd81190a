// The quick-search index: reading the pushed entries, search ranking, host query and lookup by id.
#include "quick_search/index_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "bridge/dispatcher.hpp"
#include "runtime/headless.hpp"
#include "vault/storage.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace {

using nlohmann::json;

// A read failure is reported but does not stop the test, which then carries on with an empty
// index.
std::vector<index_store::IndexEntry> entries(const json& j) {
    auto r = index_store::read_entries(j);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r.value()) : std::vector<index_store::IndexEntry>{};
}

std::vector<std::string> names(const std::vector<index_store::MatchSummary>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.name);
    return out;
}

class IndexStore : public ::testing::Test {
  protected:
    // Each entry serves a rule: words in a password and a totp that must not be found, host names
    // in mixed case, a host under a subdomain, the type Login with a capital, a card without a
    // user name, and id 3 used twice.
    void SetUp() override {
        index_.set(entries(json::parse(R"([
            {"id":"1","type":"login","name":"alpha","hostnames":["bank.example"],"username":"u1","password":"p"},
            {"id":"2","type":"login","name":"Zeta","hostnames":[],"username":"bank-user","password":"p"},
            {"id":"3","type":"login","name":"my bank","hostnames":["Example.COM"],"username":"bank","password":"secretbank"},
            {"id":"4","type":"card","name":"Bank 2"},
            {"id":"5","type":"login","name":"Bank","hostnames":["login.example.com"],"username":"x","totp":"bankotp"},
            {"id":"6","type":"Login","name":"Zoo bank","hostnames":["example.com"]},
            {"id":"7","type":"login","name":"apple bank","hostnames":["EXAMPLE.com"]},
            {"id":"3","type":"login","name":"my bank","hostnames":[],"username":"second"}
        ])")));
    }
    // Declared before the index, which is constructed from it; members are built in this order and
    // destroyed in reverse.
    vault_crypto::VekSlot vek_;
    index_store::Index index_{vek_};
};

// The query matches inside a name: BANK finds "my bank". An entry takes its best class, so id 3,
// which matches by both name and user name, is listed once among the names. Entries alpha and Zeta
// match only by host and by user name and therefore come last.
TEST_F(IndexStore, SearchRanksNameThenHostThenUserByBytes) {
    // Class 0 by name bytes (upper case before lower), class 1 host, class 2 user name; ties keep index order.
    EXPECT_EQ(names(index_.search("BANK", 100)), (std::vector<std::string>{"Bank", "Bank 2", "Zoo bank", "apple bank",
                                                                           "my bank", "my bank", "alpha", "Zeta"}));
    // Blanks are trimmed first, including the em space in these bytes, and an empty query finds
    // nothing rather than everything.
    EXPECT_EQ(index_.search(" \t\n\xe2\x80\x83 ", 8).size(), 0u);
    EXPECT_EQ(index_.search("bank", 0).size(), 0u);
    EXPECT_EQ(index_.search("bank", 2).size(), 2u);
    EXPECT_TRUE(index_.search("secretbank", 8).empty()) << "passwords are never searched";
    EXPECT_TRUE(index_.search("bankotp", 8).empty());
    // The trailing bytes are a no-break space, which is trimmed like the leading blanks.
    auto hit = index_.search("  zeta\xc2\xa0", 8);
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].id, "2");
    EXPECT_EQ(hit[0].secondary, "bank-user");
}

TEST_F(IndexStore, ALimitKeepsTheHeadOfTheFullOrder) {
    // Many equal names and classes: the first `limit` hits are the full order's first, ties in index order.
    json many = json::array();
    // Of the 200 entries, 67 are named Same, 67 same and 66 x. In the full order these take
    // positions 0 to 66, 67 to 133 and 134 to 199, the last group matching only by host.
    for (int i = 0; i < 200; ++i)
        many.push_back({{"id", std::to_string(i)},
                        {"type", "login"},
                        {"name", i % 3 == 0 ? "Same" : (i % 3 == 1 ? "same" : "x")},
                        {"hostnames", json::array({"same.example"})},
                        {"username", "u"}});
    index_.set(entries(many));
    auto ids = [](const std::vector<index_store::MatchSummary>& hits) {
        std::vector<std::string> out;
        for (const auto& h : hits) out.push_back(h.id);
        return out;
    };
    // Asked in upper case here and in lower case below; both must give one order, since case in
    // the query does not count.
    const auto all = ids(index_.search("SAME", 1000));
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ(all[0], "0");
    EXPECT_EQ(all[1], "3");
    EXPECT_EQ(all[67], "1") << "\"Same\" before \"same\", then the host-only hits";
    // The limits sit around the group borders: 67 takes exactly the Same entries, 68 adds the
    // first same, and 150 reaches into the host hits. A cut made before sorting is complete would
    // show up here.
    for (std::uint64_t limit : {1u, 2u, 8u, 49u, 67u, 68u, 150u, 199u}) {
        auto head = ids(index_.search("same", limit));
        EXPECT_EQ(head, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(limit))) << limit;
    }
}

// The entry's name starts with a capital E acute. The query for the small letter finds nothing,
// while the exact bytes of the capital do.
TEST_F(IndexStore, OnlyAsciiLettersFold) {
    index_.set(entries(json::parse(R"([{"id":"e","type":"login","name":"\u00c9cole"}])")));
    EXPECT_TRUE(index_.search("\xc3\xa9", 8).empty());
    EXPECT_EQ(index_.search("\xc3\x89", 8).size(), 1u);
}

// The query is trimmed and case is ignored, but the host must match whole: login.example.com (id
// 5) is not a hit for example.com. Id 6 has that host but drops out because its type is Login, not
// login.
TEST_F(IndexStore, HostQueryIsExactLoginOnly) {
    auto hits = index_.query("  Example.COM ");
    std::vector<std::string> ids;
    for (const auto& h : hits) ids.push_back(h.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "7"}));
}

// Two entries have id 3, and the user name bank shows that the earlier one is returned. Ids are
// compared as they are, so a leading space makes a different id.
TEST_F(IndexStore, SecretForTakesTheFirstExactId) {
    auto e = index_.secret_for("3");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->username, "bank");
    EXPECT_FALSE(index_.secret_for(" 3"));
    EXPECT_EQ(index_.secret_for("5")->totp, "bankotp");
    EXPECT_FALSE(index_.secret_for("1")->totp);
}

// An entry may be an object or an array of values by position. Missing fields are accepted, as in
// the array of two, and so is the unknown key cvv, but an eighth value is refused. The messages
// are compared word for word.
TEST(IndexEntries, ReadingRules) {
    struct Row {
        const char* json;
        const char* error;  // empty when valid
    };
    for (auto r : {Row{R"([{"id":"a","cvv":"1","name":"x","name":"y"}])", ""},
                   Row{R"([["a","login","n",["h"],"u","p",null]])", ""}, Row{R"([["a","login"]])", ""},
                   Row{R"([["a","login","n",[],"u","p",null,"x"]])",
                       "invalid length 8, expected struct IndexEntry with 7 elements"},
                   Row{R"([{"hostnames":"a.example"}])", "invalid type: string, expected a sequence"},
                   Row{R"([{"id":null}])", "invalid type: null, expected a string"},
                   Row{R"([{"totp":5}])", "invalid type: integer `5`, expected a string"},
                   Row{R"([7])", "invalid type: integer `7`, expected struct IndexEntry"}}) {
        auto got = index_store::read_entries(json::parse(r.json));
        if (*r.error == '\0')
            EXPECT_TRUE(got.ok()) << r.json << ": " << got.error();
        else
            EXPECT_EQ(got.ok() ? "" : got.error(), r.error) << r.json;
    }
    // The JSON parser has already merged the repeated key, keeping the last value, before
    // read_entries sees the object.
    auto dup = index_store::read_entries(json::parse(R"([{"name":"x","name":"y"}])"));
    EXPECT_EQ(dup.value()[0].name, "y");
}

// The second push fails on its host names, and the search afterwards still finds the entry of the
// first. Only the clear command empties the index.
TEST(IndexCommands, AFailedPushLeavesThePreviousIndex) {
    headless::App app;
    bridge::Dispatcher d(app);
    ASSERT_TRUE(d.call("link_set_index", R"({"entries":[{"id":"k","type":"login","name":"Keep"}]})").ok);
    auto bad = d.call("link_set_index", R"({"entries":[{"id":"x","hostnames":"h"}]})");
    EXPECT_EQ(bad.text,
              "invalid args `entries` for command `link_set_index`: invalid type: string, expected a sequence");
    // The reply holds just id, name and secondary, which is empty here because the entry has no
    // user name.
    EXPECT_EQ(d.call("spotlight_search", R"({"query":"kee","limit":8})").text,
              R"([{"id":"k","name":"Keep","secondary":""}])");
    EXPECT_TRUE(d.call("link_clear_index", "{}").ok);
    EXPECT_EQ(d.call("spotlight_search", R"({"query":"kee","limit":8})").text, "[]");
}

// The panel's copy: the check order, the clipboard, and the clear that only the latest copy makes.
class PanelCopy : public ::testing::Test {
  protected:
    // Copying requires an open vault, so each test starts unlocked; a test that wants it locked
    // does so itself.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("corvane-copy-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        index_.set(entries(json::parse(R"([
            {"id":"a","type":"login","name":"A","password":"pa"},
            {"id":"b","type":"login","name":"B","password":"pb"},
            {"id":"c","type":"card","name":"Card"}
        ])")));
        ASSERT_TRUE(vek_.unlock_with_vek("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=").ok());
    }
    void TearDown() override {
        vek_.lock();
        std::filesystem::remove_all(dir_);
    }
    std::optional<std::string> clipboard() {
        std::optional<std::string> text;
        // The callback writes to a local variable by reference, so this relies on the headless app
        // calling it before clipboard_read returns.
        app_.clipboard_read([&](std::optional<std::string> t) { text = std::move(t); });
        return text;
    }
    std::filesystem::path dir_;
    headless::App app_;
    vault_crypto::VekSlot vek_;
    index_store::Index index_{vek_};
};

// The lock is checked before the id, so a locked vault answers locked even for an unknown entry
// and does not reveal which ids exist. The missing password comes last.
TEST_F(PanelCopy, ChecksInOrderAndLeavesTheClipboardAloneOnFailure) {
    struct Row {
        bool locked;
        const char* id;
        const char* error;
    };
    for (auto r : {Row{true, "a", "locked"}, Row{true, "nope", "locked"}, Row{false, "nope", "unknown entry"},
                   Row{false, " a", "unknown entry"}, Row{false, "c", "no password"}}) {
        if (r.locked) vek_.lock();
        // Known text goes in before each row, so that any write or clear by the failed copy would
        // be noticed.
        ASSERT_TRUE(app_.clipboard_write("mine") == std::nullopt);
        const auto before = index_.copy_generation();
        EXPECT_EQ(index_.copy_password(app_, r.id, 30000).value_or("ok"), r.error) << r.id;
        EXPECT_EQ(clipboard(), "mine");
        // A failed copy must not count as the latest one, or the pending timer of an earlier
        // successful copy would find itself outdated and leave that password in place.
        EXPECT_EQ(index_.copy_generation(), before);
        EXPECT_TRUE(app_.run_timers().empty());
        // Opened again because the rows after this one expect an unlocked vault.
        if (r.locked) {
            ASSERT_TRUE(vek_.unlock_with_vek("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=").ok());
        }
    }
}

TEST_F(PanelCopy, OnlyTheLatestCopyClearsAndOnlyItsOwnPassword) {
    // A then B: A's timer finds a newer copy and does nothing; B's clears.
    EXPECT_EQ(index_.copy_password(app_, "a", 30000), std::nullopt);
    EXPECT_EQ(clipboard(), "pa");
    EXPECT_EQ(index_.copy_password(app_, "b", 60000), std::nullopt);
    // Both timers run, in the order they were set, and the call returns their delays in
    // milliseconds.
    EXPECT_EQ(app_.run_timers(), (std::vector<unsigned>{30000, 60000}));
    EXPECT_EQ(clipboard(), std::nullopt);

    // Something the user copied meanwhile is kept.
    EXPECT_EQ(index_.copy_password(app_, "a", 30000), std::nullopt);
    // The copy's generation is still the latest here, so only the comparison of the clipboard text
    // keeps this from being cleared.
    ASSERT_EQ(app_.clipboard_write("copied by the user"), std::nullopt);
    app_.run_timers();
    EXPECT_EQ(clipboard(), "copied by the user");
}

TEST_F(PanelCopy, TheDelayIsTheUsersPreference) {
    storage::Storage store(dir_);
    struct Row {
        json stored;
        unsigned seconds;
    };
    // A null row stands for a preference that was never set. Stored values count only if they are
    // accepted numbers: 120 and 300 are used as they are, while 45 and the string "60" fall back
    // to 30.
    for (const auto& r : {Row{nullptr, 30}, Row{120, 120}, Row{300, 300}, Row{45, 30}, Row{"60", 30}}) {
        if (r.stored.is_null()) {
            ASSERT_TRUE(store.remove_meta("pref.clipboardClearSeconds").ok());
        } else {
            ASSERT_TRUE(store.set_meta("pref.clipboardClearSeconds", r.stored).ok());
        }
        EXPECT_EQ(index_store::clear_delay_seconds(store), r.seconds) << r.stored.dump();
    }
    // Through the command, which reads the preference at copy time, from the index the command pushed.
    bridge::Dispatcher d(app_, headless::services_options(dir_));
    ASSERT_TRUE(d.call("crypto_unlock_with_vek", R"({"vekB64":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})").ok);
    ASSERT_TRUE(d.call("link_set_index", R"({"entries":[{"id":"b","type":"login","name":"B","password":"pb"}]})").ok);
    // Stored after the dispatcher was built and the index pushed, so the 60000 milliseconds below
    // show that the preference is not read in advance.
    ASSERT_TRUE(store.set_meta("pref.clipboardClearSeconds", 60).ok());
    EXPECT_TRUE(d.call("spotlight_copy_password", R"({"id":"b"})").ok);
    EXPECT_EQ(app_.run_timers(), (std::vector<unsigned>{60000}));
}

}  // namespace
