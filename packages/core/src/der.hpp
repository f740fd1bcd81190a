#pragma once
// A strict DER reader for the few structures the library parses (PKCS#8, RFC 5915): definite minimal
// lengths, low tag numbers only, nothing past the end of the enclosing element.
#include <cstdint>
#include <span>

namespace vault_crypto::der {

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;

struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> input) : in_(input) {}

    bool done() const { return pos_ == in_.size(); }
    // The next tag byte, or 0 at the end (0 is never a valid DER tag here).
    std::uint8_t peek_tag() const { return done() ? 0 : in_[pos_]; }

    bool read(Tlv& out) {
        if (in_.size() - pos_ < 2) return false;
        const std::uint8_t tag = in_[pos_];
        if ((tag & 0x1F) == 0x1F) return false;
        std::size_t p = pos_ + 1;
        std::size_t len = in_[p++];
        if (len >= 0x80) {
            const std::size_t n = len & 0x7F;
            if (n == 0 || n > 4 || in_.size() - p < n || in_[p] == 0) return false;
            len = 0;
            for (std::size_t i = 0; i < n; ++i) len = (len << 8) | in_[p++];
            if (len < 0x80) return false;  // short form was required
        }
        if (in_.size() - p < len) return false;
        out.tag = tag;
        out.content = in_.subspan(p, len);
        pos_ = p + len;
        return true;
    }

    bool expect(std::uint8_t tag, std::span<const std::uint8_t>& content) {
        Tlv t;
        if (peek_tag() != tag || !read(t)) return false;
        content = t.content;
        return true;
    }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

// A well-formed OBJECT IDENTIFIER body: every arc minimally encoded, the last one complete.
inline bool valid_oid(std::span<const std::uint8_t> body) {
    if (body.empty() || (body.back() & 0x80) != 0) return false;
    bool arc_start = true;
    for (const std::uint8_t b : body) {
        if (arc_start && b == 0x80) return false;
        arc_start = (b & 0x80) == 0;
    }
    return true;
}

// A small non-negative INTEGER in minimal form.
inline bool small_integer(std::span<const std::uint8_t> body, std::uint8_t& value) {
    if (body.size() != 1 || body[0] >= 0x80) return false;
    value = body[0];
    return true;
}

}  // namespace vault_crypto::der
