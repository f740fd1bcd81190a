#pragma once
// UTF-8 validation with the description of the first invalid sequence.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vault_crypto {

// Empty when `bytes` is valid UTF-8; otherwise "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

}  // namespace vault_crypto
