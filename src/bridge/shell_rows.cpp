// The shell's own small commands.
#include "bridge/command.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kTrayTheme[] = {{"dark", Kind::Bool}};

Reply quit_app(const Context& ctx, Args&) {
    ctx.app.exit(0);
    return Reply::null();
}

Reply hide_to_tray(const Context& ctx, Args&) {
    ctx.app.hide_main();
    return Reply::null();
}

// The tray glyph follows the system theme on its own; the argument is read and otherwise unused.
Reply tray_theme(const Context&, Args&) { return Reply::null(); }

// The bridge protocol's version, not the program's.
Reply core_version(const Context&, Args&) { return Reply::string("0.1.0"); }

Reply self_updatable(const Context&, Args&) { return Reply::boolean(true); }

constexpr CommandRow kRows[] = {
    {"quit_app", {}, quit_app},         {"hide_to_tray", {}, hide_to_tray},     {"tray_theme", kTrayTheme, tray_theme},
    {"core_version", {}, core_version}, {"self_updatable", {}, self_updatable},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> shell_rows() { return kRows; }

}  // namespace bridge
