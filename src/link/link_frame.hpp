#pragma once
// Frames of the browser link on a descriptor, in companion.hpp's layout.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"

namespace link_frame {

enum class ReadStatus { Frame, End, Error };
struct FrameRead {
    ReadStatus status = ReadStatus::Error;
    std::vector<std::uint8_t> payload;
    std::string error;
};
// Reads one frame. `deadline`, when given, bounds the whole read (the opening of a connection).
FrameRead read_frame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
vault_crypto::Status write_frame(int fd, std::span<const std::uint8_t> payload);
inline vault_crypto::Status write_frame(int fd, std::string_view text) {
    return write_frame(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace link_frame
