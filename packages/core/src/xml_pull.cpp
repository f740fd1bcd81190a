/*
 * Steps through an XML document held elsewhere and reports one event per call, with names,
 * attributes and text as views into that buffer, which must outlive the reader. next() handles
 * text and skipped markup in a loop and hands element tags to tag(), which pushes and pops open_
 * to match ends with starts; root_seen_ and open_ together enforce a single root. Resolving
 * references is separate: a caller passes raw text to unescape(). fail() records nothing, so a
 * caller has to stop at the first Error event.
 */
#include "xml_pull.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "vault_crypto/utf8.hpp"

namespace vault_crypto::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Defined by exclusion: a name ends at a delimiter or white space, and any other byte, those of
// multibyte characters included, belongs to it.
bool name_char(char c) {
    return !is_space(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' && c != '&';
}

// Expects a code point already range-checked, as resolve() does. U+00E9 takes the second branch:
// 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// `ref` is what stands between "&" and ";".
bool resolve(std::string_view ref, std::string& out) {
    if (ref == "lt") return out.push_back('<'), true;
    if (ref == "gt") return out.push_back('>'), true;
    if (ref == "amp") return out.push_back('&'), true;
    if (ref == "quot") return out.push_back('"'), true;
    if (ref == "apos") return out.push_back('\''), true;
    if (ref.size() < 2 || ref[0] != '#') return false;
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    // Six hex or seven decimal digits reach at most 0xFFFFFF or 9999999, so cp cannot overflow
    // before the range check below. Longer zero-padded references are refused.
    if (digits.empty() || digits.size() > (hex ? 6u : 7u)) return false;
    std::uint32_t cp = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return false;
        cp = cp * (hex ? 16 : 10) + d;
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    append_utf8(out, cp);
    return true;
}

}  // namespace

bool unescape(std::string_view raw, std::string& out) {
    // The whole input is checked first, so bad bytes leave `out` untouched. A bad reference found
    // later leaves the text before it appended.
    if (utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))) return false;
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        const std::size_t semi = raw.find(';', amp + 1);
        // The longest references that resolve, such as &#x10FFFF;, have their semicolon 9 after
        // the ampersand, so this cut loses none of them.
        if (semi == std::string_view::npos || semi - amp > 10) return false;
        if (!resolve(raw.substr(amp + 1, semi - amp - 1), out)) return false;
        i = semi + 1;
    }
    return true;
}

bool Pull::skip_past(std::string_view end) {
    const std::size_t at = doc_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
}

// <!DOCTYPE name ... [ internal subset ]>: skipped whole; its declarations are never used.
bool Pull::skip_doctype() {
    // A '>' ends the declaration only outside quotes and brackets: in <!DOCTYPE a [<!ENTITY b
    // "]>">]> the quoted ]> and the inner > are passed over.
    char quote = 0;
    bool subset = false;
    for (; pos_ < doc_.size(); ++pos_) {
        const char c = doc_[pos_];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            subset = true;
        } else if (c == ']') {
            subset = false;
        } else if (c == '>' && !subset) {
            ++pos_;
            return true;
        }
    }
    return false;
}

Event Pull::next() {
    // A leading UTF-8 byte order mark is stepped over, or it would count as text outside the root
    // and fail.
    if (pos_ == 0 && doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (pos_ < doc_.size()) {
        if (doc_[pos_] != '<') {
            const std::size_t end = std::min(doc_.find('<', pos_), doc_.size());
            text_ = doc_.substr(pos_, end - pos_);
            pos_ = end;
            if (open_.empty()) {
                // Outside the root element only white space may stand.
                for (char c : text_)
                    if (!is_space(c)) return fail();
            }
            return Event::Text;
        }
        const std::string_view rest = doc_.substr(pos_);
        if (rest.starts_with("<?")) {
            if (!skip_past("?>")) return fail();
        } else if (rest.starts_with("<!--")) {
            // Steps over the opening first, so its dashes cannot double as the closing ones: <!-->
            // is not a complete comment.
            pos_ += 4;
            if (!skip_past("-->")) return fail();
        } else if (rest.starts_with("<![CDATA[")) {
            // Yields no event, so text on either side of a section arrives as two Text events
            // without the section's content.
            if (open_.empty() || !skip_past("]]>")) return fail();
        } else if (rest.starts_with("<!DOCTYPE")) {
            if (root_seen_ || !skip_doctype()) return fail();
        } else if (rest.starts_with("<!")) {
            // Must follow the three tests above, which share this prefix.
            return fail();
        } else {
            return tag();
        }
    }
    // Running out of input is a proper end only with every element closed and a root seen, so an
    // empty document is an Error.
    if (!open_.empty() || !root_seen_) return fail();
    return Event::Eof;
}

Event Pull::tag() {
    ++pos_;  // '<'
    const bool closing = pos_ < doc_.size() && doc_[pos_] == '/';
    if (closing) ++pos_;
    const std::size_t name_start = pos_;
    while (pos_ < doc_.size() && name_char(doc_[pos_])) ++pos_;
    if (pos_ == name_start) return fail();
    name_ = doc_.substr(name_start, pos_ - name_start);

    if (closing) {
        while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
        if (pos_ >= doc_.size() || doc_[pos_] != '>') return fail();
        ++pos_;
        // The end tag must name the innermost open element, so <a><b></a></b> fails at </a>.
        if (open_.empty() || open_.back() != name_) return fail();
        open_.pop_back();
        return Event::End;
    }

    if (open_.empty() && root_seen_) return fail();  // a second root element
    const std::size_t attrs_start = pos_;
    while (true) {
        const std::size_t before = pos_;
        while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
        if (pos_ >= doc_.size()) return fail();
        const char c = doc_[pos_];
        if (c == '>' || (c == '/' && pos_ + 1 < doc_.size() && doc_[pos_ + 1] == '>')) {
            attrs_ = doc_.substr(attrs_start, pos_ - attrs_start);
            pos_ += c == '>' ? 1 : 2;
            // A self-closing element is not pushed on open_, since no End event follows it.
            if (c == '/') {
                root_seen_ = true;
                return Event::Empty;
            }
            open_.push_back(name_);
            root_seen_ = true;
            return Event::Start;
        }
        if (pos_ == before) return fail();  // attributes are separated by white space
        const std::size_t attr_start = pos_;
        while (pos_ < doc_.size() && name_char(doc_[pos_])) ++pos_;
        if (pos_ == attr_start) return fail();
        while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
        if (pos_ >= doc_.size() || doc_[pos_] != '=') return fail();
        ++pos_;
        while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
        if (pos_ >= doc_.size() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) return fail();
        const char quote = doc_[pos_++];
        // Only the matching quote ends a value, so > and the other kind of quote may stand inside
        // it.
        while (pos_ < doc_.size() && doc_[pos_] != quote) {
            if (doc_[pos_] == '<') return fail();
            ++pos_;
        }
        if (pos_ >= doc_.size()) return fail();
        ++pos_;
    }
}

}  // namespace vault_crypto::xml
