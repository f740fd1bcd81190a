#pragma once
// The in-memory index of the unlocked vault's logins and cards that the quick-search panel and the browser link
// work from. Pushed whole by the main window's pages; never written to disk.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"

namespace app {
class AppHandle;
}

namespace index_store {

struct IndexEntry {
    std::string id;
    std::string type;
    std::string name;
    std::vector<std::string> hostnames;
    std::string username;
    std::string password;
    std::optional<std::string> totp;

    IndexEntry() = default;
    IndexEntry(const IndexEntry&) = default;
    IndexEntry(IndexEntry&&) = default;
    IndexEntry& operator=(const IndexEntry&) = default;
    IndexEntry& operator=(IndexEntry&&) = default;
    ~IndexEntry();  // wipes the secrets
};

struct MatchSummary {
    std::string id;
    std::string name;
    std::string secondary;
};

// Reads the `entries` argument, as JSON text: an array of objects read by key or arrays read by position. The
// error is the complaint of the bridge's argument error.
vault_crypto::Result<std::vector<IndexEntry>> read_entries(std::string_view entries_json);
vault_crypto::Result<std::vector<IndexEntry>> read_entries(const nlohmann::json& entries);

void link_set_index(std::vector<IndexEntry> entries);
void link_clear_index();
std::vector<MatchSummary> spotlight_search(std::string_view query, std::uint64_t limit);
std::vector<MatchSummary> query(std::string_view host);
std::optional<IndexEntry> secret_for(std::string_view id);

// ---- the panel's password copy ----
// The delay of the timed clear when the user's preference is unset or not one of its choices.
inline constexpr unsigned kDefaultClearSeconds = 30;
// The user's clipboard preference, read from the meta store now: 30, 60, 120 or 300 seconds.
unsigned clear_delay_seconds();
// Copies the entry's password to the clipboard and arms its clear after `clear_ms`. Answers the error
// text ("locked", "unknown entry", "no password", "clipboard: ...") or none. Runs on the shell's main loop.
std::optional<std::string> spotlight_copy_password(app::AppHandle& app, std::string_view id, unsigned clear_ms);
// Clears the clipboard if this copy is still the latest one and the clipboard still holds `copied`.
void clear_clipboard_later(app::AppHandle& app, std::uint64_t generation, std::string copied);
// The generation of the latest successful copy (0 before any).
std::uint64_t copy_generation();

// ASCII lower-casing: only A to Z are folded.
std::string ascii_lower(std::string_view s);
// Removes leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view s);

}  // namespace index_store
