/*
 * Turns a text key into a string in the user's language. A language chosen in the settings comes
 * first, otherwise the environment's locale decides, and a key missing from that table falls back
 * to English and then to the key itself. The tables are JSON objects embedded in the program:
 * English and the locale's table are parsed once, on first use, while the chosen one sits behind a
 * mutex and is replaced whole. Reading or writing the language file does not change the language
 * in use; only choose_language() does.
 */
#include "shell/i18n.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "base/atomic_file.hpp"
#include "base/embed.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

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

// Without a "-" find() gives npos and the whole tag is returned: "pt-br" gives "pt", "de" gives
// "de".
std::string_view primary(std::string_view tag) { return tag.substr(0, tag.find('-')); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the placeholder
    // is not expanded again. `from` must not be empty, or the loop would not end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool is_c_locale(std::string_view v) { return v == "C" || v == "POSIX" || v.starts_with("C."); }

}  // namespace

std::optional<std::string> resolve(std::optional<std::string_view> locale) {
    if (!locale) return std::nullopt;
    std::string_view cut = *locale;
    // Drops encoding and modifier: "de_AT.UTF-8@euro" is cut to "de_AT" and then compared as
    // "de-at".
    cut = cut.substr(0, cut.find_first_of("@."));
    std::string norm(cut);
    std::replace(norm.begin(), norm.end(), '_', '-');
    norm = lower(std::move(norm));
    if (norm.empty()) return std::nullopt;
    // The exact pass runs first, so a regional table wins over another of the same language. The
    // answer is the spelling in kTags, not the caller's, because embedded_table() compares
    // case-sensitively.
    for (auto tag : kTags)
        if (lower(std::string(tag)) == norm) return std::string(tag);
    // Falls back to the language alone, so "pt-pt" matches a listed "pt-BR". If several tags share
    // the language, the first in kTags wins.
    const std::string want(primary(norm));
    for (auto tag : kTags)
        if (lower(std::string(primary(tag))) == want) return std::string(tag);
    return std::nullopt;
}

std::optional<std::string> preferred_locale(const EnvFn& env) {
    auto get = [&](const char* name) -> std::string_view {
        // An empty `env` means the process environment. Unset and empty variables look the same to
        // the code below. The views point into the environment's own storage, which is why results
        // are copied into strings before returning.
        const char* v = env ? env(name) : std::getenv(name);
        return v != nullptr ? std::string_view(v) : std::string_view();
    };
    std::string_view messages;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = get(name);
        if (!messages.empty()) break;
    }
    // LANGUAGE counts only when a real locale is set: LANG=C with LANGUAGE=de still gives "C".
    // With LANG=en_US.UTF-8 and LANGUAGE=":fr:de" the empty first entry is skipped and "fr" is
    // returned; "de" is not looked at.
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
    // An unknown tag gives an empty text, which parse_table() rejects as invalid JSON, so callers
    // end up on their error path.
    return {};
}

vault_crypto::Result<Table> parse_table(std::string_view json_text) {
    // The last argument turns exceptions off; a syntax error shows up as a discarded value
    // instead.
    nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) return vault_crypto::err("not valid JSON");
    if (!doc.is_object()) return vault_crypto::err("not a JSON object");
    Table table;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // One value that is not a string rejects the whole table, so a caller never gets a partial
        // one.
        if (!it.value().is_string()) return vault_crypto::err("the value of " + it.key() + " is not a string");
        table.emplace(it.key(), it.value().get<std::string>());
    }
    return table;
}

Table load_active_table(const std::optional<std::string>& locale, const SourceFn& source) {
    auto tag = resolve(locale ? std::optional<std::string_view>(*locale) : std::nullopt);
    // An empty table is a valid result: lookup() then finds each key in English.
    if (!tag) return {};
    auto parsed = parse_table(source(*tag));
    if (!parsed.ok()) {
        logging::warn(kTarget, "locales/" + *tag + ".json did not parse, using English: " + parsed.error());
        return {};
    }
    // A tag can only have been resolved from a locale that is present, so *locale holds a value
    // here.
    logging::info(kTarget, "native strings: " + *tag + " (from " + *locale + ")");
    return std::move(parsed).value();
}

Table load_english_table(std::string_view json_text) {
    auto parsed = parse_table(json_text);
    if (!parsed.ok()) {
        std::fprintf(stderr, "locales/en.json must parse\n");
        // English is the last fallback for the other tables and is built into the program, so a
        // broken one ends the program at first use.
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
    // Placeholders are filled in on every path, even when the bare key is returned. Other text in
    // braces is left as it stands.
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
    // Initialised once, even with several threads calling, and then fixed: later changes to the
    // environment have no effect.
    static const Table table = load_active_table(preferred_locale(), embedded_table);
    return table;
}
}  // namespace active

