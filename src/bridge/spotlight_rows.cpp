// The quick-search panel's own commands, the only ones its window may call.
#include "bridge/command.hpp"
#include "link/panel_fill.hpp"
#include "quick_search/index_store.hpp"

namespace bridge {
namespace {

struct Search {
    std::string query;
    std::uint64_t limit = 0;
};
struct EntryId {
    std::string id;
};

constexpr ArgSpec kSearch[] = {arg<&Search::query>("query"), arg<&Search::limit>("limit")};
constexpr ArgSpec kId[] = {arg<&EntryId::id>("id")};
struct Height {
    double height = 0;
};
constexpr ArgSpec kHeight[] = {arg<&Height::height>("height")};

Reply open_main(const Context& ctx, NoArgs&) {
    // The panel is hidden before the main window is shown, the same order open_entry() uses.
    ctx.app.hide_spotlight();
    ctx.app.show_main();
    return Reply::null();
}

Reply search(const Context& ctx, Search& a) {
    // The matches are written straight to JSON text, which Reply::value then takes as it is.
    json::Writer w;
    index_store::write_matches(w, ctx.services.index().search(a.query, a.limit));
    return Reply::value(w.take());
}

Reply open_entry(const Context& ctx, EntryId& a) {
    ctx.app.hide_spotlight();
    ctx.app.show_main();
    json::Writer w;
    // The id `abc` gives {"href":"/vault/abc"}. The event goes out after the main window has been
    // asked to show, so the page navigates in a window the user is being brought to.
    w.begin_object().key("href").string("/vault/" + a.id).end_object();
    ctx.app.emit("navigate", w.take());
    return Reply::null();
}

Reply copy_password(const Context& ctx, EntryId& a) {
    // A test's delay, already in milliseconds, wins over the stored setting, which is in seconds:
    // 30 becomes 30000. The argument of value_or is evaluated either way, so the setting is read
    // from storage even when a test delay is set.
    const unsigned delay_ms =
        ctx.app.test_clear_delay_ms().value_or(index_store::clear_delay_seconds(ctx.services.storage()) * 1000u);
    // The optional carries the failure text; an empty one means success and the page gets null.
    if (auto failed = ctx.services.index().copy_password(ctx.app, a.id, delay_ms)) return Reply::error(*failed);
    return Reply::null();
}

Reply set_height(const Context& ctx, Height& a) {
    ctx.app.set_panel_height(a.height);
    return Reply::null();
}

Reply active_tab(const Context& ctx, NoArgs&) {
    // No host to report is a normal answer here and becomes null, not an error.
    auto host = ctx.services.panel_fill().active_tab();
    return host ? Reply::string(*host) : Reply::null();
}

Reply request_fill(const Context& ctx, EntryId& a) {
    if (auto failed = ctx.services.panel_fill().request_fill(a.id)) return Reply::error(*failed);
    return Reply::null();
}

Reply hide(const Context& ctx, NoArgs&) {
    ctx.app.hide_spotlight();
    return Reply::null();
}

// Both windows are allowed, so the main window may call these commands too. No place is named,
// which leaves the default; rows that need the main loop use the options below.
constexpr RowOptions kPanel{.windows = kBothWindows};
// The clipboard and the panel window belong to the shell's main loop.
constexpr RowOptions kPanelOnLoop{.windows = kBothWindows, .place = Place::MainLoop};

constexpr CommandRow kRows[] = {
    command<search>("spotlight_search", kSearch, kPanel),
    command<copy_password>("spotlight_copy_password", kId, kPanelOnLoop),
    command<hide>("spotlight_hide", {}, kPanel),
    command<set_height>("spotlight_set_height", kHeight, kPanelOnLoop),
    command<open_entry>("spotlight_open_entry", kId, kPanel),
    command<open_main>("spotlight_open_main", {}, kPanel),
    command<active_tab>("spotlight_active_tab", {}, kPanel),
    command<request_fill>("spotlight_request_fill", kId, kPanel),
};
// Both checks run while compiling: a malformed row or one without the prefix stops the build.
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "spotlight_"));

}  // namespace

std::span<const CommandRow> spotlight_rows() { return kRows; }

}  // namespace bridge
