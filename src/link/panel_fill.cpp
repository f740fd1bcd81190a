/*
 * Decides whether the chosen login may be filled into the browser's active tab and, if so, hands
 * it to the connected browsers. The last reported tab and the fill sender are stored
 * independently, each under its own mutex, and request_fill works on copies of both.
 */
#include "link/panel_fill.hpp"

#include <mutex>

#include "base/log.hpp"

namespace panel_fill {
namespace {

bool same_host_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

void PanelFill::set_active_tab(std::string host) {
    std::lock_guard lock(tab_mu_);
    if (host.empty()) {
        tab_.reset();
    } else {
        tab_ = std::move(host);
    }
}

std::optional<std::string> PanelFill::active_tab() const {
    std::lock_guard lock(tab_mu_);
    return tab_;
}

void PanelFill::set_fill_sender(FillSender sender) {
    std::lock_guard lock(sender_mu_);
    sender_ = std::move(sender);
}

bool meant_for(const std::vector<std::string>& hostnames, std::string_view tab_host) {
    for (const auto& h : hostnames) {
        if (same_host_folded(h, tab_host)) return true;
        if (tab_host.size() > h.size() && tab_host.ends_with(h) && tab_host[tab_host.size() - h.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::string> PanelFill::request_fill(std::string_view id) const {
    if (vek_.is_locked()) return "locked";
    auto entry = index_.secret_for(id);
    if (!entry) return "unknown entry";
    if (auto tab = active_tab(); tab && !entry->hostnames.empty() && !meant_for(entry->hostnames, *tab))
        return "that entry is not for " + *tab;
    FillSender sender;
    {
        // The sender is copied out so that the lock is not held while it runs; a sender that
        // called set_fill_sender would otherwise deadlock.
        std::lock_guard lock(sender_mu_);
        sender = sender_;
    }
    const std::size_t asked = sender ? sender(*entry) : 0;
    logging::info(kTarget, "panel fill: asked " + std::to_string(asked) + " browser(s)");
    if (asked == 0) return "no browser connected";
    return std::nullopt;
}

}  // namespace panel_fill
