#pragma once
// The secret store: a few secrets that must outlive a locked vault (sync key pairs, the browser-pairing
// identity, backup credentials), one Secret Service item each under service "app.corvane.desktop" and
// account = key. A process-wide cache spares the keyring repeated reads; whether a keyring works at all (the
// tier) is decided once per process. Page script never reaches `backup.creds:` keys.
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

// Text whose buffers are overwritten with zeros when they are released (dropped, replaced or reallocated).
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    std::string str() const { return std::string(view()); }
    bool operator==(const SecretText& other) const { return view() == other.view(); }

  private:
    std::vector<char, vault_crypto::ZeroingAllocator<char>> bytes_;
};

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

// Selects the layer and forgets the tier and the cache, so the next use decides again. Call before any use.
void use_backend(std::shared_ptr<Backend> backend);
void use_memory_backend();
void use_secret_service_backend();

// Replaces the monotonic clock of the cache lifetimes (tests); an empty function restores the real one.
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);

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

// The process's tier, decided at the first call (concurrent first calls wait for the one decision).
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

// The reply of `backup_creds_tier`: the tier's JSON name.
std::string tier_reply_body(Tier tier);

// Command bodies: refuse `backup.creds:` keys, then go through the cache.
vault_crypto::Result<std::optional<std::string>> secure_get(const std::string& key);
vault_crypto::Status secure_set(const std::string& key, const std::string& value);
vault_crypto::Status secure_delete(const std::string& key);
vault_crypto::Result<std::string> backup_creds_tier();

}  // namespace secure_store
