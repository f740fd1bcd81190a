/*
 * Runs Noise handshakes and the encrypted sessions that follow, with base64 text at the boundary
 * and sessions named by number. start builds a handshake state, and for an initiator also the
 * first message; read feeds in the peer's messages until the handshake splits into a transport,
 * after which encrypt, decrypt and remote_static work. One mutex guards the session map and the
 * states in it, so calls on different sessions also wait for each other.
 */
#include "vault_crypto/handshake.hpp"

#include "vault_crypto/base64.hpp"
#include "vault_crypto/utf8.hpp"

namespace vault_crypto::handshake {

namespace {

using Kind = Sessions::Kind;

std::string_view build_prefix(Kind kind) {
    switch (kind) {
        case Kind::KKInitiator:
            return "build initiator: ";
        case Kind::KKResponder:
            return "build responder: ";
        case Kind::EnrollInitiator:
            return "build enroll initiator: ";
        case Kind::EnrollResponder:
            return "build enroll responder: ";
    }
    // Reached only when kind holds a value outside the enumerators, since each case returns.
    return "build: ";
}

}  // namespace

CryptoResult<Sessions::Begun> Sessions::start(Kind kind, std::string_view local_b64, std::string_view other_b64) {
    auto local = b64_decode_secret(local_b64);
    if (!local) return fail(local.error());
    auto other = b64_decode_secret(other_b64);
    if (!other) return fail(other.error());

    // The kind settles two independent choices: which pattern is used and who speaks first. It
    // also decides what the second key text means: the peer's static key for KK, or the pre-shared
    // key for XXpsk3, hence the swapped last arguments to create.
    const bool kk = kind == Kind::KKInitiator || kind == Kind::KKResponder;
    const bool initiator = kind == Kind::KKInitiator || kind == Kind::EnrollInitiator;
    auto pattern = noise::pattern_for(kk ? kKKProtocol : kXXpsk3Protocol);
    if (!pattern) return crypto_err("noise params: " + pattern.error());

    auto hs = kk ? noise::HandshakeState::create(**pattern, initiator, *local, *other, {})
                 : noise::HandshakeState::create(**pattern, initiator, *local, {}, *other);
    if (!hs) return crypto_err(std::string(build_prefix(kind)) + hs.error());

    std::optional<std::string> message;
    if (initiator) {
        auto first = hs->write_message({});
        if (!first) return crypto_err("write msg1: " + first.error());
        message = b64_encode(*first);
    }
    // Decoding and the handshake work above touch no shared state, so the lock starts here. The id
    // is issued and its session inserted under the same lock, so no other thread can take the id
    // in between.
    std::lock_guard lock(mutex_);
    const std::uint32_t id = issue_id(next_id_, sessions_);
    sessions_.emplace(id, Session{std::move(*hs)});
    return Begun{id, std::move(message)};
}

CryptoResult<Keypair> handshake_generate_keypair() {
    auto pattern = noise::pattern_for(kKKProtocol);
    // The pattern is looked up just to report an unavailable protocol early; the key pair itself
    // does not depend on it.
    if (!pattern) return crypto_err("noise params: " + pattern.error());
    auto pair = noise::generate_keypair();
    if (!pair) return crypto_err("keypair: " + pair.error());
    return Keypair{b64_encode(pair->private_key), b64_encode(pair->public_key)};
}

CryptoResult<Started> Sessions::start_initiator(std::string_view local_priv_b64, std::string_view remote_pub_b64) {
    auto begun = start(Kind::KKInitiator, local_priv_b64, remote_pub_b64);
    if (!begun) return fail(begun.error());
    // start fills the message for both initiator kinds, so dereferencing it needs no check.
    return Started{begun->id, std::move(*begun->message)};
}

CryptoResult<std::uint32_t> Sessions::start_responder(std::string_view local_priv_b64,
                                                      std::string_view remote_pub_b64) {
    auto begun = start(Kind::KKResponder, local_priv_b64, remote_pub_b64);
    if (!begun) return fail(begun.error());
    return begun->id;
}

CryptoResult<Started> Sessions::enroll_initiator(std::string_view local_priv_b64, std::string_view psk_b64) {
    auto begun = start(Kind::EnrollInitiator, local_priv_b64, psk_b64);
    if (!begun) return fail(begun.error());
    return Started{begun->id, std::move(*begun->message)};
}

CryptoResult<std::uint32_t> Sessions::enroll_responder(std::string_view local_priv_b64, std::string_view psk_b64) {
    auto begun = start(Kind::EnrollResponder, local_priv_b64, psk_b64);
    if (!begun) return fail(begun.error());
    return begun->id;
}

// Advances a handshake by one incoming message and answers if it is this side's turn. With XXpsk3
// the responder's first read returns a reply and false, the initiator's read returns the last
// message and true, and the responder's second read returns no reply and true. With KK one read on
// each side completes it.
CryptoResult<Step> Sessions::read(std::uint32_t session_id, std::string_view message_b64) {
    auto message = b64_decode(message_b64);
    if (!message) return fail(message.error());

    std::lock_guard lock(mutex_);
    // The node is taken out of the map, not looked up, so that an early return destroys the
    // session along with it. The paths that keep the session must insert the node again.
    auto node = sessions_.extract(session_id);
    if (node.empty()) return crypto_err("unknown session");
    auto* hs = std::get_if<noise::HandshakeState>(&node.mapped().state);
    if (hs == nullptr) {
        // A session that already has its transport goes back unharmed, so a stray handshake
        // message does not end it.
        sessions_.insert(std::move(node));
        return crypto_err("handshake already complete");
    }
    // From here a failure leaves the session out of the map: a failed step drops it.
    if (auto payload = hs->read_message(*message); !payload) return crypto_err("handshake read: " + payload.error());
    std::optional<std::string> reply;
    if (!hs->finished()) {
        auto written = hs->write_message({});
        if (!written) return crypto_err("write reply: " + written.error());
        reply = b64_encode(*written);
        if (!hs->finished()) {
            sessions_.insert(std::move(node));
            return Step{std::move(reply), false};
        }
    }
    auto transport = hs->split();
    if (!transport) return crypto_err("transport: " + transport.error());
    // This assignment destroys the handshake state that hs points to; hs must not be used from
    // here on.
    node.mapped().state = std::move(*transport);
    sessions_.insert(std::move(node));
    return Step{std::move(reply), true};
}

CryptoResult<std::string> Sessions::encrypt(std::uint32_t session_id, std::string_view plaintext) {
    if (plaintext.size() > kMaxPlaintext) return crypto_err("message too large for one Noise frame");
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
    std::vector<std::uint8_t> sealed;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(session_id);
        if (it == sessions_.end()) return crypto_err("unknown session");
        auto* t = std::get_if<noise::Transport>(&it->second.state);
        if (t == nullptr) return crypto_err("handshake not complete");
        // The send cipher belongs to the shared session and Noise counts a nonce per direction, so
        // sealing stays under the lock. Encoding the result does not need it.
        auto out = t->send.encrypt_with_ad({}, bytes);
        if (!out) return crypto_err("encrypt: " + out.error());
        sealed = std::move(*out);
    }
    return b64_encode(sealed);
}

