#pragma once
// The browser link's messages: the opening (hello or pair, the handshake frames and their replies), the sealed
// session's requests and answers, and the pushes the desktop sends unasked. Texts only; no sockets here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/companion.hpp"
#include "quick_search/index_store.hpp"
#include "vault_crypto/result.hpp"

namespace link_protocol {

// Largest plaintext one Noise transport message carries.
inline constexpr std::size_t kMaxSealed = 65519;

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
// The frame that carries one sealed message: {"sealed":"…"}.
std::string sealed_frame(std::string_view sealed);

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

// ---- answers (compact JSON, keys in the protocol's order) ----

std::string refusal(std::string_view text);
std::string matches_answer(const std::vector<index_store::MatchSummary>& matches);
std::string fetch_answer(const index_store::IndexEntry& entry);
std::string invite_answer(std::string_view invite);
std::string identity_answer(std::string_view identity);
// The refusal that replaces an answer too long to seal.
inline constexpr std::string_view kTooLarge = R"({"ok":false,"error":"answer too large"})";

// ---- pushes ----

std::string sync_push(std::string_view frame);
std::string fill_push(const index_store::IndexEntry& entry);

// ---- events to the pages ----

std::string peer_event(std::uint64_t link, std::string_view peer);
std::string sync_frame_event(std::string_view frame, std::uint64_t link, std::string_view peer);

}  // namespace link_protocol
