// The data directory, vault files with their backup copy, and the meta store, on real files in a temporary
// directory.
#include "storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.hpp"

namespace fs = std::filesystem;
using storage::Bytes;

namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spit(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-storage-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_dir();
        data_ = root_ / "data";
        storage::set_data_dir_override(data_);
    }
    void TearDown() override {
        storage::set_data_dir_override({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path vaults() const { return data_ / "vaults"; }

    fs::path root_;
    fs::path data_;
};

// --- data directory ---------------------------------------------------------------------------------------------

struct EnvCase {
    const char* name;
    std::optional<std::string> xdg_data_home;  // relative to the temporary root when it does not start with '/'
    std::optional<std::string> home;
    std::string expected;  // relative to the temporary root, or the error text
    bool is_error;
};
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class DataDirEnvTest : public ::testing::TestWithParam<EnvCase> {
  protected:
    void SetUp() override {
        root_ = make_temp_dir();
        for (const char* var : {"XDG_DATA_HOME", "HOME"}) {
            const char* v = std::getenv(var);
            saved_.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        storage::set_data_dir_override({});
    }
    void TearDown() override {
        for (auto& [var, value] : saved_) {
            if (value)
                ::setenv(var.c_str(), value->c_str(), 1);
            else
                ::unsetenv(var.c_str());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void set(const char* var, const std::optional<std::string>& value) {
        if (!value) {
            ::unsetenv(var);
        } else if (!value->empty() && (*value)[0] != '/' && *value != "relative") {
            ::setenv(var, (root_ / *value).c_str(), 1);
        } else {
            ::setenv(var, value->c_str(), 1);
        }
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(DataDirEnvTest, FollowsTheXdgRule) {
    const auto& c = GetParam();
    set("XDG_DATA_HOME", c.xdg_data_home);
    set("HOME", c.home);
    auto dir = storage::data_dir();
    if (c.is_error) {
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error(), c.expected);
        return;
    }
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, root_ / c.expected);
    EXPECT_EQ(mode_of(*dir), 0700u);
}

INSTANTIATE_TEST_SUITE_P(
    Env, DataDirEnvTest,
    ::testing::Values(EnvCase{"xdg", "xdg", "home", "xdg/app.corvane.desktop", false},
                      EnvCase{"empty_xdg", "", "home", "home/.local/share/app.corvane.desktop", false},
                      EnvCase{"relative_xdg_ignored", "relative", "home", "home/.local/share/app.corvane.desktop",
                              false},
                      EnvCase{"no_xdg", std::nullopt, "home", "home/.local/share/app.corvane.desktop", false},
                      EnvCase{"xdg_without_home", "xdg", std::nullopt, "xdg/app.corvane.desktop", false},
                      EnvCase{"nothing", std::nullopt, std::nullopt, "no app data dir: HOME is not set", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageTest, DirectoriesAreCreatedPrivateAndPutBackWhenChanged) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("v"), std::nullopt).ok());
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(mode_of(vaults()), 0700u);

    ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(vaults().c_str(), 0777), 0);
    ASSERT_TRUE(storage::storage_has_vault(std::nullopt).ok());
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(mode_of(vaults()), 0700u);

    ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
    ASSERT_TRUE(storage::storage_get_meta("k").ok());
    EXPECT_EQ(mode_of(data_), 0700u);
}

TEST_F(StorageTest, DirectoryFailuresNameTheirStep) {
    spit(root_ / "file", "x");
    storage::set_data_dir_override(root_ / "file" / "data");
    auto under_file = storage::storage_read_vault(std::nullopt);
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "create data dir: Not a directory (os error 20)");

    storage::set_data_dir_override(data_);
    ASSERT_TRUE(storage::data_dir().ok());
    spit(vaults(), "not a directory");
    auto vaults_is_file = storage::storage_write_vault(bytes_of("v"), std::nullopt);
    ASSERT_FALSE(vaults_is_file.ok());
    EXPECT_EQ(vaults_is_file.error(), "create vaults dir: File exists (os error 17)");
}

// --- atomic write -----------------------------------------------------------------------------------------------

class WriteAtomicUmaskTest : public StorageTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(WriteAtomicUmaskTest, FilesAre0600WhateverTheUmask) {
    mode_t old = ::umask(GetParam());
    auto first = storage::storage_write_vault(bytes_of("one"), std::nullopt);
    auto second = storage::storage_write_vault(bytes_of("two"), std::nullopt);
    auto meta = storage::storage_set_meta("k", 1);
    ::umask(old);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(mode_of(vaults() / "default.vlt"), 0600u);
    EXPECT_EQ(mode_of(vaults() / "default.bak"), 0600u);
    EXPECT_EQ(mode_of(data_ / "meta.json"), 0600u);
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(mode_of(vaults()), 0700u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, WriteAtomicUmaskTest, ::testing::Values(0000, 0022, 0077, 0277));

TEST_F(StorageTest, LinksPlantedAtTheTemporaryNameAreNotWrittenThrough) {
    fs::create_directories(root_ / "dir");
    fs::path outside = root_ / "outside";
    spit(outside, "keep me");
    fs::path target = root_ / "dir" / "x.vlt";

    fs::create_symlink(outside, root_ / "dir" / "x.tmp");
    ASSERT_TRUE(storage::ops::write_atomic(target, bytes_of("new")).ok());
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_EQ(slurp(target), "new");

    fs::create_hard_link(outside, root_ / "dir" / "x.tmp");
    ASSERT_TRUE(storage::ops::write_atomic(target, bytes_of("newer")).ok());
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_EQ(slurp(target), "newer");
    EXPECT_EQ(names_in(root_ / "dir"), std::set<std::string>{"x.vlt"});
}

TEST_F(StorageTest, FailedRenameLeavesTargetAndTemporaryUntilTheNextWrite) {
    fs::create_directories(root_ / "dir" / "x.vlt" / "inside");
    auto failed = storage::ops::write_atomic(root_ / "dir" / "x.vlt", bytes_of("new"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "rename temp: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(root_ / "dir" / "x.vlt" / "inside"));
    EXPECT_EQ(slurp(root_ / "dir" / "x.tmp"), "new");

    fs::remove_all(root_ / "dir" / "x.vlt");
    ASSERT_TRUE(storage::ops::write_atomic(root_ / "dir" / "x.vlt", bytes_of("newer")).ok());
    EXPECT_EQ(names_in(root_ / "dir"), std::set<std::string>{"x.vlt"});
    EXPECT_EQ(slurp(root_ / "dir" / "x.vlt"), "newer");
}

TEST_F(StorageTest, TemporaryThatCannotBeCreatedFailsAsWriteTemp) {
    auto s = storage::ops::write_atomic(root_ / "missing" / "x.vlt", bytes_of("v"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "write temp: No such file or directory (os error 2)");
}

// --- vault ids --------------------------------------------------------------------------------------------------

class InvalidVaultIdTest : public StorageTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(InvalidVaultIdTest, EveryVaultCommandRefusesItAndCreatesNothing) {
    const std::string& id = GetParam();
    const std::string expected = "invalid vault id: " + id;
    std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
        {"has", [&] { return storage::storage_has_vault(id).error(); }},
        {"read", [&] { return storage::storage_read_vault(id).error(); }},
        {"write", [&] { return storage::storage_write_vault(bytes_of("v"), id).error(); }},
        {"delete", [&] { return storage::storage_delete_vault(id).error(); }},
        {"read backup", [&] { return storage::storage_read_vault_backup(id).error(); }},
        {"restore", [&] { return storage::storage_restore_vault_backup(id).error(); }},
    };
    for (auto& [name, call] : calls) EXPECT_EQ(call(), expected) << name;
    EXPECT_FALSE(fs::exists(vaults()));
    EXPECT_FALSE(fs::exists(root_ / "x.vlt"));
}

INSTANTIATE_TEST_SUITE_P(Ids, InvalidVaultIdTest,
                         ::testing::Values("", "../x", "a/b", "a.b", "a b", "x\n", "..", "caf\xc3\xa9", "v\xff",
                                           std::string("a\0b", 3)));

TEST_F(StorageTest, IdsOfLettersDigitsHyphensAndUnderscoresAreUsedVerbatim) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("v"), "Az09-_x").ok());
    EXPECT_EQ(names_in(vaults()), std::set<std::string>{"Az09-_x.vlt"});
}

// --- vault files ------------------------------------------------------------------------------------------------

TEST_F(StorageTest, EachWriteLeavesThePreviousContentInTheBackup) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("first"), std::nullopt).ok());
    EXPECT_EQ(names_in(vaults()), std::set<std::string>{"default.vlt"});

    ASSERT_TRUE(storage::storage_write_vault(bytes_of("second"), std::nullopt).ok());
    EXPECT_EQ(slurp(vaults() / "default.bak"), "first");
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "second");

    ASSERT_TRUE(storage::storage_write_vault(bytes_of("third"), "default").ok());
    EXPECT_EQ(slurp(vaults() / "default.bak"), "second");
    auto read = storage::storage_read_vault(std::nullopt);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, bytes_of("third"));
    auto backup = storage::storage_read_vault_backup("default");
    ASSERT_TRUE(backup.ok());
    EXPECT_EQ(*backup, bytes_of("second"));
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.bak"}));
}

