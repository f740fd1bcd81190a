/*
 * Converts bytes to and from Base64 with the standard alphabet, accepting only input whose padding
 * is complete. Encoding appends to a string that may already hold text. Decoding is strict: the
 * first fault ends it and is kept as a kind, an offset and a byte until describe() turns it into
 * text. The functions at the end return that text as their error, with "base64: " in front in the
 * outer namespace, and differ in whether the bytes land in a plain or a zeroing vector. The only
 * shared data is constant and built at compile time.
 */
#include "vault_crypto/base64.hpp"

#include <array>

namespace vault_crypto::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Has bit 7 set, which no symbol value (0 to 63) has, so one OR over a quad shows whether it holds
// a bad byte.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = '=';

// "=" gets no value of its own here, so the table reports padding as invalid and decode_to has to
// test for it separately.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kTable = make_table();

// char may be signed: without the cast, a byte from 0x80 up would turn into a huge index into
// kTable.
inline std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

std::string DecodeError::describe() const {
    switch (kind) {
        case Kind::InvalidByte:
            return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(index) + ".";
        case Kind::InvalidLength:
            // For this kind `index` carries a length, not an offset.
            return "Invalid input length: " + std::to_string(index);
        case Kind::InvalidLastSymbol:
            return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(index) + ".";
        case Kind::InvalidPadding:
            break;
    }
    return "Invalid padding";
}

void encode_into(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    // Filling with "=" up front writes the padding: the code below only overwrites the places that
    // hold symbols. 5 bytes give (5 + 2) / 3 * 4 = 8 characters, of which 7 are overwritten.
    out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
    char* o = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        // Two left-over bytes are 16 bits and need a third symbol; a single one needs two symbols
        // and leaves both "=" standing.
        if (rest == 2) *o = kAlphabet[(v >> 6) & 63];
    }
}

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    encode_into(out, bytes);
    return out;
}

// The order in which faults are found is fixed so that the first one reported is always the same: a lone
// trailing byte outside the alphabet, then the complete quads front to back, then the last quad (padding,
// length, trailing bits).
bool decode_to(std::string_view s, std::uint8_t* out, std::size_t& written, DecodeError& error) noexcept {
    using Kind = DecodeError::Kind;
    // Stays 0 on failure, although quads before the fault may already be in `out`. The buffer
    // needs room for n / 4 * 3 bytes.
    written = 0;
    const std::size_t n = s.size();
    if (n == 0) return true;
    const std::size_t rem = n % 4;
    if (rem == 1) {
        const std::uint8_t last = at(s, n - 1);
        if (last != kPad && kTable[last] == kInvalid) {
            error = {Kind::InvalidByte, n - 1, last};
            return false;
        }
    }
    // The last quad, even when complete, may hold padding: it is left to the suffix step.
    const std::size_t body = rem == 0 ? n - 4 : n - rem;

    std::uint8_t* o = out;
    for (std::size_t i = 0; i < body; i += 4) {
        const std::uint8_t a = kTable[at(s, i)], b = kTable[at(s, i + 1)], c = kTable[at(s, i + 2)],
                           d = kTable[at(s, i + 3)];
        if (((a | b | c | d) & 0x80) != 0) {
            for (std::size_t k = i; k < i + 4; ++k) {
                if (kTable[at(s, k)] == kInvalid) {
                    error = {Kind::InvalidByte, k, at(s, k)};
                    return false;
                }
            }
        }
        const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
        o += 3;
    }

    std::uint8_t morsels[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    std::uint8_t last_symbol = 0;
    for (std::size_t k = 0; body + k < n; ++k) {
        const std::uint8_t ch = at(s, body + k);
        if (ch == kPad) {
            // Padding may only follow two or three symbols of the quad.
            if (k < 2) {
                error = {Kind::InvalidByte, body + k, ch};
                return false;
            }
            if (pads == 0) first_pad = k;
            ++pads;
            continue;
        }
        // A symbol after padding is blamed on the first "=": "AA=A" reports byte 61 at offset 2.
        if (pads > 0) {
            error = {Kind::InvalidByte, body + first_pad, kPad};
            return false;
        }
        const std::uint8_t m = kTable[ch];
        if (m == kInvalid) {
            error = {Kind::InvalidByte, body + k, ch};
            return false;
        }
        last_symbol = ch;
        morsels[count++] = m;
    }
    // A single symbol holds 6 bits, less than one byte: "AAAAA" ends here with length 5.
    if (count < 2) {
        error = {Kind::InvalidLength, body + count, 0};
        return false;
    }
    // Symbols and padding together must fill the quad, so unpadded input such as "QQ" is refused.
    if ((pads + count) % 4 != 0) {
        error = {Kind::InvalidPadding, 0, 0};
        return false;
    }
    const std::size_t tail_bytes = count * 6 / 8;
    const std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                            (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
    // Bits below the last whole byte must be zero, so that two different texts never decode to the
    // same bytes. "QQ==" gives v = 0x41000000 and passes as the byte 0x41; "QR==" gives
    // 0x41100000, which has a bit under the mask 0x00FFFFFF and fails at offset 1.
    const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
    if ((v & unused) != 0) {
        error = {Kind::InvalidLastSymbol, body + count - 1, last_symbol};
        return false;
    }
    for (std::size_t k = 0; k < tail_bytes; ++k) *o++ = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    written = static_cast<std::size_t>(o - out);
    return true;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    auto r = decode_into(text, out);
    if (!r) return err(r.error().describe());
    return out;
}

}  // namespace vault_crypto::base64

namespace vault_crypto {

std::string b64_encode(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }

CryptoResult<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    auto r = base64::decode_into(text, out);
    if (!r) return crypto_err("base64: " + r.error().describe());
    return out;
}

// For keys and other secrets: the buffer is zeroed when it is freed, on the error path too.
CryptoResult<SecretBytes> b64_decode_secret(std::string_view text) {
    SecretBytes out;
    auto r = base64::decode_into(text, out);
    if (!r) return crypto_err("base64: " + r.error().describe());
    return out;
}

}  // namespace vault_crypto
