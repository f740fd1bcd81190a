/*
 * Builds and takes apart the text kept in the secret store for one vault and target. Saving
 * reduces the given URL to its origin, refuses plain http to other machines and writes origin and
 * secrets as one item. Reading goes in two steps, first the origin with the raw secrets, then the
 * pair inside them, so a caller can compare origins before it extracts a secret.
 */
#include "backup/credentials.hpp"

#include <nlohmann/json.hpp>

#include "backup/records.hpp"
#include "json/json_text.hpp"
#include "vault/secure_store.hpp"

namespace backup {

using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::SecretText;
using vault_crypto::Status;

std::string creds_key(std::string_view vault_id, std::string_view target_id) {
    std::string key(secure_store::kBackupCredsPrefix);
    key.append(vault_id).append(":").append(target_id);
    return key;
}

std::string origin_of(const net::Url& url) {
    std::string origin = url.scheme() + "://" + url.host();
    if (auto port = url.port(); !port.empty()) origin += ":" + port;
    return origin;
}

bool plain_http_off_machine(const net::Url& url) {
    if (url.scheme() != "http") return false;
    const auto host = url.host();
    if (host == "localhost" || host == "[::1]") return false;
    // 127.0.0.0/8, as the parser writes IPv4 addresses in dotted decimal.
    return !(host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos);
}

// The result's `secrets` is a view into `text`, which must outlive it; the origin is an owned
// string.
Result<StoredCreds> read_stored(std::string_view text) {
    auto record = records::Record::read(text);
    if (!record) return err(record.error());
    auto origin = record->string("origin");
    if (!origin) return err(origin.error());
    auto secrets = record->raw("secrets");
    if (!secrets) return err(secrets.error());
    return StoredCreds{std::move(*origin), *secrets};
}

namespace {

// `T` is filled by position, so `first` and `second` must be named in the order of its members.
template <typename T>
Result<T> read_pair(std::string_view json, std::string_view first, std::string_view second) {
    auto record = records::Record::read(json);
    if (!record) return err(record.error());
    auto a = record->string(first);
    if (!a) return err(a.error());
    SecretText a_text(std::move(*a));
    auto b = record->string(second);
    if (!b) return err(b.error());
    return T{std::move(a_text), SecretText(std::move(*b))};
}

}  // namespace

Result<S3Secrets> read_s3_secrets(std::string_view secrets_json) {
    return read_pair<S3Secrets>(secrets_json, "accessKeyId", "secretAccessKey");
}

Result<BasicSecrets> read_basic_secrets(std::string_view secrets_json) {
    return read_pair<BasicSecrets>(secrets_json, "username", "password");
}

Status backup_creds_save(secure_store::Store& store, const std::string& vault_id, const std::string& target_id,
                         const std::string& origin, const SecretText& secrets) {
    // The parser's prefix is cut off by length alone, so its messages must begin with those ten
    // characters.
    auto url = net::Url::parse(origin);
    if (!url) return err("backup origin: " + url.error().substr(std::string_view("http url: ").size()));
    if (plain_http_off_machine(*url))
        return err("backup origin: http is accepted only for a loopback address; use https");
    // Reduced by the same function `prepare` uses for its comparison: a URL on port 8443 with path
    // /dav keeps scheme, host and ":8443" and loses the path.
    const std::string origin_text = origin_of(*url);

    // Written again compact, every object's keys in byte order (the map nlohmann keeps).
    nlohmann::json parsed;
    // A key given twice keeps its last value here, so the duplicate check in `Record::read` finds
    // none later. The parser counts bytes from one and `position` from zero: a fault at byte 5 is
    // offset 4, shown as column 5 on the first line.
    try {
        parsed = nlohmann::json::parse(secrets.view());
    } catch (const nlohmann::json::parse_error& e) {
        // The library's own message quotes the text it last read: only the position is kept.
        return err("backup credentials: invalid JSON at " +
                   records::position(secrets.view(), e.byte > 0 ? e.byte - 1 : 0));
    }
    std::string stored;
    try {
        stored = "{\"origin\":" + json_text::quote(origin_text) + ",\"secrets\":" + parsed.dump() + "}";
    } catch (const nlohmann::json::exception& e) {
        return err(std::string("backup credentials: cannot write the secrets (error ") + std::to_string(e.id) + ")");
    }
    SecretText owned(std::move(stored));
    return store.write(creds_key(vault_id, target_id), owned.view());
}

Status backup_creds_remove(secure_store::Store& store, const std::string& vault_id, const std::string& target_id) {
    return store.erase(creds_key(vault_id, target_id));
}

}  // namespace backup
