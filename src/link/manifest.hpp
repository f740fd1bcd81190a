#pragma once
// Native-messaging host manifests: at every start, each installed Chromium-family browser gets a manifest that
// names `corvane-proxy` beside the running program, so the companion extension can reach the browser link.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace manifest {

struct Browser {
    std::string_view name;          // for the log only
    std::string_view profile_root;  // relative to ${XDG_CONFIG_HOME:-$HOME/.config}
};

// Linux profile roots; Chrome Canary and Arc have no Linux build (Google's Dev channel stands in for Canary).
inline constexpr Browser kBrowsers[] = {
    {"Chrome", "google-chrome"},
    {"Chrome Beta", "google-chrome-beta"},
    {"Chrome Dev", "google-chrome-unstable"},
    {"Chromium", "chromium"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Edge", "microsoft-edge"},
    {"Vivaldi", "vivaldi"},
    {"Opera", "opera"},
};

// The manifest's text (pretty-printed, two-space indent, no final newline).
std::string render(const std::string& proxy_path);

// Rewrites every installed browser's manifest; logs every outcome and never fails.
void refresh();
// The same with the proxy path and the configuration root given (tests).
void refresh_with(const std::optional<std::filesystem::path>& proxy, const std::optional<std::filesystem::path>& root);

}  // namespace manifest
