#include "bridge/records.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "json/json_text.hpp"
#include "vault_crypto/payload_reader.hpp"

namespace bridge::records {
namespace {

std::string type_of(const nlohmann::json& v) {
    if (v.is_string()) return "string";
    return json::describe(v.dump());
}

std::optional<std::string> require_strings(const nlohmann::json& v, std::initializer_list<std::string_view> keys,
                                           bool missing_is_empty) {
    for (auto key : keys) {
        auto it = v.find(key);
        if (it == v.end() || (missing_is_empty && it->is_null())) {
            if (missing_is_empty) continue;
            return "missing field `" + std::string(key) + "`";
        }
        if (!it->is_string()) return "invalid type: " + type_of(*it) + ", expected a string";
    }
    return std::nullopt;
}

}  // namespace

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
    auto v = nlohmann::json::parse(raw, nullptr, false);
    if (v.is_discarded()) return "invalid unicode in string";
    if (!v.is_object()) return "invalid type: " + type_of(v) + ", expected internally tagged enum AuthSpec";
    auto kind = v.find("kind");
    if (kind == v.end()) return "missing field `kind`";
    if (!kind->is_string()) return "invalid type: " + type_of(*kind) + ", expected a string";
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "s3") return require_strings(v, {"region"}, false);
    if (k == "basic") return std::nullopt;
    if (k == "s3Inline") return require_strings(v, {"region", "accessKeyId", "secretAccessKey"}, false);
    if (k == "basicInline") return require_strings(v, {"username", "password"}, false);
    return "unknown variant of `kind`, expected one of `s3`, `basic`, `s3Inline`, `basicInline`";
}

}  // namespace bridge::records
