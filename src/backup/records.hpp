#pragma once
// Reading the small flat JSON records of backups (the request's authorisation, stored credentials and their
// secrets) by name. Complaints name the kind of fault, the member and its position, never a value: these records
// carry secrets, and their texts reach the pages and the log.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"

namespace backup::records {

// One member of a record: its key, its raw JSON value and where that value starts.
struct Field {
    std::string key;
    std::string_view raw;
    std::size_t offset = 0;
};

class Record {
  public:
    // Fails unless `text` is one JSON object whose keys are unique.
    static vault_crypto::Result<Record> read(std::string_view text);

    // The member's string value; a missing or non-string member is a complaint.
    vault_crypto::Result<std::string> string(std::string_view key) const;
    // The member's raw JSON value; a missing one is a complaint.
    vault_crypto::Result<std::string_view> raw(std::string_view key) const;

  private:
    std::string_view text_;
    std::vector<Field> fields_;
};

// "line L column C" of a byte offset.
std::string position(std::string_view text, std::size_t offset);
// The JSON kind of a raw value, without the value: "string", "number", "boolean", "null", "a sequence", "a map".
std::string_view kind_of(std::string_view raw);

}  // namespace backup::records
