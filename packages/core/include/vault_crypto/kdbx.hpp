#pragma once
// Reading KeePass KDBX 4 databases (4.0 and 4.1) for import: the container (outer header, Argon2, header and
// block authentication, AES-256-CBC or ChaCha20, gzip, inner header) and one walk over the XML document inside,
// which yields every live entry's string fields. Nothing is kept between calls; keys and plaintexts are zeroed.
// Every failure is a CryptoError whose text is one of the fixed codes the pages recognise ("KDBX_...").
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault_crypto/error.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto::kdbx {

using ByteView = std::span<const std::uint8_t>;

// One string field of an entry. `is_protected`: the value was stored encrypted with the inner stream.
struct OutString {
    std::string key;
    SecretText value;
    bool is_protected = false;
};

struct OutEntry {
    std::vector<OutString> strings;
};

using Entries = std::vector<OutEntry>;

// Key-derivation parameters of the outer header; all empty or zero until the parameters field is read.
struct Kdf {
    std::vector<std::uint8_t> uuid;
    std::vector<std::uint8_t> salt;
    std::uint64_t iterations = 0;
    std::uint64_t memory = 0;  // bytes
    std::uint32_t parallelism = 0;
    std::uint32_t version = 0;
};

// The program's cost limits on a file's Argon2 parameters.
inline constexpr std::uint64_t kMaxKdfMemory = 1ull << 30;
inline constexpr std::uint32_t kMaxKdfLanes = 64;
inline constexpr std::uint64_t kMaxKdfCost = 67'108'864;  // KiB x iterations

// Cap of the decompressed payload for a file of `file_size` bytes: 32 times the file, at least 64 MiB and at
// most 512 MiB, so a small hostile file cannot inflate into all of memory.
std::uint64_t gzip_output_cap(std::uint64_t file_size);

// What the outer header holds (the fields still refer into the file).
struct OuterHeader {
    ByteView cipher_id, master_seed, iv;
    std::uint32_t compression = 0;
    Kdf kdf;
    std::size_t size = 0;  // the header's bytes, signatures to the end field's data
};
// Signatures, version, header fields, then the cipher and KDF checks: all that is read before any derivation.
CryptoResult<OuterHeader> read_outer_header(ByteView data);

// The whole file to its live entries, in document order.
CryptoResult<Entries> open_kdbx4(ByteView data, ByteView password, std::optional<ByteView> key_file);

// SHA-256 over SHA-256(password) (only when not empty) and the key-file key (only when a key file is given).
SecretKey composite_key(ByteView password, std::optional<ByteView> key_file);
// The 32-byte key a key file stands for (XML v1/v2, 64 hex digits, 32 raw bytes, else SHA-256 of the file).
SecretKey key_file_key(ByteView file);
// Up to 64 hex digits (even count, either case) filling a zeroed 32-byte key from the start.
std::optional<SecretKey> decode_hex32(std::string_view text);

CryptoResult<Kdf> parse_variant_dict(ByteView field);
// Argon2d or Argon2id of the composite key, after the cost limits and the parameter checks.
CryptoResult<SecretKey> argon2_transform(const Kdf& kdf, const SecretKey& composite);

struct DerivedKeys {
    SecretBytes hmac_base;  // 64 bytes
    SecretKey cipher;
};
DerivedKeys derive_keys(ByteView master_seed, const SecretKey& transformed);
// SHA-512(block number as u64 || HMAC base key); the header uses the number 0xFFFFFFFFFFFFFFFF.
SecretBytes sha512_block_key(std::uint64_t block, ByteView hmac_base);

// The walk over the decrypted XML document with the inner stream key (ChaCha20 keyed from its SHA-512).
CryptoResult<Entries> parse_inner_xml(ByteView xml, ByteView inner_stream_key);
// Whether a `Value` start tag's attribute text (the part after the name) holds Protected="True" exactly.
bool is_protected_value(std::string_view attributes);
// Whether any group on the stack, the root included, is named exactly "Recycle Bin".
bool inside_recycle_bin(std::span<const std::string> groups);
// The names below the root group, empty ones skipped, joined with "/".
std::string group_path_names(std::span<const std::string> groups);

// The command's answer: [{"strings":[{"key":…,"value":…,"protected":…}]}], sized once.
std::string to_json(const Entries& entries);

}  // namespace vault_crypto::kdbx
