// Device sync cryptography: Noise handshakes, relay-event signatures, roster signatures.
#include "bridge/command.hpp"
#include "vault_crypto/handshake.hpp"
#include "vault_crypto/nostr.hpp"
#include "vault_crypto/roster_sig.hpp"

namespace bridge {
namespace {

namespace hs = vault_crypto::handshake;
namespace nostr = vault_crypto::nostr;
namespace rs = vault_crypto::roster_sig;

// Shared by the four commands that open a session. Which JSON name fills remote depends on the
// table its row in kRows uses, kStart or kEnroll.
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
// Fills the same Start::remote from pskB64 instead of remotePubB64. Both tables fit both kinds of
// handler, so the compiler will not notice a row in kRows that names the wrong one.
constexpr ArgSpec kEnroll[] = {arg<&Start::local_priv>("localPrivB64"), arg<&Start::remote>("pskB64")};
constexpr ArgSpec kRead[] = {arg<&Read::session>("sessionId"), arg<&Read::message>("messageB64")};
constexpr ArgSpec kEncrypt[] = {arg<&Encrypt::session>("sessionId"), arg<&Encrypt::plaintext>("plaintext")};
constexpr ArgSpec kDecrypt[] = {arg<&Decrypt::session>("sessionId"), arg<&Decrypt::ciphertext>("ciphertextB64")};
constexpr ArgSpec kSession[] = {arg<&SessionArg::session>("sessionId")};

// Every `sync_` command answers a library failure with the error's display text.
Reply map_error(const vault_crypto::CryptoError& e) { return Reply::error(e.display()); }

// The initiator speaks first in the handshake, so opening one yields both the session id for later
// calls and the message that has to go to the peer.
Reply started(const vault_crypto::CryptoResult<hs::Started>& r) {
    if (!r) return map_error(r.error());
    json::Writer w;
    w.begin_object().key("sessionId").unsigned_number(r->session_id).key("message").string(r->message).end_object();
    return Reply::value(w.take());
}

// A responder has nothing to send until the peer's first message arrives, so its answer is a bare
// number instead of an object. Reply::value takes finished JSON text, and the decimal digits of an
// id, such as 7, already are that.
Reply session_id(const vault_crypto::CryptoResult<std::uint32_t>& r) {
    if (!r) return map_error(r.error());
    return Reply::value(std::to_string(*r));
}

Reply generate_keypair(const Context&, NoArgs&) {
    auto r = hs::handshake_generate_keypair();
    if (!r) return map_error(r.error());
    // Moves the private key out of the result and into a SecretText before it is written. The
    // public key stays in r, which therefore has to live until the object is complete.
    SecretText priv(std::move(r->private_key));
    json::Writer w;
    w.begin_object().key("privateKey").string(priv.view()).key("publicKey").string(r->public_key).end_object();
    return Reply::value(w.take());
}

Reply start_initiator(const Context& ctx, Start& a) {
    return started(ctx.services.handshakes().start_initiator(a.local_priv.view(), a.remote.view()));
}
Reply start_responder(const Context& ctx, Start& a) {
    return session_id(ctx.services.handshakes().start_responder(a.local_priv.view(), a.remote.view()));
}
Reply enroll_initiator(const Context& ctx, Start& a) {
    return started(ctx.services.handshakes().enroll_initiator(a.local_priv.view(), a.remote.view()));
}
Reply enroll_responder(const Context& ctx, Start& a) {
    return session_id(ctx.services.handshakes().enroll_responder(a.local_priv.view(), a.remote.view()));
}

// Feeds one message from the peer into the session and reports what comes next: a message to send
// back, if there is one, and whether the handshake is done. The two are separate answers, so a
// page has to look at both and not infer one from the other.
Reply read_message(const Context& ctx, Read& a) {
    auto r = ctx.services.handshakes().read(a.session, a.message);
    if (!r) return map_error(r.error());
    json::Writer w;
    w.begin_object().key("message");
    // The message key is written either way, with null when there is nothing to send, so a
    // successful answer has the same two keys each time.
    if (r->reply)
        w.string(*r->reply);
    else
        w.null();
    w.key("done").boolean(r->done).end_object();
    return Reply::value(w.take());
}

Reply encrypt(const Context& ctx, Encrypt& a) {
    auto r = ctx.services.handshakes().encrypt(a.session, a.plaintext.view());
    if (!r) return map_error(r.error());
    return Reply::string(*r);
}

Reply decrypt(const Context& ctx, Decrypt& a) {
    auto r = ctx.services.handshakes().decrypt(a.session, a.ciphertext);
    if (!r) return map_error(r.error());
    // Moves the decrypted text into a SecretText and builds the reply from its view, so plain must
    // stay alive until Reply::string has returned.
    const SecretText plain(std::move(*r));
    return Reply::string(plain.view());
}

Reply remote_static(const Context& ctx, SessionArg& a) {
    auto r = ctx.services.handshakes().remote_static(a.session);
    if (!r) return map_error(r.error());
    return Reply::string(*r);
}

// Answers null whatever close did. No outcome is reported, so the reply does not tell a page
// whether the id named an open session.
Reply close_session(const Context& ctx, SessionArg& a) {
    ctx.services.handshakes().close(a.session);
    return Reply::null();
}

// Relay-event signatures. The `...Hex` arguments carry Base64: the pages convert the relay's hex both ways.
struct SecretArg {
    SecretText secret;
};
struct NostrSign {
    SecretText secret;
    std::string message;
};
struct NostrVerify {
    std::string public_key;
    std::string message;
    std::string signature;
};

constexpr ArgSpec kSecret[] = {arg<&SecretArg::secret>("secretB64")};
constexpr ArgSpec kNostrSign[] = {arg<&NostrSign::secret>("secretB64"), arg<&NostrSign::message>("messageHex")};
constexpr ArgSpec kNostrVerify[] = {arg<&NostrVerify::public_key>("publicKeyHex"),
                                    arg<&NostrVerify::message>("messageHex"),
                                    arg<&NostrVerify::signature>("signatureHex")};

template <typename Pair>
Reply signing_keypair(vault_crypto::CryptoResult<Pair>&& r) {
    // The relay and roster generators may return different pair types, so this is a template: it
    // needs only a secret_key with view() and a public_key. Handshake keys go through
    // generate_keypair instead, because their member is private_key and their JSON name
    // privateKey.
    if (!r) return map_error(r.error());
    json::Writer w;
    w.begin_object().key("secretKey").string(r->secret_key.view()).key("publicKey").string(r->public_key).end_object();
    return Reply::value(w.take());
}

Reply text_result(const vault_crypto::CryptoResult<std::string>& r) {
    if (!r) return map_error(r.error());
    return Reply::string(*r);
}

// Keeps a false verdict apart from a failure: false travels as a normal boolean answer, while a
// library error arrives as its text. A caller must take neither of them for a verified signature.
Reply bool_result(const vault_crypto::CryptoResult<bool>& r) {
    if (!r) return map_error(r.error());
    return Reply::boolean(*r);
}

Reply nostr_generate_key(const Context&, NoArgs&) { return signing_keypair(nostr::nostr_generate_key()); }
Reply nostr_public_key(const Context&, SecretArg& a) { return text_result(nostr::nostr_public_key(a.secret.view())); }
Reply nostr_sign(const Context&, NostrSign& a) { return text_result(nostr::nostr_sign(a.secret.view(), a.message)); }
Reply nostr_verify(const Context&, NostrVerify& a) {
    return bool_result(nostr::nostr_verify(a.public_key, a.message, a.signature));
}

// Roster signatures: the device's own Ed25519 key and the admission key derived from the master password.
struct RosterSign {
    SecretText secret;
    std::string message;
};
struct RosterVerify {
    std::string public_key;
    std::string message;
    std::string signature;
};
struct AdmissionKey {
    SecretText password;
    std::string salt;
};
struct AdmissionSign {
    SecretText password;
    std::string salt;
    std::string message;
};

constexpr ArgSpec kRosterSign[] = {arg<&RosterSign::secret>("secretB64"), arg<&RosterSign::message>("message")};
constexpr ArgSpec kRosterVerify[] = {arg<&RosterVerify::public_key>("publicKeyB64"),
                                     arg<&RosterVerify::message>("message"),
                                     arg<&RosterVerify::signature>("signatureB64")};
constexpr ArgSpec kAdmissionKey[] = {arg<&AdmissionKey::password>("password"), arg<&AdmissionKey::salt>("saltB64")};
constexpr ArgSpec kAdmissionSign[] = {arg<&AdmissionSign::password>("password"), arg<&AdmissionSign::salt>("saltB64"),
                                      arg<&AdmissionSign::message>("message")};

Reply roster_generate_key(const Context&, NoArgs&) { return signing_keypair(rs::roster_sig_generate_key()); }
Reply roster_public_key(const Context&, SecretArg& a) {
    return text_result(rs::roster_sig_public_key(a.secret.view()));
}
Reply roster_sign(const Context&, RosterSign& a) { return text_result(rs::roster_sign(a.secret.view(), a.message)); }
Reply roster_verify(const Context&, RosterVerify& a) {
    return bool_result(rs::roster_verify(a.public_key, a.message, a.signature));
}
// Each admission call pays the full password derivation: nothing derived from the password is kept.
// The Argon2 cost is the vault slot's, the real one outside tests.
Reply admission_public_key(const Context& ctx, AdmissionKey& a) {
    // Takes the derivation settings from the vault slot, as admission_sign does. A signature
    // matches this public key only if password, salt and settings were the same in both calls, so
    // a change of settings means a different key.
    return text_result(rs::roster_admission_public_key(a.password.view(), a.salt, ctx.services.vek().kdf()));
}
Reply admission_sign(const Context& ctx, AdmissionSign& a) {
    return text_result(rs::roster_admission_sign(a.password.view(), a.salt, a.message, ctx.services.vek().kdf()));
}

// Ties each command name to its handler and to the table that fills the handler's argument struct;
// {} goes with handlers that take NoArgs. Handler and table must use the same struct, as
// start_initiator and kStart both use Start.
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
    command<nostr_generate_key>("sync_nostr_generate_key", {}),
    command<nostr_public_key>("sync_nostr_public_key", kSecret),
    command<nostr_sign>("sync_nostr_sign", kNostrSign),
    command<nostr_verify>("sync_nostr_verify", kNostrVerify),
    command<roster_generate_key>("sync_roster_sig_generate_key", {}),
    command<roster_public_key>("sync_roster_sig_public_key", kSecret),
    command<roster_sign>("sync_roster_sign", kRosterSign),
    command<roster_verify>("sync_roster_verify", kRosterVerify),
    command<admission_public_key>("sync_roster_admission_public_key", kAdmissionKey),
    command<admission_sign>("sync_roster_admission_sign", kAdmissionSign),
};
// Both checks run while compiling, so a table that breaks them stops the build instead of failing
// at the first call.
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "sync_"));

}  // namespace

// The span points at kRows itself. It stays valid for the whole run because a constexpr array at
// namespace scope has static storage.
std::span<const CommandRow> sync_rows() { return kRows; }

}  // namespace bridge
