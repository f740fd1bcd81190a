// The quick-search panel's own commands, the only ones its window may call.
#include "bridge/command.hpp"
#include "index_store.hpp"
#include "link_socket.hpp"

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
constexpr ArgSpec kUnreadId[] = {unread("id", Kind::Text)};
constexpr ArgSpec kHeight[] = {unread("height", Kind::Number)};

Reply open_main(const Context& ctx, NoArgs&) {
    ctx.app.hide_spotlight();
    ctx.app.show_main();
    return Reply::null();
}

Reply search(const Context&, Search& a) {
    json::Writer w;
    w.begin_array();
    for (const auto& m : index_store::spotlight_search(a.query, a.limit))
        w.begin_object()
            .key("id")
            .string(m.id)
            .key("name")
            .string(m.name)
            .key("secondary")
            .string(m.secondary)
            .end_object();
    w.end_array();
    return Reply::value(w.take());
}

Reply open_entry(const Context& ctx, EntryId& a) {
    ctx.app.hide_spotlight();
    ctx.app.show_main();
    json::Writer w;
    w.begin_object().key("href").string("/vault/" + a.id).end_object();
    ctx.app.emit("navigate", w.take());
    return Reply::null();
}

Reply hide(const Context& ctx, NoArgs&) {
    ctx.app.hide_spotlight();
    return Reply::null();
}

// The browser side of the panel: the active tab's host and a fill pushed to the connected browsers.
Reply active_tab(const Context&, NoArgs&) {
    auto host = link_socket::spotlight_active_tab();
    return host ? Reply::string(*host) : Reply::null();
}

Reply request_fill(const Context&, EntryId& a) { return reply_status(link_socket::spotlight_request_fill(a.id)); }

constexpr RowOptions kPanel{.windows = kBothWindows};

constexpr CommandRow kRows[] = {
    command<search>("spotlight_search", kSearch, kPanel),
    command<not_available>("spotlight_copy_password", kUnreadId, kPanel),
    command<hide>("spotlight_hide", {}, kPanel),
    command<not_available>("spotlight_set_height", kHeight, kPanel),
    command<open_entry>("spotlight_open_entry", kId, kPanel),
    command<open_main>("spotlight_open_main", {}, kPanel),
    command<active_tab>("spotlight_active_tab", {}, kPanel),
    command<request_fill>("spotlight_request_fill", kId, kPanel),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "spotlight_"));

}  // namespace

std::span<const CommandRow> spotlight_rows() { return kRows; }

}  // namespace bridge
