#pragma once
// Checks of the record arguments, run while arguments are read so a malformed record never reaches a handler.
#include <optional>
#include <string>
#include <string_view>

namespace bridge::records {

std::optional<std::string> check_encrypted_payload(std::string_view raw);
std::optional<std::string> check_encrypted_payloads(std::string_view raw);
std::optional<std::string> check_auth_spec(std::string_view raw);

}  // namespace bridge::records
