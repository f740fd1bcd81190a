// The main window's lifetime, the panel's close and focus rules and the tray menu, against a shell without a
// display.
#include "shell/lifetime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "fake_shell.hpp"
#include "shell/i18n.hpp"

namespace fs = std::filesystem;
using lifetime::WindowEvent;
using Calls = std::vector<std::string>;

namespace {

class Lifetime : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is named by process id alone, so tests in one process share the path and
        // rely on TearDown() to empty it between them.
        dir_ = fs::temp_directory_path() / ("corvane-lifetime-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Info is the level needed here: the close record is written as INFO and would be lost
        // under a stricter one. An empty string from install() means success.
        ASSERT_EQ(logging::install(logging::Level::Info, false, dir_ / "log"), "");
        // The main window takes the fake's defaults and starts out visible, which the "Ok(true)"
        // row below depends on. The panel starts hidden.
        shell.windows["main"] = {};
        shell.windows["spotlight"] = {false, false, false};
    }
    void TearDown() override {
        logging::uninstall();
        fs::remove_all(dir_);
    }
    std::string log() {
        std::ifstream in(dir_ / "log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
    testing_shell::FakeShell shell;
};

struct CloseRow {
    // The name is put into the fake shell's failing set. The call is still recorded in
    // shell.calls, so a failing step can be told from a skipped one.
    const char* failing;  // operation made to fail, or ""
    const char* record;   // the placeholder of the close record
};

class CloseMain : public Lifetime, public ::testing::WithParamInterface<CloseRow> {};

TEST_P(CloseMain, IsRefusedHidesTheWindowAndTheDockIconAndLogs) {
    if (*GetParam().failing != '\0') shell.failing.insert(GetParam().failing);
    // True means the close is refused and the window lives on. It is returned even when hiding
    // fails, since letting the close through would destroy the window.
    EXPECT_TRUE(lifetime::handle_window_event(shell, "main", WindowEvent::CloseRequested));
    EXPECT_TRUE(shell.window_exists("main")) << "never destroyed";
    // The same three calls are expected in all rows, so a failed hide does not stop the later
    // steps. Visibility is asked last, which makes the log record show the real outcome of the
    // hide and not the intended one.
    EXPECT_EQ(shell.calls, (Calls{"hide main", "policy accessory", "is_visible main"}));
    EXPECT_NE(log().find(std::string("INFO corvane_desktop_lib: close requested: hidden to tray (visible now: ") +
                         GetParam().record + ")\n"),
              std::string::npos)
        << log();
}

// With "hide" failing the window stays on screen and the record reads Ok(true). With "is_visible"
// failing the hide has worked, but the query's own error goes into the record.
INSTANTIATE_TEST_SUITE_P(Outcomes, CloseMain,
                         ::testing::Values(CloseRow{"", "Ok(false)"}, CloseRow{"hide", "Ok(true)"},
                                           CloseRow{"is_visible", "Err(the window is gone)"}));

TEST_F(Lifetime, ThePanelIsHiddenOnCloseAndOnFocusLossNeverLost) {
    shell.windows["spotlight"].visible = true;
    EXPECT_TRUE(lifetime::handle_window_event(shell, "spotlight", WindowEvent::CloseRequested));
    EXPECT_TRUE(shell.window_exists("spotlight"));
    EXPECT_FALSE(shell.windows["spotlight"].visible);

    shell.windows["spotlight"].visible = true;
    // Losing focus hides the panel just as closing does, but the answer is false, as there is no
    // close to refuse.
    EXPECT_FALSE(lifetime::handle_window_event(shell, "spotlight", WindowEvent::FocusLost));
    EXPECT_FALSE(shell.windows["spotlight"].visible);
    // There is no "policy" entry: hiding the panel leaves the dock icon as it is. The close record
    // in the log is likewise kept for the main window.
    EXPECT_EQ(shell.calls, (Calls{"hide spotlight", "hide spotlight"}));
    EXPECT_EQ(log().find("close requested"), std::string::npos);
}

TEST_F(Lifetime, OtherEventsAndWindowsAreLeftAlone) {
    EXPECT_FALSE(lifetime::handle_window_event(shell, "main", WindowEvent::FocusLost));
    EXPECT_FALSE(lifetime::handle_window_event(shell, "main", WindowEvent::Other));
    EXPECT_FALSE(lifetime::handle_window_event(shell, "spotlight", WindowEvent::Other));
    // A label with no rule of its own gets false, so its close goes ahead. An event handler for a
    // further window has to opt in to being kept.
    EXPECT_FALSE(lifetime::handle_window_event(shell, "about", WindowEvent::CloseRequested));
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(Lifetime, ShowMainUnminimisesShowsAndFocusesAfterTheDockIcon) {
    // Hidden and minimised at once, so that showing alone would not be enough to bring the window
    // back.
    shell.windows["main"] = {false, true, false};
    lifetime::show_main(shell);
    EXPECT_EQ(shell.calls, (Calls{"policy regular", "unminimize main", "show main", "focus main"}));
    const auto& w = shell.windows["main"];
    EXPECT_TRUE(w.visible && !w.minimized && w.focused);
}

TEST_F(Lifetime, ShowMainGoesOnPastRefusedSteps) {
    // Three of the four steps fail and focus is still tried. Each step is independent, so a
    // refused dock icon change costs a warning and not the window.
    shell.failing = {"policy", "unminimize", "show"};
    lifetime::show_main(shell);
    EXPECT_EQ(shell.calls, (Calls{"policy regular", "unminimize main", "show main", "focus main"}));
    EXPECT_NE(
        log().find(
            "WARN corvane_desktop_lib::lifetime: could not change activation policy: refused by the window server"),
        std::string::npos);
}

TEST_F(Lifetime, ShowMainRebuildsAMissingWindowFromItsEntry) {
    shell.windows.erase("main");
    lifetime::show_main(shell);
    // The build comes after the policy change and before the usual three steps, which then run on
    // the new window exactly as on an existing one.
    EXPECT_EQ(shell.calls, (Calls{"policy regular", "build main", "unminimize main", "show main", "focus main"}));
    EXPECT_TRUE(shell.windows["main"].visible);
}

struct RebuildRow {
    // False removes the "main" entry from the shell's list, so there is no description to build
    // the window from. True leaves it, and the failure then has to come from the build.
    bool entry;
    const char* failing;
    const char* error;
};

class RebuildFails : public Lifetime, public ::testing::WithParamInterface<RebuildRow> {};

TEST_P(RebuildFails, IsLoggedAndNothingIsShownButTheDockIcon) {
    shell.windows.erase("main");
    if (!GetParam().entry) std::erase_if(shell.entries, [](const auto& e) { return e.label == "main"; });
    if (*GetParam().failing != '\0') shell.failing.insert(GetParam().failing);
    lifetime::show_main(shell);
    // The policy change precedes the check for the window, so the dock icon is back even when the
    // rebuild fails.
    EXPECT_EQ(shell.calls.front(), "policy regular");
    // After a failed rebuild the function has to stop, since there is no window for the remaining
    // steps to act on.
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "show main"), 0);
    EXPECT_NE(log().find(std::string("ERROR corvane_desktop_lib::lifetime: could not rebuild the vault window: ") +
                         GetParam().error),
              std::string::npos)
        << log();
}

INSTANTIATE_TEST_SUITE_P(Causes, RebuildFails,
                         ::testing::Values(RebuildRow{false, "", "webview not found"},
                                           RebuildRow{true, "build", "no display"}));

TEST_F(Lifetime, HideMainHidesTheDockIconEvenWithoutTheWindow) {
    lifetime::hide_main(shell);
    EXPECT_EQ(shell.calls, (Calls{"hide main", "policy accessory"}));
    EXPECT_FALSE(shell.windows["main"].visible);
    shell.calls.clear();
    shell.windows.erase("main");
    lifetime::hide_main(shell);
    // With the window gone the hide is skipped altogether, yet the dock icon still goes. Otherwise
    // an icon could remain with nothing behind it.
    EXPECT_EQ(shell.calls, (Calls{"policy accessory"}));
}

TEST_F(Lifetime, TrayMenuItemsInOrder) {
    const auto en = i18n::load_english_table(i18n::embedded_table("en"));
    const auto de = *i18n::parse_table(i18n::embedded_table("de"));
    auto in = [](const i18n::Table& active, const i18n::Table& english) {
        // The lookup keeps pointers to both tables, so they must outlive it. The empty table
        // passed as {} below is a temporary that lasts until the end of the full expression, which
        // is long enough because tray_menu() is called inside it.
        return [a = &active, e = &english](std::string_view key) { return i18n::lookup(*a, *e, key, "Ann"); };
    };
    // With an empty active table the texts have to come from the English fallback.
    auto items = lifetime::tray_menu(in({}, en));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, "open");
    EXPECT_EQ(items[0].text, "Open Corvane");
    EXPECT_EQ(items[1].id, "quick");
    EXPECT_EQ(items[1].text, "Quick Access");
    // The same accelerator string that start-up registers as the global shortcut. The two must
    // agree, or the menu would advertise keys that do nothing.
    EXPECT_EQ(items[1].accelerator, "CmdOrCtrl+Shift+Space");
    // The separator takes up index 2, so the quit item is at 3. It is recognised by its empty id.
    EXPECT_TRUE(items[2].id.empty()) << "separator";
    EXPECT_EQ(items[3].id, "quit");
    EXPECT_EQ(items[3].text, "Quit Corvane");
    auto german = lifetime::tray_menu(in(de, en));
    EXPECT_EQ(german[0].text, "Corvane öffnen");
    EXPECT_EQ(german[1].text, "Schnellzugriff");
    EXPECT_EQ(german[3].text, "Corvane beenden");
}

