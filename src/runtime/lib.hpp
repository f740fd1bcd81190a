#pragma once
// Start-up of the desktop program, independent of the toolkit: the setup step and its order, the run-event
// rules and the paths the shell needs. The GTK shell (src/platform/) supplies the platform services.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "shell/app_handle.hpp"
#include "vault_crypto/result.hpp"

namespace runtime {
class Services;
}

namespace lib {

using runtime::Services;

// What the setup step asks of the shell. Each returns an error text on failure, empty on success.
struct ShellServices {
    app::AppHandle* app = nullptr;
    std::function<bool()> spotlight_exists;
    // Registers the global shortcut. Fails with {parse error: true} when the accelerator does not parse.
    std::function<vault_crypto::Status(const std::string& accelerator, bool& parse_error)> register_shortcut;
    std::function<void()> apply_backdrop;
    std::function<vault_crypto::Status()> install_tray;
    std::function<vault_crypto::Status(const config::UpdaterSettings&)> add_updater;
};

// Services of later parts of the program, called at their place in the setup step.
struct SetupHooks {
    std::function<void()> refresh_manifests;
    std::function<void(app::AppHandle&)> start_backup_ticker;
    std::function<void(app::AppHandle&)> socket_attach;
    std::function<vault_crypto::Result<std::filesystem::path>()> data_dir;
    std::function<vault_crypto::Status(const std::filesystem::path& data_dir)> socket_listen;
};

// The default hooks, serving the data directory and the browser link of `services`.
SetupHooks default_hooks(Services& services);

inline constexpr std::string_view kShortcut = "CmdOrCtrl+Shift+Space";

// True when any argument equals "--hidden" exactly (the program path included).
bool launched_hidden(const std::vector<std::string>& argv);

std::filesystem::path log_dir();
std::filesystem::path log_file();

// The setup step, in its fixed order. An error ends the program.
vault_crypto::Status setup_app(const config::AppContext& ctx, ShellServices& shell, const SetupHooks& hooks,
                               const std::vector<std::string>& argv);

}  // namespace lib
