// Replacing a file when each step of the replacement fails in turn: the old content stays (or, past the rename,
// the new one), no temporary file is left, and the caller gets the step's text.
#include "base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Injects one failure: `before` answers the chosen step with an errno value and every other step
// with 0, so the replacement runs normally up to that step.
class FailAt : public atomic_file::Faults {
  public:
    FailAt(atomic_file::Step step, int error) : step_(step), error_(error) {}
    int before(atomic_file::Step step) override { return step == step_ ? error_ : 0; }

  private:
    atomic_file::Step step_;
    int error_;
};

// Reads the bytes untranslated. A file that can't be opened gives an empty string, so a vanished
// target shows up as a failed comparison, not an exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests running at the same time apart. A parameterized
        // test's name holds a slash ("FailingStep.../open_eio"), so this can be two levels deep,
        // which is why `create_directories` is needed below.
        dir_ = fs::temp_directory_path() / ("atomic_file_test." + std::to_string(::getpid()) + "." +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        target_ = dir_ / "vault.vlt";
        // The unnamed stream closes at the end of the statement, so the content is in the file
        // before a test goes on.
        std::ofstream(target_) << "old content";
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Counts every entry, links included. `SetUp` leaves exactly one, so 1 after a replacement
    // means the target alone.
    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    fs::path dir_;
    fs::path target_;
};

struct FaultCase {
    const char* name;
    atomic_file::Step step;
    int error;
    // Opening, writing and syncing the temporary file share the prefix "write temp"; only `step`
    // tells them apart.
    const char* text;
    bool new_content_in_place;  // only a failed directory sync comes after the rename
};

class WriteFaultTest : public AtomicFileTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriteFaultTest, FailingStepKeepsOneWholeFileAndNoTemporary) {
    const auto& c = GetParam();
    FailAt faults(c.step, c.error);
    // One round with no temporary name given and one with a name chosen by the caller; cleanup has
    // to work for both.
    for (const fs::path& temp : {fs::path{}, dir_ / "vault.tmp.1"}) {
        // Written again each round: in the `sync_dir` rows the first round already left "new
        // content" in place.
        std::ofstream(target_) << "old content";
        auto failure = atomic_file::replace(target_, std::string_view("new content"),
                                            {.mode = 0600, .temp = temp, .faults = &faults});
        // Has to stop the test here, since the lines below dereference the optional.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->step, c.step);
        EXPECT_EQ(failure->text(), c.text);
        EXPECT_EQ(read(target_), c.new_content_in_place ? "new content" : "old content");
        EXPECT_EQ(files_in_dir(), 1u) << "a temporary file was left behind";
    }
}

// The texts hold Linux's numbers: ENOSPC is 28, EIO is 5. Row names become part of the test names,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EachStep, WriteFaultTest,
    ::testing::Values(
        FaultCase{"open_enospc", atomic_file::Step::open, ENOSPC, "write temp: No space left on device (os error 28)",
                  false},
        FaultCase{"open_eio", atomic_file::Step::open, EIO, "write temp: Input/output error (os error 5)", false},
        FaultCase{"write_enospc", atomic_file::Step::write, ENOSPC, "write temp: No space left on device (os error 28)",
                  false},
        FaultCase{"write_eio", atomic_file::Step::write, EIO, "write temp: Input/output error (os error 5)", false},
        FaultCase{"sync_enospc", atomic_file::Step::sync, ENOSPC, "write temp: No space left on device (os error 28)",
                  false},
        FaultCase{"sync_eio", atomic_file::Step::sync, EIO, "write temp: Input/output error (os error 5)", false},
        FaultCase{"rename_enospc", atomic_file::Step::rename, ENOSPC,
                  "rename temp: No space left on device (os error 28)", false},
        FaultCase{"rename_eio", atomic_file::Step::rename, EIO, "rename temp: Input/output error (os error 5)", false},
        FaultCase{"sync_dir_enospc", atomic_file::Step::sync_dir, ENOSPC,
                  "sync dir: No space left on device (os error 28)", true},
        FaultCase{"sync_dir_eio", atomic_file::Step::sync_dir, EIO, "sync dir: Input/output error (os error 5)", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(AtomicFileTest, ReplacesWithTheAskedModeWhateverTheUmask) {
    // Under this mask a plain create with 0644 would end as 0600 (0644 & ~0077). The mask belongs
    // to the whole process, so it is put back before any assertion can leave the test.
    const mode_t old_mask = ::umask(0077);
    auto failure =
        atomic_file::replace(target_, std::string_view("entry"), {.mode = 0644, .temp = {}, .faults = nullptr});
    ::umask(old_mask);
    ASSERT_FALSE(failure.has_value()) << failure->text();
    EXPECT_EQ(read(target_), "entry");
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // 07777 strips the file type from `st_mode` but keeps the setuid, setgid and sticky bits in
    // the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(AtomicFileTest, LinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep";
    const fs::path temp = dir_ / "vault.tmp.7";
    // The link sits at the very name passed as `temp`: an open that followed it would write the
    // new content into `victim`.
    fs::create_symlink(victim, temp);
    auto failure =
        atomic_file::replace(target_, std::string_view("new content"), {.mode = 0600, .temp = temp, .faults = nullptr});
    ASSERT_FALSE(failure.has_value()) << failure->text();
    EXPECT_EQ(read(victim), "keep");
    // Also catches the link itself being renamed onto the target: reading through it would return
    // "keep".
    EXPECT_EQ(read(target_), "new content");
}

}  // namespace
