/*
 * Reads and writes JSON as text, without building a tree. The skip functions find where a value
 * ends and check its syntax; scan_members uses them to cut an object into decoded keys and raw
 * slices of the input. The read functions then turn one such slice into a string, number, boolean
 * or list, and describe words it for an error message. Slices are views, so the input text has to
 * outlive them. Writer goes the other way and appends to one buffer, with a single flag that
 * decides where commas go.
 */
#include "json/json_text.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "vault_crypto/json_records.hpp"
#include "vault_crypto/secure.hpp"

namespace bridge::json {
namespace {

// Bounds the recursion of skip_value_at, so deeply nested input is refused before it can use up
// the stack. Depth 256 is still accepted: counted from 0, 257 nested brackets pass and the 258th
// fails.
constexpr int kMaxDepth = 256;

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t skip_ws(std::string_view t, std::size_t p) {
    while (p < t.size() && is_ws(t[p])) ++p;
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Index of the first quote, backslash or control character at or after p (t.size() when none). Eight bytes at a
// time: sealed payloads are many MiB of plain string content.
std::size_t string_stop(std::string_view t, std::size_t p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    if constexpr (std::endian::native == std::endian::little) {
        while (p + 8 <= t.size()) {
            std::uint64_t word;
            std::memcpy(&word, t.data() + p, 8);
            // XOR turns a byte equal to the wanted character into zero. For a zero byte, 0x00 -
            // 0x01 gives 0xFF, and the inverted byte has its high bit set too, so the mark
            // appears. A result of 0x80 or more is masked out by the inversion.
            const std::uint64_t quote = word ^ (kOnes * '"');
            const std::uint64_t backslash = word ^ (kOnes * '\\');
            // A byte's high bit is set for a zero byte (a match) or one under 0x20; a borrow may also mark bytes
            // after the first such byte, never before it, so the lowest mark is exact.
            const std::uint64_t marks =
                ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
            // In little-endian order the first character is the lowest byte. A match in the third
            // byte sets bit 23, and 23 / 8 = 2 is its offset from p.
            if (const std::uint64_t hit = marks & kHighs; hit != 0)
                return p + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
            p += 8;
        }
    }
    // Handles the last bytes that do not fill a word, and the whole text on big-endian machines.
    while (p < t.size()) {
        const auto c = static_cast<unsigned char>(t[p]);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        ++p;
    }
    return p;
}

// Index past the closing quote of the string starting at p (t[p] == '"').
std::optional<std::size_t> skip_string(std::string_view t, std::size_t p) {
    ++p;
    while (true) {
        p = string_stop(t, p);
        if (p >= t.size()) break;
        char c = t[p];
        if (c == '"') return p + 1;
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        if (c == '\\') {
            if (p + 1 >= t.size()) return std::nullopt;
            char e = t[p + 1];
            if (e == 'u') {
                if (p + 6 > t.size()) return std::nullopt;
                for (int i = 2; i < 6; ++i)
                    if (hex_value(t[p + i]) < 0) return std::nullopt;
                p += 6;
                continue;
            }
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                return std::nullopt;
            p += 2;
            continue;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> skip_number(std::string_view t, std::size_t p) {
    std::size_t start = p;
    if (p < t.size() && t[p] == '-') ++p;
    if (p >= t.size()) return std::nullopt;
    // A leading zero ends the integer part: in 012 the scan stops after 0, and the caller then
    // finds 1 where it expects a separator or the end.
    if (t[p] == '0') {
        ++p;
    } else if (t[p] >= '1' && t[p] <= '9') {
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    } else {
        return std::nullopt;
    }
    if (p < t.size() && t[p] == '.') {
        ++p;
        std::size_t d = p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
        // At least one digit must follow the point, so 1. is refused. The exponent has the same
        // rule, which refuses 1e and 1e+.
        if (p == d) return std::nullopt;
    }
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
        std::size_t d = p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
        if (p == d) return std::nullopt;
    }
    if (p == start) return std::nullopt;
    return p;
}

// Returns the index just past the value, or nothing if it is malformed. White space before the
// value is skipped but not reported, so a caller that wants to cut the value out has to skip it
// first. Judging what follows the value is also up to the caller.
std::optional<std::size_t> skip_value_at(std::string_view t, std::size_t p, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    p = skip_ws(t, p);
    if (p >= t.size()) return std::nullopt;
    char c = t[p];
    if (c == '"') return skip_string(t, p);
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        p = skip_ws(t, p + 1);
        // The empty container is settled before the loop, because the loop demands a member or
        // element. That same demand refuses a trailing comma: after the comma in [1,] the
        // recursive call meets ] and fails.
        if (p < t.size() && t[p] == close) return p + 1;
        while (true) {
            if (c == '{') {
                p = skip_ws(t, p);
                if (p >= t.size() || t[p] != '"') return std::nullopt;
                auto k = skip_string(t, p);
                if (!k) return std::nullopt;
                p = skip_ws(t, *k);
                if (p >= t.size() || t[p] != ':') return std::nullopt;
                ++p;
            }
            auto v = skip_value_at(t, p, depth + 1);
            if (!v) return std::nullopt;
            p = skip_ws(t, *v);
            if (p >= t.size()) return std::nullopt;
            if (t[p] == ',') {
                ++p;
                continue;
            }
            if (t[p] == close) return p + 1;
            return std::nullopt;
        }
    }
    if (c == '-' || (c >= '0' && c <= '9')) return skip_number(t, p);
    // substr shortens itself at the end of the text, so a cut-off tru compares unequal without
    // reading too far. In truex the scan stops before x, which the caller has to refuse.
    if (t.substr(p, 4) == "true") return p + 4;
    if (t.substr(p, 5) == "false") return p + 5;
    if (t.substr(p, 4) == "null") return p + 4;
    return std::nullopt;
}

// Puts six bits into each byte after the first. U+20AC takes three bytes: 0xE2 from the top four
// bits, 0x82 from the middle six and 0xAC from the last six. Surrogates are not checked here;
// read_string resolves them before it calls.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at p, or 0.
std::size_t utf8_sequence(std::string_view t, std::size_t p) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    unsigned char c = b(p);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (p + n > t.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(p + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(p + i) & 0x3F);
    }
    // The bytes C0 80 decode to 0, which fits in one byte, so they are refused here.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;  // overlong
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::optional<std::uint32_t> read_hex4(std::string_view t, std::size_t p) {
    if (p + 4 > t.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int h = hex_value(t[p + i]);
        if (h < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
}

}  // namespace

std::optional<std::size_t> skip_value(std::string_view text, std::size_t pos, int depth) {
    return skip_value_at(text, pos, depth);
}

// Repeated keys stay in the list, in input order; unique_member decides about them. A valid value
// that is not an object gives an empty list, the same as {}, and object_members tests for the
// brace to tell the two apart.
vault_crypto::Result<std::vector<Member>> scan_members(std::string_view t) {
    std::vector<Member> members;
    std::size_t p = skip_ws(t, 0);
    if (p < t.size() && t[p] == '{') {
        p = skip_ws(t, p + 1);
        if (p < t.size() && t[p] == '}') {
            p = p + 1;
        } else {
            while (true) {
                p = skip_ws(t, p);
                if (p >= t.size() || t[p] != '"') return vault_crypto::err("expected a key");
                auto k = skip_string(t, p);
                if (!k) return vault_crypto::err("malformed key");
                auto key = read_string(t.substr(p, *k - p));
                if (!key) return vault_crypto::err("malformed key");
                p = skip_ws(t, *k);
                if (p >= t.size() || t[p] != ':') return vault_crypto::err("expected `:`");
                std::size_t vstart = skip_ws(t, p + 1);
                auto v = skip_value_at(t, vstart, 1);
                if (!v) return vault_crypto::err("malformed value");
                members.push_back(Member{std::move(*key), t.substr(vstart, *v - vstart)});
                p = skip_ws(t, *v);
                if (p >= t.size()) return vault_crypto::err("unterminated object");
                if (t[p] == ',') {
                    ++p;
                    continue;
                }
                if (t[p] == '}') {
                    ++p;
                    break;
                }
                return vault_crypto::err("expected `,` or `}`");
            }
        }
    } else {
        auto v = skip_value_at(t, p, 0);
        if (!v) return vault_crypto::err("malformed JSON");
        p = *v;
    }
    if (skip_ws(t, p) != t.size()) return vault_crypto::err("trailing characters");
    return members;
}

std::size_t skip_space(std::string_view text, std::size_t pos) { return skip_ws(text, pos); }

vault_crypto::Result<std::vector<Member>> object_members(std::string_view text) {
    const std::size_t start = skip_ws(text, 0);
    if (start >= text.size()) return vault_crypto::err("EOF while parsing a value");
    if (text[start] != '{')
        return vault_crypto::err("invalid type: " + describe(text.substr(start)) + ", expected an object");
    // Checks the syntax of the whole object before any member is built, so a syntax error gives
    // this one message and not the detailed ones of scan_members. A key with a lone surrogate
    // passes here and fails there.
    auto end = skip_value(text, start);
    if (!end) return vault_crypto::err("malformed JSON");
    if (skip_ws(text, *end) != text.size()) return vault_crypto::err("trailing characters");
    return scan_members(text.substr(start, *end - start));
}

// Tells three cases apart: an error for a repeated key, an empty optional for an absent one, and
// the raw value otherwise. Only the requested key is checked, so repeats of a key that is not
// asked for go unnoticed.
vault_crypto::Result<std::optional<std::string_view>> unique_member(const std::vector<Member>& members,
                                                                    std::string_view key) {
    std::optional<std::string_view> found;
    for (const auto& m : members) {
        if (m.key != key) continue;
        if (found) return vault_crypto::err("duplicate field `" + std::string(key) + "`");
        found = m.value;
    }
    return found;
}

vault_crypto::Result<std::string> string_member(const std::vector<Member>& members, std::string_view key) {
    auto raw = unique_member(members, key);
    if (!raw) return vault_crypto::err(raw.error());
    if (!*raw) return vault_crypto::err("missing field `" + std::string(key) + "`");
    auto s = read_string(**raw);
    if (!s) return vault_crypto::err("invalid type: " + describe(**raw) + ", expected a string");
    return *s;
}

// Judges by spelling, not by value: 1.0 and 1e2 are Float although they are whole. -0 counts as
// Unsigned, and read_u64 returns 0 for it.
NumberClass classify_number(std::string_view raw) {
    auto end = skip_number(raw, 0);
    if (!end || *end != raw.size()) return NumberClass::NotANumber;
    if (raw.find_first_of(".eE") != std::string_view::npos) return NumberClass::Float;
    if (raw[0] == '-') return raw == "-0" ? NumberClass::Unsigned : NumberClass::Negative;
    return NumberClass::Unsigned;
}

// Goes by the first character except for numbers, and does not check that the rest is well formed.
// Strings are named without their content, numbers with it.
std::string describe(std::string_view raw) {
    if (raw.empty()) return "nothing";
    switch (raw[0]) {
        case '"':
            return "string";
        case '{':
            return "map";
        case '[':
            return "sequence";
        case 't':
            return "boolean `true`";
        case 'f':
            return "boolean `false`";
        case 'n':
            return "null";
        default:
            break;
    }
    switch (classify_number(raw)) {
        case NumberClass::Unsigned:
        case NumberClass::Negative:
            return "integer `" + std::string(raw) + "`";
        case NumberClass::Float:
            return "floating point `" + std::string(raw) + "`";
        case NumberClass::NotANumber:
            break;
    }
    return "value";
}

std::optional<std::uint64_t> read_u64(std::string_view raw) {
    if (classify_number(raw) != NumberClass::Unsigned) return std::nullopt;
    // from_chars accepts no minus sign for an unsigned type, so this spelling of zero needs its
    // own answer.
    if (raw == "-0") return 0;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    // One past the maximum, 18446744073709551616, sets ec and gives nothing rather than a wrapped
    // value.
    if (ec != std::errc() || ptr != raw.data() + raw.size()) return std::nullopt;
    return v;
}

std::optional<double> read_number(std::string_view raw) {
    // from_chars alone would take inf, nan and 007, which JSON does not allow; the class test
    // keeps them out.
    if (classify_number(raw) == NumberClass::NotANumber) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    if (ec != std::errc() || ptr != raw.data() + raw.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<bool> read_bool(std::string_view raw) {
    if (raw == "true") return true;
    if (raw == "false") return false;
    return std::nullopt;
}

bool is_null(std::string_view raw) { return raw == "null"; }

// Decodes one string, with its quotes included in raw. A bad escape, a bare control character, a
// lone surrogate or invalid UTF-8 gives nothing, and the part decoded so far is dropped.
std::optional<std::string> read_string(std::string_view raw) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
    std::string out;
    out.reserve(raw.size() - 2);
    std::size_t p = 1;
    const std::size_t end = raw.size() - 1;
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(raw[p]);
        if (c == '\\') {
            if (p + 1 >= end) return std::nullopt;
            char e = raw[p + 1];
            p += 2;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto cp = read_hex4(raw, p);
                    if (!cp || p + 4 > end) return std::nullopt;
                    p += 4;
                    if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;  // lone low surrogate
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        if (p + 6 > end || raw[p] != '\\' || raw[p + 1] != 'u') return std::nullopt;
                        auto lo = read_hex4(raw, p + 2);
                        if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
                        p += 6;
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    append_utf8(out, *cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
            continue;
        }
        if (c < 0x20 || c == '"') return std::nullopt;
        if (c < 0x80) {
            // Copy the whole run of plain ASCII at once: payloads of many MiB are mostly that.
            std::size_t run = p + 1;
            while (run < end) {
                unsigned char d = static_cast<unsigned char>(raw[run]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                ++run;
            }
            out.append(raw.data() + p, run - p);
            p = run;
            continue;
        }
        std::size_t n = utf8_sequence(raw.substr(0, end), p);
        if (n == 0) return std::nullopt;
        out.append(raw.data() + p, n);
        p += n;
    }
    return out;
}

std::optional<std::vector<vault_crypto::SecretText>> read_string_list(std::string_view raw, std::string& complaint) {
    if (raw.empty() || raw[0] != '[') {
        complaint = "invalid type: " + describe(raw) + ", expected a sequence";
        return std::nullopt;
    }
    std::vector<vault_crypto::SecretText> out;
    std::size_t p = skip_ws(raw, 1);
    // The empty list needs its own test, since the loop below would take ] for a malformed
    // element.
    if (p < raw.size() && raw[p] == ']' && skip_ws(raw, p + 1) == raw.size()) return out;
    while (p < raw.size()) {
        // White space was skipped before the loop and after each comma, so p is at the value
        // itself and element[0] is its first character.
        auto end = skip_value_at(raw, p, 1);
        if (!end) break;
        std::string_view element = raw.substr(p, *end - p);
        if (element[0] != '"') {
            complaint = "invalid type: " + describe(element) + ", expected a string";
            return std::nullopt;
        }
        auto text = read_string(element);
        if (!text) {
            complaint = "invalid unicode in string";
            return std::nullopt;
        }
        out.emplace_back(std::move(*text));
        p = skip_ws(raw, *end);
        if (p < raw.size() && raw[p] == ',') {
            p = skip_ws(raw, p + 1);
            continue;
        }
        if (p < raw.size() && raw[p] == ']' && skip_ws(raw, p + 1) == raw.size()) return out;
        break;
    }
    complaint = "malformed sequence";
    return std::nullopt;
}

std::optional<Bytes> read_bytes(std::string_view raw, std::string& complaint) {
    std::size_t p = 0;
    if (raw.empty() || raw[0] != '[') {
        complaint = "invalid type: " + describe(raw) + ", expected a sequence";
        return std::nullopt;
    }
    Bytes out;
    // An estimate, not a bound: a single digit and its comma take two characters, so a list of
    // small numbers still makes the vector grow.
    out.reserve(raw.size() / 3);
    p = skip_ws(raw, 1);
    if (p < raw.size() && raw[p] == ']') return out;
    while (p < raw.size()) {
        // Fast path: one to three digits followed by a separator.
        std::size_t start = p;
        unsigned v = 0;
        std::size_t digits = 0;
        // Reads up to four digits, one more than a byte can have, so that 1000 fails the digits <=
        // 3 test. v reaches 9999 at most and cannot overflow.
        while (p < raw.size() && raw[p] >= '0' && raw[p] <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(raw[p] - '0');
            ++p;
            ++digits;
        }
        bool plain = digits > 0 && digits <= 3 && v <= 255 && !(digits > 1 && raw[start] == '0') && p < raw.size() &&
                     (raw[p] == ',' || raw[p] == ']' || is_ws(raw[p]));
        // The slow path runs only to word the complaint. 256 scans as Unsigned and is reported as
        // an invalid value, while -1 and 1.5 are reported as an invalid type.
        if (!plain) {
            auto e = skip_value_at(raw, start, 1);
            std::string_view elem = e ? raw.substr(start, *e - start) : raw.substr(start, 0);
            if (e && classify_number(elem) == NumberClass::Unsigned)
                complaint = "invalid value: " + describe(elem) + ", expected u8";
            else if (e)
                complaint = "invalid type: " + describe(elem) + ", expected u8";
            else
                complaint = "malformed sequence";
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        p = skip_ws(raw, p);
        if (p < raw.size() && raw[p] == ',') {
            p = skip_ws(raw, p + 1);
            continue;
        }
        if (p < raw.size() && raw[p] == ']') {
            if (skip_ws(raw, p + 1) != raw.size()) break;
            return out;
        }
        break;
    }
    complaint = "malformed sequence";
    return std::nullopt;
}

// ---- writer ----

void Writer::comma() {
    // One flag is enough for any nesting: opening a container or writing a key clears it, and
    // closing a container sets it, because the container is itself an element of its parent. In
    // {"a":1,"b":2} the flag is clear at a and at 1, and set at b, which writes the comma.
    if (need_comma_) out_ += ',';
    need_comma_ = true;
}

Writer& Writer::begin_object() {
    comma();
    out_ += '{';
    need_comma_ = false;
    return *this;
}
Writer& Writer::end_object() {
    out_ += '}';
    need_comma_ = true;
    return *this;
}
Writer& Writer::begin_array() {
    comma();
    out_ += '[';
    need_comma_ = false;
    return *this;
}
Writer& Writer::end_array() {
    out_ += ']';
    need_comma_ = true;
    return *this;
}
// Has to be followed by exactly one value. Nothing checks this, and two keys in a row would give
// broken JSON.
Writer& Writer::key(std::string_view k) {
    comma();
    out_ += quote(k);
    out_ += ':';
    need_comma_ = false;
    return *this;
}
Writer& Writer::string(std::string_view s) {
    comma();
    vault_crypto::json_quote_into(out_, s);
    return *this;
}
Writer& Writer::boolean(bool b) {
    comma();
    out_ += b ? "true" : "false";
    return *this;
}
Writer& Writer::null() {
    comma();
    out_ += "null";
    return *this;
}
Writer& Writer::number(std::int64_t n) {
    comma();
    out_ += std::to_string(n);
    return *this;
}
Writer& Writer::unsigned_number(std::uint64_t n) {
    comma();
    out_ += std::to_string(n);
    return *this;
}
Writer& Writer::real(double d) {
    comma();
    // JSON has no spelling for infinity or NaN, so they become null.
    if (!std::isfinite(d)) {
        out_ += "null";
        return *this;
    }
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view s(buf, ptr - buf);
    out_ += s;
    // to_chars writes 1.0 as 1, which classify_number would call Unsigned; the suffix keeps it a
    // Float. A form such as 1e+300 already is one.
    if (s.find_first_of(".eE") == std::string_view::npos) out_ += ".0";
    return *this;
}
Writer& Writer::bytes(const std::uint8_t* data, std::size_t size) {
    comma();
    // Up to four characters per byte; digits are written by table lookup.
    static const auto table = [] {
        // Slot 0 of an entry holds the number of digits and the other slots the digits themselves:
        // 255 is stored as 3, '2', '5', '5'.
        std::array<std::array<char, 4>, 256> t{};
        for (int i = 0; i < 256; ++i) {
            auto s = std::to_string(i);
            t[i][0] = static_cast<char>(s.size());
            for (std::size_t j = 0; j < s.size(); ++j) t[i][j + 1] = s[j];
        }
        return t;
    }();
    std::size_t at = out_.size();
    // Makes room for the worst case, two brackets plus three digits and a comma for each byte,
    // because the pointer writes below have no bounds check. For 7 and 255 that is 10 characters;
    // [7,255] uses 7, and the last resize cuts off the rest.
    out_.resize(at + 2 + size * 4);
    char* w = out_.data() + at;
    *w++ = '[';
    for (std::size_t i = 0; i < size; ++i) {
        const auto& e = table[data[i]];
        if (i != 0) *w++ = ',';
        for (int j = 0; j < e[0]; ++j) *w++ = e[j + 1];
    }
    *w++ = ']';
    out_.resize(static_cast<std::size_t>(w - out_.data()));
    return *this;
}
// The text goes in as it is, so it must be one complete JSON value or the whole document breaks.
Writer& Writer::raw(std::string_view json) {
    comma();
    out_ += json;
    return *this;
}

std::string quote(std::string_view s) { return vault_crypto::json_quote(s); }

}  // namespace bridge::json
