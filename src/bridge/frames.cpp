/*
 * Packs and unpacks length-prefixed call bodies. Reader walks a request from front to back, and
 * read_request_body() fills a Call from its pieces; the overload that owns its body shortcuts the
 * JSON-only case and otherwise falls back to the copying one. reply_head() and reply_pieces()
 * write the same reply layout, so a change to one must be made in the other.
 */
#include "bridge/frames.hpp"

#include <cstdint>
#include <cstring>

namespace bridge {
namespace {

struct Reader {
    std::string_view data;
    std::size_t at = 0;

    std::optional<std::uint32_t> u32() {
        // `at` never passes the end, so the subtraction cannot wrap, and comparing what is left
        // avoids overflowing `at` plus a length.
        if (data.size() - at < 4) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
        at += 4;
        // The bytes 05 01 00 00 give 5 + 256 = 261.
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::optional<std::string_view> piece() {
        auto n = u32();
        if (!n || data.size() - at < *n) return std::nullopt;
        auto out = data.substr(at, *n);
        at += *n;
        return out;
    }
};

void put_u32(std::string& out, std::size_t n) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

}  // namespace

bool read_request_body(std::string_view body, Call& call) {
    Reader r{body};
    auto json = r.piece();
    if (!json) return false;
    call.payload = SecretText(*json);
    call.bytes.clear();
    // A key without its bytes fails the whole body, and `call` may then be partly filled.
    while (r.at < body.size()) {
        auto key = r.piece();
        auto bytes = key ? r.piece() : std::nullopt;
        if (!bytes) return false;
        call.bytes.push_back({std::string(*key), Bytes(bytes->begin(), bytes->end())});
    }
    return true;
}

bool read_request_body(SecretText body, Call& call) {
    Reader r{body.view()};
    auto n = r.u32();
    // True when nothing follows the JSON: a 14-byte body whose length field says 10. A successful
    // u32() guarantees at least 4 bytes.
    if (n && *n == body.view().size() - 4) {
        std::string owned = body.take();
        // Moved down in place, and the tail it leaves cleared before the string is shortened over it.
        const std::size_t size = owned.size() - 4;
        std::memmove(owned.data(), owned.data() + 4, size);
        vault_crypto::secure_zero(owned.data() + size, 4);
        owned.resize(size);
        call.payload = SecretText(std::move(owned));
        call.bytes.clear();
        return true;
    }
    return read_request_body(body.view(), call);
}

// The views point into `reply`, which must outlive them unchanged.
ReplyPieces reply_pieces(const Reply& reply) {
    // Bytes on a failed reply are ignored.
    const bool with_bytes = reply.ok && reply.bytes.has_value();
    ReplyPieces p;
    p.before_text += static_cast<char>(!reply.ok ? 0 : with_bytes ? 3 : 1);
    put_u32(p.before_text, reply.text.size());
    p.text = reply.text;
    if (with_bytes) {
        put_u32(p.after_text, reply.bytes_key.size());
        p.after_text += reply.bytes_key;
        p.bytes = std::string_view(reinterpret_cast<const char*>(reply.bytes->data()), reply.bytes->size());
    }
    return p;
}

std::string reply_head(const Reply& reply) {
    const bool with_bytes = reply.ok && reply.bytes.has_value();
    std::string head;
    head.reserve(reply.text.size() + reply.bytes_key.size() + 9);
    head += static_cast<char>(!reply.ok ? 0 : with_bytes ? 3 : 1);
    put_u32(head, reply.text.size());
    head += reply.text;
    if (with_bytes) {
        put_u32(head, reply.bytes_key.size());
        head += reply.bytes_key;
    }
    return head;
}

}  // namespace bridge
