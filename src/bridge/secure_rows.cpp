// The secret store.
#include "bridge/command.hpp"
#include "vault/secure_store.hpp"

namespace bridge {
namespace {

struct Key {
    std::string key;
};
struct Set {
    std::string key;
    SecretText value;
};

constexpr ArgSpec kKey[] = {arg<&Key::key>("key")};
constexpr ArgSpec kSet[] = {arg<&Set::key>("key"), arg<&Set::value>("value")};

Reply get(const Context& ctx, Key& a) {
    auto r = ctx.services.secrets().secure_get(a.key);
    if (!r.ok()) return Reply::error(r.error());
    // A key with nothing stored answers null, which the page can tell apart from a failed read,
    // answered as an error above.
    if (!r.value()) return Reply::null();
    // The secret is moved out of the result into a SecretText, and the reply is built from a view
    // of it, so this local must stay alive until then.
    const SecretText value(std::move(*r.value()));
    return Reply::string(value.view());
}
Reply set(const Context& ctx, Set& a) { return reply_status(ctx.services.secrets().secure_set(a.key, a.value.str())); }
Reply remove(const Context& ctx, Key& a) { return reply_status(ctx.services.secrets().secure_delete(a.key)); }

constexpr CommandRow kRows[] = {
    command<get>("secure_get", kKey),
    command<set>("secure_set", kSet),
    command<remove>("secure_delete", kKey),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "secure_"));

}  // namespace

std::span<const CommandRow> secure_rows() { return kRows; }

}  // namespace bridge
