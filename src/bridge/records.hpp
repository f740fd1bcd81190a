#pragma once
// Checks of the record arguments, run while arguments are read so a malformed record never reaches a handler.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace bridge::records {

std::optional<std::string> check_encrypted_payload(const nlohmann::json& v);
std::optional<std::string> check_index_entry(const nlohmann::json& v);
std::optional<std::string> check_auth_spec(const nlohmann::json& v);

}  // namespace bridge::records
