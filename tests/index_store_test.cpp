// The quick-search index: reading the pushed entries, search ranking, host query and lookup by id.
#include "index_store.hpp"

#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"
#include "headless.hpp"

namespace {

using nlohmann::json;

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
    void SetUp() override {
        index_store::link_set_index(entries(json::parse(R"([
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
    void TearDown() override { index_store::link_clear_index(); }
};

TEST_F(IndexStore, SearchRanksNameThenHostThenUserByBytes) {
    // Class 0 by name bytes (upper case before lower), class 1 host, class 2 user name; ties keep index order.
    EXPECT_EQ(
        names(index_store::spotlight_search("BANK", 100)),
        (std::vector<std::string>{"Bank", "Bank 2", "Zoo bank", "apple bank", "my bank", "my bank", "alpha", "Zeta"}));
    EXPECT_EQ(index_store::spotlight_search(" \t\n\xe2\x80\x83 ", 8).size(), 0u);
    EXPECT_EQ(index_store::spotlight_search("bank", 0).size(), 0u);
    EXPECT_EQ(index_store::spotlight_search("bank", 2).size(), 2u);
    EXPECT_TRUE(index_store::spotlight_search("secretbank", 8).empty()) << "passwords are never searched";
    EXPECT_TRUE(index_store::spotlight_search("bankotp", 8).empty());
    auto hit = index_store::spotlight_search("  zeta\xc2\xa0", 8);
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].id, "2");
    EXPECT_EQ(hit[0].secondary, "bank-user");
}

TEST_F(IndexStore, OnlyAsciiLettersFold) {
    index_store::link_set_index(entries(json::parse(R"([{"id":"e","type":"login","name":"\u00c9cole"}])")));
    EXPECT_TRUE(index_store::spotlight_search("\xc3\xa9", 8).empty());
    EXPECT_EQ(index_store::spotlight_search("\xc3\x89", 8).size(), 1u);
}

TEST_F(IndexStore, HostQueryIsExactLoginOnly) {
    auto hits = index_store::query("  Example.COM ");
    std::vector<std::string> ids;
    for (const auto& h : hits) ids.push_back(h.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "7"}));
}

TEST_F(IndexStore, SecretForTakesTheFirstExactId) {
    auto e = index_store::secret_for("3");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->username, "bank");
    EXPECT_FALSE(index_store::secret_for(" 3"));
    EXPECT_EQ(index_store::secret_for("5")->totp, "bankotp");
    EXPECT_FALSE(index_store::secret_for("1")->totp);
}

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
    auto dup = index_store::read_entries(json::parse(R"([{"name":"x","name":"y"}])"));
    EXPECT_EQ(dup.value()[0].name, "y");
}

TEST(IndexCommands, AFailedPushLeavesThePreviousIndex) {
    headless::App app;
    bridge::Dispatcher d(app);
    ASSERT_TRUE(d.call("link_set_index", R"({"entries":[{"id":"k","type":"login","name":"Keep"}]})").ok);
    auto bad = d.call("link_set_index", R"({"entries":[{"id":"x","hostnames":"h"}]})");
    EXPECT_EQ(bad.text,
              "invalid args `entries` for command `link_set_index`: invalid type: string, expected a sequence");
    EXPECT_EQ(d.call("spotlight_search", R"({"query":"kee","limit":8})").text,
              R"([{"id":"k","name":"Keep","secondary":""}])");
    EXPECT_TRUE(d.call("link_clear_index", "{}").ok);
    EXPECT_EQ(d.call("spotlight_search", R"({"query":"kee","limit":8})").text, "[]");
}

}  // namespace
