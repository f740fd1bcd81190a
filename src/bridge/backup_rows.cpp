// Cloud backup. `backup_send` runs on the asynchronous pool and only for "main"; the rest run on the command
// worker; like every row outside the panel's own, they admit the vault window only.
#include "backup/credentials.hpp"
#include "backup/send.hpp"
#include "backup/ticker.hpp"
#include "bridge/command.hpp"
#include "bridge/records.hpp"
#include "vault/secure_store.hpp"

namespace bridge {
namespace {

// The page's call reaches each handler here as a struct like this one, filled key by key through
// the ArgSpec table below it; the handler passes the members to the backup library and turns the
// result into a Reply. `auth` stays as JSON text, wiped with its owner, until `send` reads it.
struct Send {
    std::string vault_id;
    std::string target_id;
    RecordText auth;
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<Bytes> body;
};

// Only `auth` has a check of its own, so a malformed one is refused as an invalid argument before
// `send` runs.
constexpr ArgSpec kBackupSend[] = {arg<&Send::vault_id>("vaultId"),
                                   arg<&Send::target_id>("targetId"),
                                   arg<&Send::auth>("auth", records::check_auth_spec),
                                   arg<&Send::method>("method"),
                                   arg<&Send::url>("url"),
                                   arg<&Send::headers>("headers"),
                                   arg<&Send::body>("body")};

Reply send(const Context& ctx, Send& a) {
    auto auth = backup::read_auth_spec(a.auth.json.view());  // checked while the arguments were read
    if (!auth) return Reply::error(auth.error());
    // Nearly all members are moved out, so `a` is spent after this call. An absent body goes out
    // as empty Bytes, the same as an empty one.
    auto response = backup::backup_send(
        ctx.services.secrets(),
        backup::SendRequest{std::move(a.vault_id), std::move(a.target_id), std::move(*auth), std::move(a.method),
                            std::move(a.url), backup::Headers(a.headers.begin(), a.headers.end()),
                            a.body ? std::move(*a.body) : Bytes{}});
    if (!response) return Reply::error(response.error());
    // With status 200 the text is {"status":200}, and the bytes travel beside it as the member
    // `body`. That name must stay equal to the row's `bytes_result`.
    return Reply::object_with_bytes("{\"status\":" + std::to_string(response->status) + "}", "body",
                                    std::move(response->body));
}

struct CredsSave {
    std::string vault_id;
    std::string target_id;
    std::string origin;
    SecretText secrets;
};
constexpr ArgSpec kCredsSave[] = {arg<&CredsSave::vault_id>("vaultId"), arg<&CredsSave::target_id>("targetId"),
                                  arg<&CredsSave::origin>("origin"), arg<&CredsSave::secrets>("secrets")};

// Success answers null; a failure answers the library's error text.
Reply creds_save(const Context& ctx, CredsSave& a) {
    return reply_status(
        backup::backup_creds_save(ctx.services.secrets(), a.vault_id, a.target_id, a.origin, a.secrets));
}

struct CredsRemove {
    std::string vault_id;
    std::string target_id;
};
constexpr ArgSpec kCredsRemove[] = {arg<&CredsRemove::vault_id>("vaultId"), arg<&CredsRemove::target_id>("targetId")};

Reply creds_remove(const Context& ctx, CredsRemove& a) {
    return reply_status(backup::backup_creds_remove(ctx.services.secrets(), a.vault_id, a.target_id));
}

struct RunReport {
    std::string summary;
    bool failed = false;
};
constexpr ArgSpec kRunReport[] = {arg<&RunReport::summary>("summary"), arg<&RunReport::failed>("failed")};

// Answers null once the report call returns, so nothing about the report's own outcome reaches the
// page.
Reply run_report(const Context&, RunReport& a) {
    backup::backup_run_report(a.summary, a.failed);
    return Reply::null();
}

Reply tier(const Context& ctx, NoArgs&) {
    return reply_with(ctx.services.secrets().backup_creds_tier(),
                      [](json::Writer& w, const std::string& t) { w.string(t); });
}

// A row with its own refusal gives it only after its arguments were read, so a wrong window
// calling `backup_send` with bad arguments hears about the arguments first. The other rows use the
// bridge's refusal, given before reading.
constexpr CommandRow kRows[] = {
    command<send>("backup_send", kBackupSend,
                  {.windows = kMain,
                   .place = Place::Pool,
                   .refusal = "backups run from the main window only",
                   .bytes_result = "body"}),
    command<creds_save>("backup_creds_save", kCredsSave),
    command<creds_remove>("backup_creds_remove", kCredsRemove),
    command<run_report>("backup_run_report", kRunReport),
    command<tier>("backup_creds_tier", {}),
};
// Stops the build on a name that breaks the command format, such as one under 8 or over 32
// characters.
static_assert(valid_rows(kRows));
static_assert(rows_prefixed(kRows, "backup_"));

}  // namespace

std::span<const CommandRow> backup_rows() { return kRows; }

}  // namespace bridge
