// The data directory, vault files with their backup copy, and the meta store, on real files in a temporary
// directory.
#include "vault/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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

#include "base/log.hpp"

namespace fs = std::filesystem;
using storage::Bytes;

namespace {

// Lets the tests give vault contents as literals; a string_view with its own length also carries
// zero bytes through.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An absent file gives nullopt and an empty one gives "", so comparing the result with a text also
// proves that the file exists.
std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes straight to the path, past the storage code, to plant files in a chosen state. The parent
// directory must exist already: a failed open is not reported.
void spit(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Uses lstat, so a symbolic link is measured itself and not its target. The error value 0xFFFF
// lies outside the mask 07777, so an absent file can never match an expected mode.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// With the error_code overload a directory that cannot be opened gives an empty set rather than an
// exception. A set makes the comparison independent of the order in which the system lists the
// names.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// Names in `dir` apart from temporary files, which go to `temps` when given.
std::set<std::string> names_besides_temps(const fs::path& dir, std::vector<std::string>* temps = nullptr) {
    std::set<std::string> names;
    for (const auto& n : names_in(dir)) {
        if (n.find(".tmp") != std::string::npos) {
            if (temps != nullptr) temps->push_back(n);
        } else {
            names.insert(n);
        }
    }
    return names;
}

// mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer;
// afterwards tmpl holds the real name. The directory is created with mode 0700.
fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-storage-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Gives each test its own root with a Storage on the "data" folder below it. Files that must stay
// outside the store's reach, such as link targets and logs, go directly under root_.
class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_dir();
        // The fixture only names this folder and does not create it. A test that plants something
        // inside calls a store method such as data_dir() first.
        data_ = root_ / "data";
        store_ = std::make_unique<storage::Storage>(data_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path vaults() const { return data_ / "vaults"; }

    storage::Storage& store() { return *store_; }

    fs::path root_;
    fs::path data_;
    std::unique_ptr<storage::Storage> store_;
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
            // An unset variable is saved as nullopt and an empty one as "", so TearDown can
            // restore either state exactly. The environment is shared by the whole process and
            // would otherwise leak into later tests.
            saved_.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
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
    // Three outcomes: nullopt unsets the variable, a plain word is placed below the temporary
    // root, and the rest is passed on as it is. So "xdg" becomes root_/xdg, while "", an absolute
    // path and the special word "relative" arrive unchanged.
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
    // A Storage without a path takes its directory from the environment, so it is built after both
    // variables are set.
    auto dir = storage::Storage().data_dir();
    if (c.is_error) {
        ASSERT_FALSE(dir.ok());
        EXPECT_EQ(dir.error(), c.expected);
        return;
    }
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, root_ / c.expected);
    EXPECT_EQ(mode_of(*dir), 0700u);
}

// An empty or relative XDG_DATA_HOME counts as if it were not set and the path under HOME is used.
// A usable XDG_DATA_HOME is enough without HOME, and the error appears when neither helps.
INSTANTIATE_TEST_SUITE_P(
    Env, DataDirEnvTest,
    ::testing::Values(EnvCase{"xdg", "xdg", "home", "xdg/app.corvane.desktop", false},
                      EnvCase{"empty_xdg", "", "home", "home/.local/share/app.corvane.desktop", false},
                      EnvCase{"relative_xdg_ignored", "relative", "home", "home/.local/share/app.corvane.desktop",
                              false},
                      EnvCase{"no_xdg", std::nullopt, "home", "home/.local/share/app.corvane.desktop", false},
                      EnvCase{"xdg_without_home", "xdg", std::nullopt, "xdg/app.corvane.desktop", false},
                      EnvCase{"nothing", std::nullopt, std::nullopt, "no app data dir: HOME is not set", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StorageTest, DirectoriesAreCreatedPrivateAndPutBackWhenChanged) {
    ASSERT_TRUE(store().write_vault(bytes_of("v"), std::nullopt).ok());
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(mode_of(vaults()), 0700u);

    ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(vaults().c_str(), 0777), 0);
    // Even a command that only asks a question puts the modes back to 0700. The second half
    // repeats this with get_meta, which is checked for the data directory alone.
    ASSERT_TRUE(store().has_vault(std::nullopt).ok());
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_EQ(mode_of(vaults()), 0700u);

    ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
    ASSERT_TRUE(store().get_meta("k").ok());
    EXPECT_EQ(mode_of(data_), 0700u);
}

// The data directory or `vaults` may be a symbolic link to a place the user chose: it is followed, and what it
// names keeps its own mode.
struct LinkedDirCase {
    const char* name;
    bool data_is_link;
};
void PrintTo(const LinkedDirCase& c, std::ostream* os) { *os << c.name; }

class LinkedDirTest : public StorageTest, public ::testing::WithParamInterface<LinkedDirCase> {};

TEST_P(LinkedDirTest, IsFollowedAndItsTargetNotRePermissioned) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0750), 0);
    fs::path vault_dir;
    if (GetParam().data_is_link) {
        // The link needs this name to be free. The remove does nothing if the folder does not
        // exist yet.
        fs::remove_all(data_);
        fs::create_directory_symlink(elsewhere, data_);
        vault_dir = elsewhere / "vaults";
    } else {
        // The data directory has to exist before a link named "vaults" can be placed in it.
        ASSERT_TRUE(store().data_dir().ok());
        fs::create_directory_symlink(elsewhere, vaults());
        vault_dir = elsewhere;
    }
    ASSERT_TRUE(store().write_vault(bytes_of("v"), std::nullopt).ok());
    ASSERT_TRUE(store().set_meta("k", "x").ok());
    EXPECT_EQ(slurp(vault_dir / "default.vlt"), "v") << "the link is followed";
    EXPECT_EQ(mode_of(elsewhere), 0750u) << "the link's target keeps its mode";
    EXPECT_TRUE(fs::is_symlink(GetParam().data_is_link ? data_ : vaults()));
    if (GetParam().data_is_link) {
        // Holds only for the first row, where "vaults" is a new folder inside the linked
        // directory. In the other row vault_dir is the link's target itself, which must keep 0750.
        EXPECT_EQ(mode_of(vault_dir), 0700u) << "a folder created inside is private";
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, LinkedDirTest,
                         ::testing::Values(LinkedDirCase{"data_dir", true}, LinkedDirCase{"vaults_dir", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(StorageTest, DirectoryFailuresNameTheirStep) {
    spit(root_ / "file", "x");
    // A plain file stands where a parent directory is needed, so creating the data directory fails
    // with ENOTDIR, number 20. Further down a file takes the name "vaults" itself, which gives
    // EEXIST, number 17, and the other step's prefix.
    auto under_file = storage::Storage(root_ / "file" / "data").read_vault(std::nullopt);
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(),
              "create data dir \"" + (root_ / "file" / "data").string() + "\": Not a directory (os error 20)");

    ASSERT_TRUE(store().data_dir().ok());
    spit(vaults(), "not a directory");
    auto vaults_is_file = store().write_vault(bytes_of("v"), std::nullopt);
    ASSERT_FALSE(vaults_is_file.ok());
    EXPECT_EQ(vaults_is_file.error(), "create vaults dir \"" + vaults().string() + "\": File exists (os error 17)");
}

// --- atomic write -----------------------------------------------------------------------------------------------

class WriteAtomicUmaskTest : public StorageTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(WriteAtomicUmaskTest, FilesAre0600WhateverTheUmask) {
    // The umask is process-wide, so it is restored before the first ASSERT, which could otherwise
    // leave the test early with the strange value still set. The results are kept in variables
    // until then. Two vault writes are needed because the first one has nothing to back up.
    mode_t old = ::umask(GetParam());
    auto first = store().write_vault(bytes_of("one"), std::nullopt);
    auto second = store().write_vault(bytes_of("two"), std::nullopt);
    auto meta = store().set_meta("k", 1);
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

// The value 0000 exposes files created with wide permissions. The value 0277 also strips the
// owner's write bit: 0600 would come out as 0400 and 0700 as 0500, so passing the mode at creation
// is not enough and it must be set afterwards.
INSTANTIATE_TEST_SUITE_P(Umasks, WriteAtomicUmaskTest, ::testing::Values(0000, 0022, 0077, 0277));

TEST_F(StorageTest, TheStartOfAVaultComesWithTheWholeFilesSize) {
    std::string text(200000, 'x');
    // A repeating alphabet instead of one letter, so that a read from a wrong offset gives
    // different bytes.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(store().write_vault(bytes_of(text), "s").ok());
    // The limits cover nothing, a short start, 65536 bytes, one byte less than the file, exactly
    // the file, and more than the file. The reported size must be 200000 in each case, even when
    // no content is asked for.
    for (std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{65536}, std::size_t{199999},
                              std::size_t{200000}, std::size_t{1} << 20}) {
        std::uint64_t size = 0;
        auto start = store().read_vault_start("s", limit, size);
        ASSERT_TRUE(start.ok()) << start.error();
        EXPECT_EQ(size, text.size());
        // substr stops at the end of the text, so for the limit of 1048576 the expected start is
        // the whole 200000 bytes.
        EXPECT_EQ(start.value(), bytes_of(std::string_view(text).substr(0, limit))) << limit;
    }
    std::uint64_t size = 0;
    // The first 11 characters are exactly "read vault:", so this checks the failing step and
    // leaves the system's text open.
    EXPECT_EQ(store().read_vault_start("none", 10, size).error().substr(0, 11), "read vault:");
}

TEST_F(StorageTest, TemporaryNamesAreUniquePerWriterAndSharedByAVaultsFiles) {
    const fs::path dir = root_ / "dir";
    const std::string pid = std::to_string(::getpid());
    // The extensions give way to ".tmp.", the process id and the given number, so "v.vlt.damaged"
    // and "v.bak" share the stem "v". That shared stem lets a later writer of the same vault find
    // leftovers of its live, backup and damaged files alike.
    EXPECT_EQ(storage::ops::temp_path_for(dir / "v.vlt", 7), dir / ("v.tmp." + pid + ".7"));
    EXPECT_EQ(storage::ops::temp_path_for(dir / "v.bak", 7), dir / ("v.tmp." + pid + ".7"));
    EXPECT_EQ(storage::ops::temp_path_for(dir / "v.vlt.damaged", 8), dir / ("v.tmp." + pid + ".8"));
    EXPECT_EQ(storage::ops::temp_path_for(dir / "meta.json.corrupt", 9), dir / ("meta.tmp." + pid + ".9"));
}

TEST_F(StorageTest, LinksPlantedAtTheTemporaryNameAreNotWrittenThrough) {
    fs::create_directories(root_ / "dir");
    fs::path outside = root_ / "outside";
    spit(outside, "keep me");
    fs::path target = root_ / "dir" / "x.vlt";
    fs::path tmp = storage::ops::temp_path_for(target, 1);

    // If the temporary file were opened by name without first getting rid of what is there, the
    // new bytes would land in "outside" through the link.
    fs::create_symlink(outside, tmp);
    ASSERT_TRUE(storage::ops::write_atomic_via(target, tmp, bytes_of("new")).ok());
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_EQ(slurp(target), "new");

    // The name is free again because the rename moved the temporary file onto the target. A hard
    // link is the harder case: it looks like a regular file, and truncating it would empty
    // "outside", since both names share one inode.
    fs::create_hard_link(outside, tmp);
    ASSERT_TRUE(storage::ops::write_atomic_via(target, tmp, bytes_of("newer")).ok());
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_EQ(slurp(target), "newer");
    EXPECT_EQ(names_in(root_ / "dir"), std::set<std::string>{"x.vlt"});
}

TEST_F(StorageTest, FailedRenameLeavesTheTargetAndRemovesTheTemporaryFile) {
    // A folder at the target path lets the temporary file be written in full and makes just the
    // last step, the rename, fail. This singles out the cleanup after a failed rename.
    fs::create_directories(root_ / "dir" / "x.vlt" / "inside");
    auto failed = storage::ops::write_atomic(root_ / "dir" / "x.vlt", bytes_of("new"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "rename temp: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(root_ / "dir" / "x.vlt" / "inside"));
    EXPECT_EQ(names_in(root_ / "dir"), std::set<std::string>{"x.vlt"});

    fs::remove_all(root_ / "dir" / "x.vlt");
    ASSERT_TRUE(storage::ops::write_atomic(root_ / "dir" / "x.vlt", bytes_of("newer")).ok());
    EXPECT_EQ(names_in(root_ / "dir"), std::set<std::string>{"x.vlt"});
    EXPECT_EQ(slurp(root_ / "dir" / "x.vlt"), "newer");
}

// A full disk, as a child process with a file size limit sees it: the write fails part way and takes its
// temporary file with it, so the space comes back at once.
TEST_F(StorageTest, AWriteThatRunsOutOfSpaceRemovesItsTemporaryFile) {
    ASSERT_TRUE(store().write_vault(bytes_of("old"), std::nullopt).ok());
    ASSERT_TRUE(store().set_meta("k", "old").ok());
    const std::string big(512 * 1024, 'x');

    // The child reports through a pipe because expectations that fail in a forked process do not
    // reach the parent's test result.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of a signal
        // The limit of 64 KiB stays on the child for the rest of its life, which is why the writes
        // happen in a separate process. The big content is 512 KiB, so both the vault and the meta
        // write hit it.
        rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        std::string report = store().write_vault(bytes_of(big), std::nullopt).error();
        // The line break separates the vault's error from the meta store's error; the expected
        // report has both lines in this order.
        report += '\n';
        report += store().set_meta("k", big).error();
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buf[256];
    // Reads until the end of the pipe, which comes once the child has exited. The parent had to
    // close its own write end before this loop, or the read would wait for ever.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(report, "write temp: File too large (os error 27)\nwrite temp: File too large (os error 27)");
    // default.bak exists although the parent wrote just once: the child's snapshot of "old" is 3
    // bytes, fits under the limit and is made before the new live content is tried. No name with
    // ".tmp" may be left in either folder.
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.bak", "default.lock"}));
    EXPECT_EQ(names_in(data_), (std::set<std::string>{"vaults", "meta.json", "meta.lock"}));
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "old");
    EXPECT_EQ(slurp(data_ / "meta.json"), R"({"k":"old"})");
}

// Leftovers of writers that were killed, found by the next writer of the same files.
TEST_F(StorageTest, TheNextWriterRemovesWhatKilledWritersLeft) {
    ASSERT_TRUE(store().write_vault(bytes_of("v"), "v").ok());
    ASSERT_TRUE(store().write_vault(bytes_of("w"), "w").ok());
    ASSERT_TRUE(store().set_meta("k", 1).ok());
    // The names imitate other processes, with and without the id and number part. "w.tmp.1.0"
    // belongs to another vault, whose writer might still be running, so the write to "v" must
    // leave it alone.
    for (const char* name : {"v.tmp", "v.tmp.1.0", "v.tmp.99999.12", "w.tmp.1.0"}) spit(vaults() / name, "left");
    for (const char* name : {"meta.tmp", "meta.tmp.1.0"}) spit(data_ / name, "left");

    ASSERT_TRUE(store().write_vault(bytes_of("v2"), "v").ok());
    ASSERT_TRUE(store().set_meta("k", 2).ok());
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"v.vlt", "v.bak", "v.lock", "w.vlt", "w.lock", "w.tmp.1.0"}));
    EXPECT_EQ(names_in(data_), (std::set<std::string>{"vaults", "meta.json", "meta.lock"}));
}

