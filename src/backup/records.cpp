/*
 * Turns one JSON object into a list of named raw values and looks members up in it. `read` does
 * all the structural checks; the lookups then decode a value only when asked. Records hold views
 * into the text they were read from, so that text must outlive them and anything `raw` returns.
 */
#include "backup/records.hpp"

#include <set>

#include "json/json_text.hpp"

namespace backup::records {

using vault_crypto::err;
using vault_crypto::Result;

std::string position(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// Judges by the first character after whitespace alone; whatever matches no case, a minus sign or
// a digit for instance, is called a number.
std::string_view kind_of(std::string_view raw) {
    const auto p = raw.find_first_not_of(" \t\r\n");
    if (p == std::string_view::npos) return "nothing";
    switch (raw[p]) {
        case '"':
            return "string";
        case '{':
            return "a map";
        case '[':
            return "a sequence";
        case 't':
        case 'f':
            return "boolean";
        case 'n':
            return "null";
        default:
            return "number";
    }
}

Result<Record> Record::read(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    auto members = json_text::scan_members(text);
    if (!members) return err(members.error() + " at " + position(text, start == std::string_view::npos ? 0 : start));
    // For blank text `start` is npos, which `position` stops at the end of the text.
    if (start == std::string_view::npos || text[start] != '{')
        return err("invalid type: " + std::string(kind_of(text)) + ", expected a map at " + position(text, start));
    Record r;
    r.text_ = text;
    std::set<std::string> seen;
    for (auto& m : *members) {
        // This subtraction holds only because the scanned values are views into `text` itself.
        const auto offset = static_cast<std::size_t>(m.value.data() - text.data());
        // The set takes a copy of the key, as the next line moves it away. A duplicate is reported
        // at its second value.
        if (!seen.insert(m.key).second) return err("duplicate field `" + m.key + "` at " + position(text, offset));
        r.fields_.push_back(Field{std::move(m.key), m.value, offset});
    }
    return r;
}

// A missing member is reported at the object's closing brace.
Result<std::string_view> Record::raw(std::string_view key) const {
    for (const auto& f : fields_)
        if (f.key == key) return f.raw;
    const auto end = text_.find_last_not_of(" \t\r\n");
    return err("missing field `" + std::string(key) + "` at " +
               position(text_, end == std::string_view::npos ? 0 : end));
}

Result<std::string> Record::string(std::string_view key) const {
    for (const auto& f : fields_) {
        if (f.key != key) continue;
        if (auto s = json_text::read_string(f.raw)) return std::move(*s);
        // A value that opens with a quote yet could not be decoded is of the right type, so the
        // complaint is about its content.
        if (kind_of(f.raw) == "string")
            return err("invalid unicode in string `" + f.key + "` at " + position(text_, f.offset));
        return err("invalid type: " + std::string(kind_of(f.raw)) + ", expected a string for `" + f.key + "` at " +
                   position(text_, f.offset));
    }
    // No key matched, so `raw` must fail as well; it is called just for its message.
    auto missing = raw(key);
    return err(missing.error());
}

}  // namespace backup::records
