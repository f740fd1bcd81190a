// The window permissions: which window may call which of the shell's and its plugins' operations.
#include "permissions.hpp"

#include <gtest/gtest.h>

namespace {

using config::permissions::allowed;

struct Row {
    const char* operation;
    const char* window;
    bool allowed;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.operation << " from " << r.window; }

class Grants : public ::testing::TestWithParam<Row> {};

TEST_P(Grants, AreCheckedByTheCallingWindowsExactLabel) {
    const Row& r = GetParam();
    EXPECT_EQ(allowed(r.operation, r.window), r.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Grants,
    ::testing::Values(
        // Both windows write and clear the clipboard; only "main" reads it.
        Row{"plugin:clipboard|write_text", "main", true}, Row{"plugin:clipboard|write_text", "spotlight", true},
        Row{"plugin:clipboard|clear", "spotlight", true}, Row{"plugin:clipboard|read_text", "main", true},
        Row{"plugin:clipboard|read_text", "spotlight", false},
        // The application's queries, events, menus, paths, tray and window queries: both.
        Row{"plugin:app|version", "spotlight", true}, Row{"plugin:event|listen", "spotlight", true},
        Row{"plugin:menu|set_as_app_menu", "main", true}, Row{"plugin:path|resolve_directory", "spotlight", true},
        Row{"plugin:tray|set_icon_as_template", "spotlight", true}, Row{"plugin:window|is_visible", "main", true},
        Row{"plugin:window|internal_toggle_maximize", "spotlight", true},
        Row{"plugin:webview|internal_toggle_devtools", "main", true},
        // The main window only: the panel shows text from outside and gets none of these.
        Row{"plugin:updater|check", "main", true}, Row{"plugin:updater|check", "spotlight", false},
        Row{"plugin:updater|download_and_install", "spotlight", false}, Row{"plugin:dialog|save", "main", true},
        Row{"plugin:dialog|save", "spotlight", false}, Row{"plugin:dialog|message", "spotlight", false},
        Row{"plugin:autostart|enable", "main", true}, Row{"plugin:autostart|enable", "spotlight", false},
        Row{"plugin:autostart|is_enabled", "spotlight", false}, Row{"plugin:log|log", "spotlight", false},
        Row{"plugin:opener|open_url", "main", true}, Row{"plugin:opener|open_url", "spotlight", false},
        Row{"plugin:process|restart", "main", true}, Row{"plugin:process|restart", "spotlight", false},
        // Neither window moves windows, touches the shortcut, ends the process, opens files or hands them on.
        Row{"plugin:window|show", "main", false}, Row{"plugin:window|hide", "spotlight", false},
        Row{"plugin:window|set_focus", "main", false}, Row{"plugin:webview|create_webview_window", "main", false},
        Row{"plugin:global-shortcut|register", "main", false}, Row{"plugin:process|exit", "main", false},
        Row{"plugin:dialog|open", "main", false}, Row{"plugin:opener|open_path", "main", false},
        Row{"plugin:opener|reveal_item_in_dir", "main", false},
        // Labels and names match exactly; anything unknown is refused.
        Row{"plugin:dialog|save", "Main", false}, Row{"plugin:dialog|save", "main ", false},
        Row{"plugin:clipboard|write_text", "", false}, Row{"plugin:clipboard|write_text", "settings", false},
        Row{"plugin:dialog|Save", "main", false}, Row{"plugin:dialog|save ", "main", false},
        Row{"plugin:dialog", "main", false}, Row{"plugin:nothing|here", "main", false},
        Row{"quit_app", "main", false}));

TEST(Grants, UnknownAndRefusedOperationsAreTold) {
    EXPECT_TRUE(config::permissions::known("plugin:window|show"));
    EXPECT_FALSE(config::permissions::known("plugin:window|shw"));
    EXPECT_EQ(config::permissions::refusal_text("plugin:dialog|save", "spotlight"),
              "plugin:dialog|save not allowed on window spotlight");
}

}  // namespace
