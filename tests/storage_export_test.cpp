// Writing an exported file: only the save dialog's last answer, once, from "main"; atomic replacement; modes.
#include "vault/storage_export.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/dispatcher.hpp"
#include "runtime/headless.hpp"

namespace fs = std::filesystem;

namespace {

// A brace list of two iterators builds the vector from the range, so the text is copied byte for
// byte, with no terminating zero.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps the low twelve bits of st_mode, which are the permissions plus setuid, setgid and sticky,
// so a comparison with 0600u also fails on a stray special bit. If stat fails the expectation is
// recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps the tests of one run
        // apart. For a parameterized test that name contains a slash, so the path has one level
        // more and needs create_directories.
        dir_ = fs::temp_directory_path() / ("corvane-export-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The umask belongs to the whole process, so it is pinned here and put back in TearDown.
        // With 022 a file created as 0666 would come out as 0644, so the 0600 expectation cannot
        // be met by a strict umask of the shell.
        old_umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask_);
        fs::remove_all(dir_);
    }
    // Through the bridge, as the page writes it; the save dialog's answer is granted with `grant`.
    vault_crypto::Status write(std::string_view window, const fs::path& p, std::string_view text) {
        // The path travels inside the JSON arguments, quoted, while the content goes beside them
        // as a binary part named "bytes". A refused call turns its reply text into the status
        // error, which is what the tests compare.
        auto r = bridge_.call("shell_export_bytes", R"({"path":)" + json_text::quote(p.string()) + "}", window,
                              {{"bytes", bytes_of(text)}});
        return r.ok ? vault_crypto::ok_status() : vault_crypto::err(r.text);
    }
    void grant(std::optional<std::string> path) { app_.grant_export(std::move(path)); }
    headless::App app_;
    // Built from app_, so it must stay declared after it: members are constructed in declaration
    // order and destroyed in reverse.
    bridge::Dispatcher bridge_{app_};
    std::size_t entries() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
    mode_t old_umask_ = 022;
};

TEST_F(Export, ANewFileGetsOwnerOnlyMode) {
    const fs::path p = dir_ / "corvane-recovery-code.txt";
    grant(p.string());
    ASSERT_TRUE(write("main", p, "ABCD-EFGH").ok());
    EXPECT_EQ(read(p), "ABCD-EFGH");
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left";
}

TEST_F(Export, AnExistingFileIsReplacedAndKeepsItsMode) {
    // The mode goes into the name in decimal: 0644 becomes "vault-420.corvane", so each pass has
    // its own file.
    for (mode_t mode : {0644u, 0640u, 0600u}) {
        const fs::path p = dir_ / ("vault-" + std::to_string(mode) + ".corvane");
        // The temporary stream closes at the end of the statement, so the 25 bytes are on disk
        // before the write under test. The new content is 3 bytes, so overwriting in place without
        // truncation would leave a visible tail.
        std::ofstream(p) << "an earlier, longer export";
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        grant(p.string());
        ASSERT_TRUE(write("main", p, "new").ok());
        EXPECT_EQ(read(p), "new");
        EXPECT_EQ(mode_of(p), mode);
    }
}

struct RefusalRow {
    const char* name;
    const char* window;
    std::optional<std::string> granted;  // relative to the test directory
    std::string called;
    const char* error;
    bool uses_up = true;  // a call from another window never reaches the grant
};

void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

class Refused : public Export, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(Refused, WritesNothingAndUsesUpTheAnswer) {
    const auto& r = GetParam();
    // Joining paths does not normalize them: "./a.txt" stays spelled that way under the test
    // directory. It names the granted file but differs as text, which is what the last row relies
    // on.
    const fs::path called = dir_ / r.called;
    if (r.granted) grant((dir_ / *r.granted).string());
    auto s = write(r.window, called, "secret");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), r.error);
    EXPECT_EQ(entries(), 0u);
    // A wrong path from "main" uses the dialog's answer up.
    if (r.granted) {
        // For "other path", a.txt is granted and b.txt refused, and a second try with a.txt must
        // then fail too. For "panel", uses_up is false, so the same second try from "main" must
        // succeed. The entry count is checked before this, since that success creates a file.
        EXPECT_EQ(write("main", dir_ / *r.granted, "secret").ok(), !r.uses_up);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Refused,
                         ::testing::Values(RefusalRow{"panel", "spotlight", "a.txt", "a.txt",
                                                      "shell_export_bytes is not allowed from this window", false},
                                           RefusalRow{"unknown window", "", "a.txt", "a.txt",
                                                      "shell_export_bytes is not allowed from this window", false},
                                           RefusalRow{"no dialog", "main", std::nullopt, "a.txt",
                                                      "export bytes: the path was not chosen in the save dialog"},
                                           RefusalRow{"other path", "main", "a.txt", "b.txt",
                                                      "export bytes: the path was not chosen in the save dialog"},
                                           RefusalRow{"same file, other spelling", "main", "a.txt", "./a.txt",
                                                      "export bytes: the path was not chosen in the save dialog"}),
                         [](const auto& row) {
                             // Test names may hold only letters, digits and underscores, so "same
                             // file, other spelling" becomes "same_file__other_spelling". Two rows
                             // must not end up with the same name.
                             std::string n = row.param.name;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(Export, AnAnswerIsGoodForOneWriteAndACancelWithdrawsIt) {
    const fs::path p = dir_ / "a.txt";
    grant(p.string());
    ASSERT_TRUE(write("main", p, "one").ok());
    auto again = write("main", p, "two");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(read(p), "one");

    grant(p.string());
    grant(std::nullopt);  // the next dialog was cancelled
    EXPECT_FALSE(write("main", p, "three").ok());
    EXPECT_EQ(read(p), "one");
}

TEST_F(Export, AFailedWriteLeavesTheEarlierFileIntact) {
    const fs::path p = dir_ / "vault.corvane";
    std::ofstream(p) << "the earlier export";
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    grant(p.string());
    // The system refuses to grow a file past 8 bytes: the write fails part way.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Only the soft limit drops, because an unprivileged process could not raise a lowered hard
    // limit again. The new text has 30 bytes, so 8 fit, and with SIGXFSZ ignored the write then
    // returns an error instead of ending the process.
    rlimit small{8, old_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto s = write("main", p, "a new export that does not fit");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "export bytes: File too large");
    EXPECT_EQ(read(p), "the earlier export");
    EXPECT_EQ(mode_of(p), 0644u);
    EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

TEST_F(Export, AMissingDirectoryIsTheSystemsText) {
    const fs::path p = dir_ / "gone" / "a.txt";
    grant(p.string());
    auto s = write("main", p, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "export bytes: No such file or directory");
}

// The bytes as a JSON array, as the headless runner sends them.
TEST_F(Export, BytesAsJsonNumbersToo) {
    const fs::path p = dir_ / "recovery.txt";
    // The path is pasted in unescaped, so it must hold no quote or backslash. The numbers 104 and
    // 105 are the bytes of "hi".
    const std::string args = R"({"path":")" + p.string() + R"(","bytes":[104,105]})";
    grant(p.string());
    auto r = bridge_.call("shell_export_bytes", args, "main");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(read(p), "hi");
    EXPECT_EQ(mode_of(p), 0600u);
    auto again = bridge_.call("shell_export_bytes", args, "main");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "export bytes: the path was not chosen in the save dialog");
}

}  // namespace
