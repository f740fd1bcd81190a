// The quick-search panel's window rules (placement, height, toggle), the commands the panel page calls, and its
// fill answers without a linked browser.
#include "quick_search/spotlight.hpp"

#include <gtest/gtest.h>

#include <map>

#include "bridge/dispatcher.hpp"
#include "link/panel_fill.hpp"
#include "quick_search/index_store.hpp"
#include "runtime/headless.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace {

using spotlight::Monitor;
using spotlight::Point;
using spotlight::Size;

// One placement example: a monitor as scale, origin and size in physical pixels, a panel size in
// physical pixels, and the expected corner in logical ones. In the first row the monitor is
// 1440x900 and the panel 640x64 after dividing by 2, so x is (1440 - 640) / 2 = 400. The origin
// adds 25 to y, and 0.28 of the free height, 0.28 * (900 - 64) = 234.08, makes it 259.08.
struct PlaceRow {
    Monitor monitor;
    Size panel;
    Point at;
};

class Placement : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(Placement, CentredAcrossAndARoughQuarterDown) {
    const auto& r = GetParam();
    const Point got = spotlight::placement(r.monitor, r.panel);
    // The scale division and the fraction leave rounding noise, so the corner is compared within a
    // tolerance.
    EXPECT_NEAR(got.x, r.at.x, 1e-9);
    EXPECT_NEAR(got.y, r.at.y, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, Placement,
                         ::testing::Values(
                             // Scale 2, work area below a 50-pixel bar: the physical panel size is halved too.
                             PlaceRow{{2, {0, 50}, {2880, 1800}}, {1280, 128}, {400, 259.08}},
                             PlaceRow{{1, {0, 0}, {1280, 800}}, {640, 64}, {320, 206.08}},
                             // A second monitor to the right, scale 1.5.
                             PlaceRow{{1.5, {3840, 0}, {3840, 2160}}, {960, 96}, {3520, 385.28}}));

// Heights are held between 64 and 460, and values inside that range pass unchanged. The rows
// include a limit itself, half a pixel over the top (460.5 gives 460) and a negative height, which
// gives 64.
TEST(PanelHeight, ClampedToTheSearchRowAndTheFullPanel) {
    struct Row {
        double asked;
        double kept;
    };
    for (auto r : {Row{30, 64}, Row{1000, 460}, Row{64, 64}, Row{300, 300}, Row{460.5, 460}, Row{-5, 64}})
        EXPECT_EQ(spotlight::clamp_height(r.asked), r.kept) << r.asked;
}

// The panel window with every operation recorded; sizes in physical pixels as the shell reports them.
class FakePanel : public spotlight::PanelWindow {
  public:
    bool present = true;
    bool shown = false;
    double scale = 2;
    // Physical pixels: at scale 2 this is a 640x400 logical panel, deliberately not the 64 height
    // that a toggle resets to.
    Size size{1280, 800};
    std::optional<Point> cursor = Point{100, 100};
    std::optional<Monitor> monitor = Monitor{2, {0, 50}, {2880, 1800}};
    std::vector<std::string> calls;

    bool exists() override { return present; }
    bool visible() override { return shown; }
    std::optional<double> scale_factor() override { return scale; }
    std::optional<Size> outer_size() override { return size; }
    // Takes logical sizes and stores physical ones, so set_size(640, 64) at scale 2 makes
    // outer_size() report 1280x128. Code that measures the panel after resizing it therefore sees
    // the new size.
    void set_size(double w, double h) override {
        calls.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
        size = {w * scale, h * scale};
    }
    void set_position(double x, double y) override {
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void show_and_focus() override {
        shown = true;
        calls.push_back("show");
    }
    void hide() override {
        shown = false;
        calls.push_back("hide");
    }
    std::optional<Point> pointer() override { return cursor; }
    // The point is ignored. A test clears the monitor member to act as if the pointer were on no
    // monitor.
    std::optional<Monitor> monitor_at(Point) override { return monitor; }
};

class Toggle : public ::testing::Test {
  protected:
    spotlight::Placement placement;
    FakePanel panel;
    int shown_main = 0;
    // The callback stands for showing the main window; the counter tells whether and how often the
    // toggle chose it over the panel.
    void toggle(bool locked) {
        placement.toggle(panel, locked, [this] { ++shown_main; });
    }
};

TEST_F(Toggle, ShowsPlacedAt64HighThenHidesOnTheSecondPress) {
    // The order of the recorded calls matters. If the panel were placed before the reset, its old
    // logical height of 400 would give y = 25 + 0.28 * (900 - 400) = 165 instead of 259.08.
    toggle(false);
    // Reset to 64 logical first; the placement then uses the reset size (1280x128 physical).
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"size 640x64", "move 400.000000,259.080000", "show"}));
    ASSERT_TRUE(placement.anchor());
    EXPECT_NEAR(placement.anchor()->y, 259.08, 1e-9);
    panel.calls.clear();
    toggle(false);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"hide"}));
    EXPECT_EQ(shown_main, 0);
}