TEST_F(StorageTest, EmptyBlobIsAnEmptyFile) {
    ASSERT_TRUE(storage::storage_write_vault({}, "e").ok());
    EXPECT_EQ(fs::file_size(vaults() / "e.vlt"), 0u);
    auto read = storage::storage_read_vault("e");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->empty());
}

TEST_F(StorageTest, ReadingAMissingVaultNamesTheSystemError) {
    auto read = storage::storage_read_vault(std::nullopt);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "read vault: No such file or directory (os error 2)");
}

TEST_F(StorageTest, WriteWhoseBackupCannotBeMadeDoesNotHappen) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("old"), std::nullopt).ok());
    fs::create_directories(vaults() / "default.bak" / "inside");
    auto s = storage::storage_write_vault(bytes_of("new"), std::nullopt);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "rename temp: Is a directory (os error 21)");
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "old");

    fs::remove_all(vaults() / "default.bak");
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("new"), std::nullopt).ok());
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.bak"}));
    EXPECT_EQ(slurp(vaults() / "default.bak"), "old");
}

TEST_F(StorageTest, HasVaultWithoutIdAsksForAnyVaultFile) {
    auto none = storage::storage_has_vault(std::nullopt);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);

    // Not vault files: a name that is only an extension, another case, a longer extension.
    spit(vaults() / ".vlt", "");
    spit(vaults() / "a.VLT", "");
    spit(vaults() / "a.vlt.damaged", "");
    EXPECT_FALSE(storage::storage_has_vault(std::nullopt).value());

    ASSERT_TRUE(storage::storage_write_vault(bytes_of("v"), "x").ok());
    EXPECT_TRUE(storage::storage_has_vault(std::nullopt).value());
    EXPECT_FALSE(storage::storage_has_vault("default").value());
    EXPECT_TRUE(storage::storage_has_vault("x").value());
}

