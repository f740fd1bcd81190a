// Start at login: the XDG autostart entry in a private configuration directory.
#include "shell/autostart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing entry shows up as
// a failed search in the text.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Autostart : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep runs at the same time, and tests within one run,
        // in separate directories.
        dir_ = fs::temp_directory_path() / ("corvane-autostart-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // Only home is made here. The config directory stays absent, so enable() has to create
        // config/autostart itself, and AnUnusableDirectoryFails can put a plain file in its place.
        fs::create_directories(dir_ / "home");
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Autostart, EnableWritesAnEntryThatStartsHiddenAndDisableRemovesIt) {
    const fs::path entry = dir_ / "config" / "autostart" / "app.corvane.desktop.desktop";
    EXPECT_EQ(autostart::entry_path(), entry);
    EXPECT_FALSE(autostart::is_enabled());

    // The space in the path forces the quoted Exec form; the plain path enabled further down must
    // appear without quotes.
    ASSERT_TRUE(autostart::enable("/opt/Corvane Apps/corvane-desktop").ok());
    EXPECT_TRUE(autostart::is_enabled());
    const std::string text = read(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    // The line breaks on both sides of the searched text pin a whole line, so a longer value or
    // another key ending the same way does not match.
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Corvane Apps/corvane-desktop\" --hidden\n"), std::string::npos) << text;

    // Enabling again replaces the entry and leaves nothing else behind.
    ASSERT_TRUE(autostart::enable("/usr/bin/corvane-desktop").ok());
    EXPECT_NE(read(entry).find("\nExec=/usr/bin/corvane-desktop --hidden\n"), std::string::npos);
    // A count of one shows that the second enable() left no temporary or second file beside the
    // entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(autostart::disable().ok());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart::is_enabled());
    EXPECT_TRUE(autostart::disable().ok()) << "no entry is not an error";
}

TEST_F(Autostart, TheRunningProgramByDefault) {
    ASSERT_TRUE(autostart::enable().ok());
    // The link names the test binary itself. The search expects it unquoted, so the build path
    // must hold no character that needs quoting, such as a space.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(read(autostart::entry_path()).find("\nExec=" + self + " --hidden\n"), std::string::npos);
}

TEST_F(Autostart, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart::entry_path(), dir_ / "home" / ".config" / "autostart" / "app.corvane.desktop.desktop");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative value counts as unset, as the XDG base directory rules demand, so the path falls
    // back to .config under HOME.
    EXPECT_EQ(autostart::entry_path(), dir_ / "home" / ".config" / "autostart" / "app.corvane.desktop.desktop");
}

TEST_F(Autostart, AnUnusableDirectoryFails) {
    // The temporary stream closes at the end of this statement, so the file is in place before
    // enable() tries to make a directory below it.
    std::ofstream(dir_ / "config") << "a file, not a directory";
    auto s = autostart::enable("/usr/bin/corvane-desktop");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().starts_with("autostart: ")) << s.error();
    EXPECT_FALSE(autostart::is_enabled());
}

struct QuoteRow {
    const char* arg;
    const char* exec;  // the Exec form, before the value escapes of the file
};

class Quote : public ::testing::TestWithParam<QuoteRow> {};

TEST_P(Quote, ExecArgumentsAreQuotedAsDesktopEntriesNeed) {
    EXPECT_EQ(autostart::quote_exec_arg(GetParam().arg), GetParam().exec);
}

// A percent sign is doubled but needs no quotes, while a space or semicolon needs quotes but no
// backslash. Dollar, backtick, double quote and backslash need both. The empty argument becomes a
// pair of quotes, since otherwise it would vanish from the command line.
INSTANTIATE_TEST_SUITE_P(Table, Quote,
                         ::testing::Values(QuoteRow{"/usr/bin/corvane-desktop", "/usr/bin/corvane-desktop"},
                                           QuoteRow{"/opt/My Apps/c", "\"/opt/My Apps/c\""},
                                           QuoteRow{"/a/100%/c", "/a/100%%/c"},
                                           QuoteRow{"/a/$HOME/c", "\"/a/\\$HOME/c\""},
                                           QuoteRow{"/a/`id`", "\"/a/\\`id\\`\""}, QuoteRow{"/a/b\"c", "\"/a/b\\\"c\""},
                                           QuoteRow{"/a/b\\c", "\"/a/b\\\\c\""}, QuoteRow{"/a;b", "\"/a;b\""},
                                           QuoteRow{"", "\"\""}));

TEST(EntryText, BackslashesAndNewlinesAreEscapedOnceMoreForTheFile) {
    // A literal backslash in a quoted argument takes four in the file.
    EXPECT_NE(autostart::entry_text("/a/b\\c").find("\nExec=\"/a/b\\\\\\\\c\" --hidden\n"), std::string::npos);
    // Here the argument holds a real line break. The file must show a backslash and the letter n
    // instead, or the Exec value would end in the middle of the path.
    const std::string text = autostart::entry_text("/a/b\nc");
    EXPECT_NE(text.find("\nExec=\"/a/b\\nc\" --hidden\n"), std::string::npos) << text;
}

}  // namespace
