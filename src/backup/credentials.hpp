#pragma once
// Backup credentials: one keychain item per vault and target, "backup.creds:<vault>:<target>", holding
// {"origin":..., "secrets":...}. The item is used only for requests to the origin it was saved for, and only native
// code reads it back.
#include <string>
#include <string_view>

#include "update/net.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

namespace secure_store {
class Store;
}

namespace backup {

// "backup.creds:" + vault id + ":" + target id; ids are used as given.
std::string creds_key(std::string_view vault_id, std::string_view target_id);

// Scheme, "://", host, and ":port" only for a non-default port.
std::string origin_of(const net::Url& url);

// Plain http carries the secrets readable on the way: only to this machine.
bool plain_http_off_machine(const net::Url& url);

struct S3Secrets {
    vault_crypto::SecretText access_key_id;
    vault_crypto::SecretText secret_access_key;
};
struct BasicSecrets {
    vault_crypto::SecretText username;
    vault_crypto::SecretText password;
};

// The stored item's parts: its origin and the raw JSON text of its secrets.
struct StoredCreds {
    std::string origin;
    std::string_view secrets;
};
vault_crypto::Result<StoredCreds> read_stored(std::string_view text);
vault_crypto::Result<S3Secrets> read_s3_secrets(std::string_view secrets_json);
vault_crypto::Result<BasicSecrets> read_basic_secrets(std::string_view secrets_json);

// Command bodies, over the program's secret store.
vault_crypto::Status backup_creds_save(secure_store::Store& store, const std::string& vault_id,
                                       const std::string& target_id, const std::string& origin,
                                       const vault_crypto::SecretText& secrets);
vault_crypto::Status backup_creds_remove(secure_store::Store& store, const std::string& vault_id,
                                         const std::string& target_id);

}  // namespace backup