struct TrayRow {
    const char* id;
    Calls calls;
};

class TrayEvent : public Lifetime, public ::testing::WithParamInterface<TrayRow> {};

TEST_P(TrayEvent, ActsOnItsOwnIdsOnly) {
    // Hidden first, as after a close to the tray, which is when the menu is needed to bring the
    // window back.
    shell.windows["main"].visible = false;
    lifetime::handle_tray_menu_event(shell, GetParam().id);
    EXPECT_EQ(shell.calls, GetParam().calls);
}

// Ids are compared exactly: "Open" does nothing, and neither does the empty id that the separator
// carries. An unknown id such as "check-for-updates" is ignored without an error.
INSTANTIATE_TEST_SUITE_P(Ids, TrayEvent,
                         ::testing::Values(TrayRow{"open",
                                                   {"policy regular", "unminimize main", "show main", "focus main"}},
                                           TrayRow{"quick", {"toggle spotlight"}}, TrayRow{"quit", {"exit 0"}},
                                           TrayRow{"check-for-updates", {}}, TrayRow{"Open", {}}, TrayRow{"", {}}));

// The panel has nothing to search while the vault is locked: the quick item brings the vault window instead.
TEST_F(Lifetime, QuickAccessWhileLockedShowsTheVaultWindow) {
    shell.windows["main"].visible = false;
    shell.locked = true;
    lifetime::handle_tray_menu_event(shell, "quick");
    // No "toggle spotlight" appears, so the lock is checked before the panel is touched.
    EXPECT_EQ(shell.calls, (Calls{"policy regular", "unminimize main", "show main", "focus main"}));
    shell.calls.clear();
    // Called directly as well, to show that the lock check sits in quick_access() itself and holds
    // for callers other than the menu.
    lifetime::quick_access(shell);
    EXPECT_EQ(shell.calls, (Calls{"policy regular", "unminimize main", "show main", "focus main"}));
}

}  // namespace
