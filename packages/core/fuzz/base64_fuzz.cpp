// Base64 decoder: never crashes, accepts each byte string under exactly one spelling (its encoding), and
// encoding arbitrary bytes always decodes back.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "vault_crypto/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace b64 = vault_crypto::base64;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = b64::decode(text);
    if (decoded) {
        if (b64::encode(decoded.value()) != text) std::abort();
    } else if (decoded.error().rfind("Invalid ", 0) != 0) {
        std::abort();
    }
    const std::vector<std::uint8_t> bytes(data, data + size);
    auto back = b64::decode(b64::encode(bytes));
    if (!back || back.value() != bytes) std::abort();
    return 0;
}
