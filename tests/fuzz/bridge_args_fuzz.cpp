// Fuzzes the bridge's argument reading: any text the page sends, against any row's declared arguments, and any
// body of a call that carries bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "bridge/frames.hpp"
#include "json/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    auto rows = bridge::all_commands();
    const auto& row = *rows[data[0] % rows.size()];
    std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    bridge::Call call;
    call.name = std::string(row.name);
    call.window = "main";
    // The second byte picks the way in: the JSON text alone, or a framed body with byte arguments.
    if ((data[1] & 1) == 0) {
        call.payload = bridge::SecretText(input);
    } else if (!bridge::read_request_body(input, call)) {
        return 0;
    }
    (void)bridge::decode_into(row, call, nullptr);
    auto members = json_text::scan_members(call.payload.view());
    if (members.ok()) {
        for (const auto& m : *members) {
            std::string complaint;
            (void)json_text::read_bytes(m.value, complaint);
            (void)json_text::read_string(m.value);
            (void)json_text::describe(m.value);
        }
    }
    bridge::Reply reply = bridge::Reply::object_with_bytes(std::string(input.substr(0, 64)), "body", {1, 2});
    (void)bridge::reply_head(reply);
    return 0;
}
