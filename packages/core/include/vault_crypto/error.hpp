#pragma once
// The vault library's one error type and the result shape of its operations.
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "vault_crypto/result.hpp"

namespace vault_crypto {

// The variant `Crypto` with its text. The display form (the text alone) is the error text of every
// `crypto_` and `sync_` command; the debug form is what the browser link embeds in its own messages.
class CryptoError {
  public:
    explicit CryptoError(std::string text) : msg(std::move(text)) {}

    const std::string& display() const { return msg; }
    // `Crypto { msg: "…" }`, the text quoted and escaped like a Rust Debug string.
    std::string debug() const;

    bool operator==(const CryptoError&) const = default;

    std::string msg;
};

// Writes the display form.
std::ostream& operator<<(std::ostream& out, const CryptoError& error);

template <typename T>
using CryptoResult = Result<T, CryptoError>;

inline Err<CryptoError> crypto_err(std::string msg) { return Err<CryptoError>{CryptoError(std::move(msg))}; }
inline Err<CryptoError> fail(const CryptoError& error) { return Err<CryptoError>{error}; }

// `text` in double quotes with quotes, backslashes and control characters escaped (Rust `{:?}` of a str).
std::string debug_quote(std::string_view text);

}  // namespace vault_crypto
