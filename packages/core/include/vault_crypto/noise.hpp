#pragma once
// The Noise protocol framework (revision 34) on OpenSSL 3 for the one suite this system speaks: X25519,
// ChaCha20-Poly1305 and SHA-256. Handshake patterns are data (token lists), so KK and XXpsk3 share one
// engine. Failures are short descriptions without a prefix; the session table adds its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto::noise {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMaxMessage = 65535;

enum class Token : std::uint8_t { E, S, EE, ES, SE, SS, Psk };

struct MessagePattern {
    std::array<Token, 4> tokens{};
    std::uint8_t count = 0;
};

struct Pattern {
    std::string_view protocol;
    bool initiator_static_known = false;  // pre-message "-> s"
    bool responder_static_known = false;  // pre-message "<- s"
    bool psk = false;
    std::array<MessagePattern, 3> messages{};
    std::uint8_t count = 0;
};

inline constexpr Pattern kKK{"Noise_KK_25519_ChaChaPoly_SHA256",
                             true,
                             true,
                             false,
                             {{{{Token::E, Token::ES, Token::SS}, 3}, {{Token::E, Token::EE, Token::SE}, 3}}},
                             2};
inline constexpr Pattern kXXpsk3{
    "Noise_XXpsk3_25519_ChaChaPoly_SHA256",
    false,
    false,
    true,
    {{{{Token::E}, 1}, {{Token::E, Token::EE, Token::S, Token::ES}, 4}, {{Token::S, Token::SE, Token::Psk}, 3}}},
    3};

// The pattern a protocol name names, or "unsupported protocol {name}".
Result<const Pattern*> pattern_for(std::string_view protocol);

struct KeyPair {
    SecretBytes private_key;  // 32 bytes
    std::vector<std::uint8_t> public_key;
};

Result<KeyPair> generate_keypair();
Result<std::vector<std::uint8_t>> public_key_of(std::span<const std::uint8_t> private_key);

// One direction of a transport (or the handshake's running cipher): a key, or none, and its nonce.
class CipherState {
  public:
    bool has_key() const { return key_.has_value(); }
    void initialize_key(std::span<const std::uint8_t, kKeySize> key);
    // Without a key the plaintext passes unchanged.
    Result<std::vector<std::uint8_t>> encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> plaintext);
    // A failed decryption leaves the nonce where it was.
    Result<SecretBytes> decrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext);

  private:
    std::optional<SecretKey> key_;
    std::uint64_t nonce_ = 0;
};

struct Transport {
    CipherState send;
    CipherState receive;
    std::vector<std::uint8_t> remote_static;  // empty when the pattern gave none
};

class HandshakeState {
  public:
    // `remote_static` for patterns that know the peer's key beforehand, `psk` (32 bytes) for psk patterns.
    static Result<HandshakeState> create(const Pattern& pattern, bool initiator, std::span<const std::uint8_t> s_priv,
                                         std::span<const std::uint8_t> remote_static, std::span<const std::uint8_t> psk,
                                         std::span<const std::uint8_t> prologue = {});

    bool finished() const { return next_ >= pattern_->count; }
    // True when the next message of the pattern is ours to write.
    bool writes_next() const { return (next_ % 2 == 0) == initiator_; }

    Result<std::vector<std::uint8_t>> write_message(std::span<const std::uint8_t> payload);
    Result<SecretBytes> read_message(std::span<const std::uint8_t> message);
    // Ends the handshake: the two transport ciphers in this side's send/receive order.
    Result<Transport> split();

    HandshakeState(HandshakeState&&) noexcept = default;
    HandshakeState& operator=(HandshakeState&&) noexcept = default;
    ~HandshakeState();  // wipes the chaining key

  private:
    HandshakeState() = default;
    void mix_hash(std::span<const std::uint8_t> data);
    Result<Unit> mix_key(std::span<const std::uint8_t> ikm);
    Result<Unit> mix_key_and_hash(std::span<const std::uint8_t> ikm);
    Result<Unit> dh_mix(const SecretBytes& priv, std::span<const std::uint8_t> pub);
    Result<Unit> mix_shared(Token token);

    const Pattern* pattern_ = nullptr;
    bool initiator_ = false;
    std::array<std::uint8_t, 32> ck_{};
    std::array<std::uint8_t, 32> h_{};
    CipherState cipher_;
    SecretBytes s_priv_;
    std::vector<std::uint8_t> s_pub_;
    SecretBytes e_priv_;
    std::vector<std::uint8_t> e_pub_;
    std::vector<std::uint8_t> rs_;
    std::vector<std::uint8_t> re_;
    SecretBytes psk_;
    std::uint8_t next_ = 0;
};

}  // namespace vault_crypto::noise
