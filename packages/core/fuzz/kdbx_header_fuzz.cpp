// Whole KDBX files: the outer header and its variant dictionary, then the rest of the pipeline when the file asks
// for a tiny Argon2 cost, and the key-file reader on the same bytes. Never crashes; every failure is a KDBX code.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vault_crypto/kdbx.hpp"

namespace k = vault_crypto::kdbx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const k::ByteView in(data, size);
    (void)k::key_file_key(in);
    auto header = k::read_outer_header(in);
    if (!header) {
        if (!header.error().msg.starts_with("KDBX_")) std::abort();
        return 0;
    }
    const auto& kdf = header.value().kdf;
    if (kdf.memory > (1u << 20) || kdf.iterations > 2 || kdf.parallelism > 4) return 0;
    // The seeds are the committed fixtures, all under this password.
    static constexpr std::string_view kPassword = "correct horse";
    auto r =
        k::open_kdbx4(in, {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()}, std::nullopt);
    if (r ? !nlohmann::json::accept(k::to_json(r.value())) : !r.error().msg.starts_with("KDBX_")) std::abort();
    return 0;
}
