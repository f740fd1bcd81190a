#pragma once
// Browser pairing: this device's pairing identity (a static X25519 key pair in the keyring, cached in memory),
// the paired browsers in `pairing.json`, the one-time pairing code and the acceptance of browser connections.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_text.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

namespace storage {
class Storage;
}
namespace secure_store {
class Store;
}
namespace vault_crypto::handshake {
class Sessions;
}

namespace pairing {

inline constexpr std::string_view kIdentityAccount = "extension-pairing-identity";
inline constexpr std::uint64_t kCodeLifetimeMs = 180000;
inline constexpr std::uint8_t kMaxAttempts = 5;
inline constexpr std::string_view kMissingKey =
    "This device's pairing key is missing from the keychain, so the browsers listed below can no longer connect. "
    "Disconnect them here to start again.";

struct Identity {
    vault_crypto::SecretText private_key;  // zeroed when dropped
    std::string public_key;

    Identity clone() const { return Identity{vault_crypto::SecretText(private_key.view()), public_key}; }
};

struct PairedPeer {
    std::string public_key;
    std::string label;
    std::uint64_t paired_at = 0;
};

struct PairingFile {
    std::string public_key;
    std::vector<PairedPeer> peers;
    std::string legacy_private_key;
};

struct Acceptance {
    std::optional<std::string> label;  // present for a pairing
    std::uint32_t session = 0;
    std::string peer;              // the browser's key: known at once, or once a pairing completes
    std::uint64_t generation = 0;  // times that key had been forgotten when it was accepted
};

struct Step {
    std::optional<std::string> reply;
    bool done = false;
};

// Milliseconds since the epoch, for the pairing code's window and the time a browser was paired.
using Clock = std::function<std::uint64_t()>;
std::uint64_t system_clock_ms();

// ---- the file ----
vault_crypto::Result<PairingFile> read_file(const std::filesystem::path& data_dir);
vault_crypto::Status write_file(const std::filesystem::path& data_dir, const PairingFile& file);
vault_crypto::Result<PairingFile> parse_file(std::string_view text);
std::string encode_file(const PairingFile& file);
// The paired browsers as pairing.json and the command `pairing_list` write them: [{publicKey, label, pairedAt}].
void write_peers(json_text::Writer& w, const std::vector<PairedPeer>& peers);

// The pairing state of one process: the cached identity, the open pairing code, and the lock and forget counts
// that keep pairing.json's changes and the accepted connections in step. Any thread.
class Pairing {
  public:
    // The accepted connections' Noise sessions live in `handshakes`, which outlives the pairing.
    Pairing(const storage::Storage& store, secure_store::Store& secrets, vault_crypto::handshake::Sessions& handshakes,
            Clock now_ms = system_clock_ms);
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;

    // ---- identity ----
    vault_crypto::Result<Identity> identity(const std::filesystem::path& data_dir);
    // The identity in the secret store, read once and then answered from memory.
    vault_crypto::Result<std::optional<Identity>> load_identity();
    vault_crypto::Status store_identity(const Identity& id);

    // ---- commands ----
    vault_crypto::Result<std::vector<PairedPeer>> list();
    // Removes the browser and ends what it has open or is opening; false when it was not listed.
    vault_crypto::Result<bool> forget(const std::string& public_key);
    vault_crypto::Result<std::string> public_key();
    // Opens the pairing window with a fresh code for kCodeLifetimeMs.
    vault_crypto::Result<std::string> begin();
    bool is_open();
    void cancel();

    // ---- acceptance of a connection ----
    // The table an acceptance's session id belongs to.
    vault_crypto::handshake::Sessions& handshakes() { return handshakes_; }
    vault_crypto::Result<Acceptance> accept_known(const std::filesystem::path& data_dir, const std::string& public_key);
    vault_crypto::Result<Acceptance> accept_pairing(const std::filesystem::path& data_dir, const std::string& label);
    vault_crypto::Result<Step> read_message(const std::filesystem::path& data_dir, Acceptance& acceptance,
                                            std::string_view message);
    // Under the pairing lock: the accepted browser is still listed and has not been forgotten since (read at the
    // end of the handshake). `not_forgotten` checks only the latter, cheaply, before each request.
    bool still_paired(const std::filesystem::path& data_dir, const Acceptance& acceptance);
    bool not_forgotten(const Acceptance& acceptance);

  private:
    struct Pending {
        std::string code;
        std::uint64_t expiry = 0;
        std::uint8_t attempts = 0;
    };

    vault_crypto::Result<Identity> identity_locked(const std::filesystem::path& data_dir);

    const storage::Storage& store_;
    secure_store::Store& secrets_;
    vault_crypto::handshake::Sessions& handshakes_;
    const Clock now_ms_;
    // Serialises the identity's creation and every read-modify-write of pairing.json, so two pairings completing
    // at once, or a forget during a pairing, never write a list read before the other's change.
    std::mutex file_mu_;
    // How many times each browser key has been forgotten, under file_mu_: a connection remembers the count it was
    // accepted at, and any change ends it, whether it was serving or still opening.
    std::map<std::string, std::uint64_t> forgotten_;
    std::mutex cache_mu_;
    bool cache_loaded_ = false;
    std::optional<Identity> cached_;
    std::mutex pending_mu_;
    std::optional<Pending> pending_;
};

// Each byte modulo 30 indexes "23456789ABCDEFGHJKMNPQRSTVWXYZ".
std::string code_from_bytes(std::span<const std::uint8_t> bytes);
// Base64 of SHA-256(label || code without surrounding white space, ASCII letters upper-cased).
std::string psk_for_code(std::string_view code);

}  // namespace pairing
