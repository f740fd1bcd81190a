/*
 * Turns JSON text into encrypted payload records, either one record or a list. The text first goes
 * to a strict one-pass reader that takes all of it or gives nothing. On nothing, the same text is
 * parsed again from its start by an event-driven state machine, which accepts more shapes and
 * supplies the complaint when it cannot. Both readers share one table of field names, and a name's
 * position in it selects the member to fill.
 */
#include "vault_crypto/payload_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "vault_crypto/error.hpp"

namespace vault_crypto {
namespace {

using json = nlohmann::json;

// The position matters: indexes 0 to 3 pick the member in field() and in PlainReader::payload, and
// they are the element order of the array form. A new or moved name has to be carried into both,
// and into the `seen` arrays of 4.
constexpr std::array<std::string_view, 4> kFields = {"ciphertext", "iv", "wrappedDek", "dekIv"};

// A float as the JSON reader writes it in complaints: shortest round-trip digits, decimal notation for
// moderate exponents ("2.5", "100.0", "0.001"), otherwise "1e300" / "1.5e-7".
std::string format_float(double v) {
    // Zero compares equal to negative zero, so only signbit can keep the sign.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Scientific form puts digits and exponent where they can be split: 2.5 comes out as
    // "2.5e+00", 100 as "1e+02". With no precision given, to_chars writes the fewest digits that
    // read back as the same double.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    const std::size_t e_pos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = s.substr(e_pos + 1);
    // from_chars accepts a minus sign but no plus, so "+02" would leave the exponent at 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    // The value is `digits` times ten to the power k, and kk is how many digits stand before the
    // decimal point. For 2.5 the digits are "25" and the exponent 0, so k is -1 and kk is 1.
    const int k = exponent - (length - 1);
    const int kk = exponent + 1;
    // A whole number: 100 has digits "1", k 2 and kk 3, giving "1", "00" and ".0". 1e15 (kk 16) is
    // still written out, 1e16 (kk 17) takes an exponent.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: "25" with kk 1 splits into "2" and "5".
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.001 has kk -2, so two zeros go between "0." and "1". 1e-5 (kk -4) is the last power of
        // ten written this way; 1e-6 takes an exponent.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

// One JSON value event, described on demand for complaints. A string is named by its type only: the
// payload's texts are ciphertext and keys, and complaints reach the log and the pages.
struct Value {
    enum class Type { Null, Bool, Unsigned, Integer, Float, String, Object, Array } type;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t integer = 0;
    double real = 0;
    // Borrowed from the parser for the length of one callback; on_value moves the content out.
    std::string* text = nullptr;

    bool container() const { return type == Type::Object || type == Type::Array; }

    std::string describe() const {
        switch (type) {
            case Type::Null:
                return "null";
            case Type::Bool:
                return std::string("boolean `") + (boolean ? "true" : "false") + "`";
            case Type::Unsigned:
                return "integer `" + std::to_string(unsigned_value) + "`";
            // Negative zero is a float for the JSON reader.
            case Type::Integer:
                return integer == 0 ? "floating point `-0.0`" : "integer `" + std::to_string(integer) + "`";
            case Type::Float:
                return "floating point `" + format_float(real) + "`";
            case Type::String:
                return "string";
            case Type::Object:
                return "map";
            case Type::Array:
                return "sequence";
        }
        return "value";
    }
};

// Each value, key or closing bracket ends up in on_value, on_key or on_end, which move state_
// along. Returning false stops the parse, so the first complaint stays in `error`. After a failed
// list `payloads` may still hold the records finished before it, so it counts only when the parse
// succeeded.
class PayloadSax {
  public:
    explicit PayloadSax(bool list) : list_(list) {}

    std::vector<EncryptedPayload> payloads;
    std::string error;

    // nlohmann SAX interface.
    bool null() { return on_value({Value::Type::Null}); }
    bool boolean(bool v) {
        Value e{Value::Type::Bool};
        e.boolean = v;
        return on_value(e);
    }
    // The library sends only numbers written with a minus sign here, so a zero was written as
    // "-0"; describe() relies on that.
    bool number_integer(json::number_integer_t v) {
        Value e{Value::Type::Integer};
        e.integer = v;
        return on_value(e);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Value e{Value::Type::Unsigned};
        e.unsigned_value = v;
        return on_value(e);
    }
    bool number_float(json::number_float_t v, const std::string&) {
        Value e{Value::Type::Float};
        e.real = v;
        return on_value(e);
    }
    bool string(std::string& v) {
        Value e{Value::Type::String};
        e.text = &v;
        return on_value(e);
    }
    bool binary(json::binary_t&) { return fail("unexpected binary value"); }
    bool start_object(std::size_t) { return on_value({Value::Type::Object}); }
    bool start_array(std::size_t) { return on_value({Value::Type::Array}); }
    bool end_object() { return on_end(); }
    bool end_array() { return on_end(); }
    bool key(std::string& k) { return on_key(k); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (error.empty()) {
            std::string what = ex.what();
            // Drop the library's "[json.exception.parse_error.101] " tag.
            if (const auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
                what.erase(0, pos + 2);
            }
            // And the text it quotes: "; last read: '<the token so far>'" can be most of a string's content.
            if (const auto pos = what.find("; last read: "); pos != std::string::npos) what.erase(pos);
            // The cut above runs to the end of the message, so hints the library adds after the
            // quoted text are dropped as well.
            error = what;
        }
        return false;
    }

  private:
    // InObject waits for a key or the closing brace, FieldValue for the text of a known key,
    // UnknownValue for a value to be ignored. InList is the outer list, InArray a payload written
    // as an array.
    enum class State { Top, InList, InObject, FieldValue, UnknownValue, InArray, Done };

    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }

    bool on_value(const Value& v) {
        // Inside an ignored value only the nesting is tracked. For {"x":{"a":[1]}} the depth goes
        // 1, 2, 1, 0, and the last closing brace is then the payload's own.
        if (skip_depth_ > 0) {
            if (v.container()) ++skip_depth_;
            return true;
        }
        switch (state_) {
            case State::Top:
                if (!list_) return begin_payload(v);
                if (v.type != Value::Type::Array)
                    return fail("invalid type: " + v.describe() + ", expected a sequence");
                state_ = State::InList;
                return true;
            case State::InList:
                return begin_payload(v);
            case State::FieldValue:
                if (v.type != Value::Type::String) return fail("invalid type: " + v.describe() + ", expected a string");
                field(field_) = std::move(*v.text);
                state_ = State::InObject;
                return true;
            case State::UnknownValue:
                // The state goes back before the value is skipped, so once the depth is 0 again
                // the next key or brace belongs to the payload.
                state_ = State::InObject;
                if (v.container()) skip_depth_ = 1;
                return true;
            case State::InArray:
                // The array form fills fields by position. Further elements are still counted, so
                // that on_end can report the real length.
                if (count_ < kFields.size()) {
                    if (v.type != Value::Type::String) {
                        return fail("invalid type: " + v.describe() + ", expected a string");
                    }
                    field(count_) = std::move(*v.text);
                } else if (v.container()) {
                    skip_depth_ = 1;  // counted, not read
                }
                ++count_;
                return true;
            case State::InObject:
            case State::Done:
                break;
        }
        return fail("unexpected value");
    }

    bool begin_payload(const Value& v) {
        // Both resets are needed in a list: current_ was moved from, and old flags would make the
        // next record's names look like duplicates.
        current_ = {};
        seen_ = {};
        if (v.type == Value::Type::Object) {
            state_ = State::InObject;
            return true;
        }
        if (v.type == Value::Type::Array) {
            state_ = State::InArray;
            count_ = 0;
            return true;
        }
        return fail("invalid type: " + v.describe() + ", expected struct EncryptedPayload");
    }

    bool on_key(const std::string& k) {
        // A name inside an ignored value may match a field name and must not count as one.
        if (skip_depth_ > 0) return true;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (k == kFields[i]) {
                // A repeated field is refused at its key, before its value is read. Unknown names
                // may repeat.
                if (seen_[i]) return fail("duplicate field `" + std::string(kFields[i]) + "`");
                seen_[i] = true;
                field_ = i;
                state_ = State::FieldValue;
                return true;
            }
        }
        state_ = State::UnknownValue;
        return true;
    }

