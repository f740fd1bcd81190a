// Device sync cryptography: Noise handshakes, relay-event signatures, roster signatures.
#include "bridge/command.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kStart[] = {{"localPrivB64", Kind::Text}, {"remotePubB64", Kind::Text}};
constexpr ArgSpec kEnroll[] = {{"localPrivB64", Kind::Text}, {"pskB64", Kind::Text}};
constexpr ArgSpec kRead[] = {{"sessionId", Kind::U32}, {"messageB64", Kind::Text}};
constexpr ArgSpec kEncrypt[] = {{"sessionId", Kind::U32}, {"plaintext", Kind::Text}};
constexpr ArgSpec kDecrypt[] = {{"sessionId", Kind::U32}, {"ciphertextB64", Kind::Text}};
constexpr ArgSpec kSession[] = {{"sessionId", Kind::U32}};
constexpr ArgSpec kSecret[] = {{"secretB64", Kind::Text}};
constexpr ArgSpec kNostrSign[] = {{"secretB64", Kind::Text}, {"messageHex", Kind::Text}};
constexpr ArgSpec kNostrVerify[] = {
    {"publicKeyHex", Kind::Text}, {"messageHex", Kind::Text}, {"signatureHex", Kind::Text}};
constexpr ArgSpec kRosterSign[] = {{"secretB64", Kind::Text}, {"message", Kind::Text}};
constexpr ArgSpec kRosterVerify[] = {
    {"publicKeyB64", Kind::Text}, {"message", Kind::Text}, {"signatureB64", Kind::Text}};
constexpr ArgSpec kAdmissionKey[] = {{"password", Kind::Text}, {"saltB64", Kind::Text}};
constexpr ArgSpec kAdmissionSign[] = {{"password", Kind::Text}, {"saltB64", Kind::Text}, {"message", Kind::Text}};

constexpr CommandRow kRows[] = {
    {"sync_handshake_generate_keypair", {}, not_available},
    {"sync_handshake_start_initiator", kStart, not_available},
    {"sync_handshake_start_responder", kStart, not_available},
    {"sync_handshake_enroll_initiator", kEnroll, not_available},
    {"sync_handshake_enroll_responder", kEnroll, not_available},
    {"sync_handshake_read", kRead, not_available},
    {"sync_handshake_encrypt", kEncrypt, not_available},
    {"sync_handshake_decrypt", kDecrypt, not_available},
    {"sync_handshake_remote_static", kSession, not_available},
    {"sync_handshake_close", kSession, not_available},
    {"sync_nostr_generate_key", {}, not_available},
    {"sync_nostr_public_key", kSecret, not_available},
    {"sync_nostr_sign", kNostrSign, not_available},
    {"sync_nostr_verify", kNostrVerify, not_available},
    {"sync_roster_sig_generate_key", {}, not_available},
    {"sync_roster_sig_public_key", kSecret, not_available},
    {"sync_roster_sign", kRosterSign, not_available},
    {"sync_roster_verify", kRosterVerify, not_available},
    {"sync_roster_admission_public_key", kAdmissionKey, not_available},
    {"sync_roster_admission_sign", kAdmissionSign, not_available},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> sync_rows() { return kRows; }

}  // namespace bridge
