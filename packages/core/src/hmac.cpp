/*
 * Computes HMAC-SHA256 by feeding the parts one after another into an OpenSSL MAC context that
 * lives for one call. A false result means out must not be used.
 */
#include "hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

namespace vault_crypto::mac {
namespace {

struct MacFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

}  // namespace

bool hmac_sha256(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts,
                 std::span<std::uint8_t, 32> out) {
    // Fetched once, on the first call, and kept for the life of the process; C++ makes this
    // initialisation thread-safe. A failed fetch is remembered too, so later calls then also
    // return false.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return false;
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(mac));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // OpenSSL refuses a null key pointer even with length zero.
    static const std::uint8_t kEmpty = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), params) != 1) return false;
    for (const auto& part : parts) {
        if (!part.empty() && EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) return false;
    }
    std::size_t len = 0;
    return EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size();
}

}  // namespace vault_crypto::mac
