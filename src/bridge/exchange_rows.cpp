// Import and export.
#include "bridge/command.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kOpenKdbx[] = {{"fileB64", Kind::Text}, {"password", Kind::Text}, {"keyfileB64", Kind::OptText}};
constexpr ArgSpec kExport[] = {{"path", Kind::Text}, {"bytes", Kind::Bytes}};

constexpr CommandRow kRows[] = {
    {"crypto_open_kdbx", kOpenKdbx, not_available},
    {"shell_export_bytes", kExport, not_available},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> exchange_rows() { return kRows; }

}  // namespace bridge
