#pragma once
// Browser pairing: this device's pairing identity (a static X25519 key pair in the keyring, cached in memory),
// the paired browsers in `pairing.json`, the one-time pairing code and the acceptance of browser connections.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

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

// ---- identity and file ----
vault_crypto::Result<Identity> identity(const std::filesystem::path& data_dir);
vault_crypto::Result<std::optional<Identity>> load_identity();
vault_crypto::Status store_identity(const Identity& id);
vault_crypto::Result<PairingFile> read_file(const std::filesystem::path& data_dir);
vault_crypto::Status write_file(const std::filesystem::path& data_dir, const PairingFile& file);
vault_crypto::Result<PairingFile> parse_file(std::string_view text);
std::string encode_file(const PairingFile& file);

// ---- commands ----
vault_crypto::Result<std::vector<PairedPeer>> pairing_list();
vault_crypto::Result<bool> pairing_forget(const std::string& public_key);
vault_crypto::Result<std::string> pairing_public_key();
vault_crypto::Result<std::string> pairing_begin();
bool pairing_is_open();
void cancel_pairing();

// ---- acceptance of a connection ----
vault_crypto::Result<Acceptance> accept_known(const std::filesystem::path& data_dir, const std::string& public_key);
vault_crypto::Result<Acceptance> accept_pairing(const std::filesystem::path& data_dir, const std::string& label);
vault_crypto::Result<Step> read_message(const std::filesystem::path& data_dir, Acceptance& acceptance,
                                        std::string_view message);
// Under the pairing lock: the accepted browser is still listed and has not been forgotten since (read at the end of
// the handshake). `not_forgotten` checks only the latter, cheaply, before each request.
bool still_paired(const std::filesystem::path& data_dir, const Acceptance& acceptance);
bool not_forgotten(const Acceptance& acceptance);

// Each byte modulo 30 indexes "23456789ABCDEFGHJKMNPQRSTVWXYZ".
std::string code_from_bytes(std::span<const std::uint8_t> bytes);
// Base64 of SHA-256(label || code without surrounding white space, ASCII letters upper-cased).
std::string psk_for_code(std::string_view code);

namespace testing {
// Milliseconds since the epoch for the pairing code's window; an empty function restores the clock.
void set_clock(std::function<std::uint64_t()> now_ms);
// Forgets the cached identity, as a new process would.
void reset_cache();
}  // namespace testing

}  // namespace pairing
