#pragma once
// The program's process state, one object a library, owned here. The GTK shell and the headless runner each make
// one Services and hand it to the dispatcher, whose handlers reach it through their call context. Parts that run
// threads of their own are stopped by stop(), in the order they were added: the browser link first (its server,
// then its sessions), then what the owner adds (the dispatcher's pool and worker, tickers). The objects go in the
// reverse order of their members below, once every thread that could reach them has been joined.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_server.hpp"
#include "link/pairing.hpp"
#include "link/panel_fill.hpp"
#include "quick_search/index_store.hpp"
#include "quick_search/spotlight.hpp"
#include "update/net.hpp"
#include "update/updater.hpp"
#include "vault/secure_store.hpp"
#include "vault/storage.hpp"
#include "vault_crypto/handshake.hpp"
#include "vault_crypto/keys.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace runtime {

struct ServicesOptions {
    // The data directory instead of the XDG location (headless runner, tests); empty: the XDG location.
    std::filesystem::path data_dir;
    // The pages' own requests (`http_send`): local servers and a test authority in headless runs.
    net::SendOptions http{};
    // The pairing code's clock.
    pairing::Clock clock = pairing::system_clock_ms;
    link_server::Options link{};
    // The secret store's layer; nothing: the Secret Service.
    std::shared_ptr<secure_store::Backend> secrets;
    // The Argon2 cost of the vault key's password slots. Only tests lower it; the program and the headless runner
    // leave it alone.
    vault_crypto::Argon2Params kdf = vault_crypto::kArgon2Params;
};

class Services {
  public:
    explicit Services(ServicesOptions options = {});
    ~Services();  // stops
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // The vault key, empty while the vault is locked.
    vault_crypto::VekSlot& vek() { return vek_; }
    // The Noise sessions of the pages' sync commands and of the browser link.
    vault_crypto::handshake::Sessions& handshakes() { return handshakes_; }
    storage::Storage& storage() { return storage_; }
    secure_store::Store& secrets() { return secrets_; }
    net::PagesHttp& http() { return http_; }
    updater::Updater& updater() { return updater_; }
    index_store::Index& index() { return index_; }
    spotlight::Placement& placement() { return placement_; }
    pairing::Pairing& pairing() { return pairing_; }
    panel_fill::PanelFill& panel_fill() { return panel_fill_; }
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

    vault_crypto::VekSlot vek_;  // first: dropped (and zeroed) after every part that could read it
    vault_crypto::handshake::Sessions handshakes_;
    storage::Storage storage_;
    secure_store::Store secrets_;
    net::PagesHttp http_;
    updater::Updater updater_;
    index_store::Index index_;
    spotlight::Placement placement_;
    pairing::Pairing pairing_;
    panel_fill::PanelFill panel_fill_;
    link_server::Server link_;  // last: its threads reach the parts above
    std::mutex mu_;
    std::vector<Stoppable> stoppables_;
    std::size_t next_id_ = 1;
    bool stopped_ = false;
};

}  // namespace runtime
