/*
 * Turns a CryptoError into text in two ways: the stream operator prints the bare message, while
 * debug() wraps it in a quoted and escaped form. The escaping walks the text one code point at a
 * time: next_code_point decodes and moves the index, the switch in debug_quote picks an escape,
 * and append_utf8 re-encodes what needs none. No state is kept between calls.
 */
#include "vault_crypto/error.hpp"

#include <cstdint>
#include <cstdio>
#include <ostream>

namespace vault_crypto {
namespace {

// Decodes one UTF-8 sequence at `i`; an invalid byte yields U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte gives the length: bytes from 0x80 to 0xC1 cannot start a valid sequence and
    // those above 0xF4 would pass U+10FFFF, so both get length 0. For E2 82 AC the length is 3 and
    // cp goes from 0x02 to 0x82 to 0x20AC.
    int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (b0 > 0xF4) len = 0;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const int c = cont(static_cast<std::size_t>(k));
        if (c < 0) {
            len = 0;
            break;
        }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    // A sequence cut short consumes just its lead byte, so decoding resumes at the very next one:
    // E2 82 61 gives U+FFFD twice and then 'a'.
    if (len == 0) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Characters that Rust's Debug form writes as \u{…}: control characters, the common invisible formatting
// characters and combining marks (which would attach to the opening quote or a previous escape).
bool escaped_as_unicode(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                // Control characters with a short escape have matched above, so the range test
                // sees the rest. The largest value it accepts is 0xFEFF; its escape takes nine
                // bytes with the terminator and fits buf.
                if (escaped_as_unicode(c)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string CryptoError::debug() const { return "Crypto { msg: " + debug_quote(msg) + " }"; }

std::ostream& operator<<(std::ostream& out, const CryptoError& error) { return out << error.msg; }

}  // namespace vault_crypto