TEST_F(Toggle, LockedShowsTheMainWindowAndNotThePanel) {
    toggle(true);
    EXPECT_TRUE(panel.calls.empty());
    EXPECT_EQ(shown_main, 1);
    // A panel still shown when the lock came is hidden by the key all the same.
    panel.shown = true;
    // Visibility is checked before the lock, so this press only hides the panel and the main
    // window count stays at 1.
    toggle(true);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"hide"}));
    EXPECT_EQ(shown_main, 1);
}

TEST_F(Toggle, WithoutAMonitorUnderThePointerThePanelKeepsItsPlace) {
    toggle(false);
    const auto placed = placement.anchor();
    // Marked hidden by hand, since otherwise the next toggle would just hide the panel. With no
    // monitor the panel is still resized and shown, but no move is issued and the anchor keeps its
    // earlier value.
    panel.shown = false;
    panel.calls.clear();
    panel.monitor.reset();
    toggle(false);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"size 640x64", "show"}));
    EXPECT_EQ(placement.anchor()->x, placed->x);
    EXPECT_EQ(placement.anchor()->y, placed->y);

    // The panel still counts as shown from the last toggle, so the empty call list proves that
    // existence is checked first: not even hide is sent to a missing window.
    panel.present = false;
    panel.calls.clear();
    toggle(false);
    EXPECT_TRUE(panel.calls.empty());
}

TEST_F(Toggle, HeightChangesKeepTheTopLeftCorner) {
    toggle(false);
    panel.calls.clear();
    // Each resize is followed by a move back to the remembered anchor, so the panel grows downward
    // from the same corner.
    placement.set_height(panel, 300);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"size 640x300", "move 400.000000,259.080000"}));
    panel.calls.clear();
    placement.set_height(panel, 300.6);  // under a pixel: nothing
    // The request is clamped to 460 before it is applied.
    placement.set_height(panel, 1000);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"size 640x460", "move 400.000000,259.080000"}));
}

// Through the dispatcher, as the panel page calls them.
class PanelCommands : public ::testing::Test {
  protected:
    // Writes all app calls into one list, so a test can check their order across different kinds
    // of call. The dispatcher below holds a reference to this object, which must therefore be
    // declared first.
    struct Recorder : headless::App {
        std::vector<std::string> seen;
        void emit(std::string_view event, std::string payload) override {
            seen.push_back(std::string(event) + " " + payload);
        }
        void show_main() override { seen.push_back("show main"); }
        void hide_spotlight() override { seen.push_back("hide panel"); }
        void set_panel_height(double h) override { seen.push_back("height " + std::to_string(int(h))); }
    } app;
    bridge::Dispatcher d{app};

    void SetUp() override {
        // Entry "w" is tied to two hosts and "n" to none, which gives the fill test one entry that
        // can mismatch a tab and one that cannot.
        auto e = index_store::read_entries(nlohmann::json::parse(R"([
            {"id":"w","type":"login","name":"Web","hostnames":["example.com","Shop.example.org"],"password":"p"},
            {"id":"n","type":"login","name":"Anywhere","password":"p"}
        ])"));
        ASSERT_TRUE(e.ok());
        d.services().index().set(std::move(e.value()));
    }
    panel_fill::PanelFill& panel() { return d.services().panel_fill(); }
};