TEST_F(StorageTest, WithoutABackupThereIsNothingToReadOrRestore) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("live"), std::nullopt).ok());
    auto backup = storage::storage_read_vault_backup(std::nullopt);
    ASSERT_TRUE(backup.ok());
    EXPECT_FALSE(backup->has_value());
    auto restored = storage::storage_restore_vault_backup(std::nullopt);
    ASSERT_TRUE(restored.ok());
    EXPECT_FALSE(*restored);
    EXPECT_EQ(names_in(vaults()), std::set<std::string>{"default.vlt"});
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "live");
}

TEST_F(StorageTest, RestoreCopiesTheBackupAndKeepsTheReplacedLiveFile) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("good"), "v").ok());
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("damaged"), "v").ok());
    auto restored = storage::storage_restore_vault_backup("v");
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(*restored);
    EXPECT_EQ(slurp(vaults() / "v.vlt"), "good");
    EXPECT_EQ(slurp(vaults() / "v.bak"), "good");
    EXPECT_EQ(slurp(vaults() / "v.vlt.damaged"), "damaged");
    EXPECT_EQ(mode_of(vaults() / "v.vlt.damaged"), 0600u);
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"v.vlt", "v.bak", "v.vlt.damaged"}));

    // With the live file gone there is nothing to keep, and the earlier damaged copy stays.
    fs::remove(vaults() / "v.vlt");
    ASSERT_TRUE(storage::storage_restore_vault_backup("v").value());
    EXPECT_EQ(slurp(vaults() / "v.vlt"), "good");
    EXPECT_EQ(slurp(vaults() / "v.vlt.damaged"), "damaged");
}

