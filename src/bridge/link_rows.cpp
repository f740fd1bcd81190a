// Browser link and browser pairing.
#include "bridge/command.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kPublicKey[] = {{"publicKey", Kind::Text}};
constexpr ArgSpec kArmInvite[] = {{"payload", Kind::Text}, {"ttlMs", Kind::U64}};
constexpr ArgSpec kSyncSend[] = {{"peerId", Kind::Text}, {"frame", Kind::Text}};
constexpr ArgSpec kId[] = {{"id", Kind::Text}};

constexpr CommandRow kRows[] = {
    {"pairing_begin", {}, not_available},
    {"pairing_cancel", {}, not_available},
    {"pairing_is_open", {}, not_available},
    {"pairing_list", {}, not_available},
    {"pairing_public_key", {}, not_available},
    {"pairing_forget", kPublicKey, not_available},
    {"link_arm_sync_invite", kArmInvite, not_available},
    {"link_clear_sync_invite", {}, not_available},
    {"link_set_sync_identity", kPublicKey, not_available},
    {"link_sync_peers", {}, not_available},
    {"link_sync_send", kSyncSend, not_available},
    {"spotlight_active_tab", {}, not_available},
    {"spotlight_request_fill", kId, not_available},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> link_rows() { return kRows; }

}  // namespace bridge
