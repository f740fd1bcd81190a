#pragma once
// A small pull reader for the XML the KDBX reader meets (the database document, XML key files). One event per
// call, no recursion and no tree: nesting depth costs one name on a heap stack. It tells a self-closing element
// from an empty one, hands text out raw (unescape() resolves it), checks that end tags match their start tags,
// and skips comments, CDATA sections, processing instructions and the document type. Entity declarations are
// never read, so only the five predefined entities and character references resolve.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vault_crypto::xml {

enum class Event { Start, End, Empty, Text, Eof, Error };

class Pull {
  public:
    explicit Pull(std::string_view doc) : doc_(doc) {}

    Event next();
    // Start, End and Empty: the element name.
    std::string_view name() const { return name_; }
    // Start and Empty: the attribute text after the name, syntax already checked.
    std::string_view attributes() const { return attrs_; }
    // Text: the raw characters, entities not yet resolved.
    std::string_view text() const { return text_; }

  private:
    Event fail() { return Event::Error; }
    Event tag();
    bool skip_past(std::string_view end);
    bool skip_doctype();

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
    bool root_seen_ = false;
    std::string_view name_, attrs_, text_;
};

// Calls `f(name, raw_value)` for each attribute of a checked attribute text.
template <typename F>
void for_each_attribute(std::string_view attrs, F&& f) {
    std::size_t i = 0;
    auto space = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < attrs.size()) {
        while (i < attrs.size() && space(attrs[i])) ++i;
        if (i >= attrs.size()) break;
        const std::size_t name_start = i;
        while (i < attrs.size() && attrs[i] != '=' && !space(attrs[i])) ++i;
        const std::string_view name = attrs.substr(name_start, i - name_start);
        while (i < attrs.size() && attrs[i] != '"' && attrs[i] != '\'') ++i;
        if (i >= attrs.size()) break;
        const char quote = attrs[i++];
        const std::size_t value_start = i;
        while (i < attrs.size() && attrs[i] != quote) ++i;
        f(name, attrs.substr(value_start, i - value_start));
        ++i;
    }
}

// Resolves the predefined entities and character references of `raw`, appending to `out`. False for an
// unknown or malformed reference, a code point XML cannot carry, or bytes that are not UTF-8.
bool unescape(std::string_view raw, std::string& out);

}  // namespace vault_crypto::xml
