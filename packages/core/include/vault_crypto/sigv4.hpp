#pragma once
// AWS Signature Version 4 for S3-compatible stores: header authorization over a signed payload (the SHA-256 of the
// whole body). Pure: the caller passes the request time, nothing is kept and nothing fails.
//
// Two deliberate differences from the published procedure, both harmless when the request keeps to them: the path
// is signed exactly as it will be sent (no further encoding or normalisation), and runs of spaces inside a header
// value are kept rather than folded to one.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vault_crypto::sigv4 {

using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

struct S3Request {
    std::string_view method;        // as sent, not upper-cased
    std::string_view host;          // the Host the client will send: the name, and ":port" only for a non-default port
    std::string_view path;          // already percent-encoded, used unchanged
    std::span<const Pair> query;    // decoded pairs, in URL order
    std::span<const Pair> headers;  // as sent; names in any case, repeats allowed
    std::span<const std::uint8_t> body;
};

struct S3Credentials {
    std::string_view access_key_id;
    std::string_view secret_access_key;
    std::string_view region;
};

struct SignedRequest {
    std::string query;  // the canonical query; empty when the request has none
    Pairs headers;      // the given headers, then x-amz-content-sha256, x-amz-date and Authorization
};

// `amz_date` is the basic ISO 8601 time of 16 characters ("20250102T030405Z"); its first 8 are the date stamp.
SignedRequest sign_s3(const S3Request& request, const S3Credentials& credentials, std::string_view service,
                      std::string_view amz_date);

// ---- the steps, for callers and tests that sign other services ----

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
inline std::string sha256_hex(std::string_view text) {
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// HMAC-SHA256 (RFC 2104).
std::vector<std::uint8_t> hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// Unreserved characters copied, "/" copied unless `encode_slash`, every other byte as "%XX" (upper-case hex).
std::string uri_encode(std::string_view text, bool encode_slash);

// Lower-cased names in byte order; for each name the last value inserted wins.
using HeaderMap = std::map<std::string, std::string>;
void insert_header(HeaderMap& map, std::string_view name, std::string value);

// Pairs encoded (slashes too), sorted by name then value, joined with "&".
std::string canonical_query(std::span<const Pair> query);

struct Canonical {
    std::string request;
    std::string signed_headers;
};
// Method, path, query, header lines (values trimmed of Unicode white space at both ends), signed headers and
// payload hash, joined with "\n".
Canonical canonical_request(std::string_view method, std::string_view path, std::string_view canonical_query,
                            const HeaderMap& headers, std::string_view payload_hash);

// "date/region/service/aws4_request".
std::string scope(std::string_view amz_date, std::string_view region, std::string_view service);
// The hex signature of the canonical request under the key derived from the secret, date, region and service.
std::string signature(std::string_view secret_access_key, std::string_view amz_date, std::string_view region,
                      std::string_view service, std::string_view canonical_request);

}  // namespace vault_crypto::sigv4
