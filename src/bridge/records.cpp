/*
 * Runs a record's raw text through its reader and keeps only the verdict: nullopt when it parses,
 * otherwise the reader's error text. The parsed value is dropped, so code that needs the fields
 * must read the text again.
 */
#include "bridge/records.hpp"

#include <string_view>

#include "backup/send.hpp"
#include "vault_crypto/payload_reader.hpp"

namespace bridge::records {
std::optional<std::string> check_encrypted_payload(std::string_view raw) {
    auto r = vault_crypto::read_encrypted_payload(raw);
    if (r.ok()) return std::nullopt;
    return r.error();
}

std::optional<std::string> check_encrypted_payloads(std::string_view raw) {
    auto r = vault_crypto::read_encrypted_payloads(raw);
    if (r.ok()) return std::nullopt;
    return r.error();
}

std::optional<std::string> check_auth_spec(std::string_view raw) {
    auto parsed = backup::read_auth_spec(raw);
    if (parsed.ok()) return std::nullopt;
    return parsed.error();
}

}  // namespace bridge::records