TEST_F(StorageTest, DeleteRemovesEveryFileOfTheVaultAndOnlyThose) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("one"), "v").ok());
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("two"), "v").ok());
    ASSERT_TRUE(storage::storage_restore_vault_backup("v").value());
    spit(vaults() / "v.tmp", "left over");
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("other"), "w").ok());

    ASSERT_TRUE(storage::storage_delete_vault("v").ok());
    EXPECT_EQ(names_in(vaults()), std::set<std::string>{"w.vlt"});
    EXPECT_TRUE(storage::storage_delete_vault("v").ok());
    EXPECT_TRUE(storage::storage_delete_vault("never-written").ok());
}

TEST_F(StorageTest, DeleteStopsAtAFileItCannotRemove) {
    ASSERT_TRUE(storage::storage_write_vault(bytes_of("one"), "v").ok());
    fs::create_directories(vaults() / "v.bak");
    spit(vaults() / "v.tmp", "left over");
    auto s = storage::storage_delete_vault("v");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "delete vault file: Is a directory (os error 21)");
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"v.bak", "v.tmp"}));
}

TEST_F(StorageTest, ConcurrentWritesOfOneVaultNeverShareTheTemporaryFile) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 20;
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kWrites; ++i) {
                std::string content(4096 + t * 100 + i, static_cast<char>('a' + t));
                auto s = storage::storage_write_vault(bytes_of(content), "shared");
                if (!s.ok()) failures[t].push_back(s.error());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"shared.vlt", "shared.bak"}));
    for (const char* name : {"shared.vlt", "shared.bak"}) {
        auto text = slurp(vaults() / name).value_or("");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(std::count(text.begin(), text.end(), text[0]), static_cast<long>(text.size())) << name;
    }
}

// --- meta store -------------------------------------------------------------------------------------------------

TEST_F(StorageTest, MetaStartsEmptyAndTheFirstSetCreatesTheFile) {
    auto absent = storage::storage_get_meta("anything");
    ASSERT_TRUE(absent.ok());
    EXPECT_TRUE(absent->is_null());
    EXPECT_FALSE(fs::exists(data_ / "meta.json"));

    ASSERT_TRUE(storage::storage_set_meta("k", nlohmann::json{{"n", 1}}).ok());
    EXPECT_EQ(slurp(data_ / "meta.json"), R"({"k":{"n":1}})");
    EXPECT_EQ(storage::storage_get_meta("k").value(), (nlohmann::json{{"n", 1}}));
    EXPECT_EQ(names_in(data_), std::set<std::string>{"meta.json"});
}

