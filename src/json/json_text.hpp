#pragma once
// Small, allocation-light JSON pieces for the command bridge: a scanner that splits an argument object into
// key/value spans without building a tree (vault files arrive as arrays of many million numbers), fast
// readers for numbers and byte arrays, and a compact writer for replies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

namespace bridge::json {

using Bytes = std::vector<std::uint8_t>;

// One member of a scanned object: the key (unescaped) and the value's raw text.
struct Member {
    std::string key;
    std::string_view value;
};

// Splits a JSON object into its members. A payload that is valid JSON but not an object gives no members.
// Invalid JSON fails with a short complaint that never quotes string contents.
vault_crypto::Result<std::vector<Member>> scan_members(std::string_view text);

// Skips one JSON value starting at `pos` (after white space); returns the index just past it, or nullopt. `depth` is
// the nesting the value already sits at, counted against the limit scan_members keeps.
std::optional<std::size_t> skip_value(std::string_view text, std::size_t pos, int depth = 0);

// The JSON type of a raw value, for complaints: "string", "integer `5`", "floating point `2.5`", "boolean `true`",
// "null", "a sequence", "a map". Numbers are quoted (they are never secret); strings never are.
std::string describe(std::string_view raw);

// Index of the first character at or after `pos` that is not JSON white space.
std::size_t skip_space(std::string_view text, std::size_t pos);

// The members of one JSON object standing alone in `text` (white space around it allowed); a value that is not
// an object fails with "invalid type: …, expected an object".
vault_crypto::Result<std::vector<Member>> object_members(std::string_view text);
// One member by key: none when absent, "duplicate field `key`" when given twice.
vault_crypto::Result<std::optional<std::string_view>> unique_member(const std::vector<Member>& members,
                                                                    std::string_view key);
// A required string member read as by read_string: "missing field `key`" when absent.
vault_crypto::Result<std::string> string_member(const std::vector<Member>& members, std::string_view key);

enum class NumberClass { NotANumber, Unsigned, Negative, Float };
NumberClass classify_number(std::string_view raw);

// Readers; each returns nullopt when the raw value is not of that shape.
std::optional<std::uint64_t> read_u64(std::string_view raw);  // non-negative integer within 64 bits
std::optional<double> read_number(std::string_view raw);
std::optional<bool> read_bool(std::string_view raw);
bool is_null(std::string_view raw);
// A JSON string, unescaped and checked as UTF-8 (lone surrogate escapes are refused).
std::optional<std::string> read_string(std::string_view raw);
// An array of JSON strings, each read as by read_string into an owner that wipes it (they may be plaintexts). On
// failure `complaint` names what failed without quoting any string's content.
std::optional<std::vector<vault_crypto::SecretText>> read_string_list(std::string_view raw, std::string& complaint);
// An array of integers 0..255. On failure `complaint` names the element that failed.
std::optional<Bytes> read_bytes(std::string_view raw, std::string& complaint);

// Walks the JSON array `raw` (starting with '['), calling `each(index, raw element)` until one answers an error.
// Elements are only skipped here, so a bad one fails with "invalid unicode in string".
template <typename Each>
vault_crypto::Status for_each_element(std::string_view raw, Each&& each) {
    std::size_t p = skip_space(raw, 1);
    if (p < raw.size() && raw[p] == ']') return vault_crypto::ok_status();
    for (std::size_t i = 0;; ++i) {
        p = skip_space(raw, p);
        auto end = skip_value(raw, p);
        if (!end) return vault_crypto::err("invalid unicode in string");
        if (auto s = each(i, raw.substr(p, *end - p)); !s.ok()) return s;
        p = skip_space(raw, *end);
        if (p < raw.size() && raw[p] == ',') {
            ++p;
            continue;
        }
        return vault_crypto::ok_status();
    }
}

// Walks the JSON object `raw` (starting with '{'), calling `each(key, raw value)`; keys without escapes are
// passed without a copy.
template <typename Each>
vault_crypto::Status for_each_member(std::string_view raw, Each&& each) {
    std::size_t p = skip_space(raw, 1);
    if (p < raw.size() && raw[p] == '}') return vault_crypto::ok_status();
    while (true) {
        p = skip_space(raw, p);
        auto key_end = p < raw.size() && raw[p] == '"' ? skip_value(raw, p) : std::nullopt;
        if (!key_end) return vault_crypto::err("invalid unicode in string");
        std::string_view key = raw.substr(p + 1, *key_end - p - 2);
        std::string unescaped;
        if (key.find('\\') != std::string_view::npos) {
            auto k = read_string(raw.substr(p, *key_end - p));
            if (!k) return vault_crypto::err("invalid unicode in string");
            unescaped = std::move(*k);
            key = unescaped;
        }
        p = skip_space(raw, *key_end);
        if (p >= raw.size() || raw[p] != ':') return vault_crypto::err("invalid unicode in string");
        p = skip_space(raw, p + 1);
        auto end = skip_value(raw, p);
        if (!end) return vault_crypto::err("invalid unicode in string");
        if (auto s = each(key, raw.substr(p, *end - p)); !s.ok()) return s;
        p = skip_space(raw, *end);
        if (p < raw.size() && raw[p] == ',') {
            ++p;
            continue;
        }
        return vault_crypto::ok_status();
    }
}

// Compact writer. Keys and values are appended in call order; the caller keeps the structure right.
class Writer {
  public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);
    Writer& string(std::string_view s);
    Writer& boolean(bool b);
    Writer& null();
    Writer& number(std::int64_t n);
    Writer& unsigned_number(std::uint64_t n);
    Writer& real(double d);
    Writer& bytes(const std::uint8_t* data, std::size_t size);
    Writer& bytes(const Bytes& b) { return bytes(b.data(), b.size()); }
    Writer& raw(std::string_view json);  // an already-serialised value
    std::string take() { return std::move(out_); }
    const std::string& text() const { return out_; }
    void reserve(std::size_t n) { out_.reserve(n); }

  private:
    void comma();
    std::string out_;
    bool need_comma_ = false;
};

// The JSON text of one string value.
std::string quote(std::string_view s);

}  // namespace bridge::json
