// Vault key and entry cryptography.
#include <type_traits>

#include "bridge/command.hpp"
#include "bridge/records.hpp"
#include "quick_search/index_store.hpp"
#include "vault/vault_payload.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/json_records.hpp"
#include "vault_crypto/kdbx.hpp"
#include "vault_crypto/passkey.hpp"
#include "vault_crypto/payload_reader.hpp"
#include "vault_crypto/sealing.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace bridge {
namespace {

// Replies of the library's results: its records, texts and booleans, or its error's display text. Texts may be
// secrets (a VEK, a decrypted entry): their owner wipes them once written.
template <typename T>
Reply answer(vault_crypto::CryptoResult<T>&& r) {
    // Errors of this library are objects and need `display()`; the plain Result and Status errors
    // used elsewhere in these rows are already text.
    if (!r.ok()) return Reply::error(r.error().display());
    // The branch is picked at compile time by the exact result type, so a handler only passes its
    // result on and the JSON shape follows from the type.
    if constexpr (std::is_same_v<T, vault_crypto::Unit>) {
        return Reply::null();
    } else if constexpr (std::is_same_v<T, bool>) {
        return Reply::boolean(r.value());
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The named owner must outlive the call below: `view()` points into it while the text is
        // being quoted.
        const SecretText text(std::move(r.value()));
        return Reply::string(text.view());
    } else if constexpr (std::is_same_v<T, std::vector<vault_crypto::EncryptedPayload>>) {
        // Sized once: a batch answers tens of MiB, and every regrowth copies all of it. Base64 needs no escapes.
        std::size_t size = 2;
        // The 2 covers the brackets. The 64 covers what surrounds the four values: braces, keys,
        // quotes, colons and inner commas take 52 characters, and the comma between records makes
        // 53, leaving 11 spare. A longer or additional key has to fit in that margin or the
        // constant must grow.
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
        // The 1 is for the separating comma, counted for the last text too. The texts a and bc,
        // quoted to 3 and 4 characters, reserve 2 + 4 + 5 = 11 for the 10 characters of
        // ["a","bc"].
        for (const auto& text : r.value()) size += vault_crypto::json_quoted_size(text) + 1;
        json::Writer w;
        w.reserve(size);
        w.begin_array();
        // Iterates by non-const reference so that each text can be moved into an owner that wipes
        // it at the end of its own round, rather than keeping them all until the list is written.
        for (auto& plain : r.value()) {
            const SecretText text(std::move(plain));
            w.string(text.view());
        }
        w.end_array();
        return Reply::value(w.take());
    } else {
        // Any other type needs a `to_json` overload in the library; a result type without one does
        // not compile.
        return Reply::value(vault_crypto::to_json(r.value()));
    }
}

struct Vek {
    SecretText vek;
};
// Shared by the wrap, unwrap and verify commands. Each command's table fills only the members it
// names and the rest stay empty, so a handler must not read a member its own table leaves out: on
// a wrap call, `verifier`, `wrap_iv` and `wrapped_vek` are empty.
struct PasswordSlot {
    SecretText password;
    std::string salt;
    std::string slot_id;
    std::string verifier;
    std::string wrap_iv;
    std::string wrapped_vek;
    Bytes magic;
};
// The same arrangement as PasswordSlot, with an HMAC secret in place of the password and no salt.
struct WebauthnSlot {
    SecretText hmac_secret;
    std::string slot_id;
    std::string verifier;
    std::string wrap_iv;
    std::string wrapped_vek;
    Bytes magic;
};
// Serves two commands under different keys: `plaintextJson` for an entry and `plaintext` for text
// sealed directly with the VEK.
struct Plaintext {
    SecretText text;
};
// The whole list stays one wiped JSON text until `encrypt_entries` splits it.
struct Plaintexts {
    RecordListText plaintexts;
};
struct Payload {
    RecordText payload;
};
struct Payloads {
    RecordListText payloads;
};
// Both members are text here, unlike SealedPayload, whose members arrive as bytes.
struct Sealed {
    std::string iv;
    std::string ciphertext;
};
struct Pkcs8 {
    SecretText key;
};
struct SealedPayload {
    Bytes iv;
    Bytes ciphertext;
};
// The view points into the call's own text, so `seal_entries` has to finish with it before
// returning and may not answer later without copying it.
struct PagesPayload {
    RecordView payload;
};

constexpr ArgSpec kVek[] = {arg<&Vek::vek>("vekB64")};
constexpr ArgSpec kWrapPassword[] = {arg<&PasswordSlot::password>("password"), arg<&PasswordSlot::salt>("saltB64"),
                                     arg<&PasswordSlot::slot_id>("slotIdB64"),
                                     arg<&PasswordSlot::magic>("magicVersion")};
constexpr ArgSpec kUnwrapPassword[] = {
    arg<&PasswordSlot::password>("password"), arg<&PasswordSlot::salt>("saltB64"),
    arg<&PasswordSlot::slot_id>("slotIdB64"), arg<&PasswordSlot::verifier>("verifierB64"),
    arg<&PasswordSlot::wrap_iv>("wrapIvB64"), arg<&PasswordSlot::wrapped_vek>("wrappedVekB64"),
    arg<&PasswordSlot::magic>("magicVersion")};
// Leaves out the wrap iv and the wrapped VEK: verifying needs only the key input and the verifier.
constexpr ArgSpec kVerifyPassword[] = {arg<&PasswordSlot::password>("password"), arg<&PasswordSlot::salt>("saltB64"),
                                       arg<&PasswordSlot::slot_id>("slotIdB64"),
                                       arg<&PasswordSlot::verifier>("verifierB64"),
                                       arg<&PasswordSlot::magic>("magicVersion")};
constexpr ArgSpec kWrapWebauthn[] = {arg<&WebauthnSlot::hmac_secret>("hmacSecretB64"),
                                     arg<&WebauthnSlot::slot_id>("slotIdB64"),
                                     arg<&WebauthnSlot::magic>("magicVersion")};
constexpr ArgSpec kUnwrapWebauthn[] = {
    arg<&WebauthnSlot::hmac_secret>("hmacSecretB64"), arg<&WebauthnSlot::slot_id>("slotIdB64"),
    arg<&WebauthnSlot::verifier>("verifierB64"),      arg<&WebauthnSlot::wrap_iv>("wrapIvB64"),
    arg<&WebauthnSlot::wrapped_vek>("wrappedVekB64"), arg<&WebauthnSlot::magic>("magicVersion")};
constexpr ArgSpec kVerifyWebauthn[] = {
    arg<&WebauthnSlot::hmac_secret>("hmacSecretB64"), arg<&WebauthnSlot::slot_id>("slotIdB64"),
    arg<&WebauthnSlot::verifier>("verifierB64"), arg<&WebauthnSlot::magic>("magicVersion")};
constexpr ArgSpec kPlaintextJson[] = {arg<&Plaintext::text>("plaintextJson")};
// Read by the handler itself, in one pass: a check here would copy every plaintext once more.
constexpr ArgSpec kPlaintexts[] = {arg<&Plaintexts::plaintexts>("plaintexts")};
// The check runs while arguments are read, so a malformed record is answered as an invalid
// argument and `decrypt_entry` is not entered.
constexpr ArgSpec kPayload[] = {arg<&Payload::payload>("payload", records::check_encrypted_payload)};
constexpr ArgSpec kPayloads[] = {arg<&Payloads::payloads>("payloads", records::check_encrypted_payloads)};
constexpr ArgSpec kPlaintext[] = {arg<&Plaintext::text>("plaintext")};
constexpr ArgSpec kDecryptWithVek[] = {arg<&Sealed::iv>("iv"), arg<&Sealed::ciphertext>("ciphertext")};
constexpr ArgSpec kPkcs8[] = {arg<&Pkcs8::key>("pkcs8B64")};
constexpr ArgSpec kSealedPayload[] = {arg<&SealedPayload::iv>("iv"), arg<&SealedPayload::ciphertext>("ciphertext")};
// Read by the handler itself, in one pass, as the entry batches are.
constexpr ArgSpec kPagesPayload[] = {arg<&PagesPayload::payload>("payload")};

// The password is passed as a view into `a`, so the result may be used only while the argument
// struct lives. The handlers build it inside the library call itself.
vault_crypto::PasswordKeyInput key_of(const PasswordSlot& a) {
    return {.password = a.password.view(), .salt_b64 = a.salt, .slot_id_b64 = a.slot_id, .magic_version = a.magic};
}
vault_crypto::WebauthnKeyInput key_of(const WebauthnSlot& a) {
    return {.hmac_secret_b64 = a.hmac_secret.view(), .slot_id_b64 = a.slot_id, .magic_version = a.magic};
}
// One template serves both slot structs because they name these three members alike; renaming one
// in either struct breaks it.
template <typename Slot>
vault_crypto::WrappedVek wrapped_of(const Slot& a) {
    return {.verifier_b64 = a.verifier, .wrap_iv_b64 = a.wrap_iv, .wrapped_vek_b64 = a.wrapped_vek};
}

Reply generate_vek(const Context& ctx, NoArgs&) { return answer(ctx.services.vek().generate_vek()); }
Reply unlock_with_vek(const Context& ctx, Vek& a) { return answer(ctx.services.vek().unlock_with_vek(a.vek.view())); }
Reply export_vek(const Context& ctx, NoArgs&) { return answer(ctx.services.vek().export_vek()); }
Reply rotate_vek(const Context& ctx, NoArgs&) { return answer(ctx.services.vek().rotate_vek()); }
Reply lock(const Context& ctx, NoArgs&) {
    // The entries the pages handed over for the browser and quick search go with the key: their passwords are
    // wiped now, not when the pages get round to clearing them.
    ctx.services.vek().lock();
    ctx.services.index().clear();
    return Reply::null();
}
// The slot answers a bare boolean that cannot fail, so this goes straight to a Reply and not
// through `answer`.
Reply is_locked(const Context& ctx, NoArgs&) { return Reply::boolean(ctx.services.vek().is_locked()); }
Reply generate_salt(const Context&, NoArgs&) { return answer(vault_crypto::generate_salt()); }
Reply generate_slot_id(const Context&, NoArgs&) { return answer(vault_crypto::generate_slot_id()); }
Reply wrap_password(const Context& ctx, PasswordSlot& a) {
    return answer(ctx.services.vek().wrap_vek_password(key_of(a)));
}
// `key_of` supplies what the wrapping key is derived from, and `wrapped_of` supplies the stored
// record to be opened with it.
Reply unwrap_password(const Context& ctx, PasswordSlot& a) {
    return answer(ctx.services.vek().unwrap_vek_password(key_of(a), wrapped_of(a)));
}
// Only the verifier is handed over, not the wrapped VEK, so this answers whether the password fits
// the slot without having anything to unwrap.
Reply verify_password(const Context& ctx, PasswordSlot& a) {
    return answer(ctx.services.vek().verify_password_slot(key_of(a), a.verifier));
}
Reply wrap_webauthn(const Context& ctx, WebauthnSlot& a) {
    return answer(ctx.services.vek().wrap_vek_webauthn(key_of(a)));
}
Reply unwrap_webauthn(const Context& ctx, WebauthnSlot& a) {
    return answer(ctx.services.vek().unwrap_vek_webauthn(key_of(a), wrapped_of(a)));
}
Reply verify_webauthn(const Context& ctx, WebauthnSlot& a) {
    return answer(ctx.services.vek().verify_webauthn_slot(key_of(a), a.verifier));
}
// Sealed as received, not parsed as JSON.
Reply encrypt_entry(const Context& ctx, Plaintext& a) {
    return answer(vault_crypto::encrypt_entry_core(ctx.services.vek(), a.text.view()));
}
Reply encrypt_entries(const Context& ctx, Plaintexts& a) {
    std::string complaint;
    // On failure the list is empty and `complaint` says why. An empty JSON list is not a failure
    // and goes on to the core call.
    auto plaintexts = json::read_string_list(a.plaintexts.json.view(), complaint);
    if (!plaintexts) {
        // Worded like the decoder's own complaints, since this check belongs to argument reading
        // and is done here only to avoid a second pass.
        return Reply::error("invalid args `plaintexts` for command `" + std::string(ctx.command) + "`: " + complaint);
    }
    return answer(vault_crypto::encrypt_entries_core(ctx.services.vek(), *plaintexts));
}
Reply decrypt_entry(const Context& ctx, Payload& a) {
    // The row's check only accepted or refused the text; the record itself is built here, and its
    // error is still handled.
    auto payload = vault_crypto::read_encrypted_payload(a.payload.json.view());
    if (!payload.ok()) return Reply::error(payload.error());
    return answer(vault_crypto::decrypt_entry(ctx.services.vek(), payload.value()));
}
// The texts in list order, or only the first failure: later payloads are not attempted and no partial list is
// answered. An empty list needs no key.
Reply decrypt_entries(const Context& ctx, Payloads& a) {
    auto payloads = vault_crypto::read_encrypted_payloads(a.payloads.json.view());
    if (!payloads.ok()) return Reply::error(payloads.error());
    std::vector<std::string> texts;
    // One place per payload up front, so `push_back` never reallocates and moves the plaintexts
    // already opened.
    texts.reserve(payloads.value().size());
    for (const auto& payload : payloads.value()) {
        // Each payload takes and releases the slot's mutex on its own.
        auto text = vault_crypto::decrypt_entry(ctx.services.vek(), payload);
        if (!text) {
            // Texts opened so far are wiped before the error goes out. With five payloads and a
            // failure in the third, the first two are wiped and the last two are not tried.
            for (auto& done : texts) vault_crypto::wipe(done);
            return Reply::error(text.error().display());
        }
        texts.push_back(std::move(text).value());
    }
    // Wrapped as a library result so that `answer` takes its string-list branch, which sizes the
    // reply and wipes each text as it is written. An empty list becomes [].
    return answer(vault_crypto::CryptoResult<std::vector<std::string>>(std::move(texts)));
}
Reply encrypt_with_vek(const Context& ctx, Plaintext& a) {
    return answer(vault_crypto::encrypt_with_vek_core(ctx.services.vek(), a.text.view()));
}
// Takes its iv and ciphertext as text and passes them on undecoded.
Reply decrypt_with_vek(const Context& ctx, Sealed& a) {
    return answer(vault_crypto::decrypt_with_vek(ctx.services.vek(), a.iv, a.ciphertext));
}
// Works locked or unlocked.
Reply passkey_import(const Context&, Pkcs8& a) {
    return answer(vault_crypto::passkey::passkey_import_pkcs8_core(a.key.view()));
}
// The vault file's payload and every entry in it opened at once: the pages' form as one text.
Reply open_entries(const Context& ctx, SealedPayload& a) {
    auto opened = vault_payload::open_entries(ctx.services.vek(), a.iv, a.ciphertext);
    if (!opened.ok()) return Reply::error(opened.error());
    // The opened text is already JSON, so it becomes the reply as it stands; quoting it would hand
    // the pages a string instead.
    return Reply::value(opened.value().take());
}
// Every entry of the pages' form sealed and the payload sealed over them: the file's new iv and ciphertext.
Reply seal_entries(const Context& ctx, PagesPayload& a) {
    // The JSON goes in unchecked by the bridge, so a malformed payload comes back as this call's
    // error and not as an "invalid args" text.
    auto sealed = vault_payload::seal_entries(ctx.services.vek(), a.payload.json);
    if (!sealed.ok()) return Reply::error(sealed.error());
    json::Writer w;
    // The short iv fits in the JSON as base64. The ciphertext, which grows with the vault, travels
    // as bytes beside it and is spared base64's growth by a third.
    w.begin_object().key("iv").string(vault_crypto::b64_encode(sealed->iv)).end_object();
    // The member name must match `bytes_result` in this command's row.
    return Reply::object_with_bytes(w.take(), "ciphertext", std::move(sealed->ciphertext));
}

// The database and key file arrive as base64 text and are decoded by the handler. `key_file` is
// optional because absent and empty mean different things to `open_kdbx`.
struct Kdbx {
    std::string file;
    SecretText password;
    std::optional<SecretText> key_file;
};
constexpr ArgSpec kOpenKdbx[] = {arg<&Kdbx::file>("fileB64"), arg<&Kdbx::password>("password"),
                                 arg<&Kdbx::key_file>("keyfileB64")};

// The live entries as the JSON array [{"strings":[{"key","value","protected"}]}], or a fixed "KDBX_..." code. An
// empty key file is still a key file; an absent one adds nothing.
Reply open_kdbx(const Context&, Kdbx& a) {
    std::vector<std::uint8_t> file;
    // Both decodings come before the database is opened, so bad base64 is answered without paying
    // for the key derivation.
    if (!vault_crypto::base64::decode_into(a.file, file))
        return Reply::error("could not decode the file sent over IPC");
    vault_crypto::SecretBytes key_file;
    if (a.key_file && !vault_crypto::base64::decode_into(a.key_file->view(), key_file))
        return Reply::error("could not decode the key file sent over IPC");
    // Views the password's bytes in place, without a copy; `a` holds them until the handler
    // returns.
    const auto password = std::span(reinterpret_cast<const std::uint8_t*>(a.password.view().data()), a.password.size());
    // The choice rests on whether the argument was given, not on the decoded length: an empty
    // string passes an empty view, while an absent argument passes none. Testing
    // `key_file.empty()` instead would merge the two.
    auto entries = vault_crypto::kdbx::open_kdbx4(
        file, password, a.key_file ? std::optional<vault_crypto::kdbx::ByteView>(key_file) : std::nullopt);
    if (!entries) return Reply::error(entries.error().display());
    // The JSON holds the opened entries' values, so it sits in a wiping owner until it is handed
    // to the reply.
    SecretText text(vault_crypto::kdbx::to_json(entries.value()));
    return Reply::value(text.take());
}

// Rows without options run on the command worker, one at a time in arrival order, and admit only
// the main window. `open_kdbx` can leave that order because it uses nothing from the Context: it
// neither reads nor changes the vault's key.
constexpr CommandRow kRows[] = {
    command<generate_vek>("crypto_generate_vek", {}),
    command<unlock_with_vek>("crypto_unlock_with_vek", kVek),
    command<export_vek>("crypto_export_vek", {}),
    command<rotate_vek>("crypto_rotate_vek", {}),
    command<lock>("crypto_lock", {}, {.leaves_garbage = true}),
    command<is_locked>("crypto_is_locked", {}),
    command<generate_salt>("crypto_generate_salt", {}),
    command<generate_slot_id>("crypto_generate_slot_id", {}),
    command<wrap_password>("crypto_wrap_vek_password", kWrapPassword),
    command<unwrap_password>("crypto_unwrap_vek_password", kUnwrapPassword),
    command<verify_password>("crypto_verify_password_slot", kVerifyPassword),
    command<wrap_webauthn>("crypto_wrap_vek_webauthn", kWrapWebauthn),
    command<unwrap_webauthn>("crypto_unwrap_vek_webauthn", kUnwrapWebauthn),
    command<verify_webauthn>("crypto_verify_webauthn_slot", kVerifyWebauthn),
    command<encrypt_entry>("crypto_encrypt_entry", kPlaintextJson),
    command<encrypt_entries>("crypto_encrypt_entries", kPlaintexts),
    command<decrypt_entry>("crypto_decrypt_entry", kPayload),
    command<decrypt_entries>("crypto_decrypt_entries", kPayloads),
    command<encrypt_with_vek>("crypto_encrypt_with_vek", kPlaintext),
    command<decrypt_with_vek>("crypto_decrypt_with_vek", kDecryptWithVek),
    command<passkey_import>("crypto_passkey_import_pkcs8", kPkcs8),
    command<open_entries>("crypto_open_entries", kSealedPayload),
    command<seal_entries>("crypto_seal_entries", kPagesPayload, {.bytes_result = "ciphertext"}),
    // Argon2 at the file's own cost may take seconds: the pool keeps the vault's commands flowing meanwhile.
    command<open_kdbx>("crypto_open_kdbx", kOpenKdbx, {.place = Place::Pool}),
};
// Checked at build time, so a bad name cannot reach the dispatcher. The longest here,
// `crypto_verify_webauthn_slot`, has 27 characters of the 32 allowed.
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "crypto_"));

}  // namespace

// The span refers to a constexpr table with static storage, so it stays valid for as long as the
// program runs.
std::span<const CommandRow> crypto_rows() { return kRows; }

}  // namespace bridge