std::string language_for(const std::optional<std::string>& locale) { return resolve(locale).value_or("en"); }

const std::string& active_language() {
    static const std::string tag = language_for(preferred_locale());
    return tag;
}

namespace {

// The table of the language chosen in the settings; none while the locale decides. Swapped whole, so a reader
// holds its table however often the user switches.
struct Chosen {
    std::string tag;
    std::shared_ptr<const Table> table;
};

std::mutex& chosen_mu() {
    static std::mutex mu;
    return mu;
}

// Access only with chosen_mu() held; the reference itself gives no protection.
std::optional<Chosen>& chosen() {
    static std::optional<Chosen> c;
    return c;
}

std::shared_ptr<const Table> table_of(std::string_view tag) {
    // English needs no copy of its own, since lookup() goes on to EN_MAP() for each key missing
    // here.
    if (tag == "en") return std::make_shared<const Table>();
    auto parsed = parse_table(embedded_table(tag));
    if (!parsed.ok()) {
        logging::warn(kTarget, "locales/" + std::string(tag) + ".json did not parse, using English: " + parsed.error());
        return std::make_shared<const Table>();
    }
    Table table;
    table.swap(*parsed);
    return std::make_shared<const Table>(std::move(table));
}

}  // namespace

std::string t(std::string_view key) {
    const Table& en = english::EN_MAP();
    std::shared_ptr<const Table> picked;
    {
        std::lock_guard lock(chosen_mu());
        // Copying the pointer keeps this table alive if choose_language() replaces it meanwhile,
        // so the lookup and its logging run without the lock.
        if (chosen()) picked = chosen()->table;
    }
    return lookup(picked ? *picked : active::ACTIVE(), en, key, author_credit());
}

bool is_language(std::string_view tag) {
    // "en" is accepted whether or not kTags lists it.
    return tag == "en" || std::find(kTags.begin(), kTags.end(), tag) != kTags.end();
}

TranslateFn translator_for(std::string_view tag) {
    auto table = table_of(tag);
    // The closure shares ownership of its table, so it keeps its language whatever
    // choose_language() does later.
    return [table](std::string_view key) { return lookup(*table, english::EN_MAP(), key, author_credit()); };
}

void choose_language(std::optional<std::string> tag) {
    std::optional<Chosen> next;
    // The table is parsed before the lock is taken, so readers do not wait for it. No tag, or an
    // unknown one, leaves `next` empty, which clears the choice and hands the decision back to the
    // locale.
    if (tag && is_language(*tag)) next = Chosen{*tag, table_of(*tag)};
    logging::info(kTarget, "native strings: " + (next ? next->tag : active_language()) +
                               (next ? " (chosen in the settings)" : " (from the locale)"));
    std::lock_guard lock(chosen_mu());
    chosen() = std::move(next);
}

std::optional<std::string> chosen_language() {
    std::lock_guard lock(chosen_mu());
    if (chosen()) return chosen()->tag;
    return std::nullopt;
}

std::string current_language() {
    {
        std::lock_guard lock(chosen_mu());
        if (chosen()) return chosen()->tag;
    }
    return active_language();
}

std::filesystem::path chosen_language_file() {
    return paths::config_home() / std::string(config::kIdentifier) / "language";
}

std::optional<std::string> read_chosen_language(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // At most 64 bytes are read. A shorter file is the normal case: the read stops early and
    // gcount() tells how much of the buffer is real.
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // An empty file lands here too and is logged, while a file that cannot be opened is passed
    // over silently above.
    if (!is_language(text)) {
        logging::warn(kTarget, file.string() + " names no language; following the locale");
        return std::nullopt;
    }
    return text;
}

vault_crypto::Status write_chosen_language(const std::filesystem::path& file, const std::optional<std::string>& tag) {
    std::error_code ec;
    if (!tag) {
        // remove() does not report a missing file as an error, so clearing the choice twice
        // succeeds.
        std::filesystem::remove(file, ec);
        if (ec) return vault_crypto::err(file.string() + ": " + ec.message());
        return vault_crypto::ok_status();
    }
    if (!is_language(*tag)) return vault_crypto::err("not a language: " + *tag);
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return vault_crypto::err(file.parent_path().string() + ": " + ec.message());
    // The reader strips the trailing newline again before it checks the tag.
    if (auto failure = atomic_file::replace(file, *tag + "\n"))
        return vault_crypto::err(file.string() + ": " + failure->text());
    return vault_crypto::ok_status();
}

}  // namespace i18n
