#pragma once
// Per-user base directories (XDG), shared by the desktop program and the proxy.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace paths {

inline std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return h != nullptr && *h != '\0' ? std::filesystem::path(h) : std::filesystem::path("/");
}

// $VAR when set to an absolute path, else $HOME/<fallback>.
inline std::filesystem::path xdg(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v == '/') return std::filesystem::path(v);
    return home() / fallback;
}

inline std::filesystem::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
inline std::filesystem::path state_home() { return xdg("XDG_STATE_HOME", ".local/state"); }
inline std::filesystem::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

}  // namespace paths
