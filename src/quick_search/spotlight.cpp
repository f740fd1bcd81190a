/*
 * Decides where the quick-search panel appears and how high it is, working in logical pixels from
 * the physical sizes the window reports. `toggle` hides, redirects or shows the panel and records
 * the computed corner as the anchor. `set_height` later resizes the panel and puts it back at that
 * anchor.
 */
#include "quick_search/spotlight.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "base/log.hpp"

namespace spotlight {
namespace {

constexpr double kAcross = 0.5;
constexpr double kDown = 0.28;

std::string whole(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }

}  // namespace

Point placement(const Monitor& m, Size panel) {
    // A scale of zero or less counts as 1 to keep the divisions valid. At scale 2, a 3840x2160
    // area at the origin and a 1360x128 panel give x = (1920 - 680) * 0.5 = 620 and y = (1080 -
    // 64) * 0.28 = 284.48.
    const double s = m.scale > 0 ? m.scale : 1;
    return {m.origin.x / s + (m.work.width / s - panel.width / s) * kAcross,
            m.origin.y / s + (m.work.height / s - panel.height / s) * kDown};
}

double clamp_height(double height) {
    // NaN compares false with both bounds, so the clamp would let it through.
    if (std::isnan(height)) return kMinHeight;
    return std::clamp(height, kMinHeight, kMaxHeight);
}

std::optional<Point> Placement::anchor() const {
    std::lock_guard lock(mu_);
    return anchor_;
}

void Placement::toggle(PanelWindow& panel, bool locked, const std::function<void()>& show_main) {
    if (!panel.exists()) {
        logging::error(kTarget, "spotlight window missing");
        return;
    }
    // Tested before the lock state, so a panel still showing when the vault locks can be hidden.
    if (panel.visible()) {
        panel.hide();
        return;
    }
    if (locked) {
        show_main();
        return;
    }
    {
        auto scale = panel.scale_factor();
        auto size = panel.outer_size();
        if (scale && size && *scale > 0) panel.set_size(size->width / *scale, kShownHeight);
    }
    auto cursor = panel.pointer();
    // Asked again after the resize, because the last showing may have left the panel higher and
    // the placement depends on its height.
    auto size = panel.outer_size();
    if (cursor && size) {
        if (auto m = panel.monitor_at(*cursor)) {
            const double s = m->scale > 0 ? m->scale : 1;
            const Point at = placement(*m, *size);
            logging::info(kTarget, "spotlight position: cursor=(" + whole(cursor->x) + "," + whole(cursor->y) +
                                       ") work=" + whole(m->work.width / s) + "x" + whole(m->work.height / s) + "@(" +
                                       whole(m->origin.x / s) + "," + whole(m->origin.y / s) +
                                       ") panel=" + whole(size->width / s) + "x" + whole(size->height / s) + " -> (" +
                                       whole(at.x) + "," + whole(at.y) + ")");
            {
                // If the pointer, size or monitor is unknown, this is skipped: the old anchor
                // stays and the panel is still shown.
                std::lock_guard lock(mu_);
                anchor_ = at;
            }
            panel.set_position(at.x, at.y);
        }
    }
    panel.show_and_focus();
}

void Placement::set_height(PanelWindow& panel, double height) const {
    if (!panel.exists()) return;
    auto scale = panel.scale_factor();
    auto size = panel.outer_size();
    if (!scale || !size || *scale <= 0) return;
    const double h = clamp_height(height);
    // Differences under one logical pixel are ignored, so a request for 64.4 leaves a 64 high
    // panel alone.
    if (std::abs(size->height / *scale - h) < 1) return;
    panel.set_size(size->width / *scale, h);
    if (auto at = anchor()) panel.set_position(at->x, at->y);
}

}  // namespace spotlight
