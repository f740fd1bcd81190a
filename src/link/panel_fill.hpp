#pragma once
// The panel's questions to the browser link: the host of the browser's active tab, and a fill of the chosen
// login into it. The link's sessions report the tab and deliver fills through the object below; without a
// linked browser there is no tab and nobody to fill.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quick_search/index_store.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace panel_fill {

inline constexpr std::string_view kTarget = "corvane_desktop_lib::socket";

// Queues the fill on every connected browser; answers how many took it.
using FillSender = std::function<std::size_t(const index_store::IndexEntry& entry)>;

// Whether an entry with these host names is meant for the tab's host: the same host (ASCII letters folded) or
// a subdomain of one of them.
bool meant_for(const std::vector<std::string>& hostnames, std::string_view tab_host);

// The panel's side of the link, for one process: the tab the browsers last reported and who delivers fills.
// Any thread.
class PanelFill {
  public:
    PanelFill(const index_store::Index& index, const vault_crypto::VekSlot& vek) : index_(index), vek_(vek) {}
    PanelFill(const PanelFill&) = delete;
    PanelFill& operator=(const PanelFill&) = delete;

    // The host of the last tab a browser reported (an empty report forgets it).
    void set_active_tab(std::string host);
    std::optional<std::string> active_tab() const;

    // Set by the link's server while it serves; an empty sender: nobody to fill.
    void set_fill_sender(FillSender sender);

    // The panel's fill: answers the error text ("locked", "unknown entry", "that entry is not for {}", "no
    // browser connected") or none when at least one browser took it.
    std::optional<std::string> request_fill(std::string_view id) const;

  private:
    const index_store::Index& index_;
    const vault_crypto::VekSlot& vek_;
    mutable std::mutex tab_mu_;
    std::optional<std::string> tab_;
    mutable std::mutex sender_mu_;
    FillSender sender_;
};

}  // namespace panel_fill