TEST_F(PanelCommands, OpenEntryHidesShowsAndNavigates) {
    EXPECT_EQ(d.call("spotlight_open_entry", R"({"id":"abc"})", "spotlight").text, "null");
    EXPECT_EQ(d.call("spotlight_open_main", "{}", "spotlight").text, "null");
    EXPECT_EQ(d.call("spotlight_set_height", R"({"height":120.5})", "spotlight").text, "null");
    // The panel is hidden before the main window appears, and navigation comes last. The height
    // 120.5 shows as 120 only because the recorder cuts the fraction.
    EXPECT_EQ(app.seen, (std::vector<std::string>{"hide panel", "show main", R"(navigate {"href":"/vault/abc"})",
                                                  "hide panel", "show main", "height 120"}));
}

TEST_F(PanelCommands, FillWithoutALinkedBrowser) {
    EXPECT_EQ(d.call("spotlight_active_tab", "{}", "spotlight").text, "null");
    // The lock is checked first, ahead of whether the entry exists. Once unlocked, the answers go
    // on in order: unknown entry, wrong host, no browser.
    EXPECT_EQ(d.call("spotlight_request_fill", R"({"id":"w"})", "spotlight").text, "locked");
    ASSERT_TRUE(d.services().vek().unlock_with_vek("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=").ok());
    EXPECT_EQ(d.call("spotlight_request_fill", R"({"id":"x"})", "spotlight").text, "unknown entry");
    EXPECT_EQ(d.call("spotlight_request_fill", R"({"id":"w"})", "spotlight").text, "no browser connected");

    // A tab the browser reported: the entry must be meant for it; an entry without hosts fits any tab.
    panel().set_active_tab("Evil.example.net");
    EXPECT_EQ(d.call("spotlight_active_tab", "{}", "spotlight").text, R"("Evil.example.net")");
    EXPECT_EQ(d.call("spotlight_request_fill", R"({"id":"w"})", "spotlight").text,
              "that entry is not for Evil.example.net");
    // An entry without hosts passes the host check and so gets as far as the missing browser.
    EXPECT_EQ(d.call("spotlight_request_fill", R"({"id":"n"})", "spotlight").text, "no browser connected");

    // With a browser that takes it.
    std::vector<std::string> filled;
    // The sender captures a local vector by reference, so it has to be removed at the end of the
    // test, because the dispatcher outlives the test body. Returning 1 makes the request succeed.
    panel().set_fill_sender([&](const index_store::IndexEntry& e) {
        filled.push_back(e.id);
        return std::size_t{1};
    });
    panel().set_active_tab("login.EXAMPLE.com");
    EXPECT_EQ(d.call("spotlight_request_fill", R"({"id":"w"})", "spotlight").text,
              "that entry is not for login.EXAMPLE.com")
        << "a subdomain is compared byte for byte";
    panel().set_active_tab("login.example.com");
    EXPECT_TRUE(d.call("spotlight_request_fill", R"({"id":"w"})", "spotlight").ok);
    // One id only: the refused request for the differently cased tab never reached the sender.
    EXPECT_EQ(filled, (std::vector<std::string>{"w"}));
    panel().set_fill_sender(nullptr);
}

TEST(MeantFor, SameHostFoldedOrASubdomain) {
    const std::vector<std::string> hosts = {"example.com", "Shop.example.org"};
    struct Row {
        const char* tab;
        bool meant;
    };
    // A tab matches when it equals a host ignoring case, or ends in a dot followed by the host
    // byte for byte. So "x.Shop.example.org" matches but "x.shop.example.org" does not.
    // "badexample.com" lacks the dot, and the parent domains "example.org" and "com" do not match
    // their children.
    for (auto r : {Row{"example.com", true}, Row{"EXAMPLE.COM", true}, Row{"a.example.com", true},
                   Row{"shop.example.org", true}, Row{"x.Shop.example.org", true}, Row{"x.shop.example.org", false},
                   Row{"badexample.com", false}, Row{"example.org", false}, Row{"com", false}})
        EXPECT_EQ(panel_fill::meant_for(hosts, r.tab), r.meant) << r.tab;
}

}  // namespace
