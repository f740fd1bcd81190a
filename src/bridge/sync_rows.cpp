// Device sync cryptography: Noise handshakes, relay-event signatures, roster signatures.
#include "bridge/command.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kStart[] = {unread("localPrivB64", Kind::Text), unread("remotePubB64", Kind::Text)};
constexpr ArgSpec kEnroll[] = {unread("localPrivB64", Kind::Text), unread("pskB64", Kind::Text)};
constexpr ArgSpec kRead[] = {unread("sessionId", Kind::U32), unread("messageB64", Kind::Text)};
constexpr ArgSpec kEncrypt[] = {unread("sessionId", Kind::U32), unread("plaintext", Kind::Text)};
constexpr ArgSpec kDecrypt[] = {unread("sessionId", Kind::U32), unread("ciphertextB64", Kind::Text)};
constexpr ArgSpec kSession[] = {unread("sessionId", Kind::U32)};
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
    command<not_available>("sync_handshake_generate_keypair", {}),
    command<not_available>("sync_handshake_start_initiator", kStart),
    command<not_available>("sync_handshake_start_responder", kStart),
    command<not_available>("sync_handshake_enroll_initiator", kEnroll),
    command<not_available>("sync_handshake_enroll_responder", kEnroll),
    command<not_available>("sync_handshake_read", kRead),
    command<not_available>("sync_handshake_encrypt", kEncrypt),
    command<not_available>("sync_handshake_decrypt", kDecrypt),
    command<not_available>("sync_handshake_remote_static", kSession),
    command<not_available>("sync_handshake_close", kSession),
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
