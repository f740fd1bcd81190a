// The secret store.
#include "bridge/command.hpp"
#include "secure_store.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kKey[] = {{"key", Kind::Text}};
constexpr ArgSpec kSet[] = {{"key", Kind::Text}, {"value", Kind::Text}};

Reply get(const Context&, Args& a) {
    auto r = secure_store::secure_get(a.text(0));
    if (!r.ok()) return Reply::error(r.error());
    if (!r.value()) return Reply::null();
    Reply reply = Reply::string(*r.value());
    std::fill(r.value()->begin(), r.value()->end(), '\0');
    return reply;
}
Reply set(const Context&, Args& a) { return reply_status(secure_store::secure_set(a.text(0), a.text(1))); }
Reply remove(const Context&, Args& a) { return reply_status(secure_store::secure_delete(a.text(0))); }
Reply tier(const Context&, Args&) {
    return reply_with(secure_store::backup_creds_tier(), [](json::Writer& w, const std::string& t) { w.string(t); });
}

constexpr CommandRow kRows[] = {
    {"secure_get", kKey, get},
    {"secure_set", kSet, set},
    {"secure_delete", kKey, remove},
    {"backup_creds_tier", {}, tier},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> secure_rows() { return kRows; }

}  // namespace bridge
