/*
 * Turns close requests, lost focus and tray choices into calls on the Shell interface, keeping no
 * state here: windows are looked up through the shell by label. hide_main and show_main move the
 * main window and the activation policy together. A close request on the main window leads to the
 * first; the tray's open item, and quick access while the vault is locked, lead to the second.
 */
#include "shell/lifetime.hpp"

#include "base/log.hpp"

namespace lifetime {
namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kSpotlight = "spotlight";

// A failed query becomes text as well, so the close log line is written either way: an error
// "gone" reads Err(gone).
std::string debug_form(const vault_crypto::Result<bool>& r) {
    if (r.ok()) return r.value() ? "Ok(true)" : "Ok(false)";
    return "Err(" + r.error() + ")";
}

}  // namespace

void set_dock_visible(Shell& shell, bool visible) {
    auto s = shell.set_activation_policy(visible ? ActivationPolicy::Regular : ActivationPolicy::Accessory);
    if (!s.ok()) logging::warn(kTarget, "could not change activation policy: " + s.error());
}

// The policy changes even when the window is missing or refuses to hide.
void hide_main(Shell& shell) {
    if (shell.window_exists(kMain)) (void)shell.hide(kMain);
    set_dock_visible(shell, false);
}

void show_main(Shell& shell) {
    set_dock_visible(shell, true);
    if (!shell.window_exists(kMain)) {
        // Starts as a failure, so a configuration without a main entry takes the same error path
        // as a failed build.
        vault_crypto::Status built = vault_crypto::err("webview not found");
        for (const auto& entry : shell.window_entries()) {
            if (entry.label == kMain) {
                built = shell.build_window(config::WindowConfig(entry));
                break;
            }
        }
        if (!built.ok()) {
            logging::error(kTarget, "could not rebuild the vault window: " + built.error());
            return;
        }
    }
    // Each step is tried even when an earlier one was refused.
    (void)shell.unminimize(kMain);
    (void)shell.show(kMain);
    (void)shell.focus(kMain);
}

bool handle_window_event(Shell& shell, std::string_view label, WindowEvent event) {
    if (event == WindowEvent::CloseRequested && label == kMain) {
        hide_main(shell);
        logging::info(logging::kTarget,
                      "close requested: hidden to tray (visible now: " + debug_form(shell.is_visible(kMain)) + ")");
        return true;
    }
    // The panel is never lost until restart: closing it hides it like losing focus.
    if (event == WindowEvent::CloseRequested && label == kSpotlight) {
        (void)shell.hide(kSpotlight);
        return true;
    }
    if (event == WindowEvent::FocusLost && label == kSpotlight) (void)shell.hide(kSpotlight);
    // Losing focus is not consumed, even when it has just hidden the panel.
    return false;
}

void quick_access(Shell& shell) {
    if (shell.vault_locked()) {
        show_main(shell);
        return;
    }
    shell.toggle_spotlight();
}

void handle_tray_menu_event(Shell& shell, std::string_view id) {
    if (id == "quick") {
        quick_access(shell);
    } else if (id == "open") {
        show_main(shell);
    } else if (id == "quit") {
        shell.exit(0);
    }
}

}  // namespace lifetime
