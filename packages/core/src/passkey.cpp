/*
 * Imports a passkey private key from base64 PKCS#8 and returns the raw secret, the COSE public key
 * and the algorithm identifier. The outer structure is parsed first without judging the key, then
 * the algorithm's OID selects the Ed25519 or P-256 importer. Both derive the public key from the
 * secret and use a public key carried in the input just for comparison. The parsed structures hold
 * views into the decoded input, so that buffer has to outlive them.
 */
#include "vault_crypto/passkey.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "der.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto::passkey {
namespace {

// These hold the content bytes of the OIDs without tag and length, because that is what the DER
// reader hands back for comparison.
constexpr std::uint8_t kOidEd25519[] = {0x2B, 0x65, 0x70};                              // 1.3.101.112
constexpr std::uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};  // 1.2.840.10045.2.1
constexpr std::uint8_t kOidP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};   // 1.2.840.10045.3.1.7

constexpr const char* kNotBase64 = "passkey key is not valid base64";
constexpr const char* kNotPkcs8 = "passkey key is not a PKCS#8 private key";
constexpr const char* kUnsupported = "passkey key uses an unsupported algorithm";
constexpr const char* kBadEd25519 = "invalid Ed25519 PKCS#8 private key";
constexpr const char* kBadP256 = "invalid P-256 PKCS#8 private key";

// Spans of different length are unequal; neither is read past its end. It may stop at the first
// difference, and its callers compare OIDs and public keys, not secrets.
bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

struct BitString {
    std::uint8_t unused_bits = 0;
    std::span<const std::uint8_t> bytes;
};

// The first content byte counts the unused bits at the end, 0 to 7. A lone 0x00 is a valid empty
// string; a lone 0x03 is refused, as there is no byte whose bits could be unused. Whether unused
// bits are acceptable for a key is left to the importers.
bool parse_bit_string(std::span<const std::uint8_t> body, BitString& out) {
    if (body.empty() || body[0] > 7 || (body.size() == 1 && body[0] != 0)) return false;
    out.unused_bits = body[0];
    out.bytes = body.subspan(1);
    return true;
}

// OneAsymmetricKey (RFC 5958), version 1 or 2, parsed without judging the key itself.
struct PrivateKeyInfo {
    std::span<const std::uint8_t> algorithm_oid;
    std::optional<der::Tlv> algorithm_parameters;
    std::span<const std::uint8_t> private_key;
    std::optional<BitString> public_key;
};

std::optional<PrivateKeyInfo> parse_pkcs8(std::span<const std::uint8_t> input) {
    der::Reader outer(input);
    std::span<const std::uint8_t> body;
    // The done check refuses bytes after the outer sequence, so the whole input must be one PKCS#8
    // structure.
    if (!outer.expect(der::kSequence, body) || !outer.done()) return std::nullopt;

    der::Reader r(body);
    PrivateKeyInfo info;
    std::span<const std::uint8_t> version_body, algorithm;
    std::uint8_t version = 0;
    // The encoded number is one less than the version's name: 0 means version 1 and 1 means
    // version 2.
    if (!r.expect(der::kInteger, version_body) || !der::small_integer(version_body, version) || version > 1) {
        return std::nullopt;
    }
    if (!r.expect(der::kSequence, algorithm)) return std::nullopt;
    der::Reader alg(algorithm);
    if (!alg.expect(der::kOid, info.algorithm_oid) || !der::valid_oid(info.algorithm_oid)) return std::nullopt;
    // Parameters are optional at this level and are recorded unjudged, since Ed25519 forbids them
    // and P-256 needs them. More than one element fails.
    if (!alg.done()) {
        der::Tlv params;
        if (!alg.read(params) || !alg.done()) return std::nullopt;
        info.algorithm_parameters = params;
    }
    if (!r.expect(der::kOctetString, info.private_key)) return std::nullopt;
    if (r.peek_tag() == 0xA0) {  // [0] attributes: not used
        der::Tlv attributes;
        if (!r.read(attributes)) return std::nullopt;
    }
    if (r.peek_tag() == 0x81) {  // [1] IMPLICIT BIT STRING publicKey
        der::Tlv tlv;
        BitString bits;
        // IMPLICIT tagging replaces the BIT STRING tag with 0x81, so the content is parsed
        // directly, with no inner tag to expect.
        if (!r.read(tlv) || !parse_bit_string(tlv.content, bits)) return std::nullopt;
        if (version != 1) return std::nullopt;  // a public key needs version 2
        info.public_key = bits;
    }
    // Later context-specific extensions are allowed and ignored; anything else is not PKCS#8.
    while (!r.done()) {
        der::Tlv extra;
        // The top two bits give the tag class and the low five its number. 0x82 passes (class
        // 0x80, number 2), 0x30 fails on its class, and 0xA1 fails on its number 1. A repeated or
        // misplaced [0] or [1] is therefore refused too.
        if ((r.peek_tag() & 0xC0) != 0x80 || (r.peek_tag() & 0x1F) < 2 || !r.read(extra)) return std::nullopt;
    }
    return info;
}

