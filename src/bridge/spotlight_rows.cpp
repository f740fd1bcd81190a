// Quick search: the index and the panel.
#include "bridge/command.hpp"
#include "bridge/records.hpp"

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
    {"link_set_index", kSetIndex, not_available},
    {"link_clear_index", {}, not_available},
    {"spotlight_search", kSearch, not_available},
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
