#include "vault_crypto/sigv4.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sigv4 = vault_crypto::sigv4;
using sigv4::Pairs;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string header(const sigv4::SignedRequest& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "<absent>";
}

// ---- the published AWS SigV4 test suite (service "service", AKIDEXAMPLE, 20150830T123600Z) ----
// These requests carry no x-amz-content-sha256, which the S3 signer always adds, so they run through the same
// steps the S3 signer is made of.
struct SuiteCase {
    const char* name;
    const char* method;
    const char* path;
    Pairs query;
    Pairs headers;
    const char* body;
    const char* signature;
};

class SuiteVectors : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteVectors, SignatureMatchesThePublishedOne) {
    const auto& c = GetParam();
    constexpr std::string_view date = "20150830T123600Z";
    sigv4::HeaderMap map;
    sigv4::insert_header(map, "Host", "example.amazonaws.com");
    sigv4::insert_header(map, "X-Amz-Date", std::string(date));
    for (const auto& [n, v] : c.headers) sigv4::insert_header(map, n, v);
    const auto hash = sigv4::sha256_hex(std::string_view(c.body));
    const auto canonical = sigv4::canonical_request(c.method, c.path, sigv4::canonical_query(c.query), map, hash);
    EXPECT_EQ(
        sigv4::signature("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", date, "us-east-1", "service", canonical.request),
        c.signature)
        << canonical.request;
}

