/*
 * Fills buffers and new secret keys with random bytes from the kernel, passing any failure on to
 * the caller.
 */
#include "vault_crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vault_crypto {

CryptoResult<Unit> fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The call may deliver fewer bytes than asked for, hence the loop; a signal before any
        // byte arrives is simply retried.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return crypto_err(std::string("rng: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return Unit{};
}

CryptoResult<SecretKey> random_key() {
    SecretKey key;
    auto r = fill_random(key.mutable_bytes());
    if (!r) return fail(r.error());
    return key;
}

}  // namespace vault_crypto
