#pragma once
// The browser sessions: the opening of one connection (hello, pairing acceptance, Noise handshake), the sealed
// session that follows with its writer thread, and the table of live sessions the pages' commands push through.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_outbox.hpp"
#include "link/link_protocol.hpp"
#include "quick_search/index_store.hpp"
#include "shell/app_handle.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/vek_slot.hpp"

namespace pairing {
class Pairing;
}
namespace panel_fill {
class PanelFill;
}

namespace link_session {

// The process state the sessions work from; each outlives the sessions.
struct Parts {
    const vault_crypto::VekSlot& vek;  // locked: every request but the sync identity is refused
    const index_store::Index& index;
    pairing::Pairing& pairing;
    panel_fill::PanelFill& panel;
};

// The live sessions by browser, the sync offer they answer from, and the handle their events go through.
class Sessions {
  public:
    explicit Sessions(Parts parts) : parts_(parts) {}
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    const Parts& parts() const { return parts_; }

    // Stores the handle events are emitted through; the first handle stays.
    void attach(app::AppHandle& app);
    void emit(std::string_view event, std::string payload);

    // A session enters the table once its handshake is done; answers its link number.
    std::uint64_t join(const std::string& peer, std::shared_ptr<link_outbox::Outbox> outbox);
    void leave(const std::string& peer, std::uint64_t link, const std::shared_ptr<link_outbox::Outbox>& outbox);

    // The answer to one request of a sealed session (ActiveTab and Sync have none).
    std::string answer(const link_protocol::Request& request);

    // ---- commands of the pages ----
    vault_crypto::Status sync_send(std::string_view peer_id, std::string_view frame);
    // The JSON array of connected browsers: [{"peerId":…,"link":…}, …].
    std::string sync_peers();
    vault_crypto::Status arm_sync_invite(std::string payload, std::uint64_t ttl_ms);
    void clear_sync_invite();
    void set_sync_identity(std::string public_key);
    // Queues a fill of this entry on every connected browser; answers how many took it.
    std::size_t push_fill(const index_store::IndexEntry& entry);
    // Ends every live session of this browser (it was forgotten).
    void disconnect(std::string_view peer_id);

  private:
    struct Entry {
        std::uint64_t link;
        std::shared_ptr<link_outbox::Outbox> outbox;
    };
    struct ArmedInvite {
        std::string text;
        std::chrono::steady_clock::time_point deadline;
    };

    Parts parts_;
    std::mutex outboxes_mu_;
    std::map<std::string, Entry> outboxes_;
    // Every live session, also those a newer session of the same browser has replaced in `outboxes_`.
    std::multimap<std::string, std::shared_ptr<link_outbox::Outbox>> live_;
    std::atomic<std::uint64_t> next_link_{1};
    std::atomic<app::AppHandle*> app_{nullptr};
    std::mutex invite_mu_;
    std::optional<ArmedInvite> invite_;
    std::mutex identity_mu_;
    std::optional<std::string> identity_;
};

// Serves one accepted connection to its end: the opening, bounded by `opening_deadline`, then the sealed
// session. Success or the error text. The caller owns and closes `fd`.
vault_crypto::Status serve(Sessions& sessions, const std::filesystem::path& data_dir, int fd,
                           std::chrono::milliseconds opening_deadline);

}  // namespace link_session
