#include "shell/i18n.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/embed.hpp"
#include "base/log.hpp"

#ifndef CORVANE_SOURCE_DIR
#error "CORVANE_SOURCE_DIR is set by the build"
#endif
#ifndef CORVANE_AUTHOR_CREDIT
#error "CORVANE_AUTHOR_CREDIT is set by the build (config/settings.cmake)"
#endif

// The tables are compiled into the program from locales/<tag>.json.
CORVANE_EMBED_FILE(corvane_locale_en, "locales/en.json")
CORVANE_EMBED_FILE(corvane_locale_de, "locales/de.json")
CORVANE_EMBED_FILE(corvane_locale_es, "locales/es.json")
CORVANE_EMBED_FILE(corvane_locale_fr, "locales/fr.json")
CORVANE_EMBED_FILE(corvane_locale_it, "locales/it.json")
CORVANE_EMBED_FILE(corvane_locale_pt_BR, "locales/pt-BR.json")

namespace i18n {
namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::i18n";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string_view primary(std::string_view tag) { return tag.substr(0, tag.find('-')); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool is_c_locale(std::string_view v) { return v == "C" || v == "POSIX" || v.starts_with("C."); }

}  // namespace

std::optional<std::string> resolve(std::optional<std::string_view> locale) {
    if (!locale) return std::nullopt;
    std::string_view cut = *locale;
    cut = cut.substr(0, cut.find_first_of("@."));
    std::string norm(cut);
    std::replace(norm.begin(), norm.end(), '_', '-');
    norm = lower(std::move(norm));
    if (norm.empty()) return std::nullopt;
    for (auto tag : kTags)
        if (lower(std::string(tag)) == norm) return std::string(tag);
    const std::string want(primary(norm));
    for (auto tag : kTags)
        if (lower(std::string(primary(tag))) == want) return std::string(tag);
    return std::nullopt;
}

std::optional<std::string> preferred_locale(const EnvFn& env) {
    auto get = [&](const char* name) -> std::string_view {
        const char* v = env ? env(name) : std::getenv(name);
        return v != nullptr ? std::string_view(v) : std::string_view();
    };
    std::string_view messages;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = get(name);
        if (!messages.empty()) break;
    }
    if (!messages.empty() && !is_c_locale(messages)) {
        std::string_view list = get("LANGUAGE");
        while (!list.empty()) {
            auto colon = list.find(':');
            std::string_view first = list.substr(0, colon);
            if (!first.empty()) return std::string(first);
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    if (messages.empty()) return std::nullopt;
    return std::string(messages);
}

std::string_view embedded_table(std::string_view tag) {
    auto span = [](const char* b, const char* e) { return std::string_view(b, static_cast<std::size_t>(e - b)); };
    if (tag == "en") return span(corvane_locale_en, corvane_locale_en_end);
    if (tag == "de") return span(corvane_locale_de, corvane_locale_de_end);
    if (tag == "es") return span(corvane_locale_es, corvane_locale_es_end);
    if (tag == "fr") return span(corvane_locale_fr, corvane_locale_fr_end);
    if (tag == "it") return span(corvane_locale_it, corvane_locale_it_end);
    if (tag == "pt-BR") return span(corvane_locale_pt_BR, corvane_locale_pt_BR_end);
    return {};
}

vault_crypto::Result<Table> parse_table(std::string_view json_text) {
    nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) return vault_crypto::err("not valid JSON");
    if (!doc.is_object()) return vault_crypto::err("not a JSON object");
    Table table;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!it.value().is_string()) return vault_crypto::err("the value of " + it.key() + " is not a string");
        table.emplace(it.key(), it.value().get<std::string>());
    }
    return table;
}

Table load_active_table(const std::optional<std::string>& locale, const SourceFn& source) {
    auto tag = resolve(locale ? std::optional<std::string_view>(*locale) : std::nullopt);
    if (!tag) return {};
    auto parsed = parse_table(source(*tag));
    if (!parsed.ok()) {
        logging::warn(kTarget, "locales/" + *tag + ".json did not parse, using English: " + parsed.error());
        return {};
    }
    logging::info(kTarget, "native strings: " + *tag + " (from " + *locale + ")");
    return std::move(parsed).value();
}

Table load_english_table(std::string_view json_text) {
    auto parsed = parse_table(json_text);
    if (!parsed.ok()) {
        std::fprintf(stderr, "locales/en.json must parse\n");
        std::abort();
    }
    // Swapped out rather than moved out: GCC 12 at -O3 reports a false free-nonheap-object otherwise.
    Table table;
    table.swap(*parsed);
    return table;
}

std::string lookup(const Table& active, const Table& english, std::string_view key, std::string_view author) {
    std::string text;
    const std::string k(key);
    if (auto it = active.find(k); it != active.end()) {
        text = it->second;
    } else if (auto en = english.find(k); en != english.end()) {
        text = en->second;
    } else {
        logging::warn(kTarget, "no translation for " + k + ", not even in English");
        text = k;
    }
    replace_all(text, "{app}", kProductName);
    replace_all(text, "{author}", author);
    return text;
}

std::string_view author_credit() { return CORVANE_AUTHOR_CREDIT; }

namespace english {
const Table& EN_MAP() {
    static const Table table = load_english_table(embedded_table("en"));
    return table;
}
}  // namespace english

namespace active {
const Table& ACTIVE() {
    static const Table table = load_active_table(preferred_locale(), embedded_table);
    return table;
}
}  // namespace active

std::string language_for(const std::optional<std::string>& locale) { return resolve(locale).value_or("en"); }

const std::string& active_language() {
    static const std::string tag = language_for(preferred_locale());
    return tag;
}

std::string t(std::string_view key) {
    const Table& en = english::EN_MAP();
    const Table& act = active::ACTIVE();
    return lookup(act, en, key, author_credit());
}

}  // namespace i18n