TEST_F(StorageTest, MetaIsCompactWithKeysInByteOrderAtEveryDepth) {
    ASSERT_TRUE(storage::storage_set_meta("b", nlohmann::json::parse(R"({"z":1,"a":[1,{"y":2,"x":3}]})")).ok());
    ASSERT_TRUE(storage::storage_set_meta("a", "text").ok());
    ASSERT_TRUE(storage::storage_set_meta("\xc3\xa9", true).ok());  // U+00E9 sorts after every ASCII key
    ASSERT_TRUE(storage::storage_set_meta("Z", nullptr).ok());
    EXPECT_EQ(slurp(data_ / "meta.json"),
              "{\"Z\":null,\"a\":\"text\",\"b\":{\"a\":[1,{\"x\":3,\"y\":2}],\"z\":1},\"\xc3\xa9\":true}");
    // A stored null reads back like an absent key.
    EXPECT_TRUE(storage::storage_get_meta("Z")->is_null());

    ASSERT_TRUE(storage::storage_remove_meta("b").ok());
    ASSERT_TRUE(storage::storage_remove_meta("not-there").ok());
    EXPECT_EQ(slurp(data_ / "meta.json"), "{\"Z\":null,\"a\":\"text\",\"\xc3\xa9\":true}");
}

struct DamagedMetaCase {
    const char* name;
    std::string content;
    bool remove;  // rewrite through remove_meta instead of set_meta
    std::string after;
};
void PrintTo(const DamagedMetaCase& c, std::ostream* os) { *os << c.name; }

class DamagedMetaTest : public StorageTest, public ::testing::WithParamInterface<DamagedMetaCase> {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_EQ(logging::install(logging::Level::Info, false, root_ / "log" / "test.log"), "");
    }
    void TearDown() override {
        logging::uninstall();
        StorageTest::TearDown();
    }
};

TEST_P(DamagedMetaTest, ReadsEmptyAndIsKeptBeforeTheFirstRewrite) {
    const auto& c = GetParam();
    ASSERT_TRUE(storage::data_dir().ok());
    spit(data_ / "meta.json", c.content);

    auto read = storage::storage_get_meta("a");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->is_null());
    EXPECT_EQ(slurp(data_ / "meta.json"), c.content) << "nothing is repaired at read time";

    auto s = c.remove ? storage::storage_remove_meta("a") : storage::storage_set_meta("k", 1);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(slurp(data_ / "meta.json"), c.after);
    EXPECT_EQ(slurp(data_ / "meta.json.corrupt"), c.content);
    EXPECT_EQ(mode_of(data_ / "meta.json.corrupt"), 0600u);

    // Only the rewrite that replaced the damaged file keeps a copy.
    ASSERT_TRUE(storage::storage_set_meta("later", 2).ok());
    EXPECT_EQ(slurp(data_ / "meta.json.corrupt"), c.content);
    auto log = slurp(root_ / "log" / "test.log").value_or("");
    std::size_t first = log.find(" WARN corvane_desktop_lib::storage: meta.json is not a JSON object");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(" WARN ", first + 1), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Contents, DamagedMetaTest,
                         ::testing::Values(DamagedMetaCase{"not_json", "{not json", false, R"({"k":1})"},
                                           DamagedMetaCase{"truncated", R"({"a":1,"b":)", true, "{}"},
                                           DamagedMetaCase{"array", "[1,2]", false, R"({"k":1})"},
                                           DamagedMetaCase{"bad_utf8", "{\"a\":\"\xff\"}", true, "{}"},
                                           DamagedMetaCase{"empty", "", false, R"({"k":1})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageTest, MetaFailuresLeaveTheFileAsItWas) {
    ASSERT_TRUE(storage::storage_set_meta("a", 1).ok());
    auto bad_key = storage::storage_set_meta("\xff", 1);
    ASSERT_FALSE(bad_key.ok());
    EXPECT_EQ(bad_key.error().rfind("encode meta: [json.exception.type_error.316] invalid UTF-8 byte", 0), 0u)
        << bad_key.error();
    EXPECT_EQ(slurp(data_ / "meta.json"), R"({"a":1})");

    fs::remove(data_ / "meta.json");
    fs::create_directories(data_ / "meta.json");
    auto get = storage::storage_get_meta("a");
    ASSERT_FALSE(get.ok());
    EXPECT_EQ(get.error(), "read meta: Is a directory (os error 21)");
    auto set = storage::storage_set_meta("a", 2);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error(), "read meta: Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(data_ / "meta.json.corrupt"));
}

TEST_F(StorageTest, ConcurrentSetsOfDifferentKeysAllLand) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 15;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kKeys; ++i) {
                if (!storage::storage_set_meta("k" + std::to_string(t) + "_" + std::to_string(i), i).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto object = nlohmann::json::parse(slurp(data_ / "meta.json").value_or(""));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            EXPECT_EQ(object.value("k" + std::to_string(t) + "_" + std::to_string(i), -1), i);
        }
    }
}

