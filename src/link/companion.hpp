#pragma once
// What the desktop program and the companion browser extension agree on, in one place: the extension's id, the
// native-messaging host's name, the protocol version, the frame layout, the label of the pairing key, and the fixed
// messages each side recognises by their bytes. Header-only, so corvane-proxy shares it without linking the program.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace companion {

// The native-messaging host name (the manifest's file name without ".json").
inline constexpr std::string_view kHostName = "app.corvane.desktop";
// The companion extension's id in the browsers' form (32 letters a to p).
inline constexpr std::string_view kExtensionIds[] = {"ehelodmbmokmnfbpnljgjpmibpmhfaom"};
// The version a hello must name.
inline constexpr std::uint32_t kProtocolVersion = 1;
// Frames, both ways and on both hops (browser to proxy, proxy to desktop): a 4-byte little-endian payload length,
// native messaging's own layout, then the payload. Neither side accepts a longer payload than the cap, the most a
// browser takes from a host in one message.
inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::uint32_t kFrameCap = 1048576;
using FrameHeader = std::array<std::uint8_t, kFrameHeaderSize>;

constexpr FrameHeader frame_header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}
constexpr std::uint32_t frame_length(const FrameHeader& header) {
    return static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
           (static_cast<std::uint32_t>(header[2]) << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
}
static_assert(frame_length(frame_header(kFrameCap)) == kFrameCap && frame_header(1)[0] == 1);

// Mixed into the pairing pre-shared key with the code the user types.
inline constexpr std::string_view kPskLabel = "app.corvane.desktop browser pairing v1..";
static_assert(kPskLabel.size() == 40);

// The refusal of an opening; the extension stops on it.
inline constexpr std::string_view kRefused = R"({"ok":false,"error":"refused","done":false})";
// corvane-proxy's only message of its own: the desktop program cannot be reached.
inline constexpr std::string_view kUnavailable = R"({"ok":false,"error":"unavailable"})";
static_assert(kRefused.size() == 43 && kUnavailable.size() == 34);

// Operations of sealed requests, by their `op` tag.
inline constexpr std::string_view kOpQuery = "query";
inline constexpr std::string_view kOpFetch = "fetch";
inline constexpr std::string_view kOpSyncInvite = "syncInvite";
inline constexpr std::string_view kOpSyncIdentity = "syncIdentity";
inline constexpr std::string_view kOpActiveTab = "activeTab";
inline constexpr std::string_view kOpSync = "sync";

}  // namespace companion
