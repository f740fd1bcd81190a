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
    mode_t umask;
};
void PrintTo(const Found& c, std::ostream* os) { *os << c.name; }

class LogFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvane-log-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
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
    if (c.dir_mode) {
        fs::create_directories(dir);
        ASSERT_EQ(::chmod(dir.c_str(), *c.dir_mode), 0);
    }
    if (c.file_mode) {
        std::ofstream(file) << "earlier record\n";
        ASSERT_EQ(::chmod(file.c_str(), *c.file_mode), 0);
    }
    mode_t old = ::umask(c.umask);
    std::string installed = logging::install(logging::Level::Info, false, file);
    ::umask(old);
    ASSERT_EQ(installed, "");
    logging::info(logging::kTarget, "a record");

    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    if (!c.dir_mode) {
        EXPECT_EQ(mode_of(root_ / "state"), 0700u) << "a folder created for the log is private too";
    }
    std::string text = slurp(file);
    EXPECT_EQ(text.find("earlier record\n") == 0, c.file_mode.has_value()) << text;
    EXPECT_NE(text.find(" INFO corvane_desktop_lib: a record\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Modes, LogFilesTest,
                         ::testing::Values(Found{"new_with_open_umask", std::nullopt, std::nullopt, 0000},
                                           Found{"new_with_usual_umask", std::nullopt, std::nullopt, 0022},
                                           Found{"open_folder", 0755, std::nullopt, 0022},
                                           Found{"world_writable_folder_and_file", 0777, 0666, 0000},
                                           Found{"readable_file", 0700, 0644, 0022}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFiles, ALinkAtTheLogFileIsNotFollowed) {
    const fs::path dir = root_ / "logs";
    fs::create_directories(dir);
    std::ofstream(root_ / "elsewhere") << "keep\n";
    fs::create_symlink(root_ / "elsewhere", dir / "corvane.log");
    EXPECT_EQ(logging::install(logging::Level::Info, false, dir / "corvane.log"),
              "log file " + (dir / "corvane.log").string() + ": cannot open");
    EXPECT_EQ(slurp(root_ / "elsewhere"), "keep\n");
}

}  // namespace
