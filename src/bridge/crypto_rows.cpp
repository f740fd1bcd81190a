// Vault key and entry cryptography.
#include <algorithm>
#include <type_traits>

#include "bridge/command.hpp"
#include "bridge/records.hpp"
#include "crypto.hpp"
#include "vault_crypto/json_records.hpp"
#include "vault_crypto/payload_reader.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kVek[] = {{"vekB64", Kind::Text}};
constexpr ArgSpec kWrapPassword[] = {
    {"password", Kind::Text}, {"saltB64", Kind::Text}, {"slotIdB64", Kind::Text}, {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kUnwrapPassword[] = {
    {"password", Kind::Text},  {"saltB64", Kind::Text},       {"slotIdB64", Kind::Text},    {"verifierB64", Kind::Text},
    {"wrapIvB64", Kind::Text}, {"wrappedVekB64", Kind::Text}, {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kVerifyPassword[] = {{"password", Kind::Text},
                                       {"saltB64", Kind::Text},
                                       {"slotIdB64", Kind::Text},
                                       {"verifierB64", Kind::Text},
                                       {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kWrapWebauthn[] = {
    {"hmacSecretB64", Kind::Text}, {"slotIdB64", Kind::Text}, {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kUnwrapWebauthn[] = {{"hmacSecretB64", Kind::Text}, {"slotIdB64", Kind::Text},
                                       {"verifierB64", Kind::Text},   {"wrapIvB64", Kind::Text},
                                       {"wrappedVekB64", Kind::Text}, {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kVerifyWebauthn[] = {{"hmacSecretB64", Kind::Text},
                                       {"slotIdB64", Kind::Text},
                                       {"verifierB64", Kind::Text},
                                       {"magicVersion", Kind::Bytes}};
constexpr ArgSpec kPlaintextJson[] = {{"plaintextJson", Kind::Text}};
// Read by the handler itself, in one pass: a check here would copy every plaintext once more.
constexpr ArgSpec kPlaintexts[] = {{"plaintexts", Kind::RecordList}};
constexpr ArgSpec kPayload[] = {{"payload", Kind::Record, records::check_encrypted_payload}};
constexpr ArgSpec kPayloads[] = {{"payloads", Kind::RecordList, records::check_encrypted_payloads}};
constexpr ArgSpec kPlaintext[] = {{"plaintext", Kind::Text}};
constexpr ArgSpec kDecryptWithVek[] = {{"iv", Kind::Text}, {"ciphertext", Kind::Text}};
constexpr ArgSpec kPkcs8[] = {{"pkcs8B64", Kind::Text}};

// Replies of the library's results: its records, texts and booleans, or its error's display text.
template <typename T>
Reply answer(vault_crypto::Result<T>&& r) {
    if (!r.ok()) return Reply::error(r.error());
    if constexpr (std::is_same_v<T, vault_crypto::Unit>) {
        return Reply::null();
    } else if constexpr (std::is_same_v<T, bool>) {
        return Reply::boolean(r.value());
    } else if constexpr (std::is_same_v<T, std::string>) {
        Reply reply = Reply::string(r.value());
        std::fill(r.value().begin(), r.value().end(), '\0');
        return reply;
    } else if constexpr (std::is_same_v<T, std::vector<vault_crypto::EncryptedPayload>>) {
        // Sized once: a batch answers tens of MiB, and every regrowth copies all of it. Base64 needs no escapes.
        std::size_t size = 2;
        for (const auto& p : r.value())
            size += p.ciphertext.size() + p.iv.size() + p.wrappedDek.size() + p.dekIv.size() + 64;
        json::Writer w;
        w.reserve(size);
        w.begin_array();
        for (const auto& p : r.value()) {
            w.begin_object().key("ciphertext").string(p.ciphertext).key("iv").string(p.iv);
            w.key("wrappedDek").string(p.wrappedDek).key("dekIv").string(p.dekIv).end_object();
        }
        w.end_array();
        return Reply::value(w.take());
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        // Sized exactly, so no regrowth leaves a copy of the texts behind in freed memory.
        std::size_t size = 2;
        for (const auto& text : r.value()) size += vault_crypto::json_quoted_size(text) + 1;
        json::Writer w;
        w.reserve(size);
        w.begin_array();
        for (auto& text : r.value()) {
            w.string(text);
            std::fill(text.begin(), text.end(), '\0');
        }
        w.end_array();
        return Reply::value(w.take());
    } else {
        return Reply::value(vault_crypto::to_json(r.value()));
    }
}

Reply generate_vek(const Context&, Args&) { return answer(crypto::crypto_generate_vek()); }
Reply unlock_with_vek(const Context&, Args& a) { return answer(crypto::crypto_unlock_with_vek(std::move(a.text(0)))); }
Reply export_vek(const Context&, Args&) { return answer(crypto::crypto_export_vek()); }
Reply rotate_vek(const Context&, Args&) { return answer(crypto::crypto_rotate_vek()); }
Reply lock(const Context&, Args&) { return answer(crypto::crypto_lock()); }
Reply is_locked(const Context&, Args&) { return answer(crypto::crypto_is_locked()); }
Reply generate_salt(const Context&, Args&) { return answer(crypto::crypto_generate_salt()); }
Reply generate_slot_id(const Context&, Args&) { return answer(crypto::crypto_generate_slot_id()); }
Reply wrap_password(const Context&, Args& a) {
    return answer(crypto::crypto_wrap_vek_password(std::move(a.text(0)), std::move(a.text(1)), std::move(a.text(2)),
                                                   std::move(a.bytes(3))));
}
Reply unwrap_password(const Context&, Args& a) {
    return answer(crypto::crypto_unwrap_vek_password(std::move(a.text(0)), std::move(a.text(1)), std::move(a.text(2)),
                                                     std::move(a.text(3)), std::move(a.text(4)), std::move(a.text(5)),
                                                     std::move(a.bytes(6))));
}
Reply verify_password(const Context&, Args& a) {
    return answer(crypto::crypto_verify_password_slot(std::move(a.text(0)), std::move(a.text(1)), std::move(a.text(2)),
                                                      std::move(a.text(3)), std::move(a.bytes(4))));
}
Reply wrap_webauthn(const Context&, Args& a) {
    return answer(crypto::crypto_wrap_vek_webauthn(std::move(a.text(0)), std::move(a.text(1)), std::move(a.bytes(2))));
}
Reply unwrap_webauthn(const Context&, Args& a) {
    return answer(crypto::crypto_unwrap_vek_webauthn(std::move(a.text(0)), std::move(a.text(1)), std::move(a.text(2)),
                                                     std::move(a.text(3)), std::move(a.text(4)),
                                                     std::move(a.bytes(5))));
}
Reply verify_webauthn(const Context&, Args& a) {
    return answer(crypto::crypto_verify_webauthn_slot(std::move(a.text(0)), std::move(a.text(1)), std::move(a.text(2)),
                                                      std::move(a.bytes(3))));
}
Reply encrypt_entry(const Context&, Args& a) { return answer(crypto::crypto_encrypt_entry(std::move(a.text(0)))); }
Reply encrypt_entries(const Context& ctx, Args& a) {
    std::string complaint;
    auto plaintexts = json::read_string_list(a.record(0), complaint);
    if (!plaintexts) {
        return Reply::error("invalid args `plaintexts` for command `" + std::string(ctx.command) + "`: " + complaint);
    }
    return answer(crypto::crypto_encrypt_entries(std::move(*plaintexts)));
}
Reply decrypt_entry(const Context&, Args& a) {
    auto payload = vault_crypto::read_encrypted_payload(a.record(0));
    if (!payload.ok()) return Reply::error(payload.error());
    return answer(crypto::crypto_decrypt_entry(std::move(payload.value())));
}
Reply decrypt_entries(const Context&, Args& a) {
    auto payloads = vault_crypto::read_encrypted_payloads(a.record(0));
    if (!payloads.ok()) return Reply::error(payloads.error());
    return answer(crypto::crypto_decrypt_entries(std::move(payloads.value())));
}
Reply encrypt_with_vek(const Context&, Args& a) {
    return answer(crypto::crypto_encrypt_with_vek(std::move(a.text(0))));
}
Reply decrypt_with_vek(const Context&, Args& a) {
    return answer(crypto::crypto_decrypt_with_vek(std::move(a.text(0)), std::move(a.text(1))));
}
Reply passkey_import(const Context&, Args& a) {
    return answer(crypto::crypto_passkey_import_pkcs8(std::move(a.text(0))));
}

constexpr CommandRow kRows[] = {
    {"crypto_generate_vek", {}, generate_vek},
    {"crypto_unlock_with_vek", kVek, unlock_with_vek},
    {"crypto_export_vek", {}, export_vek},
    {"crypto_rotate_vek", {}, rotate_vek},
    {"crypto_lock", {}, lock},
    {"crypto_is_locked", {}, is_locked},
    {"crypto_generate_salt", {}, generate_salt},
    {"crypto_generate_slot_id", {}, generate_slot_id},
    {"crypto_wrap_vek_password", kWrapPassword, wrap_password},
    {"crypto_unwrap_vek_password", kUnwrapPassword, unwrap_password},
    {"crypto_verify_password_slot", kVerifyPassword, verify_password},
    {"crypto_wrap_vek_webauthn", kWrapWebauthn, wrap_webauthn},
    {"crypto_unwrap_vek_webauthn", kUnwrapWebauthn, unwrap_webauthn},
    {"crypto_verify_webauthn_slot", kVerifyWebauthn, verify_webauthn},
    {"crypto_encrypt_entry", kPlaintextJson, encrypt_entry},
    {"crypto_encrypt_entries", kPlaintexts, encrypt_entries},
    {"crypto_decrypt_entry", kPayload, decrypt_entry},
    {"crypto_decrypt_entries", kPayloads, decrypt_entries},
    {"crypto_encrypt_with_vek", kPlaintext, encrypt_with_vek},
    {"crypto_decrypt_with_vek", kDecryptWithVek, decrypt_with_vek},
    {"crypto_passkey_import_pkcs8", kPkcs8, passkey_import},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> crypto_rows() { return kRows; }

}  // namespace bridge
