#pragma once
// Start at login: an XDG autostart entry in ${XDG_CONFIG_HOME:-~/.config}/autostart/ whose command starts the
// program with "--hidden", so it comes up in the tray without a window.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"

namespace autostart {

inline constexpr std::string_view kHiddenArg = "--hidden";

// True when any element of the argument list, the program path included, equals "--hidden".
bool launched_hidden(const std::vector<std::string>& argv);

// The running program's path (empty when unknown); after an update replaced the program's file, the path
// where the new program now is.
std::filesystem::path program_path();

// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/app.corvane.desktop.desktop
std::filesystem::path entry_path();

// The entry's text for a program at `program`.
std::string entry_text(const std::filesystem::path& program);

// The desktop-entry form of one Exec argument: quoted when it needs it, with the reserved characters escaped
// and "%" doubled.
std::string quote_exec_arg(std::string_view arg);

// Writes the entry for `program` (the running executable when empty), replacing an earlier one.
vault_crypto::Status enable(const std::filesystem::path& program = {});
// Removes the entry; no entry is not an error.
vault_crypto::Status disable();
bool is_enabled();

}  // namespace autostart
