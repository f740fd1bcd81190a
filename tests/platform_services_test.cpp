// The GTK services' choices that need no display.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/gtk_services.hpp"

namespace {

namespace fs = std::filesystem;

struct FolderRow {
    const char* name;
    std::optional<std::string> default_path;  // "{dir}" stands for an existing folder
    bool documents_exist;
    // Also the name of the folder under root_, so the test can build the expected path from it
    // directly.
    const char* expected;  // "dir", "documents" or "home"
};

void PrintTo(const FolderRow& r, std::ostream* os) { *os << r.name; }

// Prepares only "dir" and "home". The documents folder is left to the test, because its absence is
// one of the cases.
class SaveFolder : public ::testing::TestWithParam<FolderRow> {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("corvane-save-folder-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "dir");
        fs::create_directories(root_ / "home");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_P(SaveFolder, NeverTheWorkingDirectory) {
    const auto& r = GetParam();
    if (r.documents_exist) fs::create_directories(root_ / "documents");
    std::optional<std::string> wanted = r.default_path;
    // The temporary root is known only at run time, so the row carries a placeholder. Its five
    // characters are cut off and the rest kept: "{dir}/x.txt" becomes the root's "dir/x.txt".
    if (wanted && wanted->starts_with("{dir}")) wanted = (root_ / "dir").string() + wanted->substr(5);
    // The result is the folder alone, without the file name.
    EXPECT_EQ(platform::save_folder(wanted, (root_ / "documents").string(), (root_ / "home").string()),
              (root_ / r.expected).string());
}

// The wanted folder is used only if it is absolute and exists; otherwise documents is tried, then
// home. The last row falls through both steps.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveFolder,
    ::testing::Values(FolderRow{"a bare file name goes to documents", "corvane-recovery-code.txt", true, "documents"},
                      FolderRow{"no documents folder: home", "corvane-recovery-code.txt", false, "home"},
                      FolderRow{"no path at all", std::nullopt, true, "documents"},
                      FolderRow{"a relative path is not the working directory", "sub/x.txt", true, "documents"},
                      FolderRow{"an existing folder of the page's own", "{dir}/x.txt", true, "dir"},
                      FolderRow{"a folder that does not exist", "/nonexistent/corvane/x.txt", false, "home"}));

}  // namespace
