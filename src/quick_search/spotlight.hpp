#pragma once
// The quick-search panel as a window: shown on the monitor under the pointer by the shortcut and the tray, kept
// as high as its page's content, hidden on request. The window itself is the shell's; this module decides where
// it goes and how high it is, through the small interface below.
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace spotlight {

inline constexpr std::string_view kTarget = "corvane_desktop_lib::spotlight";
inline constexpr double kShownHeight = 64;  // each showing starts with the search row alone
inline constexpr double kMinHeight = 64;
inline constexpr double kMaxHeight = 460;

struct Point {
    double x = 0;
    double y = 0;
};
struct Size {
    double width = 0;
    double height = 0;
};
// A monitor: its scale factor and its work area in physical pixels.
struct Monitor {
    double scale = 1;
    Point origin;
    Size work;
};

// The panel window as the shell offers it. Sizes and the pointer are physical pixels; the setters take logical
// ones. Called on the shell's main loop.
class PanelWindow {
  public:
    virtual ~PanelWindow() = default;
    virtual bool exists() = 0;
    virtual bool visible() = 0;
    virtual std::optional<double> scale_factor() = 0;
    virtual std::optional<Size> outer_size() = 0;
    virtual void set_size(double width, double height) = 0;
    virtual void set_position(double x, double y) = 0;
    virtual void show_and_focus() = 0;
    virtual void hide() = 0;
    virtual std::optional<Point> pointer() = 0;
    virtual std::optional<Monitor> monitor_at(Point physical) = 0;
};

// The panel's top-left corner, in logical pixels, for a panel of physical size `panel` on `monitor`: centred
// across, 28 % of the free height down.
Point placement(const Monitor& monitor, Size panel);
// The page's height request, kept within 64..460.
double clamp_height(double height);
// The panel's placement over its showings: where the last one put it, so that height changes keep its top-left
// corner. Used on the shell's main loop; the anchor may be read from any thread.
class Placement {
  public:
    Placement() = default;
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // The position of the last placement, none before the first.
    std::optional<Point> anchor() const;

    // The shortcut and the tray: hides a visible panel; while locked shows the main window instead; otherwise
    // shows the panel, placed anew and 64 high, with focus.
    void toggle(PanelWindow& panel, bool locked, const std::function<void()>& show_main);
    // The page's height, clamped; the panel keeps its top-left corner at the anchor.
    void set_height(PanelWindow& panel, double height) const;

  private:
    mutable std::mutex mu_;
    std::optional<Point> anchor_;
};

}  // namespace spotlight
