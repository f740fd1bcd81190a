#include "runtime/lib.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "link/manifest.hpp"
#include "runtime/services.hpp"
#include "shell/autostart.hpp"

namespace lib {

using logging::kTarget;

bool launched_hidden(const std::vector<std::string>& argv) { return autostart::launched_hidden(argv); }

std::filesystem::path log_dir() { return paths::state_home() / std::string(config::kIdentifier) / "logs"; }

std::filesystem::path log_file() { return log_dir() / "corvane.log"; }

SetupHooks default_hooks(Services& services) {
    SetupHooks h;
    h.refresh_manifests = [] { manifest::refresh(); };
    // The ticker's thread has an owner that joins it: the shell sets this hook.
    h.start_backup_ticker = [](app::AppHandle&) { logging::warn(kTarget, "backup ticker: no owner in this shell"); };
    h.socket_attach = [&services](app::AppHandle& app) { services.link().sessions().attach(app); };
    h.data_dir = [&services] { return services.storage().data_dir(); };
    h.socket_listen = [&services](const std::filesystem::path& dir) { return services.link().listen(dir); };
    return h;
}

vault_crypto::Status setup_app(const config::AppContext& ctx, ShellServices& shell, const SetupHooks& hooks,
                               const std::vector<std::string>& argv) {
    // 1. Before the log exists, so nothing of this step is recorded.
    if (launched_hidden(argv)) shell.app->hide_main();

    // 2. The log: standard output and the log file, up to Info.
    if (auto e = logging::install(logging::Level::Info, true, log_file()); !e.empty()) return vault_crypto::err(e);

    // 3. The global shortcut. A refusal by the system (another program holds it, a Wayland session) leaves the
    //    program usable from the tray, so only an accelerator that does not parse is fatal.
    bool parse_error = false;
    if (auto s = shell.register_shortcut(std::string(kShortcut), parse_error); !s.ok()) {
        if (parse_error) return vault_crypto::err("global shortcut: " + s.error());
        logging::warn(kTarget, "global shortcut unavailable: " + s.error());
    }

    // 4. The panel's backdrop.
    if (shell.spotlight_exists()) shell.apply_backdrop();

    // 5. Tray. 6. Updater. 7. Process restart needs no set-up of its own.
    if (auto s = shell.install_tray(); !s.ok()) return vault_crypto::err("tray: " + s.error());
    if (ctx.updater.endpoints.empty() || ctx.updater.pubkey.empty())
        return vault_crypto::err("updater: endpoints and pubkey are required");
    if (auto s = shell.add_updater(ctx.updater); !s.ok()) return vault_crypto::err("updater: " + s.error());

    // 8. Manifests. 9. Backup ticker.
    hooks.refresh_manifests();
    hooks.start_backup_ticker(*shell.app);

    // 10. Data directory and the browser socket; failures here only cost the browser link.
    auto dir = hooks.data_dir();
    if (!dir.ok()) {
        logging::error(kTarget, "browser socket: no data dir: " + dir.error());
        return vault_crypto::ok_status();
    }
    hooks.socket_attach(*shell.app);
    if (auto s = hooks.socket_listen(dir.value()); !s.ok())
        logging::error(kTarget, "browser socket unavailable: " + s.error());
    return vault_crypto::ok_status();
}

}  // namespace lib