CryptoResult<std::string> Sessions::decrypt(std::uint32_t session_id, std::string_view ciphertext_b64) {
    auto ciphertext = b64_decode(ciphertext_b64);
    if (!ciphertext) return fail(ciphertext.error());
    SecretBytes plain;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(session_id);
        if (it == sessions_.end()) return crypto_err("unknown session");
        auto* t = std::get_if<noise::Transport>(&it->second.state);
        if (t == nullptr) return crypto_err("handshake not complete");
        // Because of the counted nonce, messages must be opened in the order in which the peer
        // sealed them.
        auto out = t->receive.decrypt_with_ad({}, *ciphertext);
        if (!out) return crypto_err("decrypt: " + out.error());
        plain = std::move(*out);
    }
    if (auto e = utf8_error(plain)) return crypto_err("utf8: " + *e);
    return std::string(plain.begin(), plain.end());
}

CryptoResult<std::string> Sessions::remote_static(std::uint32_t session_id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return crypto_err("unknown session");
    auto* t = std::get_if<noise::Transport>(&it->second.state);
    if (t == nullptr) return crypto_err("handshake not complete");
    if (t->remote_static.empty()) return crypto_err("no remote static");
    return b64_encode(t->remote_static);
}

void Sessions::close(std::uint32_t session_id) {
    std::lock_guard lock(mutex_);
    // Closing an unknown or already dropped id does nothing.
    sessions_.erase(session_id);
}

std::size_t Sessions::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace vault_crypto::handshake