TEST_F(StorageTest, TemporaryThatCannotBeCreatedFailsAsWriteTemp) {
    // write_atomic does not create the parent directory, so opening the temporary file fails first
    // and the error carries the "write temp" step.
    auto s = storage::ops::write_atomic(root_ / "missing" / "x.vlt", bytes_of("v"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "write temp: No such file or directory (os error 2)");
}

// --- vault ids --------------------------------------------------------------------------------------------------

class InvalidVaultIdTest : public StorageTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(InvalidVaultIdTest, EveryVaultCommandRefusesItAndCreatesNothing) {
    const std::string& id = GetParam();
    const std::string expected = "invalid vault id: " + id;
    // The calls are wrapped as functions so that one loop can hold each command to the same
    // message. The id is echoed in the error byte for byte, including invalid UTF-8 and a zero
    // byte.
    std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
        {"has", [&] { return store().has_vault(id).error(); }},
        {"read", [&] { return store().read_vault(id).error(); }},
        {"write", [&] { return store().write_vault(bytes_of("v"), id).error(); }},
        {"delete", [&] { return store().delete_vault(id).error(); }},
        {"read backup", [&] { return store().read_vault_backup(id).error(); }},
        {"restore", [&] { return store().restore_vault_backup(id).error(); }},
    };
    for (auto& [name, call] : calls) EXPECT_EQ(call(), expected) << name;
    // The absent folder shows that the id is refused before any directory is created.
    EXPECT_FALSE(fs::exists(vaults()));
    EXPECT_FALSE(fs::exists(root_ / "x.vlt"));
}