    bool on_end() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        switch (state_) {
            case State::InObject:
                // The first gap in kFields order is reported, so {} complains about `ciphertext`.
                for (std::size_t i = 0; i < kFields.size(); ++i) {
                    if (!seen_[i]) return fail("missing field `" + std::string(kFields[i]) + "`");
                }
                return finish_payload();
            case State::InArray:
                if (count_ < kFields.size()) {
                    return fail("invalid length " + std::to_string(count_) +
                                ", expected struct EncryptedPayload with 4 elements");
                }
                if (count_ > kFields.size()) {
                    return fail("invalid length " + std::to_string(count_) + ", expected fewer elements in array");
                }
                return finish_payload();
            case State::InList:
                state_ = State::Done;
                return true;
            default:
                return fail("unexpected end of container");
        }
    }

    bool finish_payload() {
        payloads.push_back(std::move(current_));
        // A list goes on to the next payload or its closing bracket; a single record is complete.
        state_ = list_ ? State::InList : State::Done;
        return true;
    }

    std::string& field(std::size_t i) {
        switch (i) {
            case 0:
                return current_.ciphertext;
            case 1:
                return current_.iv;
            case 2:
                return current_.wrappedDek;
            default:
                return current_.dekIv;
        }
    }

    bool list_;
    State state_ = State::Top;
    std::size_t skip_depth_ = 0;
    std::size_t field_ = 0;
    std::size_t count_ = 0;
    std::array<bool, 4> seen_{};
    EncryptedPayload current_;
};

