// Payload reader: never crashes; whatever it accepts is valid JSON, and a payload it read, written back
// with the reply writer, reads the same again.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vault_crypto/json_records.hpp"
#include "vault_crypto/payload_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto one = vault_crypto::read_encrypted_payload(text);
    auto many = vault_crypto::read_encrypted_payloads(text);
    if ((one || many) && !nlohmann::json::accept(text)) std::abort();
    if (one) {
        auto again = vault_crypto::read_encrypted_payload(vault_crypto::to_json(one.value()));
        if (!again || !(again.value() == one.value())) std::abort();
    } else if (one.error().empty()) {
        std::abort();
    }
    if (many) {
        for (const auto& p : many.value()) {
            auto again = vault_crypto::read_encrypted_payload(vault_crypto::to_json(p));
            if (!again || !(again.value() == p)) std::abort();
        }
    }
    return 0;
}
