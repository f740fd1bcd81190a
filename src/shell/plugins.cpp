/*
 * Two independent text filters without shared state: one accepts or refuses an address by its
 * scheme, the other rewrites a message so it stays on one line.
 */
#include "shell/plugins.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace plugins {

std::optional<std::string> opener_scheme_allowed(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        auto ch = static_cast<unsigned char>(url[i]);
        // Digits and "+-." count only after the first letter, so "1a:" is refused.
        bool ok = std::isalpha(ch) || (i > 0 && (std::isdigit(ch) || ch == '+' || ch == '-' || ch == '.'));
        if (!ok) return std::nullopt;
        scheme += static_cast<char>(std::tolower(ch));
    }
    // The whole address is scanned, so a newline far behind an allowed scheme still refuses it.
    for (char ch : url)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        // A web address needs a host.
        if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') return std::nullopt;
        return scheme;
    }
    if (scheme == "mailto" || scheme == "tel") {
        if (rest.empty()) return std::nullopt;
        return scheme;
    }
    return std::nullopt;
}

std::string page_log_line(std::string_view message) {
    // Caps input bytes, not output: escapes take up to four characters each, so 16384 control
    // bytes give 65536 characters before the cut mark.
    constexpr std::size_t kMax = 16 * 1024;
    std::string out;
    out.reserve(std::min(message.size(), kMax) + 16);
    for (char ch : message.substr(0, kMax)) {
        auto u = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += '\t';
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += ch;
        }
    }
    if (message.size() > kMax) out += " [cut]";
    return out;
}

}  // namespace plugins
