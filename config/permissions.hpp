/*
 * Decides by one compile-time table whether a page's call goes through. The operation name is
 * looked up by exact text, its grant is compared with the label of the calling window, and a name
 * missing from the table ends up like one granted to nobody. refusal_text words the answer but
 * makes no decision, so a caller asks allowed first. The table is checked while compiling: the
 * assertions below it fix the number of grants that pages hold and the shape and uniqueness of the
 * names, so a slip in an entry stops the build.
 */
#pragma once
// Which window may call which of the shell's own operations and its plugins' operations. The program's own
// commands are not listed here: they go through the command bridge. Everything not granted is refused,
// checked by the calling window's label (known natively from the web view, never read from the page).
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace config::permissions {

// names_well_formed spells this prefix out again and relies on its length of 7, so a change here
// has to be made there too.
inline constexpr std::string_view kPluginPrefix = "plugin:";

// The values are compared only for equality, so their order carries no rank: Both is not found by
// counting Main. A new value needs its own case in allowed, which otherwise refuses it.
enum class Grant : unsigned char {
    // Differs from a missing entry only in grant_of and known; allowed refuses both alike.
    None,  // known to the shell, callable from no page
    Main,
    Both,  // "main" and "spotlight"
};

// An entry of the table. The views point at string literals, which live as long as the program, so
// nothing here owns memory and the table can be evaluated at compile time.
struct Operation {
    // The whole text is the key, compared byte by byte, with no wildcard for a plugin. A new
    // operation of a listed plugin therefore stays refused until it has its own entry.
    std::string_view name;  // "plugin:<plugin>|<operation>", as the pages send it
    Grant grant;
};

// clang-format off
inline constexpr Operation kOperations[] = {
    // Application queries.
    {"plugin:app|name", Grant::Both},
    {"plugin:app|version", Grant::Both},
    {"plugin:app|identifier", Grant::Both},
    {"plugin:app|bundle_type", Grant::Both},
    {"plugin:app|supports_multiple_windows", Grant::Both},
    {"plugin:app|register_listener", Grant::Both},
    {"plugin:app|remove_listener", Grant::Both},
    {"plugin:app|shell_version", Grant::Both},
    // Page events.
    {"plugin:event|listen", Grant::Both},
    {"plugin:event|unlisten", Grant::Both},
    {"plugin:event|emit", Grant::Both},
    {"plugin:event|emit_to", Grant::Both},
    // Images.
    {"plugin:image|new", Grant::Both},
    {"plugin:image|from_bytes", Grant::Both},
    {"plugin:image|from_path", Grant::Both},
    {"plugin:image|rgba", Grant::Both},
    {"plugin:image|size", Grant::Both},
    // Menus.
    {"plugin:menu|new", Grant::Both},
    {"plugin:menu|create_default", Grant::Both},
    {"plugin:menu|get", Grant::Both},
    {"plugin:menu|items", Grant::Both},
    {"plugin:menu|append", Grant::Both},
    {"plugin:menu|prepend", Grant::Both},
    {"plugin:menu|insert", Grant::Both},
    {"plugin:menu|remove", Grant::Both},
    {"plugin:menu|remove_at", Grant::Both},
    {"plugin:menu|text", Grant::Both},
    {"plugin:menu|set_text", Grant::Both},
    {"plugin:menu|set_accelerator", Grant::Both},
    {"plugin:menu|set_icon", Grant::Both},
    {"plugin:menu|is_enabled", Grant::Both},
    {"plugin:menu|set_enabled", Grant::Both},
    {"plugin:menu|is_checked", Grant::Both},
    {"plugin:menu|set_checked", Grant::Both},
    {"plugin:menu|popup", Grant::Both},
    {"plugin:menu|set_as_app_menu", Grant::Both},
    {"plugin:menu|set_as_window_menu", Grant::Both},
    {"plugin:menu|set_as_windows_menu", Grant::Both},
    {"plugin:menu|set_as_help_menu", Grant::Both},
    // Paths.
    {"plugin:path|basename", Grant::Both},
    {"plugin:path|dirname", Grant::Both},
    {"plugin:path|extname", Grant::Both},
    {"plugin:path|is_absolute", Grant::Both},
    {"plugin:path|join", Grant::Both},
    {"plugin:path|normalize", Grant::Both},
    {"plugin:path|resolve", Grant::Both},
    {"plugin:path|resolve_directory", Grant::Both},
    // Resources.
    {"plugin:resources|close", Grant::Both},
    // Tray.
    {"plugin:tray|new", Grant::Both},
    {"plugin:tray|remove_by_id", Grant::Both},
    {"plugin:tray|get_by_id", Grant::Both},
    {"plugin:tray|set_icon", Grant::Both},
    {"plugin:tray|set_icon_as_template", Grant::Both},
    {"plugin:tray|set_icon_with_as_template", Grant::Both},
    {"plugin:tray|set_menu", Grant::Both},
    {"plugin:tray|set_title", Grant::Both},
    {"plugin:tray|set_tooltip", Grant::Both},
    {"plugin:tray|set_visible", Grant::Both},
    {"plugin:tray|set_show_menu_on_left_click", Grant::Both},
    {"plugin:tray|set_temp_dir_path", Grant::Both},
    // Web-view queries.
    {"plugin:webview|get_all_webviews", Grant::Both},
    {"plugin:webview|webview_position", Grant::Both},
    {"plugin:webview|webview_size", Grant::Both},
    {"plugin:webview|internal_toggle_devtools", Grant::Both},
    // Window queries.
    {"plugin:window|get_all_windows", Grant::Both},
    {"plugin:window|available_monitors", Grant::Both},
    {"plugin:window|current_monitor", Grant::Both},
    {"plugin:window|primary_monitor", Grant::Both},
    {"plugin:window|monitor_from_point", Grant::Both},
    {"plugin:window|cursor_position", Grant::Both},
    {"plugin:window|inner_position", Grant::Both},
    {"plugin:window|outer_position", Grant::Both},
    {"plugin:window|inner_size", Grant::Both},
    {"plugin:window|outer_size", Grant::Both},
    {"plugin:window|scale_factor", Grant::Both},
    {"plugin:window|title", Grant::Both},
    {"plugin:window|theme", Grant::Both},
    {"plugin:window|activity_name", Grant::Both},
    {"plugin:window|scene_identifier", Grant::Both},
    {"plugin:window|is_always_on_top", Grant::Both},
    {"plugin:window|is_closable", Grant::Both},
    {"plugin:window|is_decorated", Grant::Both},
    {"plugin:window|is_enabled", Grant::Both},
    {"plugin:window|is_focused", Grant::Both},
    {"plugin:window|is_fullscreen", Grant::Both},
    {"plugin:window|is_maximizable", Grant::Both},
    {"plugin:window|is_maximized", Grant::Both},
    {"plugin:window|is_minimizable", Grant::Both},
    {"plugin:window|is_minimized", Grant::Both},
    {"plugin:window|is_resizable", Grant::Both},
    {"plugin:window|is_visible", Grant::Both},
    {"plugin:window|internal_toggle_maximize", Grant::Both},
    // Clipboard, both windows.
    {"plugin:clipboard|write_text", Grant::Both},
    {"plugin:clipboard|clear", Grant::Both},

    // The main window only.
    {"plugin:autostart|enable", Grant::Main},
    {"plugin:autostart|disable", Grant::Main},
    {"plugin:autostart|is_enabled", Grant::Main},
    {"plugin:clipboard|read_text", Grant::Main},
    {"plugin:dialog|message", Grant::Main},
    {"plugin:dialog|save", Grant::Main},
    {"plugin:log|log", Grant::Main},
    {"plugin:opener|open_url", Grant::Main},
    {"plugin:process|restart", Grant::Main},
    {"plugin:updater|check", Grant::Main},
    {"plugin:updater|download", Grant::Main},
    {"plugin:updater|install", Grant::Main},
    {"plugin:updater|download_and_install", Grant::Main},

    // Neither window: all window movement is native, the shortcut is registered natively, and a page neither
    // ends the process, opens files nor hands files or folders to other programs.
    {"plugin:window|show", Grant::None},
    {"plugin:window|hide", Grant::None},
    {"plugin:window|close", Grant::None},
    {"plugin:window|destroy", Grant::None},
    {"plugin:window|create", Grant::None},
    {"plugin:window|set_focus", Grant::None},
    {"plugin:window|set_position", Grant::None},
    {"plugin:window|set_size", Grant::None},
    {"plugin:window|minimize", Grant::None},
    {"plugin:window|unminimize", Grant::None},
    {"plugin:window|maximize", Grant::None},
    {"plugin:window|unmaximize", Grant::None},
    {"plugin:window|set_fullscreen", Grant::None},
    {"plugin:window|set_always_on_top", Grant::None},
    {"plugin:window|set_decorations", Grant::None},
    {"plugin:window|set_title", Grant::None},
    {"plugin:window|start_dragging", Grant::None},
    {"plugin:webview|create_webview", Grant::None},
    {"plugin:webview|create_webview_window", Grant::None},
    {"plugin:webview|set_webview_position", Grant::None},
    {"plugin:webview|set_webview_size", Grant::None},
    {"plugin:webview|set_webview_focus", Grant::None},
    {"plugin:webview|webview_close", Grant::None},
    {"plugin:webview|reparent", Grant::None},
    {"plugin:global-shortcut|register", Grant::None},
    {"plugin:global-shortcut|register_all", Grant::None},
    {"plugin:global-shortcut|unregister", Grant::None},
    {"plugin:global-shortcut|unregister_all", Grant::None},
    {"plugin:global-shortcut|is_registered", Grant::None},
    {"plugin:process|exit", Grant::None},
    {"plugin:dialog|open", Grant::None},
    {"plugin:dialog|ask", Grant::None},
    {"plugin:dialog|confirm", Grant::None},
    {"plugin:opener|open_path", Grant::None},
    {"plugin:opener|reveal_item_in_dir", Grant::None},
};
// clang-format on

constexpr std::size_t count(Grant g) {
    // Counts entries holding exactly this grant, so operations open to both windows are not part
    // of the count for Main.
    std::size_t n = 0;
    for (const auto& op : kOperations)
        if (op.grant == g) ++n;
    return n;
}

// grant_of stops at the first match, so a second entry of the same name would be ignored even if
// its grant were stricter. Comparing each pair once is quadratic, but the cost falls on the
// compiler when the assertion below is evaluated.
constexpr bool names_unique() {
    for (std::size_t i = 0; i < std::size(kOperations); ++i)
        for (std::size_t j = i + 1; j < std::size(kOperations); ++j)
            if (kOperations[i].name == kOperations[j].name) return false;
    return true;
}

// Accepts "plugin:", a plugin name, one bar and an operation name. In "plugin:app|name" the bar is
// at 10.
constexpr bool names_well_formed() {
    for (const auto& op : kOperations) {
        auto bar = op.name.find('|');
        // A bar at 7 directly follows the prefix and means an empty plugin name, as in
        // "plugin:|name"; a bar at the end means an empty operation. The test for no bar comes
        // before the sums with `bar`, because npos + 1 wraps round to 0.
        if (!op.name.starts_with("plugin:") || bar == std::string_view::npos || bar == 7 || bar + 1 == op.name.size() ||
            op.name.find('|', bar + 1) != std::string_view::npos)
            return false;
    }
    return true;
}

// Makes any widening of access a deliberate edit in two places. Moving one entry from Main to Both
// gives 95 and 12, and both assertions fail until their numbers are changed. Entries with None are
// not counted, so adding one needs no change here.
static_assert(count(Grant::Both) == 94, "both windows hold 94 grants");
static_assert(count(Grant::Main) == 13, "the main window alone holds 13 grants");
// Lets grant_of return at its first match without the order of the entries mattering.
static_assert(names_unique());
static_assert(names_well_formed());

// The operation's grant, none when the shell does not know the operation.
constexpr std::optional<Grant> grant_of(std::string_view name) {
    // A linear scan over exact names. An empty result means the name is not listed, whereas
    // Grant::None means it is listed and withheld; callers that need the difference must not merge
    // the two.
    for (const auto& op : kOperations)
        if (op.name == name) return op.grant;
    return std::nullopt;
}

// True when the shell knows this operation, granted or not.
constexpr bool known(std::string_view name) { return grant_of(name).has_value(); }

// True when the window with this exact label may call the operation. Unknown operations and unknown windows
// are refused.
constexpr bool allowed(std::string_view name, std::string_view window) {
    // Merges an unlisted name with a withheld one, so both take the refusing branch. For example,
    // "plugin:clipboard|write_text" passes from "spotlight", "plugin:clipboard|read_text" passes
    // only from "main", and "plugin:dialog|open" passes from neither.
    switch (grant_of(name).value_or(Grant::None)) {
        case Grant::None:
            return false;
        case Grant::Main:
            return window == "main";
        case Grant::Both:
            // Both names its two labels rather than accepting any window, so a third window would
            // start with no grants at all. The labels must match those set in main_window and
            // spotlight_window, including case.
            return window == "main" || window == "spotlight";
    }
    // Reached only by a value without a case above, so a grant added to the enum but not handled
    // here is refused.
    return false;
}

// The answer to a refused call: "plugin:dialog|save not allowed on window spotlight".
inline std::string refusal_text(std::string_view name, std::string_view window) {
    // Both views are turned into strings because + does not join a string with a view. The text is
    // the same for withheld and unlisted operations, so it does not tell the page which of them it
    // met.
    return std::string(name) + " not allowed on window " + std::string(window);
}

}  // namespace config::permissions
