// Outbound requests: run on the asynchronous pool and only for "main".
#include "bridge/command.hpp"
#include "update/net.hpp"

namespace bridge {
namespace {

struct HttpSend {
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<Bytes> body;
};

constexpr ArgSpec kHttpSend[] = {arg<&HttpSend::method>("method"), arg<&HttpSend::url>("url"),
                                 arg<&HttpSend::headers>("headers"), arg<&HttpSend::body>("body")};

Reply http_send(const Context& ctx, HttpSend& a) {
    // Copying out of a std::map leaves the headers sorted by name with one value per name: a page
    // can neither repeat an identically spelled header nor choose the order.
    const std::vector<std::pair<std::string, std::string>> pairs(a.headers.begin(), a.headers.end());
    // A missing body is sent as empty Bytes, so from here on it looks the same as an empty one.
    auto response = ctx.services.http().http_send(a.method, a.url, pairs, a.body ? std::move(*a.body) : Bytes{});
    if (!response.ok()) return Reply::error(response.error());
    // The body travels beside the JSON under `body`, the name the row declares in bytes_result;
    // change both together.
    return Reply::object_with_bytes("{\"status\":" + std::to_string(response->status) + "}", "body",
                                    std::move(response->body));
}

constexpr CommandRow kRows[] = {
    command<http_send>("http_send", kHttpSend,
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
