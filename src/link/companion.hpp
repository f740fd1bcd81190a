#pragma once
// What the desktop program and the companion browser extension agree on, in one place: the extension's id, the
// native-messaging host's name, the protocol version, the label of the pairing key, and the fixed messages each
// side recognises by their bytes. Header-only, so corvane-proxy shares it without linking the program.
#include <cstdint>
#include <string_view>

namespace companion {

// The native-messaging host name (the manifest's file name without ".json").
inline constexpr std::string_view kHostName = "app.corvane.desktop";
// The companion extension's id in the browsers' form (32 letters a to p).
inline constexpr std::string_view kExtensionIds[] = {"ehelodmbmokmnfbpnljgjpmibpmhfaom"};
// The version a hello must name.
inline constexpr std::uint32_t kProtocolVersion = 1;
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
