// Fuzzes the bridge's argument reading: any text the page sends, against any command's declared arguments.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "bridge/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto rows = bridge::all_commands();
    const auto& row = *rows[data[0] % rows.size()];
    std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    auto args = bridge::decode_args(row, payload);
    (void)args;
    auto members = bridge::json::scan_members(payload);
    if (members.ok()) {
        for (const auto& m : *members) {
            std::string complaint;
            (void)bridge::json::read_bytes(m.value, complaint);
            (void)bridge::json::read_string(m.value);
            (void)bridge::json::describe(m.value);
        }
    }
    return 0;
}