// The last row gives its length, because a plain literal would end at the zero byte and become the
// valid id "a". The rows also cover the empty id, path separators, dots, blanks, a line break and
// bytes beyond ASCII.
INSTANTIATE_TEST_SUITE_P(Ids, InvalidVaultIdTest,
                         ::testing::Values("", "../x", "a/b", "a.b", "a b", "x\n", "..", "caf\xc3\xa9", "v\xff",
                                           std::string("a\0b", 3)));

TEST_F(StorageTest, IdsOfLettersDigitsHyphensAndUnderscoresAreUsedVerbatim) {
    ASSERT_TRUE(store().write_vault(bytes_of("v"), "Az09-_x").ok());
    // A first write has no earlier content to keep, so there is a live file and a lock file but no
    // ".bak".
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"Az09-_x.vlt", "Az09-_x.lock"}));
}

// --- vault files ------------------------------------------------------------------------------------------------

TEST_F(StorageTest, EachWriteLeavesThePreviousContentInTheBackup) {
    ASSERT_TRUE(store().write_vault(bytes_of("first"), std::nullopt).ok());
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.lock"}));

    ASSERT_TRUE(store().write_vault(bytes_of("second"), std::nullopt).ok());
    EXPECT_EQ(slurp(vaults() / "default.bak"), "first");
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "second");

    // Passing nullopt and passing "default" mean the same vault, so this write continues the
    // series: live goes from "second" to "third" and the backup from "first" to "second".
    ASSERT_TRUE(store().write_vault(bytes_of("third"), "default").ok());
    EXPECT_EQ(slurp(vaults() / "default.bak"), "second");
    auto read = store().read_vault(std::nullopt);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, bytes_of("third"));
    auto backup = store().read_vault_backup("default");
    ASSERT_TRUE(backup.ok());
    EXPECT_EQ(*backup, bytes_of("second"));
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.bak", "default.lock"}));
}

TEST_F(StorageTest, EmptyBlobIsAnEmptyFile) {
    ASSERT_TRUE(store().write_vault({}, "e").ok());
    // An empty vault is a file of size 0 and reads back as a successful empty result, which is
    // distinct from the error for a vault that does not exist.
    EXPECT_EQ(fs::file_size(vaults() / "e.vlt"), 0u);
    auto read = store().read_vault("e");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->empty());
}

