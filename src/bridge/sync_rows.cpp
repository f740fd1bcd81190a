// Device sync cryptography: Noise handshakes, relay-event signatures, roster signatures.
#include "bridge/command.hpp"
#include "vault_crypto/handshake.hpp"

namespace bridge {
namespace {

namespace hs = vault_crypto::handshake;

struct Start {
    SecretText local_priv;
    SecretText remote;  // the peer's public key, or the pre-shared key
};
struct Read {
    std::uint32_t session = 0;
    std::string message;
};
struct Encrypt {
    std::uint32_t session = 0;
    SecretText plaintext;
};
struct Decrypt {
    std::uint32_t session = 0;
    std::string ciphertext;
};
struct SessionArg {
    std::uint32_t session = 0;
};

constexpr ArgSpec kStart[] = {arg<&Start::local_priv>("localPrivB64"), arg<&Start::remote>("remotePubB64")};
constexpr ArgSpec kEnroll[] = {arg<&Start::local_priv>("localPrivB64"), arg<&Start::remote>("pskB64")};
constexpr ArgSpec kRead[] = {arg<&Read::session>("sessionId"), arg<&Read::message>("messageB64")};
constexpr ArgSpec kEncrypt[] = {arg<&Encrypt::session>("sessionId"), arg<&Encrypt::plaintext>("plaintext")};
constexpr ArgSpec kDecrypt[] = {arg<&Decrypt::session>("sessionId"), arg<&Decrypt::ciphertext>("ciphertextB64")};
constexpr ArgSpec kSession[] = {arg<&SessionArg::session>("sessionId")};

// Every `sync_` command answers a library failure with the error's display text.
Reply map_error(const vault_crypto::CryptoError& e) { return Reply::error(e.display()); }

Reply started(const vault_crypto::CryptoResult<hs::Started>& r) {
    if (!r) return map_error(r.error());
    json::Writer w;
    w.begin_object().key("sessionId").unsigned_number(r->session_id).key("message").string(r->message).end_object();
    return Reply::value(w.take());
}

Reply session_id(const vault_crypto::CryptoResult<std::uint32_t>& r) {
    if (!r) return map_error(r.error());
    return Reply::value(std::to_string(*r));
}

Reply generate_keypair(const Context&, NoArgs&) {
    auto r = hs::handshake_generate_keypair();
    if (!r) return map_error(r.error());
    SecretText priv(std::move(r->private_key));
    json::Writer w;
    w.begin_object().key("privateKey").string(priv.view()).key("publicKey").string(r->public_key).end_object();
    return Reply::value(w.take());
}

Reply start_initiator(const Context&, Start& a) {
    return started(hs::handshake_start_initiator(a.local_priv.view(), a.remote.view()));
}
Reply start_responder(const Context&, Start& a) {
    return session_id(hs::handshake_start_responder(a.local_priv.view(), a.remote.view()));
}
Reply enroll_initiator(const Context&, Start& a) {
    return started(hs::handshake_enroll_initiator(a.local_priv.view(), a.remote.view()));
}
Reply enroll_responder(const Context&, Start& a) {
    return session_id(hs::handshake_enroll_responder(a.local_priv.view(), a.remote.view()));
}

Reply read_message(const Context&, Read& a) {
    auto r = hs::handshake_read(a.session, a.message);
    if (!r) return map_error(r.error());
    json::Writer w;
    w.begin_object().key("message");
    if (r->reply)
        w.string(*r->reply);
    else
        w.null();
    w.key("done").boolean(r->done).end_object();
    return Reply::value(w.take());
}

Reply encrypt(const Context&, Encrypt& a) {
    auto r = hs::handshake_encrypt(a.session, a.plaintext.view());
    if (!r) return map_error(r.error());
    return Reply::string(*r);
}

Reply decrypt(const Context&, Decrypt& a) {
    auto r = hs::handshake_decrypt(a.session, a.ciphertext);
    if (!r) return map_error(r.error());
    const SecretText plain(std::move(*r));
    return Reply::string(plain.view());
}

Reply remote_static(const Context&, SessionArg& a) {
    auto r = hs::handshake_remote_static(a.session);
    if (!r) return map_error(r.error());
    return Reply::string(*r);
}

Reply close_session(const Context&, SessionArg& a) {
    hs::handshake_close(a.session);
    return Reply::null();
}
constexpr ArgSpec kSecret[] = {unread("secretB64", Kind::Text)};
constexpr ArgSpec kNostrSign[] = {unread("secretB64", Kind::Text), unread("messageHex", Kind::Text)};
constexpr ArgSpec kNostrVerify[] = {unread("publicKeyHex", Kind::Text), unread("messageHex", Kind::Text),
                                    unread("signatureHex", Kind::Text)};
constexpr ArgSpec kRosterSign[] = {unread("secretB64", Kind::Text), unread("message", Kind::Text)};
constexpr ArgSpec kRosterVerify[] = {unread("publicKeyB64", Kind::Text), unread("message", Kind::Text),
                                     unread("signatureB64", Kind::Text)};
constexpr ArgSpec kAdmissionKey[] = {unread("password", Kind::Text), unread("saltB64", Kind::Text)};
constexpr ArgSpec kAdmissionSign[] = {unread("password", Kind::Text), unread("saltB64", Kind::Text),
                                      unread("message", Kind::Text)};

constexpr CommandRow kRows[] = {
    command<generate_keypair>("sync_handshake_generate_keypair", {}),
    command<start_initiator>("sync_handshake_start_initiator", kStart),
    command<start_responder>("sync_handshake_start_responder", kStart),
    command<enroll_initiator>("sync_handshake_enroll_initiator", kEnroll),
    command<enroll_responder>("sync_handshake_enroll_responder", kEnroll),
    command<read_message>("sync_handshake_read", kRead),
    command<encrypt>("sync_handshake_encrypt", kEncrypt),
    command<decrypt>("sync_handshake_decrypt", kDecrypt),
    command<remote_static>("sync_handshake_remote_static", kSession),
    command<close_session>("sync_handshake_close", kSession),
    command<not_available>("sync_nostr_generate_key", {}),
    command<not_available>("sync_nostr_public_key", kSecret),
    command<not_available>("sync_nostr_sign", kNostrSign),
    command<not_available>("sync_nostr_verify", kNostrVerify),
    command<not_available>("sync_roster_sig_generate_key", {}),
    command<not_available>("sync_roster_sig_public_key", kSecret),
    command<not_available>("sync_roster_sign", kRosterSign),
    command<not_available>("sync_roster_verify", kRosterVerify),
    command<not_available>("sync_roster_admission_public_key", kAdmissionKey),
    command<not_available>("sync_roster_admission_sign", kAdmissionSign),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "sync_"));

}  // namespace

std::span<const CommandRow> sync_rows() { return kRows; }

}  // namespace bridge
