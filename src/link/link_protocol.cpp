/*
 * Turns JSON text into typed messages and typed values back into compact JSON, keeping no state
 * between calls. The parsers split the text into members, pick the fields they need and hand back
 * the first failure as an error. Apart from sealed_frame(), the encoders build through a fresh
 * writer, so the key order is the order of the calls. A connection starts with parse_hello(), goes
 * on with handshake frames and encode_reply(), and then exchanges sealed frames that carry
 * requests, answers and pushes.
 */
#include "link/link_protocol.hpp"

#include <algorithm>
#include <climits>

#include "json/json_text.hpp"

namespace link_protocol {

namespace json = json_text;
using vault_crypto::err;
using vault_crypto::Result;

Result<Hello> parse_hello(std::string_view text) {
    auto members = json::object_members(text);
    if (!members) return err(members.error());
    auto kind = json::string_member(*members, "kind");
    if (!kind) return err(kind.error());
    // The kind is settled first because it decides which other field is required: `label` for a
    // pair, `publicKey` for a hello. The field of the other kind stays empty in the result.
    if (*kind != "hello" && *kind != "pair") return err("unknown variant `" + *kind + "`, expected `hello` or `pair`");
    Hello h;
    h.pair = *kind == "pair";
    auto v = json::unique_member(*members, "v");
    // The lookup can fail, or succeed and find no `v`, hence two checks before the double
    // dereference.
    if (!v) return err(v.error());
    if (!*v) return err("missing field `v`");
    const auto raw = **v;
    // Requiring plain digits refuses forms such as 1.0, 1e3 and -1. Of the digit strings,
    // 4294967295 is the largest accepted; 4294967296 fails the range test, so the cast below loses
    // nothing.
    const bool digits =
        !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
    auto number = digits ? json::read_u64(raw) : std::nullopt;
    if (!number || *number > UINT32_MAX) return err("invalid value: " + json::describe(raw) + ", expected u32");
    h.v = static_cast<std::uint32_t>(*number);
    auto value = json::string_member(*members, h.pair ? "label" : "publicKey");
    if (!value) return err(value.error());
    (h.pair ? h.label : h.public_key) = std::move(*value);
    return h;
}

Result<std::string> parse_handshake_frame(std::string_view text) {
    auto members = json::object_members(text);
    if (!members) return err(members.error());
    return json::string_member(*members, "message");
}

Result<std::string> parse_sealed_frame(std::string_view text) {
    auto members = json::object_members(text);
    if (!members) return err(members.error());
    return json::string_member(*members, "sealed");
}

std::string sealed_frame(std::string_view sealed) { return "{\"sealed\":" + json::quote(sealed) + "}"; }

// An absent `message` or `error` is left out, not written as null: a step with neither gives
// {"ok":true,"done":false}.
std::string encode_reply(const Reply& reply) {
    json::Writer w;
    w.begin_object().key("ok").boolean(reply.ok);
    if (reply.message) w.key("message").string(*reply.message);
    if (reply.error) w.key("error").string(*reply.error);
    w.key("done").boolean(reply.done).end_object();
    return w.take();
}

Result<Request> parse_request(std::string_view text) {
    auto members = json::object_members(text);
    if (!members) return err(members.error());
    auto op = json::string_member(*members, "op");
    if (!op) return err(op.error());
    struct Variant {
        std::string_view tag;
        Request::Op op;
        std::string_view field;
    };
    // Ties each tag to its operation and to the one member it requires. An empty field name marks
    // a request without an argument, whose value stays empty.
    static constexpr Variant kVariants[] = {
        {companion::kOpQuery, Request::Op::Query, "hostname"},
        {companion::kOpFetch, Request::Op::Fetch, "id"},
        {companion::kOpSyncInvite, Request::Op::SyncInvite, ""},
        {companion::kOpSyncIdentity, Request::Op::SyncIdentity, ""},
        {companion::kOpActiveTab, Request::Op::ActiveTab, "hostname"},
        {companion::kOpSync, Request::Op::Sync, "frame"},
    };
    for (const auto& v : kVariants) {
        if (v.tag != *op) continue;
        Request r;
        r.op = v.op;
        if (!v.field.empty()) {
            auto value = json::string_member(*members, v.field);
            if (!value) return err(value.error());
            r.value = std::move(*value);
        }
        return r;
    }
    return err("unknown variant `" + *op + "`");
}

std::string refusal(std::string_view text) {
    json::Writer w;
    w.begin_object().key("ok").boolean(false).key("error").string(text).end_object();
    return w.take();
}

std::string matches_answer(const std::vector<index_store::MatchSummary>& matches) {
    json::Writer w;
    w.begin_object().key("ok").boolean(true).key("matches");
    index_store::write_matches(w, matches);
    w.end_object();
    return w.take();
}

// The text holds the password in clear until the session writer seals it and wipes its copy. An
// entry without a `totp` gets no such key, unlike in fill_push().
std::string fetch_answer(const index_store::IndexEntry& e) {
    json::Writer w;
    w.begin_object().key("ok").boolean(true).key("username").string(e.username).key("password").string(e.password);
    if (e.totp) w.key("totp").string(*e.totp);
    w.end_object();
    return w.take();
}

std::string invite_answer(std::string_view invite) {
    json::Writer w;
    w.begin_object().key("ok").boolean(true).key("invite").string(invite).end_object();
    return w.take();
}

std::string identity_answer(std::string_view identity) {
    json::Writer w;
    w.begin_object().key("ok").boolean(true).key("identity").string(identity).end_object();
    return w.take();
}

std::string sync_push(std::string_view frame) {
    json::Writer w;
    w.begin_object().key("sync").string(frame).end_object();
    return w.take();
}

std::string fill_push(const index_store::IndexEntry& entry) {
    json::Writer w;
    w.begin_object().key("fill").begin_object();
    w.key("password").string(entry.password).key("totp");
    if (entry.totp)
        w.string(*entry.totp);
    else
        w.null();
    w.key("username").string(entry.username).end_object().end_object();
    return w.take();
}

// The link number goes with the peer because one browser can have two sessions at once, and the
// number tells which of them the event concerns.
std::string peer_event(std::uint64_t link, std::string_view peer) {
    json::Writer w;
    w.begin_object().key("link").unsigned_number(link).key("peerId").string(peer).end_object();
    return w.take();
}

std::string sync_frame_event(std::string_view frame, std::uint64_t link, std::string_view peer) {
    json::Writer w;
    w.begin_object().key("frame").string(frame).key("link").unsigned_number(link);
    w.key("peerId").string(peer).end_object();
    return w.take();
}

}  // namespace link_protocol
