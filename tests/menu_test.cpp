// The application menu model, its about metadata and its one event of its own.
#include "shell/menu.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "shell/i18n.hpp"
#include "shell/lifetime.hpp"

using menu::Kind;
using menu::Role;

namespace {

// Each test gets a freshly constructed fixture, so the identity and both tables are never shared
// between tests. The two translate functions capture this and read the tables when called, so they
// must not be used after the fixture is gone.
class Menu : public ::testing::Test {
  protected:
    config::AppContext ctx = config::build_context({});
    i18n::Table en = i18n::load_english_table(i18n::embedded_table("en"));
    i18n::Table de = *i18n::parse_table(i18n::embedded_table("de"));
    // The first table is empty here, so text can come only from en; the German function puts de
    // first and keeps en as the second table. The fixed author name makes the credits line
    // predictable: AboutMetadata expects "Von Ann Author".
    menu::Translate english = [this](std::string_view k) { return i18n::lookup({}, en, k, "Ann Author"); };
    menu::Translate german = [this](std::string_view k) { return i18n::lookup(de, en, k, "Ann Author"); };
};

// Flattens one item to a string that differs by kind, so whole menus can be compared as lists and
// a mismatch prints readably. The children of a submenu and any accelerator are left out, so they
// need checks of their own.
std::string shape(const menu::Item& i) {
    switch (i.kind) {
        case Kind::Separator:
            return "---";
        case Kind::Normal:
            return "[" + i.id + "] " + i.text;
        case Kind::Standard:
            // The role goes in as its number next to the text, so an item with the right label but
            // the wrong role still fails the comparison.
            return std::to_string(static_cast<int>(i.role)) + " " + i.text;
        case Kind::Submenu:
            return "> " + i.text;
    }
    // Reached only if kind holds a value outside the cases above. With no default in the switch,
    // compilers can warn when a new kind is added and not handled.
    return "?";
}

// Covers one level only and keeps the order; a submenu's entries are compared by passing its
// children in a separate call.
std::vector<std::string> shapes(const std::vector<menu::Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(shape(i));
    return out;
}

// Builds the expected string for a standard item. It must keep the same format as the Standard
// case of shape(), or every comparison with a role in it fails.
std::string role(Role r, const char* text) { return std::to_string(static_cast<int>(r)) + " " + text; }

TEST_F(Menu, ThreeSubmenusInTheirOrder) {
    auto built = menu::build(ctx.identity, english);
    // Asserted rather than expected, because value() is read next and is meaningful only for a
    // successful build.
    ASSERT_TRUE(built.ok());
    const auto& m = built.value();
    EXPECT_EQ(shapes(m), (std::vector<std::string>{"> Corvane", "> Edit", "> Window"}));
    // Vector equality checks count, order and separator positions together. The update check is
    // the only entry in the three submenus with an id; the others are separators or carry a role.
    EXPECT_EQ(shapes(m[0].children),
              (std::vector<std::string>{role(Role::About, "About Corvane"), "[check-for-updates] Check for Updates…",
                                        "---", role(Role::Services, "Services"), "---",
                                        role(Role::Hide, "Hide Corvane"), role(Role::HideOthers, "Hide Others"),
                                        role(Role::ShowAll, "Show All"), "---", role(Role::Quit, "Quit Corvane")}));
    EXPECT_EQ(shapes(m[1].children),
              (std::vector<std::string>{role(Role::Undo, "Undo"), role(Role::Redo, "Redo"), "---",
                                        role(Role::Cut, "Cut"), role(Role::Copy, "Copy"), role(Role::Paste, "Paste"),
                                        role(Role::SelectAll, "Select All")}));
    EXPECT_EQ(shapes(m[2].children),
              (std::vector<std::string>{role(Role::Minimize, "Minimize"), role(Role::Zoom, "Zoom"), "---",
                                        role(Role::CloseWindow, "Close")}));
}

TEST_F(Menu, FollowsTheLanguageButKeepsTheProductTitle) {
    // The plain auto gives m its own list, so it stays valid after the temporary result is
    // destroyed at the end of this statement.
    auto m = menu::build(ctx.identity, german).value();
    EXPECT_EQ(shapes(m), (std::vector<std::string>{"> Corvane", "> Bearbeiten", "> Fenster"}));
    // Only the text changes with the language. The id stays the same, and it is what
    // menu::on_event is given in the tests below.
    EXPECT_EQ(shape(m[0].children[1]), "[check-for-updates] Nach Updates suchen…");
    EXPECT_EQ(m[0].children[0].text, "Über Corvane");
}

TEST_F(Menu, AboutMetadata) {
    auto about = menu::about(ctx.identity, german);
    EXPECT_EQ(about.name, "Corvane");
    // Name and version are literals here, unlike the fields compared with the identity below, so
    // this line has to be updated whenever the identity's version changes.
    EXPECT_EQ(about.version, "0.10.0");
    EXPECT_EQ(about.authors, ctx.identity.authors);
    EXPECT_EQ(about.copyright, ctx.identity.copyright);
    EXPECT_EQ(about.website, ctx.identity.source_url);
    // The equality above would hold for whatever source_url contains; this also pins its scheme.
    EXPECT_TRUE(about.website.starts_with("https://"));
    EXPECT_EQ(about.website_label, "Quellcode");
    // The credits are the author line, a blank line, the licence sentence and the source address.
    // The sentence is read from the German table, so rewording the translation does not break the
    // test, while dropping it from the credits does.
    EXPECT_EQ(about.credits, "Von Ann Author\n\n" + de.at("about.credits_license") + "\n" + ctx.identity.source_url);
}

// A language chosen in the settings, as the menu bar and the tray are built from it.
struct Spoken {
    // Passed to i18n::translator_for and also used to form the test's name, so each row needs a
    // distinct tag.
    const char* tag;
    std::vector<std::string> bar;  // the submenu titles
    // Compared with the last entry of the first submenu; in each row the last tray text repeats
    // it.
    const char* quit;
    const char* select_all;
    std::vector<std::string> tray;  // the tray's item texts, separator left empty
};

// Holds no state. Unlike the Menu fixture, which calls lookup on tables it loaded itself, these
// tests go from a language tag through translator_for, so the choice of table is covered too.
class MenuLanguage : public ::testing::TestWithParam<Spoken> {};

TEST_P(MenuLanguage, BarAndTraySpeakIt) {
    const auto& want = GetParam();
    auto ctx = config::build_context({});
    auto translate = i18n::translator_for(want.tag);
    auto built = menu::build(ctx.identity, translate);
    ASSERT_TRUE(built.ok());
    const auto& m = built.value();
    std::vector<std::string> bar;
    for (const auto& sub : m) bar.push_back(sub.text);
    EXPECT_EQ(bar, want.bar);
    // The role is checked beside the text, so a translated label attached to the wrong action is
    // caught.
    EXPECT_EQ(m[0].children.back().role, Role::Quit);
    EXPECT_EQ(m[0].children.back().text, want.quit);
    EXPECT_EQ(m[1].children.back().role, Role::SelectAll);
    EXPECT_EQ(m[1].children.back().text, want.select_all);
    std::vector<std::string> tray;
    // A separator contributes its empty text, which is why each expected tray list has "" in third
    // place.
    for (const auto& item : lifetime::tray_menu(translate)) tray.push_back(item.text);
    EXPECT_EQ(tray, want.tray);
    // The shortcut is the same in every language.
    EXPECT_EQ(lifetime::tray_menu(translate)[1].accelerator, lifetime::kQuickAccelerator);
}

INSTANTIATE_TEST_SUITE_P(SixLanguages, MenuLanguage,
                         ::testing::Values(Spoken{"en",
                                                  {"Corvane", "Edit", "Window"},
                                                  "Quit Corvane",
                                                  "Select All",
                                                  {"Open Corvane", "Quick Access", "", "Quit Corvane"}},
                                           Spoken{"de",
                                                  {"Corvane", "Bearbeiten", "Fenster"},
                                                  "Corvane beenden",
                                                  "Alles auswählen",
                                                  {"Corvane öffnen", "Schnellzugriff", "", "Corvane beenden"}},
                                           Spoken{"es",
                                                  {"Corvane", "Edición", "Ventana"},
                                                  "Salir de Corvane",
                                                  "Seleccionar todo",
                                                  {"Abrir Corvane", "Acceso rápido", "", "Salir de Corvane"}},
                                           Spoken{"fr",
                                                  {"Corvane", "Édition", "Fenêtre"},
                                                  "Quitter Corvane",
                                                  "Tout sélectionner",
                                                  {"Ouvrir Corvane", "Accès rapide", "", "Quitter Corvane"}},
                                           Spoken{"it",
                                                  {"Corvane", "Modifica", "Finestra"},
                                                  "Esci da Corvane",
                                                  "Seleziona tutto",
                                                  {"Apri Corvane", "Accesso rapido", "", "Esci da Corvane"}},
                                           Spoken{"pt-BR",
                                                  {"Corvane", "Editar", "Janela"},
                                                  "Encerrar o Corvane",
                                                  "Selecionar tudo",
                                                  {"Abrir o Corvane", "Acesso rápido", "", "Encerrar o Corvane"}},
                                           // A tag the settings do not offer reads English rather than keys.
                                           Spoken{"xx",
                                                  {"Corvane", "Edit", "Window"},
                                                  "Quit Corvane",
                                                  "Select All",
                                                  {"Open Corvane", "Quick Access", "", "Quit Corvane"}}),
                         [](const auto& param_info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // hyphen is dropped: "pt-BR" becomes "ptBR".
                             std::string name = param_info.param.tag;
                             std::erase(name, '-');
                             return name;
                         });

TEST(MenuEvent, CheckForUpdatesShowsAndFocusesMainThenEmitsOnce) {
    testing_shell::FakeShell shell;
    // The window starts minimised, so the check after the event can show that the handler left
    // that state alone.
    shell.windows["main"] = {false, true, false};
    // The handler returns nothing; its effect is read from the calls the fake shell records, in
    // order. An extra, missing or reordered call fails the comparison.
    menu::on_event(shell, "check-for-updates");
    // Neither un-minimised nor the dock icon touched, unlike show_main.
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main", "emit check-for-updates"}));
    EXPECT_TRUE(shell.windows["main"].minimized);
    ASSERT_EQ(shell.events.size(), 1u);
    // The event carries no data: its payload is the JSON text null.
    EXPECT_EQ(shell.events[0].second, "null");
}

TEST(MenuEvent, WithoutMainTheEventIsStillEmittedAndNothingRebuilt) {
    testing_shell::FakeShell shell;
    // No "main" entry was added to the shell, so show and focus must be skipped while the event
    // still goes out.
    menu::on_event(shell, "check-for-updates");
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"emit check-for-updates"}));
}

TEST(MenuEvent, OtherIdsAreNotOurs) {
    testing_shell::FakeShell shell;
    shell.windows["main"] = {};
    // Ids must match exactly: a trailing space, a capital letter or an empty id counts as a
    // different id.
    for (const char* id : {"open", "quit", "quick", "check-for-updates ", "Check-for-updates", ""})
        menu::on_event(shell, id);
    // The shell is shared by all the ids above, so one check after the loop covers them together.
    // Since "main" exists, a wrongly matched id would have left show and focus calls here as well.
    EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