TEST_F(StorageTest, ReadingAMissingVaultNamesTheSystemError) {
    auto read = store().read_vault(std::nullopt);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "read vault: No such file or directory (os error 2)");
}

TEST_F(StorageTest, WriteWhoseBackupCannotBeMadeDoesNotHappen) {
    ASSERT_TRUE(store().write_vault(bytes_of("old"), std::nullopt).ok());
    // A folder at the backup path makes the snapshot's rename fail. Since "old" is still live
    // afterwards, the snapshot comes before the replacement, and its failure stops the write.
    fs::create_directories(vaults() / "default.bak" / "inside");
    auto s = store().write_vault(bytes_of("new"), std::nullopt);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "rename temp: Is a directory (os error 21)");
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "old");

    fs::remove_all(vaults() / "default.bak");
    ASSERT_TRUE(store().write_vault(bytes_of("new"), std::nullopt).ok());
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.bak", "default.lock"}));
    EXPECT_EQ(slurp(vaults() / "default.bak"), "old");
}

// Only regular files are read: a named pipe would block the command for ever, a device never end, and a
// symbolic link could lead anywhere. Each row plants one kind of name at the live path, the backup path or
// meta.json, and every command that would read it answers a refusal instead.
struct NotRegularCase {
    const char* name;
    // The second path is a file with known content outside the data directory. The kinds that need
    // no target ignore it.
    std::function<void(const fs::path& at, const fs::path& regular_file)> plant;
    const char* kind;
};
void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class NotRegularTest : public StorageTest, public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(NotRegularTest, IsRefusedAndNeverRead) {
    const auto& c = GetParam();
    const std::string refusal = std::string("not a regular file (") + c.kind + ")";
    spit(root_ / "regular", "outside content");
    ASSERT_TRUE(store().data_dir().ok());
    // The vaults folder is made by hand because the planted name has to be there before the first
    // vault command runs.
    fs::create_directories(vaults());

    c.plant(vaults() / "live.vlt", root_ / "regular");
    // Existence is judged by the name alone, so even a dangling link counts as a vault. Otherwise
    // the caller would take the place for free.
    EXPECT_TRUE(store().has_vault("live").value());
    EXPECT_EQ(store().read_vault("live").error(), "read vault: " + refusal);
    // A write reads the live file first to make the backup copy, so it meets the planted name at
    // that step and is refused before it replaces anything.
    EXPECT_EQ(store().write_vault(bytes_of("new"), "live").error(), "read vault for snapshot: " + refusal);

    // One write leaves the backup path free, so the row's kind can be planted there beside a
    // healthy live file. The failed restore must then leave "live" in place.
    ASSERT_TRUE(store().write_vault(bytes_of("live"), "bak").ok());
    c.plant(vaults() / "bak.bak", root_ / "regular");
    EXPECT_EQ(store().read_vault_backup("bak").error(), "read vault backup: " + refusal);
    EXPECT_EQ(store().restore_vault_backup("bak").error(), "read vault backup: " + refusal);
    EXPECT_EQ(slurp(vaults() / "bak.vlt"), "live");

    c.plant(data_ / "meta.json", root_ / "regular");
    EXPECT_EQ(store().get_meta("k").error(), "read meta: " + refusal);
    EXPECT_EQ(store().set_meta("k", 1).error(), "read meta: " + refusal);
    // Checked last, after reads and writes at all three places, so that a write through a link
    // would show up here.
    EXPECT_EQ(slurp(root_ / "regular"), "outside content");
}

// A link is refused whatever it points to, and a dangling one is reported as a link rather than as
// an absent file. In the pipe row a read that opened the path in the ordinary blocking way would
// hang the test instead of failing it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularTest,
    ::testing::Values(
        NotRegularCase{"fifo", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                       "named pipe"},
        NotRegularCase{"symlink_to_dev_null",
                       [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/null", p); }, "symbolic link"},
        NotRegularCase{"symlink_to_regular_file",
                       [](const fs::path& p, const fs::path& regular) { fs::create_symlink(regular, p); },
                       "symbolic link"},
        NotRegularCase{"dangling_symlink",
                       [](const fs::path& p, const fs::path&) { fs::create_symlink("/nonexistent/x", p); },
                       "symbolic link"},
        NotRegularCase{"directory", [](const fs::path& p, const fs::path&) { fs::create_directories(p / "inside"); },
                       "directory"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StorageTest, HasVaultWithoutIdAsksForAnyVaultFile) {
    auto none = store().has_vault(std::nullopt);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);

    // Not vault files: a name that is only an extension, another case, a longer extension.
    spit(vaults() / ".vlt", "");
    spit(vaults() / "a.VLT", "");
    spit(vaults() / "a.vlt.damaged", "");
    EXPECT_FALSE(store().has_vault(std::nullopt).value());

    ASSERT_TRUE(store().write_vault(bytes_of("v"), "x").ok());
    EXPECT_TRUE(store().has_vault(std::nullopt).value());
    // Asking for a named vault does not fall back to the general question: "x" exists, but
    // "default" still does not.
    EXPECT_FALSE(store().has_vault("default").value());
    EXPECT_TRUE(store().has_vault("x").value());
}

TEST_F(StorageTest, WithoutABackupThereIsNothingToReadOrRestore) {
    ASSERT_TRUE(store().write_vault(bytes_of("live"), std::nullopt).ok());
    auto backup = store().read_vault_backup(std::nullopt);
    ASSERT_TRUE(backup.ok());
    // The result has two layers: the command succeeded, and the optional inside is empty because
    // there is no backup. Restoring answers a successful false in the same way, so callers can
    // tell "nothing there" from a failure.
    EXPECT_FALSE(backup->has_value());
    auto restored = store().restore_vault_backup(std::nullopt);
    ASSERT_TRUE(restored.ok());
    EXPECT_FALSE(*restored);
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"default.vlt", "default.lock"}));
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "live");
}

