#include "vault/secure_store.hpp"

#include <glib.h>

#include <utility>

#include "base/log.hpp"

namespace secure_store {

using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::Status;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::secure_store";
constexpr const char* kProbeAccount = ".probe";
// Backup credentials are read again after this long, so a change made outside the process reaches the next run.
constexpr auto kBackupCredsLifetime = std::chrono::seconds(60);

// The state below is never destroyed: threads that outlive main (the backup ticker) may still call in while
// the process exits.

// The tier, decided once. `mu` is held for the whole decision, so concurrent first uses wait for the one probe.
struct TierState {
    std::mutex mu;
    std::optional<Tier> tier;
};
TierState& TIER = *new TierState;

// The layer in use; created on first use unless one was chosen.
struct BackendSlot {
    std::mutex mu;
    std::shared_ptr<Backend> backend;
    std::function<Clock::time_point()> test_clock;
};
BackendSlot& slot = *new BackendSlot;

struct CacheEntry {
    std::optional<SecretText> value;  // nothing: a remembered absence
    Clock::time_point stored;
};
struct Cache {
    std::mutex mu;
    std::map<std::string, CacheEntry> entries;
};
Cache& CACHE = *new Cache;

Clock::time_point now() {
    std::lock_guard guard(slot.mu);
    return slot.test_clock ? slot.test_clock() : Clock::now();
}

std::shared_ptr<Backend> backend() {
    std::lock_guard guard(slot.mu);
    if (!slot.backend) slot.backend = make_secret_service_backend();
    return slot.backend;
}

bool is_backup_creds(const std::string& key) { return key.starts_with(kBackupCredsPrefix); }

std::string refusal(const std::string& key) { return key + " is not readable or writable from here"; }

}  // namespace

std::string_view tier_name(Tier tier) {
    switch (tier) {
        case Tier::Os:
            return "os";
        case Tier::Kernel:
            return "kernel";
        case Tier::None:
            return "none";
    }
    return "none";
}

std::string_view tier_debug_name(Tier tier) {
    switch (tier) {
        case Tier::Os:
            return "Os";
        case Tier::Kernel:
            return "Kernel";
        case Tier::None:
            return "None";
    }
    return "None";
}

Result<std::optional<SecretText>> MemoryBackend::get(const std::string& account) {
    std::lock_guard guard(mu_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::optional<SecretText>{};
    return std::optional<SecretText>(it->second);
}

Status MemoryBackend::set(const std::string& account, std::string_view secret) {
    std::lock_guard guard(mu_);
    items_[account] = SecretText(secret);
    return vault_crypto::ok_status();
}

Status MemoryBackend::remove(const std::string& account) {
    std::lock_guard guard(mu_);
    items_.erase(account);
    return vault_crypto::ok_status();
}

void use_backend(std::shared_ptr<Backend> chosen) {
    std::lock_guard tier_guard(TIER.mu);
    {
        std::lock_guard guard(slot.mu);
        slot.backend = std::move(chosen);
    }
    TIER.tier.reset();
    std::lock_guard cache_guard(CACHE.mu);
    CACHE.entries.clear();
}

void use_memory_backend() { use_backend(std::make_shared<MemoryBackend>()); }

void use_secret_service_backend() { use_backend(make_secret_service_backend()); }

void set_clock_for_tests(std::function<Clock::time_point()> clock) {
    std::lock_guard guard(slot.mu);
    slot.test_clock = std::move(clock);
}

bool probes_ok(Tier tier) {
    auto entry = entry_for(tier, kProbeAccount);
    if (!entry) return false;
    // A value or "no such item" both show a working keyring; the value itself is dropped (and wiped).
    return entry->get_secret().ok();
}

Tier tier() {
    std::lock_guard guard(TIER.mu);
    if (!TIER.tier) {
        if (probes_ok(Tier::Os)) {
            TIER.tier = Tier::Os;
            logging::info(kTarget, "credential store: " + std::string(tier_debug_name(Tier::Os)));
        } else {
            TIER.tier = Tier::None;
            logging::warn(kTarget, "no credential store available; secrets stay under the vault key");
        }
    }
    return *TIER.tier;
}

Result<Entry> entry_for(Tier tier, const std::string& key) {
    if (tier == Tier::None) return err("no credential store on this system");
    if (tier == Tier::Kernel) return err("credential store unavailable: the kernel keyring is not used");
    // The Secret Service would take an empty account, and D-Bus cannot carry a NUL or broken UTF-8 (C strings
    // would silently cut the key short and two keys would share an item).
    if (key.empty()) return err("credential store unavailable: the account name is empty");
    if (g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr) == FALSE) {
        return err("credential store unavailable: the account name is not UTF-8 text without NUL characters");
    }
    return Entry(backend(), key);
}

Result<std::optional<SecretText>> read(const std::string& key) {
    {
        std::lock_guard guard(CACHE.mu);
        auto it = CACHE.entries.find(key);
        if (it != CACHE.entries.end()) {
            if (is_backup_creds(key) && now() - it->second.stored > kBackupCredsLifetime) {
                CACHE.entries.erase(it);  // the value is wiped as it goes
            } else {
                return it->second.value;
            }
        }
    }
    auto entry = entry_for(tier(), key);
    if (!entry) return err(entry.error());
    auto got = entry->get_secret();
    if (!got) return err("credential store read: " + got.error());
    remember(key, *got);
    return std::move(got).value();
}

Status write(const std::string& key, std::string_view value) {
    auto entry = entry_for(tier(), key);
    if (!entry) return err(entry.error());
    auto stored = entry->set_secret(value);
    if (!stored) return err("credential store write: " + stored.error());
    remember(key, SecretText(value));
    return vault_crypto::ok_status();
}

Status erase(const std::string& key) {
    auto entry = entry_for(tier(), key);
    if (!entry) return err(entry.error());
    auto removed = entry->delete_item();
    if (!removed) return err("credential store delete: " + removed.error());
    remember(key, std::nullopt);
    return vault_crypto::ok_status();
}

void remember(const std::string& key, std::optional<SecretText> value) {
    std::lock_guard guard(CACHE.mu);
    CACHE.entries[key] = CacheEntry{std::move(value), now()};
}

std::string tier_reply_body(Tier tier) { return std::string(tier_name(tier)); }

Result<std::optional<std::string>> secure_get(const std::string& key) {
    if (is_backup_creds(key)) return err(refusal(key));
    auto value = read(key);
    if (!value) return err(value.error());
    if (!*value) return std::optional<std::string>{};
    return std::optional<std::string>((*value)->str());
}

Status secure_set(const std::string& key, const std::string& value) {
    if (is_backup_creds(key)) return err(refusal(key));
    return write(key, value);
}

Status secure_delete(const std::string& key) {
    if (is_backup_creds(key)) return err(refusal(key));
    return erase(key);
}

Result<std::string> backup_creds_tier() { return tier_reply_body(tier()); }

}  // namespace secure_store
