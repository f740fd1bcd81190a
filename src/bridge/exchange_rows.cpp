// Import and export.
#include <algorithm>

#include "bridge/command.hpp"
#include "storage_export.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kOpenKdbx[] = {{"fileB64", Kind::Text}, {"password", Kind::Text}, {"keyfileB64", Kind::OptText}};
// export_bytes() reads these by position, 0 for the path and 1 for the bytes, so the order must
// stay.
constexpr ArgSpec kExport[] = {{"path", Kind::Text}, {"bytes", Kind::Bytes}};

Reply export_bytes(const Context& ctx, Args& args) {
    // Taken by reference so that the zeroing below reaches the buffer held in `args` and not a
    // copy. It has to come after the export has used the bytes.
    auto& bytes = args.bytes(1);
    Reply r = reply_status(storage::shell_export_bytes(ctx.window, args.text(0), bytes));
    // The recovery-code file is a secret.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    return r;
}

constexpr CommandRow kRows[] = {
    {"crypto_open_kdbx", kOpenKdbx, not_available},
    {"shell_export_bytes", kExport, export_bytes},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> exchange_rows() { return kRows; }

}  // namespace bridge
