#pragma once
// The program's process state, one object a library, owned here. The GTK shell and the headless runner each make
// one Services and hand it to the dispatcher, whose handlers reach it through their call context. Parts that run
// threads of their own are stopped by stop(), in the order they were added: the browser link first (its server,
// then its sessions), then what the owner adds (the dispatcher's pool and worker, tickers).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_server.hpp"

namespace runtime {

struct ServicesOptions {
    link_server::Options link;
};

class Services {
  public:
    explicit Services(ServicesOptions options = {});
    ~Services();  // stops
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    link_server::Server& link() { return link_; }

    // Adds a part that stop() ends after every part added before it; answers its number for
    // remove_stoppable (a part destroyed before the services). `name` goes to the log.
    std::size_t add_stoppable(std::string name, std::function<void()> stop);
    void remove_stoppable(std::size_t id);
    // Stops every part, in order, once; later calls do nothing.
    void stop();

  private:
    struct Stoppable {
        std::size_t id;
        std::string name;
        std::function<void()> stop;
    };

    link_server::Server link_;
    std::mutex mu_;
    std::vector<Stoppable> stoppables_;
    std::size_t next_id_ = 1;
    bool stopped_ = false;
};

}  // namespace runtime
