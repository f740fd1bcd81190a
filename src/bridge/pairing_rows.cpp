// Browser pairing.
#include "bridge/command.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kPublicKey[] = {unread("publicKey", Kind::Text)};

constexpr CommandRow kRows[] = {
    command<not_available>("pairing_begin", {}),      command<not_available>("pairing_cancel", {}),
    command<not_available>("pairing_is_open", {}),    command<not_available>("pairing_list", {}),
    command<not_available>("pairing_public_key", {}), command<not_available>("pairing_forget", kPublicKey),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "pairing_"));

}  // namespace

std::span<const CommandRow> pairing_rows() { return kRows; }

}  // namespace bridge
