// Cloud backup. `backup_send` runs on the asynchronous pool and only for "main".
#include "bridge/command.hpp"
#include "bridge/records.hpp"
#include "vault/secure_store.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kBackupSend[] = {unread("vaultId", Kind::Text),
                                   unread("targetId", Kind::Text),
                                   unread("auth", Kind::Record, records::check_auth_spec),
                                   unread("method", Kind::Text),
                                   unread("url", Kind::Text),
                                   unread("headers", Kind::StrMap),
                                   unread("body", Kind::OptBytes)};
constexpr ArgSpec kCredsSave[] = {unread("vaultId", Kind::Text), unread("targetId", Kind::Text),
                                  unread("origin", Kind::Text), unread("secrets", Kind::Text)};
constexpr ArgSpec kCredsRemove[] = {unread("vaultId", Kind::Text), unread("targetId", Kind::Text)};
constexpr ArgSpec kRunReport[] = {unread("summary", Kind::Text), unread("failed", Kind::Bool)};

Reply tier(const Context&, NoArgs&) {
    return reply_with(secure_store::backup_creds_tier(), [](json::Writer& w, const std::string& t) { w.string(t); });
}

constexpr CommandRow kRows[] = {
    command<not_available>("backup_send", kBackupSend,
                           {.windows = kMain,
                            .place = Place::Pool,
                            .refusal = "backups run from the main window only",
                            .bytes_result = "body"}),
    command<not_available>("backup_creds_save", kCredsSave),
    command<not_available>("backup_creds_remove", kCredsRemove),
    command<not_available>("backup_run_report", kRunReport),
    command<tier>("backup_creds_tier", {}),
};
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "backup_"));

}  // namespace

std::span<const CommandRow> backup_rows() { return kRows; }

}  // namespace bridge
