// Vault files and the meta store.
#include <algorithm>

#include "bridge/command.hpp"
#include "vault/storage.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_payload.hpp"

namespace bridge {
namespace {

struct VaultRef {
    std::optional<std::string> vault_id;
};
struct VaultId {
    std::string vault_id;
};
struct WriteVault {
    Bytes blob;
    std::optional<std::string> vault_id;
};
struct WriteEntries {
    RecordView payload;
    std::optional<std::string> vault_id;
};
struct OpenEntries {
    Bytes iv;
    std::optional<std::string> vault_id;
};
struct MetaKey {
    std::string key;
};
struct SetMeta {
    std::string key;
    nlohmann::json value;
};

constexpr ArgSpec kVaultRef[] = {arg<&VaultRef::vault_id>("vaultId")};
constexpr ArgSpec kVaultId[] = {arg<&VaultId::vault_id>("vaultId")};
constexpr ArgSpec kWrite[] = {arg<&WriteVault::blob>("blob"), arg<&WriteVault::vault_id>("vaultId")};
constexpr ArgSpec kWriteEntries[] = {arg<&WriteEntries::payload>("payload"), arg<&WriteEntries::vault_id>("vaultId")};
constexpr ArgSpec kOpenEntries[] = {arg<&OpenEntries::iv>("iv"), arg<&OpenEntries::vault_id>("vaultId")};
constexpr ArgSpec kKey[] = {arg<&MetaKey::key>("key")};
constexpr ArgSpec kSetMeta[] = {arg<&SetMeta::key>("key"), arg<&SetMeta::value>("value")};

void write_bool(json::Writer& w, bool b) { w.boolean(b); }

Reply has_vault(const Context& ctx, VaultRef& a) {
    return reply_with(ctx.services.storage().has_vault(a.vault_id), write_bool);
}
Reply read_vault(const Context& ctx, VaultRef& a) {
    auto r = ctx.services.storage().read_vault(a.vault_id);
    if (!r.ok()) return Reply::error(r.error());
    return Reply::binary(std::move(r.value()));
}
Reply write_vault(const Context& ctx, WriteVault& a) {
    return reply_status(ctx.services.storage().write_vault(a.blob, a.vault_id));
}
Reply delete_vault(const Context& ctx, VaultId& a) {
    return reply_status(ctx.services.storage().delete_vault(a.vault_id));
}
Reply read_backup(const Context& ctx, VaultRef& a) {
    auto r = ctx.services.storage().read_vault_backup(a.vault_id);
    if (!r.ok()) return Reply::error(r.error());
    if (!r.value()) return Reply::null();
    return Reply::binary(std::move(*r.value()));
}
Reply restore_backup(const Context& ctx, VaultRef& a) {
    return reply_with(ctx.services.storage().restore_vault_backup(a.vault_id), write_bool);
}
// A live file that is missing, unreadable or not plain is the pages' to read and repair.
Reply not_plain(std::string_view why) {
    return Reply::error(std::string(vault_file::kNotPlain) + ": " + std::string(why));
}

// A save without the file crossing to the pages: every entry sealed again under a fresh data key, the payload
// sealed over them, and the file written with the slots it holds at this moment, read under the same lock as the
// write so that another process's slot change is never lost. Only the file's start is read: the entries it held
// are replaced whole.
Reply write_entries(const Context& ctx, WriteEntries& a) {
    auto sealed = vault_payload::seal_entries(ctx.services.vek(), a.payload.json);
    if (!sealed.ok()) return Reply::error(sealed.error());
    std::optional<Reply> refused;
    auto written = ctx.services.storage().update_vault(
        a.vault_id,
        [&](const vault_crypto::Result<Bytes>& current) -> vault_crypto::Result<Bytes> {
            if (!current.ok()) {
                refused = not_plain(current.error());
                return vault_crypto::err(current.error());
            }
            auto outline = vault_file::outline(current.value());
            if (!outline) {
                refused = not_plain("unknown layout");
                return vault_crypto::err("unknown layout");
            }
            return vault_file::compose(outline->head, sealed->iv, sealed->ciphertext);
        },
        vault_file::kLongestStart);
    if (refused) return std::move(*refused);
    return reply_status(written);
}

// The live file up to its payload's IV, with how many bytes were left out: what an unlock needs for its key
// slots, without the entries crossing twice. A file the pages must read themselves comes whole.
Reply read_head(const Context& ctx, VaultRef& a) {
    // Key slots take a few hundred bytes: the file's start nearly always holds them all.
    std::uint64_t size = 0;
    auto start = ctx.services.storage().read_vault_start(a.vault_id, 64 * 1024, size);
    if (!start.ok()) return Reply::error(start.error());
    Bytes file = std::move(start.value());
    std::optional<vault_file::Outline> outline = vault_file::outline(file);
    if (!outline && file.size() < size) {
        auto whole = ctx.services.storage().read_vault(a.vault_id);
        if (!whole.ok()) return Reply::error(whole.error());
        file = std::move(whole.value());
        size = file.size();
        outline = vault_file::outline(file);
    }
    std::uint64_t rest = 0;
    if (outline) {
        const std::size_t kept = outline->head.size() + outline->iv.size();
        rest = size > kept ? size - kept : 0;
        file.resize(kept);
    }
    json::Writer w;
    w.begin_object().key("rest").unsigned_number(rest).end_object();
    return Reply::object_with_bytes(w.take(), "head", std::move(file));
}

// An unlock's entries opened from the live file, provided it is still the file the pages read (same payload IV).
Reply open_entries(const Context& ctx, OpenEntries& a) {
    auto current = ctx.services.storage().read_vault(a.vault_id);
    if (!current.ok()) return not_plain(current.error());
    auto outline = vault_file::outline(current.value());
    if (!outline) return not_plain("unknown layout");
    if (!std::equal(outline->iv.begin(), outline->iv.end(), a.iv.begin(), a.iv.end())) return not_plain("changed");
    // The file is freed once read: the opened text takes its pages.
    auto opened = vault_payload::open_entries(ctx.services.vek(), outline->iv, outline->ciphertext, {},
                                              [&] { Bytes{}.swap(current.value()); });
    if (!opened.ok()) return Reply::error(opened.error());
    return Reply::value(opened.value().take());
}

Reply get_meta(const Context& ctx, MetaKey& a) {
    return reply_with(ctx.services.storage().get_meta(a.key),
                      [](json::Writer& w, const nlohmann::json& v) { w.raw(v.dump()); });
}
Reply set_meta(const Context& ctx, SetMeta& a) { return reply_status(ctx.services.storage().set_meta(a.key, a.value)); }
Reply remove_meta(const Context& ctx, MetaKey& a) { return reply_status(ctx.services.storage().remove_meta(a.key)); }

constexpr RowOptions kBytesResult{.bytes_result = ""};

constexpr CommandRow kRows[] = {
    command<has_vault>("storage_has_vault", kVaultRef),
    command<read_vault>("storage_read_vault", kVaultRef, kBytesResult),
    command<write_vault>("storage_write_vault", kWrite),
    command<delete_vault>("storage_delete_vault", kVaultId),
    command<read_backup>("storage_read_vault_backup", kVaultRef, kBytesResult),
    command<read_head>("storage_read_vault_head", kVaultRef, {.bytes_result = "head"}),
    command<write_entries>("storage_write_vault_entries", kWriteEntries),
    command<open_entries>("storage_open_vault_entries", kOpenEntries),
    command<restore_backup>("storage_restore_vault_backup", kVaultRef),
    command<get_meta>("storage_get_meta", kKey),
    command<set_meta>("storage_set_meta", kSetMeta),
    command<remove_meta>("storage_remove_meta", kKey),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "storage_"));

}  // namespace

std::span<const CommandRow> storage_rows() { return kRows; }

}  // namespace bridge
