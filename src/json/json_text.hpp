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

namespace json_text {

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

}  // namespace json_text
