// The log file and its folder on real files: private to the user however they were found.
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
    // lstat() reports on a link itself, not its target. The failure value 0xFFFF lies outside the
    // 07777 mask, so a missing file can never pass a mode comparison.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Found {
    const char* name;
    std::optional<mode_t> dir_mode;   // the folder exists beforehand with this mode
    std::optional<mode_t> file_mode;  // the file exists beforehand (with one record) with this mode
    // In force only while the log is installed, not while the test prepares its files.
    mode_t umask;
};
// GoogleTest finds this by name and prints the row's name in a failure instead of the struct's raw
// bytes.
void PrintTo(const Found& c, std::ostream* os) { *os << c.name; }

class LogFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp() replaces the X's in place, so it needs a writable string, and root_ is taken
        // from it afterwards.
        std::string tmpl = (fs::temp_directory_path() / "corvane-log-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        // The logger outlives a single test, so it is uninstalled before its folder goes and the
        // next test starts without it.
        logging::uninstall();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

class LogFilesTest : public LogFiles, public ::testing::WithParamInterface<Found> {};

TEST_P(LogFilesTest, AreMadePrivate) {
    const auto& c = GetParam();
    const fs::path dir = root_ / "state" / "logs";
    const fs::path file = dir / "corvane.log";
    // A row with a file mode must also give a folder mode, since the ofstream below does not
    // create folders.
    if (c.dir_mode) {
        fs::create_directories(dir);
        // Set by chmod because creation is subject to the umask: under 0022, a folder asked for as
        // 0777 would come out as 0755.
        ASSERT_EQ(::chmod(dir.c_str(), *c.dir_mode), 0);
    }
    if (c.file_mode) {
        std::ofstream(file) << "earlier record\n";
        ASSERT_EQ(::chmod(file.c_str(), *c.file_mode), 0);
    }
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test early.
    mode_t old = ::umask(c.umask);
    std::string installed = logging::install(logging::Level::Info, false, file);
    ::umask(old);
    ASSERT_EQ(installed, "");
    logging::info(logging::kTarget, "a record");

    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // Checked only if install() had to create the parent; otherwise the test made it, with
    // whatever mode the umask gave.
    if (!c.dir_mode) {
        EXPECT_EQ(mode_of(root_ / "state"), 0700u) << "a folder created for the log is private too";
    }
    std::string text = slurp(file);
    // True on both sides or false on both: an existing file keeps its earlier record at the very
    // start, so the log appends and does not truncate.
    EXPECT_EQ(text.find("earlier record\n") == 0, c.file_mode.has_value()) << text;
    EXPECT_NE(text.find(" INFO corvane_desktop_lib: a record\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Modes, LogFilesTest,
                         ::testing::Values(Found{"new_with_open_umask", std::nullopt, std::nullopt, 0000},
                                           Found{"new_with_usual_umask", std::nullopt, std::nullopt, 0022},
                                           Found{"open_folder", 0755, std::nullopt, 0022},
                                           Found{"world_writable_folder_and_file", 0777, 0666, 0000},
                                           Found{"readable_file", 0700, 0644, 0022}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LogFiles, ALinkAtTheLogFileIsNotFollowed) {
    const fs::path dir = root_ / "logs";
    fs::create_directories(dir);
    // The link's target holds known text, so the last check would notice a record appended to it
    // as well as a truncation.
    std::ofstream(root_ / "elsewhere") << "keep\n";
    fs::create_symlink(root_ / "elsewhere", dir / "corvane.log");
    EXPECT_EQ(logging::install(logging::Level::Info, false, dir / "corvane.log"),
              "log file " + (dir / "corvane.log").string() + ": cannot open");
    EXPECT_EQ(slurp(root_ / "elsewhere"), "keep\n");
}

// Outside text quoted into a record: one line each, escaped, never longer than the cap.
struct Quoted {
    const char* name;
    std::string message;
    // For a row that is cut, only the first 32 bytes are compared.
    std::string expected;  // the line's text after "INFO corvane_desktop_lib: " (before any cut)
    bool cut;
};
void PrintTo(const Quoted& c, std::ostream* os) { *os << c.name; }

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

class LogLinesTest : public LogFiles, public ::testing::WithParamInterface<Quoted> {};

TEST_P(LogLinesTest, AreOneEscapedLineUnderTheCap) {
    const auto& c = GetParam();
    const fs::path file = root_ / "corvane.log";
    ASSERT_EQ(logging::install(logging::Level::Info, false, file), "");
    // The closing backquote is the last byte of the message, so finding it after the expected text
    // shows that nothing was dropped from the end.
    logging::info(logging::kTarget, "kind `" + c.message + "`");
    const std::string text = slurp(file);
    ASSERT_FALSE(text.empty());
    // The first newline being the last byte proves both that the record ends in one and that the
    // message added none.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only";
    EXPECT_LE(text.size(), logging::kLineCap);
    // Read as unsigned, so UTF-8 bytes from 0x80 up pass here; the exact comparison below covers
    // those. Tab is the one control character allowed through.
    for (unsigned char ch : text.substr(0, text.size() - 1))
        EXPECT_TRUE((ch >= 0x20 && ch != 0x7F) || ch == '\t') << int(ch);
    const std::string head = " INFO corvane_desktop_lib: kind `";
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    // Drops the prefix and the final newline. With the head at 24 and 33 bytes long, the "nul" row
    // gives 65 bytes of text, and 65 - 1 - 24 - 33 leaves 7: six for the escaped message and one
    // for the backquote.
    const std::string body = text.substr(at + head.size(), text.size() - 1 - at - head.size());
    if (c.cut) {
        ASSERT_GE(body.size(), logging::kCutMark.size());
        EXPECT_EQ(body.substr(body.size() - logging::kCutMark.size()), logging::kCutMark);
        EXPECT_EQ(text.size(), logging::kLineCap) << "cut at the cap, not well before it";
        // Both cut rows supply enough text for this: 64 letters, or 16 two-byte escapes, which
        // make exactly 32.
        EXPECT_EQ(c.expected.substr(0, 32), body.substr(0, 32));
    } else {
        EXPECT_EQ(body, c.expected + "`");
    }
}

// The literal "\x9b" stands apart from "2J" because a hex escape would swallow the 2 as another
// digit. The "nul" row passes a length, as the string would otherwise stop at the zero byte. In
// the eight-bit row, \xc2\x9b is valid UTF-8 for a control character and \xc0\xaf is not valid
// UTF-8; both are expected escaped byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Messages, LogLinesTest,
    ::testing::Values(Quoted{"forged_line", "x\n2026-01-01T00:00:00.000Z ERROR corvane_desktop_lib: forged",
                             "x\\n2026-01-01T00:00:00.000Z ERROR corvane_desktop_lib: forged", false},
                      Quoted{"nul", std::string("a\0b", 3), "a\\x00b", false},
                      Quoted{"terminal_escape", "\x1b[31mred\x1b[0m\r\t\x7f", "\\x1b[31mred\\x1b[0m\\r\t\\x7f", false},
                      Quoted{"eight_bit_and_c1_controls",
                             "\x9b"
                             "2J \xc2\x9b \xc0\xaf",
                             "\\x9b"
                             "2J \\xc2\\x9b \\xc0\\xaf",
                             false},
                      Quoted{"text_in_other_scripts_kept", "Grüße 密码 🔑", "Grüße 密码 🔑", false},
                      Quoted{"one_mebibyte", std::string(1 << 20, 'k'), std::string(64, 'k'), true},
                      Quoted{"one_mebibyte_of_escapes", std::string(1 << 20, '\n'), repeat("\\n", 16), true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LogFiles, AFullFileIsMovedAsideOnce) {
    const fs::path file = root_ / "corvane.log";
    const fs::path old = root_ / "corvane.log.1";
    // Planted where the full file will be moved, to show that the move replaces what is there.
    std::ofstream(old) << "the oldest records\n";
    constexpr std::uint64_t kLimit = 64 << 10;
    ASSERT_EQ(logging::install(logging::Level::Info, false, file, kLimit), "");
    const std::string big(2 * logging::kLineCap, 'z');  // every record over the cap
    for (int i = 0; i < 1000; ++i) logging::info(logging::kTarget, std::to_string(i) + " " + big);
    logging::info(logging::kTarget, "the last record");
    EXPECT_LE(fs::file_size(file), kLimit);
    EXPECT_LE(fs::file_size(old), kLimit);
    // A file moved while a whole record still fitted would be at least kLineCap short of the limit
    // and fail here.
    EXPECT_GT(fs::file_size(old), kLimit - logging::kLineCap) << "the file was full when it was moved";
    // The file started after a move must be as private as the first one.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_NE(slurp(file).find("the last record\n"), std::string::npos);
    EXPECT_EQ(slurp(old).find("the oldest records"), std::string::npos) << "only one older file is kept";
    EXPECT_FALSE(fs::exists(root_ / "corvane.log.1.1"));
}

}  // namespace
