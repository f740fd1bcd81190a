/*
 * Stores secrets in a keyring behind a Backend, with a cache in front of it. A read tries the
 * cache, then settles the tier, gets an Entry for the key, asks the backend and remembers the
 * answer, a missing item included. Writes and deletes reach the keyring first and touch the cache
 * only on success, so a refused change is never served from memory. The page-facing calls turn
 * away backup credential keys and then join the same path. The tier and the cache have a mutex
 * each, and the two are never held together.
 */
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
// Nothing here stores an item under this name; the probe needs an answer, not a value.
constexpr const char* kProbeAccount = ".probe";
// Backup credentials are read again after this long, so a change made outside the process reaches the next run.
constexpr auto kBackupCredsLifetime = std::chrono::seconds(60);

// The colon is part of the prefix: "backup.creds:x" matches, "backup.creds" does not.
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
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new tier is left out.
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

// Answers a copy made under the lock, so a later set or remove does not affect what the caller
// holds.
Result<std::optional<SecretText>> MemoryBackend::get(const std::string& account) {
    std::lock_guard guard(mu_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::optional<SecretText>{};
    return std::optional<SecretText>(SecretText(it->second.view()));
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

// A null backend is replaced here, which Entry relies on: it calls through the pointer without a
// check.
Store::Store(std::shared_ptr<Backend> backend, Now clock)
    : backend_(backend ? std::move(backend) : make_secret_service_backend()), clock_(std::move(clock)) {}

// Calling an empty std::function throws, hence the test.
Clock::time_point Store::now() const { return clock_ ? clock_() : Clock::now(); }

// For Kernel and None entry_for fails, so the answer is false without touching the backend.
bool Store::probes_ok(Tier tier) {
    auto entry = entry_for(tier, kProbeAccount);
    if (!entry) return false;
    // A value or "no such item" both show a working keyring; the value itself is dropped (and wiped).
    return entry->get_secret().ok();
}

// The first answer stays for the life of the Store: a keyring that appears after a failed probe is
// not noticed.
Tier Store::tier() {
    std::lock_guard guard(tier_mu_);
    if (!tier_) {
        if (probes_ok(Tier::Os)) {
            tier_ = Tier::Os;
            logging::info(kTarget, "credential store: " + std::string(tier_debug_name(Tier::Os)));
        } else {
            tier_ = Tier::None;
            logging::warn(kTarget, "no credential store available; secrets stay under the vault key");
        }
    }
    return *tier_;
}

Result<Entry> Store::entry_for(Tier tier, const std::string& key) {
    if (tier == Tier::None) return err("no credential store on this system");
    if (tier == Tier::Kernel) return err("credential store unavailable: the kernel keyring is not used");
    // The Secret Service would take an empty account, and D-Bus cannot carry a NUL or broken UTF-8 (C strings
    // would silently cut the key short and two keys would share an item).
    if (key.empty()) return err("credential store unavailable: the account name is empty");
    // The explicit length makes a NUL inside the key fail the check. With -1 the three bytes 'a',
    // NUL, 'b' would be checked only up to the 'a' and pass.
    if (g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr) == FALSE) {
        return err("credential store unavailable: the account name is not UTF-8 text without NUL characters");
    }
    return Entry(backend_, key);
}

Result<std::optional<SecretText>> Store::read(const std::string& key) {
    {
        // This lock must end before the keyring is asked: remember takes the same non-recursive
        // mutex, and a slow keyring would hold up every cached read.
        std::lock_guard guard(cache_mu_);
        auto it = cache_.find(key);
        if (it != cache_.end()) {
            // An entry exactly 60 seconds old is still served, an older one is read again. Other
            // keys do not expire.
            if (is_backup_creds(key) && now() - it->second.stored > kBackupCredsLifetime) {
                cache_.erase(it);  // the value is wiped as it goes
            } else if (it->second.value) {
                return std::optional<SecretText>(SecretText(it->second.value->view()));
            } else {
                return std::optional<SecretText>{};
            }
        }
    }
    auto entry = entry_for(tier(), key);
    if (!entry) return err(entry.error());
    auto got = entry->get_secret();
    // Failures return before remember, so they are not cached and the next read asks the keyring
    // again.
    if (!got) return err("credential store read: " + got.error());
    auto value = std::move(got).value();
    // The cache gets its own copy because the original goes to the caller.
    remember(key, value ? std::optional<SecretText>(SecretText(value->view())) : std::nullopt);
    return value;
}

Status Store::write(const std::string& key, std::string_view value) {
    auto entry = entry_for(tier(), key);
    if (!entry) return err(entry.error());
    auto stored = entry->set_secret(value);
    if (!stored) return err("credential store write: " + stored.error());
    remember(key, SecretText(value));
    return vault_crypto::ok_status();
}

Status Store::erase(const std::string& key) {
    auto entry = entry_for(tier(), key);
    if (!entry) return err(entry.error());
    auto removed = entry->delete_item();
    if (!removed) return err("credential store delete: " + removed.error());
    // Records the absence instead of dropping the entry, so the next read is answered without the
    // keyring.
    remember(key, std::nullopt);
    return vault_crypto::ok_status();
}

void Store::remember(const std::string& key, std::optional<SecretText> value) {
    std::lock_guard guard(cache_mu_);
    // The clock runs while the cache mutex is held, so a supplied clock must not call back into
    // the cache.
    cache_[key] = CacheEntry{std::move(value), now()};
}

std::string tier_reply_body(Tier tier) { return std::string(tier_name(tier)); }

// Keeps three answers apart: an error, an empty optional for a missing item, and the text.
Result<std::optional<std::string>> Store::secure_get(const std::string& key) {
    if (is_backup_creds(key)) return err(refusal(key));
    auto value = read(key);
    if (!value) return err(value.error());
    if (!*value) return std::optional<std::string>{};
    return std::optional<std::string>((*value)->str());
}

Status Store::secure_set(const std::string& key, const std::string& value) {
    if (is_backup_creds(key)) return err(refusal(key));
    return write(key, value);
}

Status Store::secure_delete(const std::string& key) {
    if (is_backup_creds(key)) return err(refusal(key));
    return erase(key);
}

// May be the call that triggers the probe; a missing keyring is answered as "none", not as an
// error.
Result<std::string> Store::backup_creds_tier() { return tier_reply_body(tier()); }

}  // namespace secure_store
