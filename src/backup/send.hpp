#pragma once
// Requests to backup targets: the page describes the request and how to authenticate it, native code adds AWS
// Signature Version 4 or HTTP Basic with secrets from the keychain item of the vault and target (only for the
// origin they were saved for) or passed inline, and sends it through net::send.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/net.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

namespace secure_store {
class Store;
}

namespace backup {

using Headers = std::vector<std::pair<std::string, std::string>>;

// JSON {"kind": "s3" | "basic" | "s3Inline" | "basicInline", ...}; the first two take their secrets from the
// keychain.
struct AuthSpec {
    enum class Kind { S3, Basic, S3Inline, BasicInline };
    Kind kind = Kind::Basic;
    std::string region;
    vault_crypto::SecretText access_key_id;
    vault_crypto::SecretText secret_access_key;
    vault_crypto::SecretText username;
    vault_crypto::SecretText password;

    bool stored() const { return kind == Kind::S3 || kind == Kind::Basic; }
};

// Every listed member is required, others are ignored; complaints never quote a value.
vault_crypto::Result<AuthSpec> read_auth_spec(std::string_view json);

struct Prepared {
    net::Url url;
    Headers headers;  // in sending order
};

// `stored_text` is the keychain item's text (stored kinds), none when there is no item.
vault_crypto::Result<Prepared> prepare(const AuthSpec& auth, const std::optional<std::string>& stored_text,
                                       const std::string& url_text, std::string_view method, Headers headers,
                                       std::span<const std::uint8_t> body, std::string_view amz_date);

// The current UTC time as "%Y%m%dT%H%M%SZ".
std::string amz_date();

struct SendRequest {
    std::string vault_id;
    std::string target_id;
    AuthSpec auth;
    std::string method;
    std::string url;
    Headers headers;
    std::vector<std::uint8_t> body;
};

// The command's body once the bridge has decoded the arguments and admitted the window. `options` reaches
// net::send (none in the program).
vault_crypto::Result<net::HttpResponse> backup_send(secure_store::Store& secrets, SendRequest request,
                                                    const net::SendOptions& options = {});

}  // namespace backup
