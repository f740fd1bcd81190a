/*
 * Turns a described request into an authenticated one and sends it. `read_auth_spec` decodes how
 * to authenticate; `backup_send` fetches the keychain item if that kind needs one, lets `prepare`
 * check the URL and add the credentials, then sends the result and wipes the copies it holds.
 * `prepare` touches neither keychain nor network: the item's text and the date are handed to it.
 */
#include "backup/send.hpp"

#include <chrono>
#include <ctime>

#include "backup/credentials.hpp"
#include "backup/records.hpp"
#include "vault/secure_store.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/sigv4.hpp"

namespace backup {

using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::SecretText;

Result<AuthSpec> read_auth_spec(std::string_view json) {
    auto record = records::Record::read(json);
    if (!record) {
        // A scalar where the tagged object belongs.
        const auto kind = records::kind_of(json);
        // Replaces the reader's type complaint with one naming the expected shape: an array gives
        // "invalid type: a sequence, expected internally tagged enum AuthSpec". Syntax faults and
        // duplicates keep their own message.
        if (kind != "a map" && kind != "nothing" && record.error().starts_with("invalid type"))
            return err("invalid type: " + std::string(kind) + ", expected internally tagged enum AuthSpec");
        return err(record.error());
    }
    auto kind = record->string("kind");
    if (!kind) return err(kind.error());
    AuthSpec auth;
    // Stores one required string member in `out`, a plain string or a SecretText alike, and
    // returns the complaint, or none on success.
    auto take = [&](std::string_view key, auto& out) -> std::optional<std::string> {
        auto v = record->string(key);
        if (!v) return v.error();
        using Out = std::remove_reference_t<decltype(out)>;
        out = Out(std::move(*v));
        return std::nullopt;
    };
    // Keeps the first complaint: each later `take` is skipped once it is set, so an s3Inline text
    // lacking both region and accessKeyId reports the region.
    std::optional<std::string> fault;
    if (*kind == "s3") {
        auth.kind = AuthSpec::Kind::S3;
        fault = take("region", auth.region);
    } else if (*kind == "basic") {
        auth.kind = AuthSpec::Kind::Basic;
    } else if (*kind == "s3Inline") {
        auth.kind = AuthSpec::Kind::S3Inline;
        if (!fault) fault = take("region", auth.region);
        if (!fault) fault = take("accessKeyId", auth.access_key_id);
        if (!fault) fault = take("secretAccessKey", auth.secret_access_key);
    } else if (*kind == "basicInline") {
        auth.kind = AuthSpec::Kind::BasicInline;
        if (!fault) fault = take("username", auth.username);
        if (!fault) fault = take("password", auth.password);
    } else {
        return err("unknown variant of `kind`, expected one of `s3`, `basic`, `s3Inline`, `basicInline`");
    }
    if (fault) return err(*fault);
    return auth;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits at "&" and then at the first "=" of each item, before decoding, so an encoded "%26" or
// "%3D" stays part of its name or value. Empty items are dropped: "a=1&&b" gives ("a", "1") and
// ("b", ""). The order and repeated names are kept.
vault_crypto::sigv4::Pairs form_pairs(std::string_view query) {
    vault_crypto::sigv4::Pairs pairs;
    std::size_t start = 0;
    // After the last item `start` is one past the size, which ends the loop; an empty query makes
    // one pass and adds nothing.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const auto item = query.substr(start, end - start);
        if (!item.empty()) {
            const auto eq = item.find('=');
            if (eq == std::string_view::npos)
                pairs.emplace_back(form_decode(item), "");
            else
                pairs.emplace_back(form_decode(item.substr(0, eq)), form_decode(item.substr(eq + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

// Signature Version 4 covers the Host header, so this text has to equal the one sent.
std::string signed_host(const net::Url& url) {
    std::string host = url.host();
    if (auto port = url.port(); !port.empty()) host += ":" + port;
    return host;
}

}  // namespace

// The order of the checks matters: the http rule comes before the kinds are told apart and so
// binds inline secrets too, and the origin is compared before any stored secret is extracted.
Result<Prepared> prepare(const AuthSpec& auth, const std::optional<std::string>& stored_text,
                         const std::string& url_text, std::string_view method, Headers headers,
                         std::span<const std::uint8_t> body, std::string_view amz_date) {
    // 1. The URL.
    auto parsed = net::Url::parse(url_text);
    if (!parsed) return err("backup url: " + parsed.error().substr(std::string_view("http url: ").size()));
    net::Url url = std::move(*parsed);
    if (plain_http_off_machine(url)) return err("backup url: http is accepted only for a loopback address; use https");

    // 2. The secrets.
    std::string_view region = auth.region;
    SecretText key_id, secret_key, username, password;
    if (auth.stored()) {
        if (!stored_text) return err("no stored credentials for this backup target");
        auto stored = read_stored(*stored_text);
        if (!stored) return err("stored backup credentials unreadable: " + stored.error());
        // Both sides come from `origin_of`, so a plain comparison is enough. Scheme and port count
        // as well: credentials saved for https on the default port are refused for the same host
        // on 8443.
        const auto request_origin = origin_of(url);
        if (request_origin != stored->origin)
            return err("refusing to authenticate a request to " + request_origin +
                       ": this target's credentials are only for " + stored->origin);
        if (auth.kind == AuthSpec::Kind::S3) {
            auto secrets = read_s3_secrets(stored->secrets);
            if (!secrets) return err("stored S3 credentials unreadable: " + secrets.error());
            key_id = std::move(secrets->access_key_id);
            secret_key = std::move(secrets->secret_access_key);
        } else {
            auto secrets = read_basic_secrets(stored->secrets);
            if (!secrets) return err("stored WebDAV credentials unreadable: " + secrets.error());
            username = std::move(secrets->username);
            password = std::move(secrets->password);
        }
    } else if (auth.kind == AuthSpec::Kind::S3Inline) {
        // `auth` is const, so inline secrets are copied, where those read from the item are moved.
        key_id = SecretText(auth.access_key_id.view());
        secret_key = SecretText(auth.secret_access_key.view());
    } else {
        username = SecretText(auth.username.view());
        password = SecretText(auth.password.view());
    }

    // 3. Basic.
    if (auth.kind == AuthSpec::Kind::Basic || auth.kind == AuthSpec::Kind::BasicInline) {
        // For "user" and "pass" the joined text is "user:pass" and the header reads "Basic
        // dXNlcjpwYXNz".
        SecretText joined(username.str() + ":" + password.str());
        SecretText encoded(vault_crypto::base64::encode(joined.view()));
        headers.emplace_back("Authorization", "Basic " + encoded.str());
        return Prepared{std::move(url), std::move(headers)};
    }

    // 4. S3: the query goes out exactly as it was signed.
    const auto query = form_pairs(url.query().value_or(""));
    const std::string host = signed_host(url);
    const std::string path = url.path();
    auto signed_request = vault_crypto::sigv4::sign_s3({method, host, path, query, headers, body},
                                                       {key_id.view(), secret_key.view(), region}, "s3", amz_date);
    // The query is replaced by the signer's own text, since re-encoding the decoded pairs may
    // spell it differently from the page's URL. An empty one is passed as none.
    url =
        url.with_query(signed_request.query.empty() ? std::nullopt : std::optional<std::string>(signed_request.query));
    return Prepared{std::move(url), std::move(signed_request.headers)};
}

std::string amz_date() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Sixteen characters, as in 20240131T235959Z, and the terminating zero.
    char text[17] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

Result<net::HttpResponse> backup_send(secure_store::Store& secrets, SendRequest request,
                                      const net::SendOptions& options) {
    // 3. The keychain item, before the URL is looked at.
    std::optional<std::string> stored;
    // Reading has three outcomes: a store failure, no item, or the item's text. Inline kinds skip
    // the keychain, and `prepare` then ignores `stored`.
    if (request.auth.stored()) {
        auto read = secrets.read(creds_key(request.vault_id, request.target_id));
        if (!read) return err(read.error());
        if (!*read) return err("no stored credentials for this backup target");
        stored = (*read)->str();
    }
    // 4-6.
    const std::string date = amz_date();
    auto prepared =
        prepare(request.auth, stored, request.url, request.method, std::move(request.headers), request.body, date);
    // Wiped before the result is checked, so a failed `prepare` leaves no copy here either. The
    // prepared headers are strings of their own and do not depend on this text.
    if (stored) vault_crypto::wipe(*stored);
    if (!prepared) return err(prepared.error());
    // 7. The Authorization value is wiped once the request has gone.
    net::Request out{request.method, std::move(prepared->url), std::move(prepared->headers), std::move(request.body),
                     std::chrono::seconds(600)};
    // `out` stays a named variable so that its headers can still be reached after sending. The
    // loop wipes each header value, the page's own included, whether or not the send succeeded.
    auto response = net::send(out, options);
    for (auto& header : out.headers) vault_crypto::wipe(header.second);
    return response;
}

}  // namespace backup
