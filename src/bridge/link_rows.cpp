// The browser link: the quick-search index it shares with the panel, and the sync relay.
#include "bridge/command.hpp"
#include "index_store.hpp"

namespace bridge {
namespace {

struct SetIndex {
    RecordListText entries;
};

// The entries are read once, by the handler: 10,000 of them are megabytes of JSON.
constexpr ArgSpec kSetIndex[] = {arg<&SetIndex::entries>("entries")};
constexpr ArgSpec kArmInvite[] = {unread("payload", Kind::Text), unread("ttlMs", Kind::U64)};
constexpr ArgSpec kPublicKey[] = {unread("publicKey", Kind::Text)};
constexpr ArgSpec kSyncSend[] = {unread("peerId", Kind::Text), unread("frame", Kind::Text)};

Reply set_index(const Context& ctx, SetIndex& a) {
    auto entries = index_store::read_entries(a.entries.json.view());
    if (!entries.ok())
        return Reply::error("invalid args `entries` for command `" + std::string(ctx.command) +
                            "`: " + entries.error());
    index_store::link_set_index(std::move(entries.value()));
    return Reply::null();
}

Reply clear_index(const Context&, NoArgs&) {
    index_store::link_clear_index();
    return Reply::null();
}

constexpr CommandRow kRows[] = {
    command<set_index>("link_set_index", kSetIndex),
    command<clear_index>("link_clear_index", {}),
    command<not_available>("link_arm_sync_invite", kArmInvite),
    command<not_available>("link_clear_sync_invite", {}),
    command<not_available>("link_set_sync_identity", kPublicKey),
    command<not_available>("link_sync_peers", {}),
    command<not_available>("link_sync_send", kSyncSend),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "link_"));

}  // namespace

std::span<const CommandRow> link_rows() { return kRows; }

}  // namespace bridge
