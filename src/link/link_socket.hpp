#pragma once
// The browser link: the Unix socket `corvane.sock` in the data directory, its link frames, the opening of each
// connection (hello, pairing acceptance, Noise handshake), the sealed browser session with its writer thread,
// and the commands that push to connected browsers. Connections are served on their own threads; the state
// they share with the commands lives here behind one mutex per value.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/companion.hpp"
#include "quick_search/index_store.hpp"
#include "shell/app_handle.hpp"
#include "vault_crypto/result.hpp"

namespace link_socket {

inline constexpr std::uint32_t kFrameCap = 1048576;
inline constexpr std::string_view kSocketName = "corvane.sock";
inline constexpr std::size_t kMaxConnections = 256;
// Largest plaintext one Noise transport message carries.
inline constexpr std::size_t kMaxSealed = 65519;

// ---- frames: a 4-byte little-endian length, then that many payload bytes ----

enum class ReadStatus { Frame, End, Error };
struct FrameRead {
    ReadStatus status = ReadStatus::Error;
    std::vector<std::uint8_t> payload;
    std::string error;
};
// Reads one frame. `deadline`, when given, bounds the whole read (the opening of a connection).
FrameRead read_frame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
vault_crypto::Status write_frame(int fd, std::span<const std::uint8_t> payload);
inline vault_crypto::Status write_frame(int fd, std::string_view text) {
    return write_frame(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ---- messages of the opening ----

struct Hello {
    bool pair = false;  // kind "pair"; otherwise "hello"
    std::uint32_t v = 0;
    std::string public_key;  // "hello"
    std::string label;       // "pair"
};
// The reader's complaint without the "bad hello: " prefix on failure.
vault_crypto::Result<Hello> parse_hello(std::string_view text);
vault_crypto::Result<std::string> parse_handshake_frame(std::string_view text);
vault_crypto::Result<std::string> parse_sealed_frame(std::string_view text);

struct Reply {
    bool ok = false;
    std::optional<std::string> message;
    std::optional<std::string> error;
    bool done = false;
};
std::string encode_reply(const Reply& reply);
inline constexpr std::string_view kRefusal = companion::kRefused;

// ---- requests of the sealed session ----

struct Request {
    enum class Op { Query, Fetch, SyncInvite, SyncIdentity, ActiveTab, Sync };
    Op op = Op::Query;
    std::string value;  // hostname, id or frame
};
vault_crypto::Result<Request> parse_request(std::string_view text);

// The answer to one request, as the browser receives it (compact JSON, keys in the protocol's order).
std::string answer_for(const Request& request);
// The refusal that replaces an answer too long to seal.
inline constexpr std::string_view kTooLarge = R"({"ok":false,"error":"answer too large"})";

// ---- the server ----

// Stores the handle the link emits its events through; the first handle stays.
void attach(app::AppHandle& app);
// Binds `corvane.sock` in `data_dir` (0600, close-on-exec) and starts the accept thread.
vault_crypto::Status listen(const std::filesystem::path& data_dir);
// Serves one accepted connection to its end: the opening, then the sealed session. Success or the error text.
vault_crypto::Status serve(const std::filesystem::path& data_dir, int fd);

// ---- commands of the pages ----

vault_crypto::Status link_sync_send(std::string_view peer_id, std::string_view frame);
// The JSON array of connected browsers: [{"peerId":…,"link":…}, …].
std::string link_sync_peers();
vault_crypto::Status link_arm_sync_invite(std::string payload, std::uint64_t ttl_ms);
void link_clear_sync_invite();
void link_set_sync_identity(std::string public_key);
// Queues a fill of this entry on every connected browser; answers how many took it. `listen` hands it to the
// panel's fill (panel_fill), which checks the lock state and the tab's host first.
std::size_t push_fill(const index_store::IndexEntry& entry);

// Ends every live session of this browser (it was forgotten).
void disconnect(std::string_view peer_id);

namespace testing {
// Shortens the opening deadline (30 s) for tests.
void set_opening_deadline(std::chrono::milliseconds deadline);
// Connections being served right now.
std::size_t open_connections();
}  // namespace testing

}  // namespace link_socket
