#pragma once
// Writing an exported file (the vault file, the recovery-code text) where the user chose in the save dialog. The
// bridge lets only the save dialog's last answer through, once (`app::AppHandle::take_export_grant`).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vault_crypto/result.hpp"

namespace storage {

// Handler of `shell_export_bytes`. Writes the bytes to a temporary file beside the target, syncs it and renames
// it over the target, so a failed export never destroys an earlier file there. A new file gets mode 0600 (the
// recovery-code file holds a secret); an existing file keeps its mode.
// Failure: "export bytes: " and the system's text.
vault_crypto::Status shell_export_bytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace storage