TEST_F(StorageTest, RestoreCopiesTheBackupAndKeepsTheReplacedLiveFile) {
    ASSERT_TRUE(store().write_vault(bytes_of("good"), "v").ok());
    ASSERT_TRUE(store().write_vault(bytes_of("damaged"), "v").ok());
    // Before this call the live file holds "damaged" and the backup "good". Restoring does not
    // rotate them like a normal write: the backup stays "good", so a restore can be repeated, and
    // the replaced content goes to "v.vlt.damaged".
    auto restored = store().restore_vault_backup("v");
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_TRUE(*restored);
    EXPECT_EQ(slurp(vaults() / "v.vlt"), "good");
    EXPECT_EQ(slurp(vaults() / "v.bak"), "good");
    EXPECT_EQ(slurp(vaults() / "v.vlt.damaged"), "damaged");
    EXPECT_EQ(mode_of(vaults() / "v.vlt.damaged"), 0600u);
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"v.vlt", "v.bak", "v.vlt.damaged", "v.lock"}));

    // With the live file gone there is nothing to keep, and the earlier damaged copy stays.
    fs::remove(vaults() / "v.vlt");
    ASSERT_TRUE(store().restore_vault_backup("v").value());
    EXPECT_EQ(slurp(vaults() / "v.vlt"), "good");
    EXPECT_EQ(slurp(vaults() / "v.vlt.damaged"), "damaged");
}

TEST_F(StorageTest, DeleteRemovesEveryFileOfTheVaultAndOnlyThose) {
    ASSERT_TRUE(store().write_vault(bytes_of("one"), "v").ok());
    ASSERT_TRUE(store().write_vault(bytes_of("two"), "v").ok());
    // The restore adds "v.vlt.damaged", so that together with the two planted leftovers each kind
    // of file a vault can own is there to be deleted.
    ASSERT_TRUE(store().restore_vault_backup("v").value());
    spit(vaults() / "v.tmp", "left over by an earlier version");
    spit(vaults() / "v.tmp.1.3", "left over");
    ASSERT_TRUE(store().write_vault(bytes_of("other"), "w").ok());

    ASSERT_TRUE(store().delete_vault("v").ok());
    // The lock file of "v" goes too, while the files of "w" stay. The two calls below show that
    // deleting is repeatable and that an id without files is no error.
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"w.vlt", "w.lock"}));
    EXPECT_TRUE(store().delete_vault("v").ok());
    EXPECT_TRUE(store().delete_vault("never-written").ok());
}

TEST_F(StorageTest, DeleteStopsAtAFileItCannotRemove) {
    ASSERT_TRUE(store().write_vault(bytes_of("one"), "v").ok());
    // Unlinking a folder fails, so the delete gets stuck at the backup.
    fs::create_directories(vaults() / "v.bak");
    spit(vaults() / "v.tmp", "left over");
    auto s = store().delete_vault("v");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "delete vault file: Is a directory (os error 21)");
    // The listing shows the order of removal: the live file is already gone, the backup failed,
    // and the leftover and the lock were not reached. The lock file therefore survives a failed
    // delete.
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"v.bak", "v.tmp", "v.lock"}));
}

TEST_F(StorageTest, ConcurrentWritesOfOneVaultNeverShareTheTemporaryFile) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 20;
    // One list per thread, so the threads can record failures without a mutex.
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            for (int i = 0; i < kWrites; ++i) {
                // Each thread writes its own letter and each write has its own length: thread 2 in
                // pass 5 writes 4096 + 200 + 5 = 4301 times 'c'. Two writers sharing a temporary
                // file would leave mixed letters.
                std::string content(4096 + t * 100 + i, static_cast<char>('a' + t));
                auto s = store().write_vault(bytes_of(content), "shared");
                if (!s.ok()) failures[t].push_back(s.error());
            }
        });
    }
    for (auto& th : threads) th.join();
    // The message is built only when the check fails, and then the list has an element, so front()
    // is valid here.
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"shared.vlt", "shared.bak", "shared.lock"}));
    for (const char* name : {"shared.vlt", "shared.bak"}) {
        auto text = slurp(vaults() / name).value_or("");
        ASSERT_FALSE(text.empty());
        // If the first letter occurs as often as the file has bytes, the content came from a
        // single writer.
        EXPECT_EQ(std::count(text.begin(), text.end(), text[0]), static_cast<long>(text.size())) << name;
    }
}

// --- meta store -------------------------------------------------------------------------------------------------

TEST_F(StorageTest, MetaStartsEmptyAndTheFirstSetCreatesTheFile) {
    auto absent = store().get_meta("anything");
    ASSERT_TRUE(absent.ok());
    EXPECT_TRUE(absent->is_null());
    // Reading must not create meta.json; the file appears with the first set.
    EXPECT_FALSE(fs::exists(data_ / "meta.json"));

    ASSERT_TRUE(store().set_meta("k", nlohmann::json{{"n", 1}}).ok());
    EXPECT_EQ(slurp(data_ / "meta.json"), R"({"k":{"n":1}})");
    EXPECT_EQ(store().get_meta("k").value(), (nlohmann::json{{"n", 1}}));
    // There is no "vaults" entry, so meta commands do not create the vaults folder. The lock file
    // stays behind after a write.
    EXPECT_EQ(names_in(data_), (std::set<std::string>{"meta.json", "meta.lock"}));
}

TEST_F(StorageTest, MetaIsCompactWithKeysInByteOrderAtEveryDepth) {
    // The input has its keys out of order at two depths, "z" before "a" and "y" before "x". The
    // expected text has them sorted inside the array element too, while the array's own order is
    // kept.
    ASSERT_TRUE(store().set_meta("b", nlohmann::json::parse(R"({"z":1,"a":[1,{"y":2,"x":3}]})")).ok());
    ASSERT_TRUE(store().set_meta("a", "text").ok());
    ASSERT_TRUE(store().set_meta("\xc3\xa9", true).ok());  // U+00E9 sorts after every ASCII key
    ASSERT_TRUE(store().set_meta("Z", nullptr).ok());
    // Byte order puts "Z" (0x5A) before "a" (0x61), and the two-byte key starting with 0xC3 last.
    EXPECT_EQ(slurp(data_ / "meta.json"),
              "{\"Z\":null,\"a\":\"text\",\"b\":{\"a\":[1,{\"x\":3,\"y\":2}],\"z\":1},\"\xc3\xa9\":true}");
    // A stored null reads back like an absent key.
    EXPECT_TRUE(store().get_meta("Z")->is_null());

    ASSERT_TRUE(store().remove_meta("b").ok());
    // Removing a key that is not there succeeds and leaves the remaining content as it was.
    ASSERT_TRUE(store().remove_meta("not-there").ok());
    EXPECT_EQ(slurp(data_ / "meta.json"), "{\"Z\":null,\"a\":\"text\",\"\xc3\xa9\":true}");
}