INSTANTIATE_TEST_SUITE_P(
    Aws, SuiteVectors,
    ::testing::Values(
        SuiteCase{
            "get_vanilla", "GET", "/", {}, {}, "", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        SuiteCase{"get_vanilla_query_order_key_case",
                  "GET",
                  "/",
                  {{"Param2", "value2"}, {"Param1", "value1"}},
                  {},
                  "",
                  "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        SuiteCase{"get_vanilla_empty_query_key",
                  "GET",
                  "/",
                  {{"Param1", "value1"}},
                  {},
                  "",
                  "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
        SuiteCase{"get_vanilla_query_unreserved",
                  "GET",
                  "/",
                  {{"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                    "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}},
                  {},
                  "",
                  "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
        SuiteCase{"get_utf8",
                  "GET",
                  "/%E1%88%B4",
                  {},
                  {},
                  "",
                  "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        SuiteCase{"post_vanilla",
                  "POST",
                  "/",
                  {},
                  {},
                  "",
                  "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        SuiteCase{"post_vanilla_query",
                  "POST",
                  "/",
                  {{"Param1", "value1"}},
                  {},
                  "",
                  "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
        SuiteCase{"post_x_www_form_urlencoded",
                  "POST",
                  "/",
                  {},
                  {{"Content-Type", "application/x-www-form-urlencoded"}},
                  "Param1=value1",
                  "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the S3 documentation's examples, through sign_s3 itself ----
struct S3Case {
    const char* name;
    const char* method;
    const char* path;
    Pairs query;
    Pairs headers;
    const char* body;
    const char* signed_headers;
    const char* signature;
};

class S3Examples : public ::testing::TestWithParam<S3Case> {};

TEST_P(S3Examples, SignS3GivesThePublishedAuthorization) {
    const auto& c = GetParam();
    const sigv4::S3Request request{c.method,        "examplebucket.s3.amazonaws.com", c.path, c.query, c.headers,
                                   bytes_of(c.body)};
    const auto signed_request =
        sigv4::sign_s3(request, {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"}, "s3",
                       "20130524T000000Z");
    EXPECT_EQ(header(signed_request, "Authorization"),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                          "SignedHeaders=") +
                  c.signed_headers + ", Signature=" + c.signature);
    EXPECT_EQ(header(signed_request, "x-amz-content-sha256"), sigv4::sha256_hex(std::string_view(c.body)));
    EXPECT_EQ(header(signed_request, "x-amz-date"), "20130524T000000Z");
}

INSTANTIATE_TEST_SUITE_P(AwsDocs, S3Examples,
                         ::testing::Values(S3Case{"get_object",
                                                  "GET",
                                                  "/test.txt",
                                                  {},
                                                  {{"Range", "bytes=0-9"}},
                                                  "",
                                                  "host;range;x-amz-content-sha256;x-amz-date",
                                                  "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
                                           S3Case{"put_object",
                                                  "PUT",
                                                  "/test%24file.text",
                                                  {},
                                                  {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                                                   {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                                                  "Welcome to Amazon S3.",
                                                  "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
                                                  "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
                                           S3Case{"get_bucket_lifecycle",
                                                  "GET",
                                                  "/",
                                                  {{"lifecycle", ""}},
                                                  {},
                                                  "",
                                                  "host;x-amz-content-sha256;x-amz-date",
                                                  "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
                                           S3Case{"list_objects",
                                                  "GET",
                                                  "/",
                                                  {{"max-keys", "2"}, {"prefix", "J"}},
                                                  {},
                                                  "",
                                                  "host;x-amz-content-sha256;x-amz-date",
                                                  "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SigV4, SigningKeyDerivationMatchesTheDocumentedExample) {
    std::string key = "AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    auto k = sigv4::hmac(bytes_of(key), bytes_of("20120215"));
    for (std::string_view step : {"us-east-1", "iam", "aws4_request"}) k = sigv4::hmac(k, bytes_of(step));
    std::string hex;
    for (auto b : k) {
        static const char* d = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(hex, "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// ---- the edge cases the signer promises ----
struct CanonicalCase {
    const char* name;
    Pairs query;
    Pairs headers;
    const char* expected_query;
    std::optional<std::string> expected_header_lines;  // the canonical header block and the signed names
};

class CanonicalForms : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalForms, QueryAndHeaderLines) {
    const auto& c = GetParam();
    const sigv4::S3Request request{"PUT", "h.example", "/b/k", c.query, c.headers, {}};
    const auto out = sigv4::sign_s3(request, {"AK", "SK", "r"}, "s3", "20250102T030405Z");
    EXPECT_EQ(out.query, c.expected_query);
    sigv4::HeaderMap map;
    sigv4::insert_header(map, "host", "h.example");
    sigv4::insert_header(map, "x-amz-content-sha256", sigv4::sha256_hex(std::string_view()));
    sigv4::insert_header(map, "x-amz-date", "20250102T030405Z");
    for (const auto& [n, v] : c.headers) sigv4::insert_header(map, n, v);
    const auto canonical = sigv4::canonical_request("PUT", "/b/k", out.query, map, "H");
    const auto block_start = canonical.request.find('\n', canonical.request.find('\n', 4) + 1) + 1;
    const auto block = canonical.request.substr(block_start, canonical.request.rfind('\n') - block_start);
    if (c.expected_header_lines) {
        EXPECT_EQ(block, *c.expected_header_lines);
    }
    // Headers go out exactly as given, the three computed ones after them.
    ASSERT_EQ(out.headers.size(), c.headers.size() + 3);
    for (std::size_t i = 0; i < c.headers.size(); ++i) EXPECT_EQ(out.headers[i], c.headers[i]);
    EXPECT_EQ(out.headers[c.headers.size()].first, "x-amz-content-sha256");
    EXPECT_EQ(out.headers[c.headers.size() + 1].first, "x-amz-date");
    EXPECT_EQ(out.headers[c.headers.size() + 2].first, "Authorization");
}

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

INSTANTIATE_TEST_SUITE_P(
    Edges, CanonicalForms,
    ::testing::Values(
        CanonicalCase{"no_query_only_computed_headers",
                      {},
                      {},
                      "",
                      ("host:h.example\nx-amz-content-sha256:" + kEmptyHash +
                       "\nx-amz-date:20250102T030405Z\n\nhost;x-amz-content-sha256;x-amz-date")},
        CanonicalCase{"sorted_and_slash_encoded",
                      {{"prefix", "corvane/"}, {"list-type", "2"}},
                      {},
                      "list-type=2&prefix=corvane%2F",
                      std::nullopt},
        CanonicalCase{"space_is_percent_20", {{"a b", "c d+e"}}, {}, "a%20b=c%20d%2Be", std::nullopt},
        CanonicalCase{"empty_value_keeps_equals", {{"uploads", ""}}, {}, "uploads=", std::nullopt},
        CanonicalCase{
            "same_name_sorted_by_value", {{"k", "b"}, {"k", "a"}, {"j", "z"}}, {}, "j=z&k=a&k=b", std::nullopt},
        CanonicalCase{"utf8_upper_hex", {{"n", "\xc3\xa9~"}}, {}, "n=%C3%A9~", std::nullopt},
        CanonicalCase{"content_type_before_host",
                      {},
                      {{"Content-Type", "application/octet-stream"}},
                      "",
                      ("content-type:application/octet-stream\nhost:h.example\nx-amz-content-sha256:" + kEmptyHash +
                       "\nx-amz-date:20250102T030405Z\n\ncontent-type;host;x-amz-content-sha256;x-amz-date")},
        CanonicalCase{"outer_white_space_trimmed_inner_run_kept",
                      {},
                      {{"X-Meta", " a  b "}, {"X-Nbsp", "\xc2\xa0q\xe2\x80\x83"}},
                      "",
                      ("host:h.example\nx-amz-content-sha256:" + kEmptyHash +
                       "\nx-amz-date:20250102T030405Z\nx-meta:a  b\nx-nbsp:q\n\n"
                       "host;x-amz-content-sha256;x-amz-date;x-meta;x-nbsp")},
        CanonicalCase{"last_of_a_repeated_name_wins",
                      {},
                      {{"X-A", "1"}, {"x-a", "2"}},
                      "",
                      ("host:h.example\nx-a:2\nx-amz-content-sha256:" + kEmptyHash +
                       "\nx-amz-date:20250102T030405Z\n\nhost;x-a;x-amz-content-sha256;x-amz-date")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SigV4, UriEncodeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(sigv4::uri_encode("a/b c!(", false), "a/b%20c%21%28");
    EXPECT_EQ(sigv4::uri_encode("a/b", true), "a%2Fb");
    EXPECT_EQ(sigv4::uri_encode("\xc3\xa9", true), "%C3%A9");
}

TEST(SigV4, PathIsSignedAsGiven) {
    const Pairs none;
    auto sign = [&](std::string_view path) {
        return header(sigv4::sign_s3({"GET", "h", path, none, none, {}}, {"AK", "SK", "r"}, "s3", "20250102T030405Z"),
                      "Authorization");
    };
    // "!" and "(" stay as sent: encoding them would sign another path than the one on the wire.
    sigv4::HeaderMap map;
    sigv4::insert_header(map, "host", "h");
    sigv4::insert_header(map, "x-amz-content-sha256", kEmptyHash);
    sigv4::insert_header(map, "x-amz-date", "20250102T030405Z");
    const auto expected = sigv4::signature("SK", "20250102T030405Z", "r", "s3",
                                           sigv4::canonical_request("GET", "/a!(b)", "", map, kEmptyHash).request);
    EXPECT_NE(sign("/a!(b)").find("Signature=" + expected), std::string::npos);
    EXPECT_NE(sign("/a!(b)"), sign("/a%21%28b%29"));
}

}  // namespace
