// Outbound requests: run on the asynchronous pool and only for "main".
#include "bridge/command.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kHttpSend[] = {unread("method", Kind::Text), unread("url", Kind::Text),
                                 unread("headers", Kind::StrMap), unread("body", Kind::OptBytes)};

constexpr CommandRow kRows[] = {
    command<not_available>("http_send", kHttpSend,
                           {.windows = kMain,
                            .place = Place::Pool,
                            .refusal = "outbound requests run from the main window only",
                            .bytes_result = "body"}),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "http_"));

}  // namespace

std::span<const CommandRow> net_rows() { return kRows; }

}  // namespace bridge