struct DamagedMetaCase {
    const char* name;
    std::string content;
    bool remove;  // rewrite through remove_meta instead of set_meta
    // The whole new file: damaged content is treated as an empty object, so set_meta yields just
    // its own key and remove_meta yields "{}".
    std::string after;
};
void PrintTo(const DamagedMetaCase& c, std::ostream* os) { *os << c.name; }

class DamagedMetaTest : public StorageTest, public ::testing::WithParamInterface<DamagedMetaCase> {
  protected:
    void SetUp() override {
        // The base runs first because the log path needs root_. TearDown goes the other way round,
        // so the log is closed before its folder is removed.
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
    ASSERT_TRUE(store().data_dir().ok());
    spit(data_ / "meta.json", c.content);

    // Some rows do contain an "a" in their text, such as {"a":1,"b": with its end cut off. Nothing
    // is salvaged from such a file: the key reads as null, and the read still counts as
    // successful.
    auto read = store().get_meta("a");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->is_null());
    EXPECT_EQ(slurp(data_ / "meta.json"), c.content) << "nothing is repaired at read time";

    auto s = c.remove ? store().remove_meta("a") : store().set_meta("k", 1);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(slurp(data_ / "meta.json"), c.after);
    EXPECT_EQ(slurp(data_ / "meta.json.corrupt"), c.content);
    EXPECT_EQ(mode_of(data_ / "meta.json.corrupt"), 0600u);

    // Only the rewrite that replaced the damaged file keeps a copy.
    ASSERT_TRUE(store().set_meta("later", 2).ok());
    EXPECT_EQ(slurp(data_ / "meta.json.corrupt"), c.content);
    auto log = slurp(root_ / "log" / "test.log").value_or("");
    // The whole sequence of a read, a rewrite and a later set must produce one warning. The second
    // search starts just behind the first match and has to find nothing.
    std::size_t first = log.find(" WARN corvane_desktop_lib::storage: meta.json is not a JSON object");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(" WARN ", first + 1), std::string::npos) << log;
}

