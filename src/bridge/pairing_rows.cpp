// Browser pairing: the pairing code window and the paired browsers.
#include "bridge/command.hpp"
#include "link/pairing.hpp"

namespace bridge {
namespace {

struct PublicKey {
    std::string public_key;
};

constexpr ArgSpec kPublicKey[] = {arg<&PublicKey::public_key>("publicKey")};

Reply begin(const Context& ctx, NoArgs&) {
    auto code = ctx.services.pairing().begin();
    // The result is tested before it is read: a failure carries the error text, a success the
    // code, which the page receives as a plain string.
    if (!code) return Reply::error(code.error());
    return Reply::string(*code);
}

Reply cancel(const Context& ctx, NoArgs&) {
    ctx.services.pairing().cancel();
    return Reply::null();
}

Reply is_open(const Context& ctx, NoArgs&) { return Reply::boolean(ctx.services.pairing().is_open()); }

Reply list(const Context& ctx, NoArgs&) { return reply_with(ctx.services.pairing().list(), pairing::write_peers); }

Reply public_key(const Context& ctx, NoArgs&) {
    auto key = ctx.services.pairing().public_key();
    if (!key) return Reply::error(key.error());
    return Reply::string(*key);
}

// "Disconnect this browser" also ends the sessions it has open now, not only its next connection.
Reply forget(const Context& ctx, PublicKey& a) {
    auto removed = ctx.services.pairing().forget(a.public_key);
    // Two answers are nested here: an empty result means forget() failed, while a false inside it
    // is a normal answer and reaches the page as `false`.
    if (!removed) return Reply::error(removed.error());
    // Sessions are ended only once the pairing is removed; a failure or a false leaves them alone.
    // The same public key names the browser in both services.
    if (*removed) ctx.services.link().sessions().disconnect(a.public_key);
    return Reply::boolean(*removed);
}

constexpr CommandRow kRows[] = {
    command<begin>("pairing_begin", {}),           command<cancel>("pairing_cancel", {}),
    command<is_open>("pairing_is_open", {}),       command<list>("pairing_list", {}),
    command<public_key>("pairing_public_key", {}), command<forget>("pairing_forget", kPublicKey),
};
// Checked while compiling, so a row that breaks the table's rules stops the build.
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "pairing_"));

}  // namespace

std::span<const CommandRow> pairing_rows() { return kRows; }

}  // namespace bridge
