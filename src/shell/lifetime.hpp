#pragma once
// The main window's lifetime: "main" is hidden, never destroyed, when the user closes it, and comes back
// through `show_main` whenever anything asks for it. Also the tray menu and its events. The rules run against
// a small shell interface so they can be checked without a display.
#include <string>
#include <string_view>
#include <vector>

#include "app_config.hpp"
#include "vault_crypto/result.hpp"

namespace lifetime {

enum class ActivationPolicy { Regular, Accessory };

// What the rules ask of the shell. Called on the shell's event loop; windows are looked up by label each time.
class Shell {
  public:
    virtual ~Shell() = default;
    virtual bool window_exists(std::string_view label) = 0;
    virtual vault_crypto::Status hide(std::string_view label) = 0;
    virtual vault_crypto::Status show(std::string_view label) = 0;
    virtual vault_crypto::Status unminimize(std::string_view label) = 0;
    virtual vault_crypto::Status focus(std::string_view label) = 0;
    virtual vault_crypto::Result<bool> is_visible(std::string_view label) = 0;
    // Builds a window (with its page) from a configuration entry, as at start.
    virtual vault_crypto::Status build_window(const config::WindowConfig& entry) = 0;
    virtual const std::vector<config::WindowConfig>& window_entries() = 0;
    // The dock icon. There is no dock on Linux: the GTK shell accepts and ignores it.
    virtual vault_crypto::Status set_activation_policy(ActivationPolicy policy) = 0;
    virtual void toggle_spotlight() = 0;
    // Whether the vault key is out of reach (the native key slot is empty).
    virtual bool vault_locked() = 0;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual void exit(int code) = 0;
};

inline constexpr std::string_view kTarget = "corvane_desktop_lib::lifetime";

void set_dock_visible(Shell& shell, bool visible);
void hide_main(Shell& shell);
// The one way anything brings the vault window forward; rebuilds it from its entry when it is gone.
void show_main(Shell& shell);

enum class WindowEvent { CloseRequested, FocusLost, Other };

// Answers true when the event is consumed (a close request refused).
bool handle_window_event(Shell& shell, std::string_view label, WindowEvent event);

// The tray menu, in order; a separator has an empty id.
struct TrayItem {
    std::string id;
    std::string text;
    std::string accelerator;  // shown only; the key works through the global shortcut
};

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Corvane";
inline constexpr std::string_view kQuickAccelerator = "CmdOrCtrl+Shift+Space";

// `translate` gives a key's text (i18n::t in the program).
template <typename Translate>
std::vector<TrayItem> tray_menu(Translate&& translate) {
    return {{"open", translate("tray.open"), ""},
            {"quick", translate("tray.quick"), std::string(kQuickAccelerator)},
            {"", "", ""},
            {"quit", translate("tray.quit"), ""}};
}

// The tray's "quick" item and the global shortcut: the quick-search panel, or, while the vault is locked and the
// panel would have nothing to search, the vault window so the user can unlock.
void quick_access(Shell& shell);

void handle_tray_menu_event(Shell& shell, std::string_view id);

}  // namespace lifetime
