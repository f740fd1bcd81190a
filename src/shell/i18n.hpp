#pragma once
// The native side's own texts (menus, tray, about box): six built-in string tables, the language chosen in the
// settings or else the user's locale, English as the fallback for anything missing.
#include <array>
#include <filesystem>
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

// The text of `key` in the user's language: the one chosen in the settings, else the locale's. Never fails.
// Any thread.
std::string t(std::string_view key);

// ---- the language chosen in the settings ----
// "en" or one of kTags.
bool is_language(std::string_view tag);

// A key's text in the language `tag` (not checked: an unknown tag reads English), without touching the
// process's choice. The menus are built from this so a switch never mixes two languages.
using TranslateFn = std::function<std::string(std::string_view key)>;
TranslateFn translator_for(std::string_view tag);

// Replaces the process's choice (none follows the locale again). Any thread; the caller rebuilds the menus.
void choose_language(std::optional<std::string> tag);
// The choice in force, none while the locale decides.
std::optional<std::string> chosen_language();
// The language t() speaks now: the chosen one, else active_language().
std::string current_language();

// Where the choice is kept across starts: <config>/app.corvane.desktop/language, holding the tag alone.
std::filesystem::path chosen_language_file();
// The kept choice; none when the file is missing or holds anything but a language (logged).
std::optional<std::string> read_chosen_language(const std::filesystem::path& file);
// Keeps `tag`, or removes the file for none.
vault_crypto::Status write_chosen_language(const std::filesystem::path& file, const std::optional<std::string>& tag);

}  // namespace i18n
