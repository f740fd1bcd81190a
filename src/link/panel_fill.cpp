#include "link/panel_fill.hpp"

#include <mutex>

#include "base/log.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace panel_fill {
namespace {

struct State {
    std::mutex tab_mu;
    std::optional<std::string> tab;
    std::mutex sender_mu;
    FillSender sender;
};

State& STATE() {
    static auto* s = new State;  // the link's threads may outlive main
    return *s;
}

bool same_host_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

void set_active_tab(std::string host) {
    auto& s = STATE();
    std::lock_guard lock(s.tab_mu);
    if (host.empty()) {
        s.tab.reset();
    } else {
        s.tab = std::move(host);
    }
}

std::optional<std::string> active_tab() {
    auto& s = STATE();
    std::lock_guard lock(s.tab_mu);
    return s.tab;
}

void set_fill_sender(FillSender sender) {
    auto& s = STATE();
    std::lock_guard lock(s.sender_mu);
    s.sender = std::move(sender);
}

bool meant_for(const std::vector<std::string>& hostnames, std::string_view tab_host) {
    for (const auto& h : hostnames) {
        if (same_host_folded(h, tab_host)) return true;
        if (tab_host.size() > h.size() && tab_host.ends_with(h) && tab_host[tab_host.size() - h.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::string> request_fill(std::string_view id) {
    if (vault_crypto::is_locked()) return "locked";
    auto entry = index_store::secret_for(id);
    if (!entry) return "unknown entry";
    if (auto tab = active_tab(); tab && !entry->hostnames.empty() && !meant_for(entry->hostnames, *tab))
        return "that entry is not for " + *tab;
    FillSender sender;
    {
        auto& s = STATE();
        std::lock_guard lock(s.sender_mu);
        sender = s.sender;
    }
    const std::size_t asked = sender ? sender(*entry) : 0;
    logging::info(kTarget, "panel fill: asked " + std::to_string(asked) + " browser(s)");
    if (asked == 0) return "no browser connected";
    return std::nullopt;
}

}  // namespace panel_fill
