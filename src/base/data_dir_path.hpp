#pragma once
// Where the per-user data directory lives on Linux: ${XDG_DATA_HOME:-$HOME/.local/share}/app.corvane.desktop.
// Header-only and free of the program's other modules so that corvane-proxy finds the same directory (and its
// socket) by the same rule.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/paths.hpp"

namespace data_dir_path {

inline constexpr std::string_view kAppId = "app.corvane.desktop";

struct Resolved {
    std::filesystem::path path;  // set when `error` is empty
    std::string error;
    bool ok() const { return error.empty(); }
};

// The data directory for this process's environment. Creates nothing. Without an absolute XDG_DATA_HOME and
// without HOME there is no per-user place to name.
inline Resolved resolve() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if ((xdg == nullptr || xdg[0] != '/') && (home == nullptr || home[0] == '\0')) {
        return {{}, "HOME is not set"};
    }
    return {paths::data_home() / kAppId, {}};
}

}  // namespace data_dir_path
