// Browser pairing: the pairing code window and the paired browsers.
#include "bridge/command.hpp"
#include "link/link_server.hpp"
#include "link/pairing.hpp"

namespace bridge {
namespace {

struct PublicKey {
    std::string public_key;
};

constexpr ArgSpec kPublicKey[] = {arg<&PublicKey::public_key>("publicKey")};

Reply begin(const Context&, NoArgs&) {
    auto code = pairing::pairing_begin();
    if (!code) return Reply::error(code.error());
    return Reply::string(*code);
}

Reply cancel(const Context&, NoArgs&) {
    pairing::cancel_pairing();
    return Reply::null();
}

Reply is_open(const Context&, NoArgs&) { return Reply::boolean(pairing::pairing_is_open()); }

Reply list(const Context&, NoArgs&) {
    return reply_with(pairing::pairing_list(), [](json::Writer& w, const std::vector<pairing::PairedPeer>& peers) {
        w.begin_array();
        for (const auto& p : peers)
            w.begin_object()
                .key("publicKey")
                .string(p.public_key)
                .key("label")
                .string(p.label)
                .key("pairedAt")
                .unsigned_number(p.paired_at)
                .end_object();
        w.end_array();
    });
}

Reply public_key(const Context&, NoArgs&) {
    auto key = pairing::pairing_public_key();
    if (!key) return Reply::error(key.error());
    return Reply::string(*key);
}

// "Disconnect this browser" also ends the sessions it has open now, not only its next connection.
Reply forget(const Context&, PublicKey& a) {
    auto removed = pairing::pairing_forget(a.public_key);
    if (!removed) return Reply::error(removed.error());
    if (*removed) link_server::shared().sessions().disconnect(a.public_key);
    return Reply::boolean(*removed);
}

constexpr CommandRow kRows[] = {
    command<begin>("pairing_begin", {}),           command<cancel>("pairing_cancel", {}),
    command<is_open>("pairing_is_open", {}),       command<list>("pairing_list", {}),
    command<public_key>("pairing_public_key", {}), command<forget>("pairing_forget", kPublicKey),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "pairing_"));

}  // namespace

std::span<const CommandRow> pairing_rows() { return kRows; }

}  // namespace bridge
