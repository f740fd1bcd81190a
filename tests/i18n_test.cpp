// The native string tables: locale resolution, the six tables, lookup with its fallbacks and log records.
#include "shell/i18n.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "base/log.hpp"

namespace fs = std::filesystem;

namespace {

// Records of the log, read back from a file in a private directory.
class LogCapture {
  public:
    // The directory is named by process id, so parallel test processes do not share a log. A
    // leftover file is removed first because count would include its old records. An empty answer
    // from install means it succeeded.
    LogCapture() {
        dir_ = fs::temp_directory_path() / ("corvane-i18n-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        file_ = dir_ / "log";
        fs::remove(file_);
        EXPECT_EQ(logging::install(logging::Level::Info, false, file_), "");
    }
    // Logging is uninstalled before the directory goes, so that nothing still writes to a file
    // being deleted.
    ~LogCapture() {
        logging::uninstall();
        fs::remove_all(dir_);
    }
    std::string text() const {
        std::ifstream in(file_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::size_t count(const std::string& needle) const {
        std::string t = text();
        std::size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // occurs twice in "aaa".
        for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
        return n;
    }

  private:
    fs::path dir_;
    fs::path file_;
};

// One locale name and the language tag expected for it; nullopt as locale means none is known, and
// as tag that no table other than English applies.
struct ResolveRow {
    std::optional<std::string> locale;
    std::optional<std::string> tag;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the row in a failure
// message.
void PrintTo(const ResolveRow& r, std::ostream* os) { *os << (r.locale ? "\"" + *r.locale + "\"" : "none"); }

class Resolve : public ::testing::TestWithParam<ResolveRow> {};

TEST_P(Resolve, ChoosesOneOfTheFiveLanguagesOrNone) {
    const auto& r = GetParam();
    // The conditional needs one type for both branches, hence the explicit optional of
    // string_view. The view points into the parameter, which outlives the call.
    EXPECT_EQ(i18n::resolve(r.locale ? std::optional<std::string_view>(*r.locale) : std::nullopt), r.tag);
}

// The rows cover the cutting of encoding and modifier in either order, letter case, and underscore
// against hyphen. Every Portuguese locale lands on pt-BR, the only Portuguese table, so
// pt_PT.UTF-8 does too. English, C and POSIX give none, as does a name with an empty language part
// such as -DE. The language part must match whole: deu is not taken for de.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolve,
    ::testing::Values(ResolveRow{"de-DE", "de"}, ResolveRow{"de_DE.UTF-8", "de"}, ResolveRow{"de_AT@euro", "de"},
                      ResolveRow{"DE", "de"}, ResolveRow{"de", "de"}, ResolveRow{"pt_BR", "pt-BR"},
                      ResolveRow{"pt-BR", "pt-BR"}, ResolveRow{"PT_br.utf8", "pt-BR"}, ResolveRow{"pt-PT", "pt-BR"},
                      ResolveRow{"pt", "pt-BR"}, ResolveRow{"pt_PT.UTF-8", "pt-BR"}, ResolveRow{"fr-CA", "fr"},
                      ResolveRow{"fr_FR@euro.UTF-8", "fr"}, ResolveRow{"es-419", "es"}, ResolveRow{"it_CH", "it"},
                      ResolveRow{"en-US", std::nullopt}, ResolveRow{"en_GB.UTF-8", std::nullopt},
                      ResolveRow{"C", std::nullopt}, ResolveRow{"C.UTF-8", std::nullopt},
                      ResolveRow{"POSIX", std::nullopt}, ResolveRow{"zh-Hans-CN", std::nullopt},
                      ResolveRow{"", std::nullopt}, ResolveRow{".UTF-8", std::nullopt},
                      ResolveRow{"@euro", std::nullopt}, ResolveRow{"-DE", std::nullopt},
                      ResolveRow{"deu", std::nullopt}, ResolveRow{std::nullopt, std::nullopt}));

// Variables missing from env count as unset, which differs from being present with an empty value;
// the table tests both.
struct EnvRow {
    std::map<std::string, std::string> env;
    std::optional<std::string> locale;
};

void PrintTo(const EnvRow& r, std::ostream* os) {
    for (const auto& [k, v] : r.env) *os << k << "=" << v << " ";
}

class Preferred : public ::testing::TestWithParam<EnvRow> {};

TEST_P(Preferred, FollowsLanguageThenLcAllLcMessagesLang) {
    const auto& r = GetParam();
    // Plays the part of getenv: null for an unset variable, otherwise a pointer into the row's own
    // string, valid as long as the parameter lives.
    auto env = [&](const char* name) -> const char* {
        auto it = r.env.find(name);
        return it == r.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(i18n::preferred_locale(env), r.locale);
}

// The list entry ":pt_BR:de" gives pt_BR because empty entries are skipped. LANGUAGE by itself
// gives none: it only refines a locale that one of the other variables has set.
INSTANTIATE_TEST_SUITE_P(
    Table, Preferred,
    ::testing::Values(EnvRow{{}, std::nullopt}, EnvRow{{{"LANG", "it_IT.UTF-8"}}, "it_IT.UTF-8"},
                      EnvRow{{{"LC_MESSAGES", "de_DE"}, {"LANG", "it_IT"}}, "de_DE"},
                      EnvRow{{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "it_IT"}}, "fr_FR.UTF-8"},
                      // An empty variable counts as unset.
                      EnvRow{{{"LC_ALL", ""}, {"LANG", "es_ES"}}, "es_ES"},
                      // LANGUAGE is a list, first entry first, and wins over the locale variables...
                      EnvRow{{{"LANGUAGE", "de:fr"}, {"LANG", "en_US.UTF-8"}}, "de"},
                      EnvRow{{{"LANGUAGE", ":pt_BR:de"}, {"LANG", "en_US.UTF-8"}}, "pt_BR"},
                      EnvRow{{{"LANGUAGE", ""}, {"LANG", "de_DE"}}, "de_DE"},
                      // ...except where the messages locale is C, as gettext has it.
                      EnvRow{{{"LANGUAGE", "de"}, {"LC_ALL", "C"}}, "C"}, EnvRow{{{"LANGUAGE", "de"}}, std::nullopt},
                      EnvRow{{{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, "C.UTF-8"}));

TEST(Tables, AllSixParseWithTheSameKeys) {
    auto en = i18n::parse_table(i18n::embedded_table("en"));
    ASSERT_TRUE(en.ok()) << en.error();
    // Adding or removing a string means changing this number as well as all six tables.
    EXPECT_EQ(en->size(), 24u);
    EXPECT_EQ(en->at("about.credits_license").empty(), false);
    std::set<std::string> keys;
    for (const auto& [k, v] : *en) keys.insert(k);
    // Matches any text in braces, not just the known names, so a misspelt placeholder in a
    // translation is caught below.
    const std::regex placeholder(R"(\{[^}]*\})");
    for (std::string_view tag : {"en", "de", "es", "fr", "it", "pt-BR"}) {
        auto table = i18n::parse_table(i18n::embedded_table(tag));
        ASSERT_TRUE(table.ok()) << tag << ": " << table.error();
        std::set<std::string> these;
        for (const auto& [k, v] : *table) {
            these.insert(k);
            EXPECT_FALSE(v.empty()) << tag << " " << k;
            for (std::sregex_iterator it(v.begin(), v.end(), placeholder), end; it != end; ++it)
                EXPECT_TRUE(it->str() == "{app}" || it->str() == "{author}") << tag << " " << k << ": " << v;
        }
        // Comparing whole sets finds a key that a translation lacks as well as one that English
        // does not have.
        EXPECT_EQ(these, keys) << tag;
    }
    // An unknown tag yields empty text rather than the English table.
    EXPECT_TRUE(i18n::embedded_table("nl").empty());
}

// The exact message is checked only for text that is valid JSON of the wrong shape; for the
// cut-off object it is enough that parsing fails.
TEST(Tables, ParseFailuresAreTold) {
    EXPECT_FALSE(i18n::parse_table("{").ok());
    EXPECT_EQ(i18n::parse_table("[]").error(), "not a JSON object");
    EXPECT_EQ(i18n::parse_table(R"({"a": 1})").error(), "the value of a is not a string");
}

// GoogleTest builds a new fixture for each test, so a test may change these tables without
// affecting another.
class Lookup : public ::testing::Test {
  protected:
    i18n::Table en = i18n::load_english_table(i18n::embedded_table("en"));
    i18n::Table de = *i18n::parse_table(i18n::embedded_table("de"));
};

TEST_F(Lookup, ActiveThenEnglishThenTheKey) {
    LogCapture log;
    EXPECT_EQ(i18n::lookup(de, en, "tray.open", "Ann"), "Corvane öffnen");
    EXPECT_EQ(i18n::lookup(de, en, "tray.quick", "Ann"), "Schnellzugriff");
    EXPECT_EQ(i18n::lookup(de, en, "tray.quit", "Ann"), "Corvane beenden");
    // An empty active table is how English is represented: every key then falls through to the
    // second table.
    EXPECT_EQ(i18n::lookup({}, en, "tray.open", "Ann"), "Open Corvane");
    // With the key gone from German, the answer has to come from English, and the empty log
    // checked below shows that this fallback is silent.
    de.erase("menu.zoom");
    EXPECT_EQ(i18n::lookup(de, en, "menu.zoom", "Ann"), "Zoom");
    // The author's text is inserted as it is. The {app} inside it stays, so inserted values are
    // not searched for placeholders again.
    EXPECT_EQ(i18n::lookup(de, en, "about.credits_by", "Ann {app}"), "Von Ann {app}");
    EXPECT_EQ(log.text(), "");

    // A key no table holds: the key itself, placeholders filled, a Warn record on every call.
    EXPECT_EQ(i18n::lookup(de, en, "{app}.missing", "Ann"), "Corvane.missing");
    EXPECT_EQ(i18n::lookup(de, en, "{app}.missing", "Ann"), "Corvane.missing");
    // The record names the key as it was asked for, before placeholders are filled, and repeated
    // misses are not merged.
    EXPECT_EQ(log.count("WARN corvane_desktop_lib::i18n: no translation for {app}.missing, not even in English"), 2u);
}

TEST(ActiveTable, IsChosenByTheLocaleAndLogged) {
    LogCapture log;
    // The table source is passed in, which lets the next test supply broken text in place of the
    // embedded tables.
    auto source = [](std::string_view tag) { return i18n::embedded_table(tag); };
    auto active = i18n::load_active_table("de_AT@euro", source);
    EXPECT_EQ(active.at("menu.edit"), "Bearbeiten");
    // Both the chosen tag and the locale it came from are logged, here de from de_AT@euro.
    EXPECT_EQ(log.count("INFO corvane_desktop_lib::i18n: native strings: de (from de_AT@euro)"), 1u);

    EXPECT_TRUE(i18n::load_active_table("en_US.UTF-8", source).empty());
    EXPECT_TRUE(i18n::load_active_table("C", source).empty());
    EXPECT_TRUE(i18n::load_active_table(std::nullopt, source).empty());
    // Still the one record from the German load above; the three loads that returned an empty
    // table added none.
    EXPECT_EQ(log.count("native strings:"), 1u) << "English is no choice of its own";
}

TEST(ActiveTable, ABrokenTableFallsBackToEnglish) {
    LogCapture log;
    // Only French gets text, an object cut off after its first key, so the load has to reach the
    // parser and fail there.
    auto broken = [](std::string_view tag) { return tag == "fr" ? std::string_view("{\"menu.edit\": ") : ""; };
    EXPECT_TRUE(i18n::load_active_table("fr_FR.UTF-8", broken).empty());
    EXPECT_EQ(log.count("WARN corvane_desktop_lib::i18n: locales/fr.json did not parse, using English: not valid JSON"),
              1u);
    // A failed load must not also report a language as chosen.
    EXPECT_EQ(log.count("native strings:"), 0u);
}

// The death test runs the call in a child process and matches the message on its error output, so
// the test process itself survives.
TEST(EnglishTable, MustParse) { EXPECT_DEATH(i18n::load_english_table("{\"a\": "), "locales/en.json must parse"); }

// The locale is read once, at the first i18n::t in the process, so the environment has to be set
// before that call. The tests above pass in their own tables and locales instead of calling it.
// LANGUAGE is cleared because it would outrank LC_ALL.
TEST(Translate, FollowsTheProcessLocaleChosenAtFirstUse) {
    ::unsetenv("LANGUAGE");
    ::setenv("LC_ALL", "pt_PT.UTF-8", 1);
    // pt_PT has no table of its own and resolves to pt-BR, so this is the Brazilian text.
    EXPECT_EQ(i18n::t("tray.open"), "Abrir o Corvane");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(i18n::t("tray.open"), "Abrir o Corvane") << "the language is fixed for the life of the process";
    EXPECT_EQ(i18n::t("about.credits_by"), "Por " + std::string(i18n::author_credit()));
}

}  // namespace

// The choice made in the settings, switched while the process runs; the locale decides again after none.
TEST(ChosenLanguage, OutranksTheLocaleUntilWithdrawn) {
    LogCapture log;
    // Remembered rather than written out, because the language depends on the environment and on
    // which test first called i18n::t.
    const std::string from_locale = i18n::t("menu.edit");
    const std::string locale_language = i18n::current_language();

    i18n::choose_language("de");
    EXPECT_EQ(i18n::current_language(), "de");
    EXPECT_EQ(i18n::t("menu.edit"), "Bearbeiten");
    EXPECT_EQ(i18n::t("tray.quit"), "Corvane beenden");
    i18n::choose_language("it");
    EXPECT_EQ(i18n::t("menu.window"), "Finestra");
    i18n::choose_language("en");
    EXPECT_EQ(i18n::t("menu.window"), "Window") << "English is a choice of its own here";
    // Counted here because German is chosen again further down, which could add a second record.
    EXPECT_EQ(log.count("INFO corvane_desktop_lib::i18n: native strings: de (chosen in the settings)"), 1u);

    // Not a language: the locale decides, as for none.
    i18n::choose_language("../de");
    // English was in force just before, so an unusable tag does not keep the earlier choice but
    // withdraws it.
    EXPECT_EQ(i18n::current_language(), locale_language);
    // A real choice is made first so that nullopt has something to withdraw. The test ends with no
    // choice in force, which matters because the choice is shared by the whole process.
    i18n::choose_language("de");
    i18n::choose_language(std::nullopt);
    EXPECT_EQ(i18n::current_language(), locale_language);
    EXPECT_EQ(i18n::t("menu.edit"), from_locale);
}

class KeptLanguage : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("corvane-lang-" + std::to_string(::getpid()));
    // The app directory does not exist yet, so the first write also has to create the parent
    // directory.
    fs::path file = dir / "app" / "language";
    void TearDown() override { fs::remove_all(dir); }
    // Writes the bytes directly, bypassing the check in write_chosen_language, so that tests can
    // plant contents it would refuse. Binary mode keeps line ends as given, and the temporary
    // stream closes at the end of the statement, before anything reads the file.
    void put(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
};

TEST_F(KeptLanguage, RoundTripsEveryLanguageAndNone) {
    EXPECT_EQ(i18n::read_chosen_language(file), std::nullopt) << "nothing kept yet";
    for (const char* tag : {"en", "de", "es", "fr", "it", "pt-BR"}) {
        ASSERT_TRUE(i18n::write_chosen_language(file, std::string(tag)).ok()) << tag;
        EXPECT_EQ(i18n::read_chosen_language(file), std::optional<std::string>(tag));
    }
    ASSERT_TRUE(i18n::write_chosen_language(file, std::nullopt).ok());
    // No choice is kept as the absence of the file, not as an empty one.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(i18n::read_chosen_language(file), std::nullopt);
    EXPECT_TRUE(i18n::write_chosen_language(file, std::nullopt).ok()) << "withdrawing twice is no failure";
}

TEST_F(KeptLanguage, RefusesWhatIsNoLanguage) {
    auto written = i18n::write_chosen_language(file, std::string("de/../../x"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "not a language: de/../../x");
    EXPECT_FALSE(fs::exists(file));

    LogCapture log;
    // The kept text must be an exact tag. DE and pt_BR are refused here although i18n::resolve
    // accepts both as locale names.
    for (const char* text : {"", "xx\n", "DE\n", "de fr", "pt_BR"}) {
        put(text);
        EXPECT_EQ(i18n::read_chosen_language(file), std::nullopt) << text;
    }
    // One record for each of the five texts, the empty file included.
    EXPECT_EQ(log.count("names no language; following the locale"), 5u);
    put("fr\r\n");
    EXPECT_EQ(i18n::read_chosen_language(file), std::optional<std::string>("fr")) << "a line end is no matter";
}

TEST(PageLanguage, IsTheLanguageOfTheStringTables) {
    // LANGUAGE wins because LANG is set and is not C, and its first entry, fr, is taken.
    std::map<std::string, std::string> vars{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:en"}};
    auto env = [&](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(i18n::language_for(i18n::preferred_locale(env)), "fr");
    EXPECT_EQ(i18n::language_for("pt_PT.UTF-8"), "pt-BR");
    // Where i18n::resolve answers none, language_for answers en, so a page always gets a definite
    // tag.
    EXPECT_EQ(i18n::language_for("C.UTF-8"), "en");
    EXPECT_EQ(i18n::language_for(std::nullopt), "en");
}