// Damaged covers more than broken syntax: an array is valid JSON but not an object, the invalid
// byte 0xFF spoils an otherwise well-formed object, and an empty file is not JSON at all. In each
// row the old bytes must survive in meta.json.corrupt.
INSTANTIATE_TEST_SUITE_P(Contents, DamagedMetaTest,
                         ::testing::Values(DamagedMetaCase{"not_json", "{not json", false, R"({"k":1})"},
                                           DamagedMetaCase{"truncated", R"({"a":1,"b":)", true, "{}"},
                                           DamagedMetaCase{"array", "[1,2]", false, R"({"k":1})"},
                                           DamagedMetaCase{"bad_utf8", "{\"a\":\"\xff\"}", true, "{}"},
                                           DamagedMetaCase{"empty", "", false, R"({"k":1})"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(StorageTest, MetaFailuresLeaveTheFileAsItWas) {
    ASSERT_TRUE(store().set_meta("a", 1).ok());
    // The key is not valid UTF-8, which the JSON library rejects when it turns the object into
    // text. That happens before the file is replaced, so {"a":1} stays on disk.
    auto bad_key = store().set_meta("\xff", 1);
    ASSERT_FALSE(bad_key.ok());
    // rfind with position 0 tests for a prefix, which leaves the rest of the library's message
    // open.
    EXPECT_EQ(bad_key.error().rfind("encode meta: [json.exception.type_error.316] invalid UTF-8 byte", 0), 0u)
        << bad_key.error();
    EXPECT_EQ(slurp(data_ / "meta.json"), R"({"a":1})");

    fs::remove(data_ / "meta.json");
    // A folder at this name is a read error, not damaged content. So set_meta fails instead of
    // starting from an empty object, and no ".corrupt" copy is made.
    fs::create_directories(data_ / "meta.json");
    auto get = store().get_meta("a");
    ASSERT_FALSE(get.ok());
    EXPECT_EQ(get.error(), "read meta: not a regular file (directory)");
    auto set = store().set_meta("a", 2);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error(), "read meta: not a regular file (directory)");
    EXPECT_FALSE(fs::exists(data_ / "meta.json.corrupt"));
}

// The underscore keeps the two numbers apart: (1, 11) gives "k1_11" and (11, 1) gives "k11_1",
// which would both be "k111" without it.
std::string meta_key(int thread, int i) {
    std::string key = "k";
    key += std::to_string(thread);
    key += '_';
    key += std::to_string(i);
    return key;
}

TEST_F(StorageTest, ConcurrentSetsOfDifferentKeysAllLand) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 15;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // A set reads the file, changes one key and writes the whole object back. Without a lock
        // around these steps, two threads could start from the same content and the later write
        // would drop the other's key.
        threads.emplace_back([this, t, &failures] {
            for (int i = 0; i < kKeys; ++i) {
                if (!store().set_meta(meta_key(t, i), i).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto object = nlohmann::json::parse(slurp(data_ / "meta.json").value_or(""));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            // The default -1 is never a stored value, so an absent key fails the comparison. In
            // all, 8 times 15, or 120 keys must be found.
            EXPECT_EQ(object.value(meta_key(t, i), -1), i);
        }
    }
}

// --- two processes ----------------------------------------------------------------------------------------------

// Another program (or corvane-cmd) on the same data directory, as a forked writer: it waits for a byte on
// `go`, writes the shared vault and its own meta key for that round, and answers with the two error texts.
struct Writer {
    pid_t pid = -1;
    int go = -1;
    int done = -1;
};

// Writer and round can be read from the start, and the length differs per round: round 3 of 'a' is
// "a:3:" followed by 49152 + 291 = 49443 letters. So a content from an earlier round cannot pass
// for the current one.
std::string vault_content(char who, int round) {
    std::string text(1, who);
    text += ':';
    text += std::to_string(round);
    text += ':';
    text.append(static_cast<std::size_t>(48 * 1024 + round * 97), who);
    return text;
}

std::string own_key(char who, int round) {
    std::string key(1, who);
    key += '.';
    key += std::to_string(round);
    return key;
}

Writer start_writer(const fs::path& data, char who, const Writer& other = {}) {
    int go[2];
    int done[2];
    if (::pipe(go) != 0 || ::pipe(done) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        ::close(done[0]);
        // The other writer sees the end of its orders only when no one else holds their pipe open.
        if (other.go >= 0) ::close(other.go);
        if (other.done >= 0) ::close(other.done);
        // The store is created after the fork, so the two children share no Storage object and can
        // coordinate only through the files, as separate programs would.
        storage::Storage store(data);
        char round_byte;
        // Each byte on `go` starts one round. When the parent closes its end, read returns 0, the
        // loop ends and the child exits with 0.
        for (int round = 0; ::read(go[0], &round_byte, 1) == 1; ++round) {
            auto vault = store.write_vault(bytes_of(vault_content(who, round)), "shared");
            auto meta = store.set_meta(own_key(who, round), round);
            std::string answer = (vault.ok() ? "ok" : vault.error()) + "|" + (meta.ok() ? "ok" : meta.error());
            // Answers are padded, or cut, to 255 bytes so the reader knows how much to wait for
            // without a length or an end mark. The size is below PIPE_BUF, so one write puts it
            // into the pipe in one piece.
            answer.resize(255, ' ');
            if (::write(done[1], answer.data(), answer.size()) != 255) ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    return {pid, go[1], done[0]};
}

std::string read_answer(const Writer& w) {
    std::string answer(255, ' ');
    std::size_t got = 0;
    // A read from a pipe may return less than asked, so it is repeated until 255 bytes are there.
    // If the writer has died, read returns 0 and the text "no answer" fails the caller's
    // comparison.
    while (got < answer.size()) {
        ssize_t n = ::read(w.done, answer.data() + got, answer.size() - got);
        if (n <= 0) return "no answer";
        got += static_cast<std::size_t>(n);
    }
    // Drops the padding. If the answer were nothing but blanks, npos + 1 wraps to 0 and the whole
    // string is erased.
    answer.erase(answer.find_last_not_of(' ') + 1);
    return answer;
}

// Two processes write one vault and meta.json at the same moment, 100 times. Each write runs whole under
// the vault's lock, so after both answered ok the live file holds one round's content and the backup copy
// the other's: a write that was lost (or mixed with the other) shows up as an older content in either. Each
// process also adds its own meta key by read-modify-write, and every key ever added must still be there.
TEST_F(StorageTest, TwoProcessesWritingAtOnceNeverLoseAWrite) {
    constexpr int kRounds = 100;
    ASSERT_TRUE(store().write_vault(bytes_of("start"), "shared").ok());
    Writer a = start_writer(data_, 'a');
    // The second child inherits the parent's ends of the first one's pipes, so it is given `a` to
    // close them.
    Writer b = start_writer(data_, 'b', a);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);

    int lost = 0;
    for (int round = 0; round < kRounds && lost == 0; ++round) {
        char go = 'g';
        // Both writers get their start byte before either answer is read; waiting for `a` first
        // would run them one after the other and test nothing.
        ASSERT_EQ(::write(a.go, &go, 1), 1);
        ASSERT_EQ(::write(b.go, &go, 1), 1);
        ASSERT_EQ(read_answer(a), "ok|ok") << "round " << round;
        ASSERT_EQ(read_answer(b), "ok|ok") << "round " << round;

        // Sets are compared because either writer may win. If `a` writes first, its content is
        // live until `b` moves it to the backup, which leaves {b, a}. A lost write would leave a
        // content of the round before in one of the two files.
        const std::set<std::optional<std::string>> both = {vault_content('a', round), vault_content('b', round)};
        const std::set<std::optional<std::string>> found = {slurp(vaults() / "shared.vlt"),
                                                            slurp(vaults() / "shared.bak")};
        if (found != both) {
            ++lost;
            ADD_FAILURE() << "round " << round << ": a write that answered ok is neither live nor the backup";
        }
        // With exceptions turned off, a text that does not parse gives a discarded value, which is
        // not an object and is counted as a loss below.
        auto meta = nlohmann::json::parse(slurp(data_ / "meta.json").value_or(""), nullptr, false);
        // Goes back over the keys of all rounds so far, not just the new pair, because a stale
        // rewrite could drop an older key. After round 99 that is 200 keys.
        for (int r = 0; r <= round; ++r) {
            for (char who : {'a', 'b'}) {
                if (!meta.is_object() || !meta.contains(own_key(who, r))) {
                    ++lost;
                    ADD_FAILURE() << "round " << round << ": meta key " << own_key(who, r) << " was lost";
                }
            }
        }
    }
    // Closing `go` is the order to stop, so it must come before waitpid, or both sides would wait
    // for each other.
    for (const Writer& w : {a, b}) {
        ::close(w.go);
        int status = 0;
        ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ::close(w.done);
    }
    EXPECT_EQ(names_in(vaults()), (std::set<std::string>{"shared.vlt", "shared.bak", "shared.lock"}));
    EXPECT_EQ(names_in(data_), (std::set<std::string>{"vaults", "meta.json", "meta.lock"}));
}

// A save that keeps the file's key slots reads them under the same lock as its write: a slot change that another
// process writes meanwhile (a password change) is never overwritten with the slots read before it.
TEST_F(StorageTest, SlotsWrittenByAnotherProcessDuringASaveAreKept) {
    // The part before the first '|' stands for the key slots: "slots:7|entries" gives "slots:7".
    auto head_of = [](const std::string& file) { return file.substr(0, file.find('|')); };
    ASSERT_TRUE(store().write_vault(bytes_of("slots:0|entries"), std::nullopt).ok());
    constexpr int kChanges = 40;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 1; i <= kChanges; ++i) {
            const std::string file = "slots:" + std::to_string(i) + "|entries";
            if (!store().write_vault(bytes_of(file), std::nullopt).ok()) ::_exit(3);
            ::usleep(200);
        }
        ::_exit(0);
    }
    int saves = 0;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, so saves go on for as long
    // as the slots keep changing. The loop ends with the child's exit status already collected.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // The function receives the present content and returns the new one, and both happen under
        // the vault's lock. It must pass a read error on, or a failed read would end in a file
        // without its old head.
        auto saved = store().update_vault(
            std::nullopt,
            [&](const vault_crypto::Result<storage::Bytes>& current) -> vault_crypto::Result<storage::Bytes> {
                if (!current.ok()) return vault_crypto::err(current.error());
                const std::string text(current.value().begin(), current.value().end());
                // The sealing of a large vault happens here in a real save: time for the other writer to move on.
                ::usleep(300);
                // Keeps the head it was given and replaces the rest: "slots:12|entries" becomes
                // "slots:12|entries of save 5".
                return bytes_of(head_of(text) + "|entries of save " + std::to_string(saves));
            });
        ASSERT_TRUE(saved.ok()) << saved.error();
        ++saves;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto live = slurp(vaults() / "default.vlt");
    ASSERT_TRUE(live.has_value());
    // The child's last write sets slot 40, and it must survive whether that write or a later save
    // came last. If the read were outside the lock, a save holding "slots:39" could be written
    // after it and bring the old slots back.
    EXPECT_EQ(head_of(*live), "slots:" + std::to_string(kChanges)) << "after " << saves << " saves";
}

// A save that keeps the file's head reads only its start; the backup copy is still the whole file it replaced.
TEST_F(StorageTest, AnUpdateReadingOnlyTheStartKeepsTheWholeFileAsBackup) {
    // The file is 5 + 204800 bytes long, far beyond the limit of 64 passed to update_vault below,
    // so a backup made from the part that was read would be plainly too short.
    const std::string old = "head|" + std::string(200 * 1024, 'e');
    ASSERT_TRUE(store().write_vault(bytes_of(old), std::nullopt).ok());
    std::size_t seen = 0;
    auto saved = store().update_vault(
        std::nullopt,
        [&](const vault_crypto::Result<storage::Bytes>& current) -> vault_crypto::Result<storage::Bytes> {
            if (!current.ok()) return vault_crypto::err(current.error());
            seen = current.value().size();
            const std::string start(current.value().begin(), current.value().end());
            return bytes_of(start.substr(0, start.find('|')) + "|new entries");
        },
        64);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // The function saw exactly the limit, while the backup checked below must be the full old
    // file. The snapshot is therefore not taken from the content handed to the function.
    EXPECT_EQ(seen, 64u);
    EXPECT_EQ(slurp(vaults() / "default.vlt"), "head|new entries");
    EXPECT_EQ(slurp(vaults() / "default.bak"), old);
}

// --- crash safety -----------------------------------------------------------------------------------------------

// A process killed at any moment of a vault or meta write leaves every file with an old or a new content.
// The one thing it may leave behind is its temporary file (<id>.tmp.* or meta.tmp.*), which the next write
// to the same vault (or meta.json) removes, as does `storage_delete_vault`.
TEST_F(StorageTest, KillDuringWritesNeverLeavesAPartialFile) {
    // The two contents differ in letter and in length, 98306 against 327682 bytes, so a cut or
    // mixed file equals neither of them.
    const std::string a = "A:" + std::string(96 * 1024, 'a');
    const std::string b = "B:" + std::string(320 * 1024, 'b');
    const nlohmann::json meta_a = {{"gen", "A"}, {"pad", std::string(40 * 1024, 'x')}};
    const nlohmann::json meta_b = {{"gen", "B"}, {"pad", std::string(90 * 1024, 'y')}};
    ASSERT_TRUE(store().write_vault(bytes_of(a), std::nullopt).ok());
    // The second write creates the backup file, so both files exist before the first kill and can
    // be checked from round 0 on.
    ASSERT_TRUE(store().write_vault(bytes_of(a), std::nullopt).ok());
    ASSERT_TRUE(store().set_meta("m", meta_a).ok());

    const std::set<std::string> allowed_vault_files = {"default.vlt", "default.bak", "default.lock"};
    const std::set<std::string> allowed_data_files = {"vaults", "meta.json", "meta.lock"};
    int left_temporary = 0;
    // The delay is 100 µs plus round * 997 modulo 6000: round 6 waits 6082 µs and round 7 wraps to
    // 1079 µs. The kills thus fall on different points of the write cycle from round to round.
    for (int round = 0; round < 60; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) {
                // Alternating between the large and the small content means that consecutive
                // writes differ, so old and new can be told apart. The child never leaves this
                // loop unless a write fails, with 3 for the vault and 4 for the meta store.
                bool even = i % 2 == 0;
                if (!store().write_vault(bytes_of(even ? b : a), std::nullopt).ok()) ::_exit(3);
                if (!store().set_meta("m", even ? meta_b : meta_a).ok()) ::_exit(4);
            }
        }
        // Spread the kills over the write cycle: 0.1 ms to about 6 ms.
        ::usleep(static_cast<useconds_t>(100 + (round * 997) % 6000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died from the signal. An exit by itself would mean that a write
        // failed, for instance because a killed predecessor had left a lock or a file in its way.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

        auto live = slurp(vaults() / "default.vlt");
        auto backup = slurp(vaults() / "default.bak");
        // An absent file is nullopt and equals neither content, so a moment without a live file
        // would fail here too. Live and backup are checked separately, since a kill may fall
        // between their two renames.
        ASSERT_TRUE(live == a || live == b) << "round " << round << ": live file of " << live.value_or("").size();
        ASSERT_TRUE(backup == a || backup == b) << "round " << round << ": backup of " << backup.value_or("").size();
        EXPECT_EQ(mode_of(vaults() / "default.vlt"), 0600u);
        EXPECT_EQ(mode_of(vaults() / "default.bak"), 0600u);
        auto meta = nlohmann::json::parse(slurp(data_ / "meta.json").value_or(""), nullptr, false);
        ASSERT_TRUE(meta.is_object()) << "round " << round;
        ASSERT_TRUE(meta["m"] == meta_a || meta["m"] == meta_b) << "round " << round;

        // Temporary files are set aside, not forbidden, because a killed process cannot clean up.
        // Their names must still start with the stem of the files they were meant for.
        std::vector<std::string> temps;
        auto vault_files = names_besides_temps(vaults(), &temps);
        auto data_files = names_besides_temps(data_, &temps);
        for (const auto& n : vault_files) EXPECT_TRUE(allowed_vault_files.count(n)) << "stray file " << n;
        for (const auto& n : data_files) EXPECT_TRUE(allowed_data_files.count(n)) << "stray file " << n;
        for (const auto& n : temps) {
            EXPECT_TRUE(n.starts_with("default.tmp.") || n.starts_with("meta.tmp.")) << "stray file " << n;
        }
        left_temporary += static_cast<int>(temps.size());
    }
    // How many kills hit a moment with a temporary file depends on timing, so the number is
    // recorded in the test report and not checked.
    RecordProperty("kills_that_left_a_temporary_file", left_temporary);

    // One more write to the vault and one to meta.json have to clear what the kills left, after
    // which the listings must match exactly. It also shows that no lock outlived its killed owner.
    ASSERT_TRUE(store().write_vault(bytes_of(a), std::nullopt).ok());
    ASSERT_TRUE(store().set_meta("m", meta_a).ok());
    EXPECT_EQ(names_in(vaults()), allowed_vault_files);
    EXPECT_EQ(names_in(data_), allowed_data_files);
}

}  // namespace
