#pragma once
// The in-memory index of the unlocked vault's logins and cards that the quick-search panel and the browser link
// work from. Pushed whole by the main window's pages; never written to disk.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_text.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace app {
class AppHandle;
}
namespace storage {
class Storage;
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

// The matches as the panel's search and the browser's query answer them: [{id, name, secondary}].
void write_matches(json_text::Writer& w, const std::vector<MatchSummary>& matches);

// Reads the `entries` argument, as JSON text: an array of objects read by key or arrays read by position. The
// error is the complaint of the bridge's argument error.
vault_crypto::Result<std::vector<IndexEntry>> read_entries(std::string_view entries_json);
vault_crypto::Result<std::vector<IndexEntry>> read_entries(const nlohmann::json& entries);

// The delay of the panel's timed clipboard clear when the user's preference is unset or not one of its choices.
inline constexpr unsigned kDefaultClearSeconds = 30;
// The user's clipboard preference, read from the meta store now: 30, 60, 120 or 300 seconds.
unsigned clear_delay_seconds(const storage::Storage& store);

// The index of one process, pushed whole and searched from any thread: the pages' commands and the browser
// link's sessions.
class Index {
  public:
    // `vek` tells whether the vault is locked, which refuses the password copy.
    explicit Index(const vault_crypto::VekSlot& vek) : vek_(vek) {}
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    void set(std::vector<IndexEntry> entries);
    void clear();
    std::vector<MatchSummary> search(std::string_view query, std::uint64_t limit) const;
    // Logins whose host names include `host` (trimmed, ASCII letters folded).
    std::vector<MatchSummary> query(std::string_view host) const;
    std::optional<IndexEntry> secret_for(std::string_view id) const;

    // ---- the panel's password copy ----
    // Copies the entry's password to the clipboard and arms its clear after `clear_ms`. Answers the error
    // text ("locked", "unknown entry", "no password", "clipboard: ...") or none. Runs on the shell's main loop.
    std::optional<std::string> copy_password(app::AppHandle& app, std::string_view id, unsigned clear_ms);
    // The generation of the latest successful copy (0 before any).
    std::uint64_t copy_generation() const { return copies_->load(); }

  private:
    // Each stored entry with its searched fields folded once, when the index is set, so a search only compares.
    struct Folded {
        std::string name;
        std::vector<std::string> hostnames;
        std::string username;
    };

    const vault_crypto::VekSlot& vek_;
    mutable std::mutex mu_;
    std::vector<IndexEntry> entries_;
    std::vector<Folded> folded_;  // beside `entries_`, same order
    // Shared with the armed clears, which may run on the shell's loop after the index is gone.
    std::shared_ptr<std::atomic<std::uint64_t>> copies_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// ASCII lower-casing: only A to Z are folded.
std::string ascii_lower(std::string_view s);
// Removes leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view s);

}  // namespace index_store
