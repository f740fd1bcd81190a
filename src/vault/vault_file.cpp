/*
 * Splits a vault file into views of its head, IV and ciphertext, and joins such parts again. The
 * outline walks the length-prefixed key slots to find where the head ends, and gives up at a slot
 * whose size does not fit its kind. It copies and decrypts nothing, so the file's buffer must
 * outlive the views; compose copies its parts into a new buffer.
 */
#include "vault/vault_file.hpp"

#include <algorithm>

#include "vault_crypto/large_pages.hpp"
#include "vault_crypto/vault_format.hpp"

namespace vault_file {
namespace {

constexpr std::size_t kHeaderLen = 6;
constexpr std::size_t kIvLen = 12;
constexpr std::size_t kMaxSlots = 16;
constexpr std::size_t kKeySlotLen = 124;        // password and recovery slots
constexpr std::size_t kWebauthnFixedLen = 142;  // a WebAuthn slot without its credential id

// A slot the pages decode and encode back to the same bytes.
bool written_back_unchanged(std::uint8_t kind, std::span<const std::uint8_t> p) {
    switch (kind) {
        case 1:
        case 3:
            return p.size() == kKeySlotLen;
        case 2: {
            // This bound also covers the reads of bytes 16 and 17, the credential id's big-endian
            // length, and refuses an empty id. With 0x00 0x40 there, the slot must be 142 + 64 =
            // 206 bytes.
            if (p.size() <= kWebauthnFixedLen) return false;
            const std::size_t credential = (std::size_t{p[16]} << 8) | p[17];
            return kWebauthnFixedLen + credential == p.size();
        }
        default:
            return true;  // carried as it is
    }
}

}  // namespace

std::optional<Outline> outline(std::span<const std::uint8_t> file) {
    if (file.size() < kHeaderLen) return std::nullopt;
    if (!std::equal(vault_crypto::kVaultMagic.begin(), vault_crypto::kVaultMagic.end(), file.begin()))
        return std::nullopt;
    if (file[vault_crypto::kVaultMagic.size()] != vault_crypto::kVaultVersion) return std::nullopt;
    const std::size_t count = file[5];
    if (count == 0 || count > kMaxSlots) return std::nullopt;
    std::size_t at = kHeaderLen;
    for (std::size_t i = 0; i < count; ++i) {
        // `at` never passes the file's size, so the subtraction cannot wrap. The three bytes are
        // the slot's kind and its big-endian length.
        if (file.size() - at < 3) return std::nullopt;
        const std::uint8_t kind = file[at];
        const std::size_t len = (std::size_t{file[at + 1]} << 8) | file[at + 2];
        at += 3;
        if (file.size() - at < len || !written_back_unchanged(kind, file.subspan(at, len))) return std::nullopt;
        at += len;
    }
    if (file.size() - at < kIvLen) return std::nullopt;
    return Outline{file.first(at), file.subspan(at, kIvLen), file.subspan(at + kIvLen)};
}

std::vector<std::uint8_t> compose(std::span<const std::uint8_t> head, std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> ciphertext) {
    std::vector<std::uint8_t> out;
    vault_crypto::reserve_large(out, head.size() + iv.size() + ciphertext.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), iv.begin(), iv.end());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return out;
}

}  // namespace vault_file
