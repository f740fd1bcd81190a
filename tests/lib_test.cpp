// Start-up: the setup step's order, which failures end start-up and which are only logged.
#include "runtime/lib.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "runtime/headless.hpp"
#include "vault/storage.hpp"

namespace fs = std::filesystem;

namespace {

// The match is on a whole element, case-sensitive and untrimmed, at any position. Index 0 counts
// too: {"--hidden"} gives true although a program name normally stands there, while "--hidden=1"
// and " --hidden" give false.
TEST(LaunchedHidden, MatchesOnlyTheExactArgument) {
    struct Row {
        std::vector<std::string> argv;
        bool hidden;
    };
    for (const auto& r : std::vector<Row>{{{"corvane-desktop"}, false},
                                          {{"corvane-desktop", "--hidden"}, true},
                                          {{"corvane-desktop", "-x", "--hidden", "y"}, true},
                                          {{"--hidden"}, true},
                                          {{"corvane-desktop", "--Hidden"}, false},
                                          {{"corvane-desktop", "--hidden=1"}, false},
                                          {{"corvane-desktop", " --hidden"}, false}})
        EXPECT_EQ(lib::launched_hidden(r.argv), r.hidden) << ::testing::PrintToString(r.argv);
}

class Setup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // directories. Removing the path first clears what an aborted run with the same id may
        // have left.
        dir_ = fs::temp_directory_path() / ("corvane-lib-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Has to be set before run(), because the log's place is derived from it. The variable
        // belongs to the whole process and stays set after the test.
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        data_dir_ = dir_ / "data";
        services_.app = &app_;
        // The callbacks capture this and read the fixture's fields when called, so a test can
        // still change an outcome after SetUp(), even between two runs.
        services_.spotlight_exists = [this] { return spotlight_exists_; };
        // Reports through two channels: the status says whether registration failed, parse_error
        // says which kind of failure it was. The attempt is recorded before the outcome is chosen,
        // so refused attempts appear in seen_ too.
        services_.register_shortcut = [this](const std::string& accel, bool& parse_error) -> vault_crypto::Status {
            seen_.push_back("shortcut " + accel);
            parse_error = shortcut_parse_error_;
            if (!shortcut_error_.empty()) return vault_crypto::err(shortcut_error_);
            return vault_crypto::ok_status();
        };
        services_.apply_backdrop = [this] { seen_.push_back("backdrop"); };
        services_.install_tray = [this] {
            seen_.push_back("tray");
            return vault_crypto::ok_status();
        };
        services_.add_updater = [this](const config::UpdaterSettings&) {
            seen_.push_back("updater");
            return vault_crypto::ok_status();
        };
        hooks_.refresh_manifests = [this] { seen_.push_back("manifests"); };
        hooks_.start_backup_ticker = [this](app::AppHandle&) { seen_.push_back("ticker"); };
        hooks_.socket_attach = [this](app::AppHandle&) { seen_.push_back("attach"); };
        // Goes through the real storage class, so the directory's creation and its mode are under
        // test as well.
        hooks_.data_dir = [this] { return storage::Storage(data_dir_).data_dir(); };
        // Records just the last path component, which keeps the temporary path out of the expected
        // list: dir_/data becomes "listen data".
        hooks_.socket_listen = [this](const fs::path& d) -> vault_crypto::Status {
            seen_.push_back("listen " + d.filename().string());
            if (!listen_error_.empty()) return vault_crypto::err(listen_error_);
            return vault_crypto::ok_status();
        };
    }
    void TearDown() override {
        // The logger is detached before its file is deleted, and so does not carry over into the
        // next test.
        logging::uninstall();
        fs::remove_all(dir_);
    }
    // A log file that cannot be opened reads as an empty string, so the searches in it fail as
    // ordinary expectations.
    std::string log() {
        std::ifstream in(lib::log_file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // seen_ is not cleared here. A test that runs start-up twice and counts the steps of the
    // second run has to clear it in between.
    vault_crypto::Status run(std::vector<std::string> argv = {"corvane-desktop"}) {
        return lib::setup_app(config::build_context({}), services_, hooks_, argv);
    }

    struct Recorder : headless::App {
        // Must point at seen_ before run(): hide_main() dereferences it without a check.
        std::vector<std::string>* seen;
        void hide_main() override { seen->push_back("hide_main"); }
    } app_;
    fs::path dir_;
    lib::ShellServices services_;
    lib::SetupHooks hooks_;
    fs::path data_dir_;
    std::vector<std::string> seen_;
    bool spotlight_exists_ = true;
    bool shortcut_parse_error_ = false;
    std::string shortcut_error_;
    std::string listen_error_;
};

TEST_F(Setup, RunsEveryStepInOrder) {
    app_.seen = &seen_;
    ASSERT_TRUE(run({"corvane-desktop", "--hidden"}).ok());
    EXPECT_EQ(seen_, (std::vector<std::string>{"hide_main", "shortcut CmdOrCtrl+Shift+Space", "backdrop", "tray",
                                               "updater", "manifests", "ticker", "attach", "listen data"}));
    // The mask drops the set-id and sticky bits, which a parent directory can influence, and
    // compares the rest with 0700.
    EXPECT_EQ(fs::status(dir_ / "data").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Setup, NoBackdropWithoutThePanel) {
    app_.seen = &seen_;
    spotlight_exists_ = false;
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "backdrop"), 0);
    EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "hide_main"), 0);
}

TEST_F(Setup, RefusedShortcutIsAWarningButAnUnparsableOneIsFatal) {
    app_.seen = &seen_;
    shortcut_error_ = "held by another program";
    ASSERT_TRUE(run().ok());
    EXPECT_NE(log().find("WARN corvane_desktop_lib: global shortcut unavailable: held by another program"),
              std::string::npos);
    // The error text stays the same and the flag alone changes, so the flag decides between a
    // logged warning and a failed start with the "global shortcut: " prefix.
    shortcut_parse_error_ = true;
    auto s = run();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "global shortcut: held by another program");
}

TEST_F(Setup, DataDirAndSocketFailuresAreLoggedAndStartUpGoesOn) {
    app_.seen = &seen_;
    listen_error_ = "address in use";
    ASSERT_TRUE(run().ok());
    EXPECT_NE(log().find("ERROR corvane_desktop_lib: browser socket unavailable: address in use"), std::string::npos);

    // A regular file as the parent makes creating the directory fail for any user, root included,
    // which permission bits would not.
    std::ofstream(dir_ / "file") << "x";
    data_dir_ = dir_ / "file" / "data";
    // The first run got as far as listening and so recorded an attach, which would spoil the count
    // below.
    seen_.clear();
    ASSERT_TRUE(run().ok());
    EXPECT_NE(log().find("ERROR corvane_desktop_lib: browser socket: no data dir: "), std::string::npos);
    EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "attach"), 0);
}

TEST_F(Setup, UnwritableLogEndsStartUp) {
    app_.seen = &seen_;
    // A file where the log's parent directory belongs makes opening the log fail. The missing
    // "tray" entry shows that start-up stopped before that step.
    std::ofstream(dir_ / "state") << "not a directory";
    EXPECT_FALSE(run().ok());
    EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "tray"), 0);
}

}  // namespace
