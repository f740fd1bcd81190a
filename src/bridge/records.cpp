#include "bridge/records.hpp"

#include <initializer_list>
#include <string_view>

#include "bridge/json_text.hpp"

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

std::optional<std::string> check_encrypted_payload(const nlohmann::json& v) {
    return require_strings(v, {"ciphertext", "iv", "wrappedDek", "dekIv"}, false);
}

std::optional<std::string> check_index_entry(const nlohmann::json& v) {
    if (auto c = require_strings(v, {"id", "type", "name", "username", "password", "totp"}, true)) return c;
    if (auto it = v.find("hostnames"); it != v.end() && !it->is_null()) {
        if (!it->is_array()) return "invalid type: " + type_of(*it) + ", expected a sequence";
        for (const auto& h : *it)
            if (!h.is_string()) return "invalid type: " + type_of(h) + ", expected a string";
    }
    return std::nullopt;
}

std::optional<std::string> check_auth_spec(const nlohmann::json& v) {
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
