// The decrypted KDBX document: the walk never crashes or recurses, answers valid JSON, or fails with one of its
// four details. The inner stream key is fixed so seeds can carry protected values.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "vault_crypto/kdbx.hpp"

namespace k = vault_crypto::kdbx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint8_t, 64> kInnerKey = [] {
        std::array<std::uint8_t, 64> key{};
        key.fill(0x22);
        return key;
    }();
    auto r = k::parse_inner_xml({data, size}, kInnerKey);
    if (r) {
        if (!nlohmann::json::accept(k::to_json(r.value()))) std::abort();
        return 0;
    }
    const std::string& e = r.error().msg;
    if (e != "KDBX_CORRUPT:xml" && e != "KDBX_CORRUPT:xml unescape" && e != "KDBX_CORRUPT:b64" &&
        e != "KDBX_CORRUPT:protected utf8")
        std::abort();
    return 0;
}
