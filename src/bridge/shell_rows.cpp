// The shell's own small commands: leaving, the tray, versions and exports.
#include "base/log.hpp"
#include "bridge/command.hpp"
#include "shell/i18n.hpp"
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

struct Language {
    std::string language;
};

struct PageLocked {
    bool dark = false;
};

constexpr ArgSpec kLanguage[] = {arg<&Language::language>("language")};
constexpr ArgSpec kTrayTheme[] = {arg<&TrayTheme::dark>("dark")};
constexpr ArgSpec kPageLocked[] = {arg<&PageLocked::dark>("dark")};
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

// The language chosen in the settings ("system" follows the locale again): kept for the next start, then the
// menus and the tray are built again in it. Only the known tags are taken; the tag names a file's content, so
// nothing else from the page reaches the disk.
Reply set_language(const Context& ctx, Language& a) {
    std::optional<std::string> tag;
    if (a.language != "system") {
        if (!i18n::is_language(a.language)) return Reply::error("set language: unknown language");
        tag = a.language;
    }
    // Every start of the main page tells its choice; an unchanged one needs neither the disk nor new menus.
    if (tag == i18n::chosen_language()) return Reply::null();
    auto kept = i18n::write_chosen_language(i18n::chosen_language_file(), tag);
    if (!kept.ok()) logging::warn("corvane_desktop_lib::i18n", "language choice not kept: " + kept.error());
    i18n::choose_language(tag);
    ctx.app.language_changed();
    return reply_status(kept);
}

// The main page is done locking: the shell gives the pages a fresh web process, so no copy of the master password
// or of an entry outlives the lock there. Runs on the worker after the lock and every command sent before it; an
// open vault keeps its page.
Reply page_locked(const Context& ctx, PageLocked& a) {
    if (!ctx.services.vek().is_locked()) return Reply::error("page locked: the vault is open");
    ctx.app.renew_pages(a.dark);
    return Reply::null();
}

// The main page loaded again after a lock has drawn its screen: the old one, kept in sight meanwhile, goes.
Reply page_shown(const Context& ctx, NoArgs&) {
    ctx.app.page_shown();
    return Reply::null();
}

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
    command<set_language>("shell_set_language", kLanguage),
    command<page_locked>("shell_page_locked", kPageLocked),
    command<page_shown>("shell_page_shown", {}),
    command<core_version>("core_version", {}),
    command<self_updatable>("self_updatable", {}),
    command<export_bytes>("shell_export_bytes", kExport),
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> shell_rows() { return kRows; }

}  // namespace bridge
