// Quick search: the index and the panel.
#include "bridge/command.hpp"
#include "bridge/records.hpp"
#include "index_store.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kSetIndex[] = {{"entries", Kind::RecordList, records::check_index_entries}};
constexpr ArgSpec kSearch[] = {{"query", Kind::Text}, {"limit", Kind::U64}};
constexpr ArgSpec kId[] = {{"id", Kind::Text}};
constexpr ArgSpec kHeight[] = {{"height", Kind::Number}};

Reply open_main(const Context& ctx, Args&) {
    ctx.app.hide_spotlight();
    ctx.app.show_main();
    return Reply::null();
}

Reply set_index(const Context&, Args& a) {
    auto entries = index_store::read_entries(nlohmann::json::parse(a.record(0), nullptr, false));
    if (!entries.ok()) return Reply::error(entries.error());  // already checked while reading the arguments
    index_store::link_set_index(std::move(entries.value()));
    return Reply::null();
}

Reply clear_index(const Context&, Args&) {
    index_store::link_clear_index();
    return Reply::null();
}

Reply search(const Context&, Args& a) {
    json::Writer w;
    w.begin_array();
    for (const auto& m : index_store::spotlight_search(a.text(0), a.u64(1)))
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

Reply open_entry(const Context& ctx, Args& args) {
    ctx.app.hide_spotlight();
    ctx.app.show_main();
    json::Writer w;
    w.begin_object().key("href").string("/vault/" + args.text(0)).end_object();
    ctx.app.emit("navigate", w.take());
    return Reply::null();
}

Reply hide(const Context& ctx, Args&) {
    ctx.app.hide_spotlight();
    return Reply::null();
}

constexpr CommandRow kRows[] = {
    {"link_set_index", kSetIndex, set_index},
    {"link_clear_index", {}, clear_index},
    {"spotlight_search", kSearch, search},
    {"spotlight_copy_password", kId, not_available},
    {"spotlight_hide", {}, hide},
    {"spotlight_set_height", kHeight, not_available},
    {"spotlight_open_entry", kId, open_entry},
    {"spotlight_open_main", {}, open_main},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> spotlight_rows() { return kRows; }

}  // namespace bridge
