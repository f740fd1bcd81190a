// Cloud backup and outbound requests. The two request commands run asynchronously and only for "main".
#include "bridge/command.hpp"
#include "bridge/records.hpp"

namespace bridge {
namespace {

constexpr ArgSpec kHttpSend[] = {
    {"method", Kind::Text}, {"url", Kind::Text}, {"headers", Kind::StrMap}, {"body", Kind::OptBytes}};
constexpr ArgSpec kBackupSend[] = {
    {"vaultId", Kind::Text}, {"targetId", Kind::Text}, {"auth", Kind::Record, records::check_auth_spec},
    {"method", Kind::Text},  {"url", Kind::Text},      {"headers", Kind::StrMap},
    {"body", Kind::OptBytes}};
constexpr ArgSpec kCredsSave[] = {
    {"vaultId", Kind::Text}, {"targetId", Kind::Text}, {"origin", Kind::Text}, {"secrets", Kind::Text}};
constexpr ArgSpec kCredsRemove[] = {{"vaultId", Kind::Text}, {"targetId", Kind::Text}};
constexpr ArgSpec kRunReport[] = {{"summary", Kind::Text}, {"failed", Kind::Bool}};

Reply http_send(const Context& ctx, Args& args) {
    if (ctx.window != "main") return Reply::error("outbound requests run from the main window only");
    return not_available(ctx, args);
}

Reply backup_send(const Context& ctx, Args& args) {
    if (ctx.window != "main") return Reply::error("backups run from the main window only");
    return not_available(ctx, args);
}

constexpr CommandRow kRows[] = {
    {"http_send", kHttpSend, http_send, true},        {"backup_send", kBackupSend, backup_send, true},
    {"backup_creds_save", kCredsSave, not_available}, {"backup_creds_remove", kCredsRemove, not_available},
    {"backup_run_report", kRunReport, not_available},
};
static_assert(valid_rows(kRows));

}  // namespace

std::span<const CommandRow> backup_rows() { return kRows; }

}  // namespace bridge
