#pragma once
// The native side's own texts (menus, tray, about box): six built-in string tables, one language chosen once
// per process from the user's locale, English as the fallback for anything missing.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vault_crypto/result.hpp"

namespace i18n {

using Table = std::unordered_map<std::string, std::string>;

// The languages a locale can choose, in tie-breaking order. English is always the fallback, never chosen.
inline constexpr std::array<std::string_view, 5> kTags = {"de", "es", "fr", "it", "pt-BR"};

inline constexpr std::string_view kProductName = "Corvane";

// The language tag a locale text chooses ("de_AT@euro" -> "de", "pt_PT.UTF-8" -> "pt-BR"), if any.
std::optional<std::string> resolve(std::optional<std::string_view> locale);

// The user's preferred locale: the first entry of LANGUAGE unless the messages locale is C/POSIX (as gettext
// does), else the first set one of LC_ALL, LC_MESSAGES, LANG. `env` reads one variable (getenv by default).
using EnvFn = std::function<const char*(const char*)>;
std::optional<std::string> preferred_locale(const EnvFn& env = {});

// The embedded JSON text of a table ("en", "de", ..., "pt-BR"); empty for an unknown tag.
std::string_view embedded_table(std::string_view tag);

vault_crypto::Result<Table> parse_table(std::string_view json_text);

// Builds the table the locale chooses from `source` (tag -> JSON text). Empty when the locale chooses no
// language besides English or the table does not parse (logged).
using SourceFn = std::function<std::string_view(std::string_view tag)>;
Table load_active_table(const std::optional<std::string>& locale, const SourceFn& source);
// Parses the English table; a failure is a defect of the build and ends the program.
Table load_english_table(std::string_view json_text);

// Looks `key` up in `active`, then in `english`, else answers the key itself (logged on every call), then
// fills in {app} and {author}.
std::string lookup(const Table& active, const Table& english, std::string_view key, std::string_view author);

// The author credit named by {author} (a build setting).
std::string_view author_credit();

namespace english {
// The parsed English table, built once on first use.
const Table& EN_MAP();
}  // namespace english

namespace active {
// The parsed table of the user's language, built once on first use.
const Table& ACTIVE();
}  // namespace active

// The language the string tables speak for `locale`: a selectable tag, else "en". The web view is given the same,
// so the menus and the pages never speak two languages.
std::string language_for(const std::optional<std::string>& locale);
// language_for the user's preferred locale, decided once per process.
const std::string& active_language();

// The text of `key` in the user's language. Never fails.
std::string t(std::string_view key);

}  // namespace i18n
