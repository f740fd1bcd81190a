#pragma once
// A table of Noise sessions behind one mutex, keyed by 32-bit ids from one sequence. The program holds one,
// owned by its services; tests make their own. Callers never hold a Noise state: they start a handshake, feed
// the peer's messages by id and then seal and open transport messages by the same id. Keys and messages cross
// as standard Base64.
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

// Issues the id at `next` and advances it (UINT32_MAX wraps to 1), skipping ids `held` contains: once the
// sequence has come round, a live session's id is never given again.
template <typename Held>
std::uint32_t issue_id(std::uint32_t& next, const Held& held) {
    for (;;) {
        const std::uint32_t id = next;
        next = id == UINT32_MAX ? 1 : id + 1;
        if (!held.contains(id)) return id;
    }
}

class Sessions {
  public:
    // `first_id` is the id the first start receives; the sequence wraps from UINT32_MAX to 1.
    explicit Sessions(std::uint32_t first_id = 1) : next_id_(first_id) {}
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    CryptoResult<Started> start_initiator(std::string_view local_priv_b64, std::string_view remote_pub_b64);
    CryptoResult<std::uint32_t> start_responder(std::string_view local_priv_b64, std::string_view remote_pub_b64);
    CryptoResult<Started> enroll_initiator(std::string_view local_priv_b64, std::string_view psk_b64);
    CryptoResult<std::uint32_t> enroll_responder(std::string_view local_priv_b64, std::string_view psk_b64);
    CryptoResult<Step> read(std::uint32_t session_id, std::string_view message_b64);
    CryptoResult<std::string> encrypt(std::uint32_t session_id, std::string_view plaintext);
    CryptoResult<std::string> decrypt(std::uint32_t session_id, std::string_view ciphertext_b64);
    CryptoResult<std::string> remote_static(std::uint32_t session_id);
    void close(std::uint32_t session_id);
    // Number of sessions held.
    std::size_t size() const;

    // The four ways a session starts.
    enum class Kind { KKInitiator, KKResponder, EnrollInitiator, EnrollResponder };

  private:
    struct Begun {
        std::uint32_t id;
        std::optional<std::string> message;
    };

    CryptoResult<Begun> start(Kind kind, std::string_view local_b64, std::string_view other_b64);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Session> sessions_;
    std::uint32_t next_id_;
};

}  // namespace vault_crypto::handshake
