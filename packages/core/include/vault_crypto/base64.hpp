#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), shared by every module. The decoder accepts canonical
// text only: padding present, no character outside the alphabet (no white space, no URL-safe symbols) and
// the unused low bits of the last symbol zero. OpenSSL's decoders are lenient, hence this codec.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/error.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto::base64 {

// The first fault of a text, described as "Invalid symbol 45, offset 3." and the like.
struct DecodeError {
    enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
    Kind kind;
    std::size_t index = 0;  // offset of the byte, or the length for InvalidLength
    std::uint8_t byte = 0;

    std::string describe() const;
    bool operator==(const DecodeError&) const = default;
};

std::string encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to `out` (a record being written), without a text of its own.
void encode_into(std::string& out, std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view text) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Upper bound of the decoded size of `text_size` characters.
constexpr std::size_t max_decoded_size(std::size_t text_size) { return (text_size / 4 + 1) * 3; }

// Decodes into `out`, which must hold max_decoded_size(text.size()) bytes; sets `written`. Returns true on
// success, otherwise fills `error`.
bool decode_to(std::string_view text, std::uint8_t* out, std::size_t& written, DecodeError& error) noexcept;

// Decodes into any byte vector (a SecretBytes for secrets); on failure `out` is left empty.
template <typename Alloc>
Result<Unit, DecodeError> decode_into(std::string_view text, std::vector<std::uint8_t, Alloc>& out) {
    out.resize(max_decoded_size(text.size()));
    std::size_t written = 0;
    DecodeError error{DecodeError::Kind::InvalidPadding};
    if (!decode_to(text, out.data(), written, error)) {
        out.clear();
        return Err<DecodeError>{error};
    }
    out.resize(written);
    return Unit{};
}

// Decodes; the error is the fault's description (without the "base64: " prefix).
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace vault_crypto::base64

namespace vault_crypto {

// The library's forms: failures are "base64: " followed by the description.
std::string b64_encode(std::span<const std::uint8_t> bytes);
CryptoResult<std::vector<std::uint8_t>> b64_decode(std::string_view text);
CryptoResult<SecretBytes> b64_decode_secret(std::string_view text);

}  // namespace vault_crypto
