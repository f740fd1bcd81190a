#pragma once
// The secret store: a few secrets that must outlive a locked vault (sync key pairs, the browser-pairing
// identity, backup credentials), one Secret Service item each under service "app.corvane.desktop" and
// account = key. One Store, owned by the program's services, keeps a cache that spares the keyring repeated
// reads and decides once whether a keyring works at all (the tier). Page script never reaches `backup.creds:` keys.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

namespace secure_store {

// The service attribute of every item.
inline constexpr std::string_view kService = "app.corvane.desktop";
// Keys with this prefix are refused by the page commands.
inline constexpr std::string_view kBackupCredsPrefix = "backup.creds:";

// Os: a Secret Service answers. Kernel is part of the reply vocabulary only: the kernel keyring keeps keys
// no longer than the login session, too short for sync keys, so this system never chooses it.
enum class Tier { Os, Kernel, None };

// JSON name: "os", "kernel", "none".
std::string_view tier_name(Tier tier);
// Debug name: "Os", "Kernel", "None".
std::string_view tier_debug_name(Tier tier);

// The one secret text type: wiped when dropped and when moved from.
using SecretText = vault_crypto::SecretText;

// The keyring layer. Implementations are thread-safe.
class Backend {
  public:
    virtual ~Backend() = default;
    // The item's secret, nothing when no item exists, or the layer's error text.
    virtual vault_crypto::Result<std::optional<SecretText>> get(const std::string& account) = 0;
    // Creates or replaces the item.
    virtual vault_crypto::Status set(const std::string& account, std::string_view secret) = 0;
    // Removing a missing item is no error.
    virtual vault_crypto::Status remove(const std::string& account) = 0;
};

// Items in process memory: for unit tests and the headless runner, never the program.
class MemoryBackend : public Backend {
  public:
    vault_crypto::Result<std::optional<SecretText>> get(const std::string& account) override;
    vault_crypto::Status set(const std::string& account, std::string_view secret) override;
    vault_crypto::Status remove(const std::string& account) override;

  private:
    std::mutex mu_;
    std::map<std::string, SecretText> items_;
};

// The Secret Service through libsecret (the default).
std::shared_ptr<Backend> make_secret_service_backend();

// A handle on one item, without the cache.
class Entry {
  public:
    Entry(std::shared_ptr<Backend> backend, std::string account)
        : backend_(std::move(backend)), account_(std::move(account)) {}
    vault_crypto::Result<std::optional<SecretText>> get_secret() const { return backend_->get(account_); }
    vault_crypto::Status set_secret(std::string_view secret) const { return backend_->set(account_, secret); }
    vault_crypto::Status delete_item() const { return backend_->remove(account_); }
    const std::string& account() const { return account_; }

  private:
    std::shared_ptr<Backend> backend_;
    std::string account_;
};

// The reply of `backup_creds_tier`: the tier's JSON name.
std::string tier_reply_body(Tier tier);

// The layer, its cache and its tier. Thread-safe.
class Store {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // `backend` nothing: the Secret Service. `clock` (of the cache lifetimes) empty: the monotonic clock.
    explicit Store(std::shared_ptr<Backend> backend = nullptr, Now clock = {});
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The tier, decided at the first call (concurrent first calls wait for the one decision).
    Tier tier();
    // True when the keyring can be used: reading ".probe" answers a value or "no such item".
    bool probes_ok(Tier tier);
    // The item handle for (service, key), or "no credential store on this system" / "credential store
    // unavailable: {}" (an empty account, or one the Secret Service cannot carry).
    vault_crypto::Result<Entry> entry_for(Tier tier, const std::string& key);

    // Native access to every key, `backup.creds:` included; through the cache.
    vault_crypto::Result<std::optional<SecretText>> read(const std::string& key);
    vault_crypto::Status write(const std::string& key, std::string_view value);
    vault_crypto::Status erase(const std::string& key);
    // Stores a value or a remembered absence in the cache with the current time, zeroing what it replaces.
    void remember(const std::string& key, std::optional<SecretText> value);

    // Command bodies: refuse `backup.creds:` keys, then go through the cache.
    vault_crypto::Result<std::optional<std::string>> secure_get(const std::string& key);
    vault_crypto::Status secure_set(const std::string& key, const std::string& value);
    vault_crypto::Status secure_delete(const std::string& key);
    vault_crypto::Result<std::string> backup_creds_tier();

  private:
    struct CacheEntry {
        std::optional<SecretText> value;  // nothing: a remembered absence
        std::chrono::steady_clock::time_point stored;
    };

    std::chrono::steady_clock::time_point now() const;

    const std::shared_ptr<Backend> backend_;
    const Now clock_;
    // Held for the whole decision, so concurrent first uses wait for the one probe.
    std::mutex tier_mu_;
    std::optional<Tier> tier_;
    std::mutex cache_mu_;
    std::map<std::string, CacheEntry> cache_;
};

}  // namespace secure_store
