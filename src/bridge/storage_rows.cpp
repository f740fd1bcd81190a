// Vault files and the meta store.
#include "bridge/command.hpp"
#include "storage.hpp"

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
constexpr ArgSpec kKey[] = {arg<&MetaKey::key>("key")};
constexpr ArgSpec kSetMeta[] = {arg<&SetMeta::key>("key"), arg<&SetMeta::value>("value")};

void write_bool(json::Writer& w, bool b) { w.boolean(b); }

Reply has_vault(const Context&, VaultRef& a) { return reply_with(storage::storage_has_vault(a.vault_id), write_bool); }
Reply read_vault(const Context&, VaultRef& a) {
    auto r = storage::storage_read_vault(a.vault_id);
    if (!r.ok()) return Reply::error(r.error());
    return Reply::binary(std::move(r.value()));
}
Reply write_vault(const Context&, WriteVault& a) {
    return reply_status(storage::storage_write_vault(a.blob, a.vault_id));
}
Reply delete_vault(const Context&, VaultId& a) { return reply_status(storage::storage_delete_vault(a.vault_id)); }
Reply read_backup(const Context&, VaultRef& a) {
    auto r = storage::storage_read_vault_backup(a.vault_id);
    if (!r.ok()) return Reply::error(r.error());
    if (!r.value()) return Reply::null();
    return Reply::binary(std::move(*r.value()));
}
Reply restore_backup(const Context&, VaultRef& a) {
    return reply_with(storage::storage_restore_vault_backup(a.vault_id), write_bool);
}
Reply get_meta(const Context&, MetaKey& a) {
    return reply_with(storage::storage_get_meta(a.key),
                      [](json::Writer& w, const nlohmann::json& v) { w.raw(v.dump()); });
}
Reply set_meta(const Context&, SetMeta& a) { return reply_status(storage::storage_set_meta(a.key, a.value)); }
Reply remove_meta(const Context&, MetaKey& a) { return reply_status(storage::storage_remove_meta(a.key)); }

constexpr RowOptions kBytesResult{.bytes_result = ""};

constexpr CommandRow kRows[] = {
    command<has_vault>("storage_has_vault", kVaultRef),
    command<read_vault>("storage_read_vault", kVaultRef, kBytesResult),
    command<write_vault>("storage_write_vault", kWrite),
    command<delete_vault>("storage_delete_vault", kVaultId),
    command<read_backup>("storage_read_vault_backup", kVaultRef, kBytesResult),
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
