// The application menu model, its about metadata and its one event of its own.
#include "shell/menu.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "shell/i18n.hpp"

using menu::Kind;
using menu::Role;

namespace {

class Menu : public ::testing::Test {
  protected:
    config::AppContext ctx = config::build_context({});
    i18n::Table en = i18n::load_english_table(i18n::embedded_table("en"));
    i18n::Table de = *i18n::parse_table(i18n::embedded_table("de"));
    menu::Translate english = [this](std::string_view k) { return i18n::lookup({}, en, k, "Ann Author"); };
    menu::Translate german = [this](std::string_view k) { return i18n::lookup(de, en, k, "Ann Author"); };
};

std::string shape(const menu::Item& i) {
    switch (i.kind) {
        case Kind::Separator:
            return "---";
        case Kind::Normal:
            return "[" + i.id + "] " + i.text;
        case Kind::Standard:
            return std::to_string(static_cast<int>(i.role)) + " " + i.text;
        case Kind::Submenu:
            return "> " + i.text;
    }
    return "?";
}

std::vector<std::string> shapes(const std::vector<menu::Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(shape(i));
    return out;
}

std::string role(Role r, const char* text) { return std::to_string(static_cast<int>(r)) + " " + text; }

TEST_F(Menu, ThreeSubmenusInTheirOrder) {
    auto built = menu::build(ctx.identity, english);
    ASSERT_TRUE(built.ok());
    const auto& m = built.value();
    EXPECT_EQ(shapes(m), (std::vector<std::string>{"> Corvane", "> Edit", "> Window"}));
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
    auto m = menu::build(ctx.identity, german).value();
    EXPECT_EQ(shapes(m), (std::vector<std::string>{"> Corvane", "> Bearbeiten", "> Fenster"}));
    EXPECT_EQ(shape(m[0].children[1]), "[check-for-updates] Nach Updates suchen…");
    EXPECT_EQ(m[0].children[0].text, "Über Corvane");
}

TEST_F(Menu, AboutMetadata) {
    auto about = menu::about(ctx.identity, german);
    EXPECT_EQ(about.name, "Corvane");
    EXPECT_EQ(about.version, "0.10.0");
    EXPECT_EQ(about.authors, ctx.identity.authors);
    EXPECT_EQ(about.copyright, ctx.identity.copyright);
    EXPECT_EQ(about.website, ctx.identity.source_url);
    EXPECT_TRUE(about.website.starts_with("https://"));
    EXPECT_EQ(about.website_label, "Quellcode");
    EXPECT_EQ(about.credits, "Von Ann Author\n\n" + de.at("about.credits_license") + "\n" + ctx.identity.source_url);
}

TEST(MenuEvent, CheckForUpdatesShowsAndFocusesMainThenEmitsOnce) {
    testing_shell::FakeShell shell;
    shell.windows["main"] = {false, true, false};
    menu::on_event(shell, "check-for-updates");
    // Neither un-minimised nor the dock icon touched, unlike show_main.
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main", "emit check-for-updates"}));
    EXPECT_TRUE(shell.windows["main"].minimized);
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].second, "null");
}

TEST(MenuEvent, WithoutMainTheEventIsStillEmittedAndNothingRebuilt) {
    testing_shell::FakeShell shell;
    menu::on_event(shell, "check-for-updates");
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"emit check-for-updates"}));
}

TEST(MenuEvent, OtherIdsAreNotOurs) {
    testing_shell::FakeShell shell;
    shell.windows["main"] = {};
    for (const char* id : {"open", "quit", "quick", "check-for-updates ", "Check-for-updates", ""})
        menu::on_event(shell, id);
    EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
