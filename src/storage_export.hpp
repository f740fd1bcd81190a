#pragma once
// Writing an exported file (the vault file, the recovery-code text) where the user chose in the save dialog.
// Only the path the save dialog answered last may be written, once, and only for the main window: a page
// cannot name any other file of the user's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vault_crypto/result.hpp"

namespace storage {

// Records the save dialog's answer; none (cancelled) withdraws an earlier one.
void remember_export_path(std::optional<std::string> path);

// Handler of `shell_export_bytes`. Writes the bytes to a temporary file beside the target, syncs it and renames
// it over the target, so a failed export never destroys an earlier file there. A new file gets mode 0600 (the
// recovery-code file holds a secret); an existing file keeps its mode. Every call uses up the remembered path.
// Failure: "export bytes: " and the system's text.
vault_crypto::Status shell_export_bytes(std::string_view window, const std::string& path,
                                        std::span<const std::uint8_t> bytes);

}  // namespace storage
