// The shell's own small commands: leaving, the tray, versions and exports.
#include "base/log.hpp"
#include "bridge/command.hpp"
#include "update/updater.hpp"
#include "vault/storage_export.hpp"

namespace bridge {
namespace {

struct TrayTheme {
    bool dark = false;
};
struct Export {
    std::string path;
    vault_crypto::SecretBytes bytes;  // the recovery-code file is a secret
};

constexpr ArgSpec kTrayTheme[] = {arg<&TrayTheme::dark>("dark")};
constexpr ArgSpec kExport[] = {arg<&Export::path>("path"), arg<&Export::bytes>("bytes")};

Reply quit_app(const Context& ctx, NoArgs&) {
    ctx.app.exit(0);
    return Reply::null();
}

Reply hide_to_tray(const Context& ctx, NoArgs&) {
    ctx.app.hide_main();
    return Reply::null();
}

// The tray glyph follows the system theme on its own; the argument is read and otherwise unused.
Reply tray_theme(const Context&, TrayTheme&) { return Reply::null(); }

// The bridge protocol's version, not the program's.
Reply core_version(const Context&, NoArgs&) { return Reply::string("0.1.0"); }

// Only a per-user install may replace itself; a copy installed by the package manager is updated by it.
Reply self_updatable(const Context& ctx, NoArgs&) { return Reply::boolean(ctx.services.updater().self_updatable()); }

// Only the path the save dialog answered last may be written, once: a page cannot name any other file.
Reply export_bytes(const Context& ctx, Export& a) {
    if (!ctx.app.take_export_grant(a.path)) {
        logging::warn("corvane_desktop_lib::export", "refused an export to a path the save dialog did not answer");
        return Reply::error("export bytes: the path was not chosen in the save dialog");
    }
    return reply_status(storage::shell_export_bytes(a.path, a.bytes));
}

constexpr CommandRow kRows[] = {
    command<quit_app>("quit_app", {}),
    command<hide_to_tray>("hide_to_tray", {}),
    command<tray_theme>("tray_theme", kTrayTheme),
    command<core_version>("core_version", {}),
    command<self_updatable>("self_updatable", {}),
    command<export_bytes>("shell_export_bytes", kExport),
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> shell_rows() { return kRows; }

}  // namespace bridge