// --- crash safety -----------------------------------------------------------------------------------------------

// A process killed at any moment of a vault or meta write leaves every file with an old or a new content.
// The one thing it may leave behind is the shared temporary file (<id>.tmp or meta.tmp), which the next write
// to the same vault (or meta.json) replaces and `storage_delete_vault` removes.
TEST_F(StorageTest, KillDuringWritesNeverLeavesAPartialFile) {
    const std::string a = "A:" + std::string(96 * 1024, 'a');
    const std::string b = "B:" + std::string(320 * 1024, 'b');
    const nlohmann::json meta_a = {{"gen", "A"}, {"pad", std::string(40 * 1024, 'x')}};
    const nlohmann::json meta_b = {{"gen", "B"}, {"pad", std::string(90 * 1024, 'y')}};
    ASSERT_TRUE(storage::storage_write_vault(bytes_of(a), std::nullopt).ok());
    ASSERT_TRUE(storage::storage_write_vault(bytes_of(a), std::nullopt).ok());
    ASSERT_TRUE(storage::storage_set_meta("m", meta_a).ok());

    const std::set<std::string> allowed_vault_files = {"default.vlt", "default.bak", "default.tmp"};
    const std::set<std::string> allowed_data_files = {"vaults", "meta.json", "meta.tmp"};
    int left_temporary = 0;
    for (int round = 0; round < 60; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) {
                bool even = i % 2 == 0;
                if (!storage::storage_write_vault(bytes_of(even ? b : a), std::nullopt).ok()) ::_exit(3);
                if (!storage::storage_set_meta("m", even ? meta_b : meta_a).ok()) ::_exit(4);
            }
        }
        // Spread the kills over the write cycle: 0.1 ms to about 6 ms.
        ::usleep(static_cast<useconds_t>(100 + (round * 997) % 6000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

        auto live = slurp(vaults() / "default.vlt");
        auto backup = slurp(vaults() / "default.bak");
        ASSERT_TRUE(live == a || live == b) << "round " << round << ": live file of " << live.value_or("").size();
        ASSERT_TRUE(backup == a || backup == b) << "round " << round << ": backup of " << backup.value_or("").size();
        EXPECT_EQ(mode_of(vaults() / "default.vlt"), 0600u);
        EXPECT_EQ(mode_of(vaults() / "default.bak"), 0600u);
        auto meta = nlohmann::json::parse(slurp(data_ / "meta.json").value_or(""), nullptr, false);
        ASSERT_TRUE(meta.is_object()) << "round " << round;
        ASSERT_TRUE(meta["m"] == meta_a || meta["m"] == meta_b) << "round " << round;

        auto vault_files = names_in(vaults());
        auto data_files = names_in(data_);
        for (const auto& n : vault_files) EXPECT_TRUE(allowed_vault_files.count(n)) << "stray file " << n;
        for (const auto& n : data_files) EXPECT_TRUE(allowed_data_files.count(n)) << "stray file " << n;
        left_temporary += vault_files.count("default.tmp") + data_files.count("meta.tmp");
    }
    RecordProperty("kills_that_left_a_temporary_file", left_temporary);

    ASSERT_TRUE(storage::storage_write_vault(bytes_of(a), std::nullopt).ok());
    ASSERT_TRUE(storage::storage_set_meta("m", meta_a).ok());
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.bak"}));
    EXPECT_EQ(names_in(data_), (std::set<std::string>{"vaults", "meta.json"}));
}

}  // namespace
