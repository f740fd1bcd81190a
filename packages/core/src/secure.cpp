/*
 * Holds secret texts and keys that are overwritten with zeros when destroyed, replaced or moved
 * from. OPENSSL_cleanse does the overwriting because a plain memset before a release may be
 * optimised away.
 */
#include "vault_crypto/secure.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace vault_crypto {

void secure_zero(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) noexcept {
    // Bytes between size and capacity may hold an older, longer value.
    text.resize(text.capacity());
    secure_zero(text.data(), text.size());
    text.clear();
}

// Moving a short string copies its characters and can leave them in the source, so each move wipes
// the source too.
SecretText::SecretText(std::string&& text) noexcept : text_(std::move(text)) { wipe(text); }

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    // Without this test, moving an object onto itself would wipe its value.
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

SecretText::~SecretText() { wipe(text_); }

// The returned string is an ordinary one; wiping it is up to the caller.
std::string SecretText::take() noexcept {
    std::string out = std::move(text_);
    wipe(text_);
    return out;
}

SecretKey::SecretKey(std::span<const std::uint8_t, kSize> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { secure_zero(other.bytes_.data(), kSize); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        secure_zero(other.bytes_.data(), kSize);
    }
    return *this;
}

SecretKey::~SecretKey() { secure_zero(bytes_.data(), kSize); }

}  // namespace vault_crypto
