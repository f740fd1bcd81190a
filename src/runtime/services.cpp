/*
 * Builds the process-wide objects in member order, handing each the ones already built, and keeps
 * an ordered list of stop functions. Owners add and remove entries by number, and stop(), which
 * the destructor also runs, works through the list once.
 */
#include "runtime/services.hpp"

#include "base/log.hpp"

namespace runtime {

Services::Services(ServicesOptions options)
    : vek_(options.kdf),
      storage_(std::move(options.data_dir)),
      secrets_(std::move(options.secrets)),
      http_(std::move(options.http)),
      index_(vek_),
      pairing_(storage_, secrets_, handshakes_, std::move(options.clock)),
      panel_fill_(index_, vek_),
      link_({vek_, index_, pairing_, panel_fill_}, options.link) {
    // Number 0 stays unique because next_id_ starts at 1.
    stoppables_.push_back({0, "browser link", [this] { link_.stop(); }});
}

Services::~Services() { stop(); }

std::size_t Services::add_stoppable(std::string name, std::function<void()> stop) {
    std::lock_guard lock(mu_);
    const std::size_t id = next_id_++;
    stoppables_.push_back({id, std::move(name), std::move(stop)});
    return id;
}

void Services::remove_stoppable(std::size_t id) {
    std::lock_guard lock(mu_);
    std::erase_if(stoppables_, [id](const Stoppable& s) { return s.id == id; });
}

void Services::stop() {
    std::vector<Stoppable> parts;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        stopped_ = true;
        // Taken out under the lock but run without it, so a stop function may call
        // remove_stoppable without deadlocking.
        parts.swap(stoppables_);
    }
    for (auto& p : parts) {
        p.stop();
        logging::info(logging::kTarget, "stopped: " + p.name);
    }
}

}  // namespace runtime