std::string b64(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
// The clearing variant of free, because this number holds the private scalar.
struct BnClearFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};

CryptoResult<PasskeyImportResult> import_ed25519(const PrivateKeyInfo& info) {
    if (info.algorithm_parameters) return crypto_err(kBadEd25519);
    // CurvePrivateKey ::= OCTET STRING, holding the 32-byte seed.
    const auto& inner = info.private_key;
    // The field wraps a second OCTET STRING: one tag byte, one length byte and 32 seed bytes make
    // 34. The size is tested first, so the two index reads and the subspan stay in range.
    if (inner.size() != 34 || inner[0] != der::kOctetString || inner[1] != 32) return crypto_err(kBadEd25519);
    const SecretKey seed(inner.subspan(2).first<32>());

    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), SecretKey::kSize));
    std::array<std::uint8_t, 32> public_key{};
    std::size_t len = public_key.size();
    // The public key is derived from the seed, which is what allows input without a public key to
    // be imported.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &len) != 1 || len != 32) {
        return crypto_err(kBadEd25519);
    }
    // A carried public key is only compared: equal bytes also mean it is a valid curve point.
    if (info.public_key && (info.public_key->unused_bits != 0 || !equal(info.public_key->bytes, public_key))) {
        return crypto_err(kBadEd25519);
    }
    auto cose = encode_ed25519_cose(public_key);
    if (!cose) return fail(cose.error());
    return PasskeyImportResult{b64(seed.bytes()), b64(*cose), kAlgEdDsa};
}

// RFC 5915 ECPrivateKey inside the PKCS#8 private key field.
struct EcPrivateKey {
    std::span<const std::uint8_t> scalar;
    std::optional<BitString> public_key;
};

// Reads the optional fields in their fixed order, [0] before [1]. Unlike the outer PKCS#8 level it
// tolerates nothing after them, so an unknown extension fails.
std::optional<EcPrivateKey> parse_ec_private_key(std::span<const std::uint8_t> input) {
    der::Reader outer(input);
    std::span<const std::uint8_t> body, version_body;
    if (!outer.expect(der::kSequence, body) || !outer.done()) return std::nullopt;
    der::Reader r(body);
    EcPrivateKey out;
    std::uint8_t version = 0;
    if (!r.expect(der::kInteger, version_body) || !der::small_integer(version_body, version) || version != 1) {
        return std::nullopt;
    }
    if (!r.expect(der::kOctetString, out.scalar)) return std::nullopt;
    if (r.peek_tag() == 0xA0) {  // [0] EXPLICIT ECParameters: must name P-256 as well
        std::span<const std::uint8_t> params, oid;
        if (!r.expect(0xA0, params)) return std::nullopt;
        // EXPLICIT tagging keeps the inner element whole, so a second reader opens the wrapper and
        // must find exactly one OID in it.
        der::Reader p(params);
        if (!p.expect(der::kOid, oid) || !p.done() || !equal(oid, kOidP256)) return std::nullopt;
    }
    if (r.peek_tag() == 0xA1) {  // [1] EXPLICIT BIT STRING publicKey
        std::span<const std::uint8_t> wrapped, bits_body;
        BitString bits;
        if (!r.expect(0xA1, wrapped)) return std::nullopt;
        der::Reader p(wrapped);
        if (!p.expect(der::kBitString, bits_body) || !p.done() || !parse_bit_string(bits_body, bits)) {
            return std::nullopt;
        }
        out.public_key = bits;
    }
    if (!r.done()) return std::nullopt;
    return out;
}

