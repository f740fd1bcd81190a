// Vault files and the meta store.
#include "bridge/command.hpp"
#include "storage.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kVaultIdOpt[] = {{"vaultId", Kind::OptText}};
constexpr ArgSpec kVaultId[] = {{"vaultId", Kind::Text}};
constexpr ArgSpec kWrite[] = {{"blob", Kind::Bytes}, {"vaultId", Kind::OptText}};
constexpr ArgSpec kKey[] = {{"key", Kind::Text}};
constexpr ArgSpec kSetMeta[] = {{"key", Kind::Text}, {"value", Kind::Any}};

void write_bool(json::Writer& w, bool b) { w.boolean(b); }
void write_bytes(json::Writer& w, const Bytes& b) {
    w.reserve(b.size() * 4 + 2);
    w.bytes(b);
}

Reply has_vault(const Context&, Args& a) { return reply_with(storage::storage_has_vault(a.opt_text(0)), write_bool); }
Reply read_vault(const Context&, Args& a) {
    return reply_with(storage::storage_read_vault(a.opt_text(0)), write_bytes);
}
Reply write_vault(const Context&, Args& a) {
    return reply_status(storage::storage_write_vault(a.bytes(0), a.opt_text(1)));
}
Reply delete_vault(const Context&, Args& a) { return reply_status(storage::storage_delete_vault(a.text(0))); }
Reply read_backup(const Context&, Args& a) {
    return reply_with(storage::storage_read_vault_backup(a.opt_text(0)), [](json::Writer& w, const auto& b) {
        if (b)
            write_bytes(w, *b);
        else
            w.null();
    });
}
Reply restore_backup(const Context&, Args& a) {
    return reply_with(storage::storage_restore_vault_backup(a.opt_text(0)), write_bool);
}
Reply get_meta(const Context&, Args& a) {
    return reply_with(storage::storage_get_meta(a.text(0)),
                      [](json::Writer& w, const nlohmann::json& v) { w.raw(v.dump()); });
}
Reply set_meta(const Context&, Args& a) { return reply_status(storage::storage_set_meta(a.text(0), a.any(1))); }
Reply remove_meta(const Context&, Args& a) { return reply_status(storage::storage_remove_meta(a.text(0))); }

constexpr CommandRow kRows[] = {
    {"storage_has_vault", kVaultIdOpt, has_vault},
    {"storage_read_vault", kVaultIdOpt, read_vault},
    {"storage_write_vault", kWrite, write_vault},
    {"storage_delete_vault", kVaultId, delete_vault},
    {"storage_read_vault_backup", kVaultIdOpt, read_backup},
    {"storage_restore_vault_backup", kVaultIdOpt, restore_backup},
    {"storage_get_meta", kKey, get_meta},
    {"storage_set_meta", kSetMeta, set_meta},
    {"storage_remove_meta", kKey, remove_meta},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> storage_rows() { return kRows; }

}  // namespace bridge
