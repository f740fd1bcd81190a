/*
 * Signs S3 requests with AWS Signature Version 4. Query and headers are first brought into
 * canonical form and joined with the payload hash into one request text. The hash of that text,
 * with the time and scope, is signed by a key derived step by step from the secret. sign_s3 runs
 * the whole chain and returns the query string and headers to send. What is sent must match what
 * was signed byte for byte.
 */
#include "vault_crypto/sigv4.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "hmac.hpp"
#include "vault_crypto/secure.hpp"

namespace vault_crypto::sigv4 {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Length of the Unicode white-space code point that starts at `s[i]`, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // Decodes n bytes, keeping the payload bits of the first and six bits of each following one.
    // For C2 A0 that is 2 shifted left by 6, plus 0x20, giving 0xa0. A sequence cut off by the end
    // of the text gives 0, which is no space.
    auto cp = [&](std::size_t n) -> std::uint32_t {
        if (i + n > s.size()) return 0;
        std::uint32_t v = c & (0xff >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        return v;
    };
    if ((c & 0xe0) == 0xc0) {
        const auto v = cp(2);
        return v == 0x85 || v == 0xa0 ? 2 : 0;
    }
    if ((c & 0xf0) == 0xe0) {
        const auto v = cp(3);
        const bool space = v == 0x1680 || (v >= 0x2000 && v <= 0x200a) || v == 0x2028 || v == 0x2029 || v == 0x202f ||
                           v == 0x205f || v == 0x3000;
        return space ? 3 : 0;
    }
    return 0;
}

// Start of the UTF-8 sequence that ends just before `end`.
std::size_t sequence_start(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes, as a UTF-8 sequence has no more than four
    // bytes.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
    return i;
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        const auto n = space_at(s, b);
        if (n == 0) break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        const auto start = sequence_start(s, e);
        // The space found must end exactly at e; a stray continuation byte or any other character
        // stops the trimming.
        if (start < b || space_at(s, start) != e - start) break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace

// Gives 64 lower-case hex digits, the form the signature scheme expects.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return hex(digest);
}

std::vector<std::uint8_t> hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(32);
    mac::hmac_sha256(key, {data}, std::span<std::uint8_t, 32>(out.data(), 32));
    return out;
}

// Encodes byte by byte with upper-case hex digits, so a space becomes "%20" and a two-byte UTF-8
// character two escapes. Query names and values need "/" encoded; `encode_slash` false keeps it as
// a path separator.
std::string uri_encode(std::string_view text, bool encode_slash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (c == '/' && !encode_slash)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 15]);
        }
    }
    return out;
}

// Names are lowered to ASCII lower case before they become keys, so "Host" and "host" share one
// entry and the later value wins.
void insert_header(HeaderMap& map, std::string_view name, std::string value) {
    std::string lower(name);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    map[std::move(lower)] = std::move(value);
}

std::string canonical_query(std::span<const Pair> query) {
    Pairs encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name, true), uri_encode(value, true));
    // Sorted after encoding, because the scheme orders by the encoded bytes; equal names are
    // ordered by value.
    std::stable_sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

Canonical canonical_request(std::string_view method, std::string_view path, std::string_view query,
                            const HeaderMap& headers, std::string_view payload_hash) {
    std::string lines, names;
    // One loop builds both the header lines and the list of names, so they agree in content and
    // order. The scheme wants them sorted by name, which is left to the order of HeaderMap.
    for (const auto& [name, value] : headers) {
        lines += name;
        lines += ':';
        lines += trim(value);
        lines += '\n';
        if (!names.empty()) names += ';';
        names += name;
    }
    std::string request;
    request.append(method).append("\n").append(path).append("\n").append(query).append("\n");
    // Each header line already ends in a newline, so the one added here makes the empty line
    // required before the names.
    request.append(lines).append("\n").append(names).append("\n").append(payload_hash);
    return Canonical{std::move(request), std::move(names)};
}

std::string scope(std::string_view amz_date, std::string_view region, std::string_view service) {
    // The first eight characters of the timestamp are the day; signature() uses the same eight for
    // its first key.
    std::string out(amz_date.substr(0, 8));
    out.append("/").append(region).append("/").append(service).append("/aws4_request");
    return out;
}

std::string signature(std::string_view secret_access_key, std::string_view amz_date, std::string_view region,
                      std::string_view service, std::string_view canonical_request) {
    std::string to_sign(kAlgorithm);
    to_sign.append("\n").append(amz_date).append("\n").append(scope(amz_date, region, service)).append("\n");
    to_sign += sha256_hex(canonical_request);

    SecretBytes key;
    // Reserved up front so that the secret is not moved between buffers while the key grows.
    key.reserve(4 + secret_access_key.size());
    for (char c : std::string_view("AWS4")) key.push_back(static_cast<std::uint8_t>(c));
    for (char c : secret_access_key) key.push_back(static_cast<std::uint8_t>(c));
    // Each result is the key of the next step: day, region, service, then the fixed ending. The
    // signing key is therefore bound to the same values that scope() writes into the signed text.
    auto k_date = hmac(key, bytes_of(amz_date.substr(0, 8)));
    auto k_region = hmac(k_date, bytes_of(region));
    auto k_service = hmac(k_region, bytes_of(service));
    auto k_signing = hmac(k_service, bytes_of("aws4_request"));
    auto result = hex(hmac(k_signing, bytes_of(to_sign)));
    // The intermediate keys are plain vectors and would otherwise leave key material in freed
    // memory.
    for (auto* k : {&k_date, &k_region, &k_service, &k_signing}) secure_zero(k->data(), k->size());
    return result;
}

// `path` is signed as given, so it must already be encoded the way it is sent.
SignedRequest sign_s3(const S3Request& request, const S3Credentials& credentials, std::string_view service,
                      std::string_view amz_date) {
    const std::string payload_hash = sha256_hex(request.body);
    HeaderMap map;
    // The host is signed but not added to the returned headers, so the sender has to supply a Host
    // header with this same value.
    insert_header(map, "host", std::string(request.host));
    insert_header(map, "x-amz-content-sha256", payload_hash);
    insert_header(map, "x-amz-date", std::string(amz_date));
    for (const auto& [name, value] : request.headers) insert_header(map, name, value);

    SignedRequest out;
    // The returned query is the very string that is signed; encoding or sorting it again could
    // break the signature.
    out.query = canonical_query(request.query);
    const auto canonical = canonical_request(request.method, request.path, out.query, map, payload_hash);
    const auto sig = signature(credentials.secret_access_key, amz_date, credentials.region, service, canonical.request);

    out.headers.assign(request.headers.begin(), request.headers.end());
    out.headers.emplace_back("x-amz-content-sha256", payload_hash);
    out.headers.emplace_back("x-amz-date", std::string(amz_date));
    std::string authorization(kAlgorithm);
    authorization.append(" Credential=").append(credentials.access_key_id).append("/");
    authorization.append(scope(amz_date, credentials.region, service));
    authorization.append(", SignedHeaders=").append(canonical.signed_headers).append(", Signature=").append(sig);
    out.headers.emplace_back("Authorization", std::move(authorization));
    return out;
}

}  // namespace vault_crypto::sigv4