// The curve comes from the algorithm parameters, so they must be present and name P-256 before the
// inner key is looked at.
CryptoResult<PasskeyImportResult> import_p256(const PrivateKeyInfo& info) {
    if (!info.algorithm_parameters || info.algorithm_parameters->tag != der::kOid ||
        !equal(info.algorithm_parameters->content, kOidP256)) {
        return crypto_err(kBadP256);
    }
    const auto ec = parse_ec_private_key(info.private_key);
    // Exporters may drop leading zero bytes of the scalar; short forms down to 24 bytes are padded back.
    if (!ec || ec->scalar.size() < 24 || ec->scalar.size() > 32) return crypto_err(kBadP256);
    SecretKey scalar;
    // The scalar is big-endian, so a short one is aligned to the right: 30 bytes start at offset
    // 2, and 32 at offset 0. The size check above keeps the offset between 0 and 8.
    std::copy(ec->scalar.begin(), ec->scalar.end(), scalar.data() + (32 - ec->scalar.size()));

    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<BIGNUM, BnClearFree> d(BN_secure_new());
    if (!group || !d || BN_bin2bn(scalar.data(), 32, d.get()) == nullptr) return crypto_err(kBadP256);
    // Has to be set before the multiplication below, since it asks OpenSSL for constant-time
    // handling of this number.
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    // A valid scalar lies between 1 and the group order minus one. The order is borrowed from the
    // group and isn't freed here.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return crypto_err(kBadP256);

    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
    // The scalar in this position multiplies the curve's generator, and the null point and factor
    // leave out the second term, so the result is the public point.
    if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1) {
        return crypto_err(kBadP256);
    }
    std::array<std::uint8_t, 65> uncompressed{};
    // Stays 0 when the point is at infinity, which has no 65-byte form. The comparison and the
    // encoding below both test for that value.
    std::size_t written = 0;
    if (EC_POINT_is_at_infinity(group.get(), point.get()) != 1) {
        written = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(),
                                     uncompressed.size(), nullptr);
        if (written != uncompressed.size()) return crypto_err(kBadP256);
    }
    if (ec->public_key) {
        // Either SEC1 form is fine as long as it names this key's point.
        const auto& given = ec->public_key->bytes;
        std::array<std::uint8_t, 33> compressed{};
        const bool matches =
            ec->public_key->unused_bits == 0 && written != 0 &&
            (equal(given, uncompressed) || (given.size() == 33 &&
                                            EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_COMPRESSED,
                                                               compressed.data(), compressed.size(), nullptr) == 33 &&
                                            equal(given, compressed)));
        if (!matches) return crypto_err(kBadP256);
    }
    // If nothing was written, the one zero byte handed over is the SEC1 form of infinity, which
    // the encoder answers with its missing x error.
    auto cose = encode_public_key_cose(std::span(uncompressed).first(written == 0 ? 1 : written));
    if (!cose) return fail(cose.error());
    return PasskeyImportResult{b64(scalar.bytes()), b64(*cose), kAlgEs256};
}

}  // namespace

// Writes a constant 10-byte header and then the key, 42 bytes in all. The header doesn't adapt to
// the key's length, so other sizes have to be refused.
CryptoResult<std::vector<std::uint8_t>> encode_ed25519_cose(std::span<const std::uint8_t> public_key) {
    if (public_key.size() != 32) return crypto_err("cose encode: Ed25519 public key must be 32 bytes");
    std::vector<std::uint8_t> out = {0xA4, 0x01, 0x01, 0x03, 0x27, 0x20, 0x06, 0x21, 0x58, 0x20};
    out.insert(out.end(), public_key.begin(), public_key.end());
    return out;
}

// The point is a 0x04 marker, 32 bytes of x and 32 of y. The marker is dropped and the coordinates
// are placed behind fixed headers: 10 + 32 + 3 + 32 = 77 bytes. Compressed points are refused, as
// they carry no y to copy.
CryptoResult<std::vector<std::uint8_t>> encode_public_key_cose(std::span<const std::uint8_t> sec1_point) {
    if (sec1_point.size() == 1 && sec1_point[0] == 0x00) return crypto_err("p256: missing x");
    if (sec1_point.size() != 65 || sec1_point[0] != 0x04) {
        return crypto_err("cose encode: P-256 point must be uncompressed (65 bytes)");
    }
    std::vector<std::uint8_t> out = {0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
    out.insert(out.end(), sec1_point.begin() + 1, sec1_point.begin() + 33);
    out.insert(out.end(), {0x22, 0x58, 0x20});
    out.insert(out.end(), sec1_point.begin() + 33, sec1_point.end());
    return out;
}

CryptoResult<PasskeyImportResult> passkey_import_pkcs8_core(std::string_view pkcs8_b64) {
    // Must stay alive until the importer returns, because info points into it.
    SecretBytes input;
    if (!base64::decode_into(pkcs8_b64, input)) return crypto_err(kNotBase64);
    const auto info = parse_pkcs8(input);
    if (!info) return crypto_err(kNotPkcs8);
    // A well-formed PKCS#8 key with another algorithm gets the unsupported message, distinct from
    // the one for input that can't be parsed.
    if (equal(info->algorithm_oid, kOidEd25519)) return import_ed25519(*info);
    if (equal(info->algorithm_oid, kOidEcPublicKey)) return import_p256(*info);
    return crypto_err(kUnsupported);
}

}  // namespace vault_crypto::passkey
