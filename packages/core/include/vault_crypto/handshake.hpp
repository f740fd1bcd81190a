#pragma once
// Every Noise session of the process in one registry behind one mutex, keyed by 32-bit ids from one sequence.
// Callers never hold a Noise state: they start a handshake, feed the peer's messages by id and then seal and
// open transport messages by the same id. Keys and messages cross as standard Base64.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vault_crypto/error.hpp"
#include "vault_crypto/noise.hpp"

namespace vault_crypto::handshake {

inline constexpr std::string_view kKKProtocol = "Noise_KK_25519_ChaChaPoly_SHA256";
inline constexpr std::string_view kXXpsk3Protocol = "Noise_XXpsk3_25519_ChaChaPoly_SHA256";
// Largest plaintext of one transport message (65,535 bytes with the tag).
inline constexpr std::size_t kMaxPlaintext = 65519;

struct Session {
    std::variant<noise::HandshakeState, noise::Transport> state;
};

namespace registry {

struct Registry {
    std::mutex mutex;
    std::map<std::uint32_t, Session> sessions;
    std::uint32_t next_id = 1;
};

// Never destroyed, so connection threads still running at exit never meet a dead mutex.
extern Registry& REG;

}  // namespace registry

struct Keypair {
    std::string private_key;
    std::string public_key;
};

struct Started {
    std::uint32_t session_id;
    std::string message;
};

struct Step {
    std::optional<std::string> reply;
    bool done;
};

CryptoResult<Keypair> handshake_generate_keypair();
CryptoResult<Started> handshake_start_initiator(std::string_view local_priv_b64, std::string_view remote_pub_b64);
CryptoResult<std::uint32_t> handshake_start_responder(std::string_view local_priv_b64, std::string_view remote_pub_b64);
CryptoResult<Started> handshake_enroll_initiator(std::string_view local_priv_b64, std::string_view psk_b64);
CryptoResult<std::uint32_t> handshake_enroll_responder(std::string_view local_priv_b64, std::string_view psk_b64);
CryptoResult<Step> handshake_read(std::uint32_t session_id, std::string_view message_b64);
CryptoResult<std::string> handshake_encrypt(std::uint32_t session_id, std::string_view plaintext);
CryptoResult<std::string> handshake_decrypt(std::uint32_t session_id, std::string_view ciphertext_b64);
CryptoResult<std::string> handshake_remote_static(std::uint32_t session_id);
void handshake_close(std::uint32_t session_id);

namespace testing {
// Sets the id the next start receives (the wrap-around of the sequence).
void set_next_id(std::uint32_t id);
// Number of sessions held: leak checks in tests.
std::size_t session_count();
}  // namespace testing

}  // namespace vault_crypto::handshake
