// The browser link: the quick-search index it shares with the panel, and the sync relay.
#include "bridge/command.hpp"
#include "quick_search/index_store.hpp"

namespace bridge {
namespace {

struct SetIndex {
    RecordListText entries;
};

// The entries are read once, by the handler: 10,000 of them are megabytes of JSON.
constexpr ArgSpec kSetIndex[] = {arg<&SetIndex::entries>("entries")};
struct ArmInvite {
    std::string payload;
    std::uint64_t ttl_ms = 0;
};
struct PublicKey {
    std::string public_key;
};
struct SyncSend {
    std::string peer_id;
    std::string frame;
};

// Each entry ties a member to the name the page sends, so `ttlMs` fills ttl_ms. Renaming a key
// here breaks its callers; renaming a member does not.
constexpr ArgSpec kArmInvite[] = {arg<&ArmInvite::payload>("payload"), arg<&ArmInvite::ttl_ms>("ttlMs")};
constexpr ArgSpec kPublicKey[] = {arg<&PublicKey::public_key>("publicKey")};
constexpr ArgSpec kSyncSend[] = {arg<&SyncSend::peer_id>("peerId"), arg<&SyncSend::frame>("frame")};

Reply set_index(const Context& ctx, SetIndex& a) {
    // The JSON text is parsed here and not while the arguments are read, so this handler words the
    // argument error itself. A failed read returns before set(), which leaves the index as it was.
    auto entries = index_store::read_entries(a.entries.json.view());
    if (!entries.ok())
        return Reply::error("invalid args `entries` for command `" + std::string(ctx.command) +
                            "`: " + entries.error());
    ctx.services.index().set(std::move(entries.value()));
    return Reply::null();
}

Reply clear_index(const Context& ctx, NoArgs&) {
    ctx.services.index().clear();
    return Reply::null();
}

Reply arm_invite(const Context& ctx, ArmInvite& a) {
    // The payload is moved out of the arguments, so `a.payload` must not be read after this call;
    // the lifetime goes along in milliseconds, unchanged.
    return reply_status(ctx.services.link().sessions().arm_sync_invite(std::move(a.payload), a.ttl_ms));
}

Reply clear_invite(const Context& ctx, NoArgs&) {
    ctx.services.link().sessions().clear_sync_invite();
    return Reply::null();
}

Reply set_identity(const Context& ctx, PublicKey& a) {
    ctx.services.link().sessions().set_sync_identity(std::move(a.public_key));
    return Reply::null();
}

// Reply::value is given finished JSON text, as in the other row tables, where Reply::string is
// given plain text.
Reply sync_peers(const Context& ctx, NoArgs&) { return Reply::value(ctx.services.link().sessions().sync_peers()); }

Reply sync_send(const Context& ctx, SyncSend& a) {
    return reply_status(ctx.services.link().sessions().sync_send(a.peer_id, a.frame));
}

constexpr CommandRow kRows[] = {
    command<set_index>("link_set_index", kSetIndex),
    command<clear_index>("link_clear_index", {}),
    command<arm_invite>("link_arm_sync_invite", kArmInvite),
    command<clear_invite>("link_clear_sync_invite", {}),
    command<set_identity>("link_set_sync_identity", kPublicKey),
    command<sync_peers>("link_sync_peers", {}),
    command<sync_send>("link_sync_send", kSyncSend),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "link_"));

}  // namespace

// The span only points at kRows, which has static storage, so it stays valid for the whole run.
std::span<const CommandRow> link_rows() { return kRows; }

}  // namespace bridge