// The pages send every record as an object of exactly its four Base64 texts. That shape is read here in one pass;
// anything else (escapes, other members, other types, a name twice, broken JSON) returns nothing and goes through
// the general reader, which reads it or gives the complaint.
class PlainReader {
  public:
    explicit PlainReader(std::string_view t) : t_(t) {}

    // An empty optional means "not the plain shape", not "invalid", so no reason is kept.
    std::optional<std::vector<EncryptedPayload>> read(bool list) {
        std::vector<EncryptedPayload> out;
        if (list) {
            if (!take('[')) return std::nullopt;
            // "[]" gives an empty list. After a comma another payload must follow, so a trailing
            // comma ends the attempt.
            if (!take(']')) {
                do {
                    if (!payload(out)) return std::nullopt;
                } while (take(','));
                if (!take(']')) return std::nullopt;
            }
        } else if (!payload(out)) {
            return std::nullopt;
        }
        skip_ws();
        if (p_ != t_.size()) return std::nullopt;
        return out;
    }

  private:
    void skip_ws() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r' || t_[p_] == '\t')) ++p_;
    }
    // White space is consumed even when the character does not match, but the character itself is
    // not, so a caller can go on to try another one.
    bool take(char c) {
        skip_ws();
        if (p_ >= t_.size() || t_[p_] != c) return false;
        ++p_;
        return true;
    }
    // A string of printable ASCII without escapes.
    std::optional<std::string_view> text() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = p_;
        while (p_ < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[p_]);
            // The old p_ is the index of the closing quote and gives the length; the increment
            // leaves the cursor behind the quote.
            if (c == '"') return t_.substr(start, p_++ - start);
            // Bytes from 0x80 up need a UTF-8 check and a backslash needs decoding; both are left
            // to the general reader.
            if (c < 0x20 || c >= 0x7F || c == '\\') return std::nullopt;
            ++p_;
        }
        return std::nullopt;
    }
    bool payload(std::vector<EncryptedPayload>& out) {
        if (!take('{')) return false;
        EncryptedPayload p;
        std::array<bool, 4> seen{};
        // Four rounds that refuse unknown and repeated names can only finish with all four
        // present, so no check for missing fields follows.
        for (std::size_t n = 0; n < kFields.size(); ++n) {
            if (n > 0 && !take(',')) return false;
            auto key = text();
            if (!key || !take(':')) return false;
            const auto at = std::find(kFields.begin(), kFields.end(), *key);
            if (at == kFields.end()) return false;
            const auto i = static_cast<std::size_t>(at - kFields.begin());
            if (seen[i]) return false;
            seen[i] = true;
            auto value = text();
            if (!value) return false;
            (i == 0 ? p.ciphertext : i == 1 ? p.iv : i == 2 ? p.wrappedDek : p.dekIv) = std::string(*value);
        }
        if (!take('}')) return false;
        out.push_back(std::move(p));
        return true;
    }

    std::string_view t_;
    std::size_t p_ = 0;
};

Result<std::vector<EncryptedPayload>> run(std::string_view text, bool list) {
    if (auto plain = PlainReader(text).read(list)) return std::move(*plain);
    PayloadSax sax(list);
    const bool ok = json::sax_parse(text.begin(), text.end(), &sax);
    if (!ok || !sax.error.empty()) return err(sax.error.empty() ? std::string("invalid JSON") : sax.error);
    return std::move(sax.payloads);
}

}  // namespace

Result<EncryptedPayload> read_encrypted_payload(std::string_view json_text) {
    auto r = run(json_text, false);
    if (!r) return err(r.error());
    // A successful run without `list` holds exactly one record: the top-level value is the
    // payload, and the parser refuses text after it.
    return std::move(r.value().front());
}

Result<std::vector<EncryptedPayload>> read_encrypted_payloads(std::string_view json_text) {
    return run(json_text, true);
}

}  // namespace vault_crypto
