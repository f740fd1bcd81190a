// Outbound HTTP against servers on 127.0.0.1: statuses as results, no redirects, methods and headers as given,
// the error prefixes, the time limit, and the command's window rule through the real dispatcher.
#include "update/net.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/dispatcher.hpp"
#include "local_server.hpp"
#include "runtime/headless.hpp"

namespace {

using namespace std::chrono_literals;
using testing_net::LocalServer;
using testing_net::ReceivedRequest;
using testing_net::Responder;
using testing_net::response;

// For addresses that must parse; malformed ones are tested through the http_send command instead.
// EXPECT is used because gtest's fatal assertions work only in functions returning void.
net::Url url(const std::string& text) {
    auto u = net::Url::parse(text);
    EXPECT_TRUE(u.ok()) << u.error();
    return u.value();
}

// The defaults describe a plain request: no headers, an empty body and a ten second limit. The
// time limit tests pass a much shorter timeout.
net::Request request(std::string method, const std::string& address,
                     std::vector<std::pair<std::string, std::string>> headers = {}, net::Bytes body = {},
                     std::chrono::milliseconds timeout = 10s) {
    return net::Request{std::move(method), url(address), std::move(headers), std::move(body), timeout};
}

// Copies by range, so zero bytes in a body survive instead of ending the string.
std::string text(const net::Bytes& b) { return std::string(b.begin(), b.end()); }

// Answers each path as the routing table says; everything else 404.
void route(const ReceivedRequest& req, Responder& r) {
    // The redirect points at a path that really answers 200 "hello". If it were followed, the
    // result would show that status and body instead of 302 and "see /target", and the server
    // would have seen two requests.
    if (req.target == "/moved")
        r.write(response(302, "Found", "see /target", "Location: /target\r\n"));
    else if (req.target == "/fail")
        r.write(response(500, "Internal Server Error", "broken"));
    else if (req.target == "/ok" || req.target == "/target")
        r.write(response(200, "OK", "hello"));
    else
        r.write(response(404, "Not Found", "nothing here"));
}

struct StatusCase {
    const char* path;
    int status;
    const char* body;
};

class Statuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Statuses, ComeBackAsResultsWithTheirBody) {
    // Each row starts its own server, so the request count below begins at zero.
    LocalServer server(route);
    auto r = net::send(request("GET", server.url(GetParam().path)));
    // A 404 or 500 is still a successful result here; an error is kept for exchanges that did not
    // complete.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, GetParam().status);
    EXPECT_EQ(text(r->body), GetParam().body);
    // A redirect is answered, not followed: the server saw exactly the one request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Net, Statuses,
                         ::testing::Values(StatusCase{"/ok", 200, "hello"}, StatusCase{"/moved", 302, "see /target"},
                                           StatusCase{"/missing", 404, "nothing here"},
                                           StatusCase{"/fail", 500, "broken"}));

TEST(Net, SendsMethodsHeadersAndBodiesAsGiven) {
    LocalServer server(route);
    struct Sent {
        const char* method;
        net::Bytes body;
    };
    // The PUT body has a zero byte in the middle, so code that treats bodies as C strings would
    // send only "a".
    for (const Sent& s : {Sent{"PROPFIND", {}}, Sent{"get", {}}, Sent{"MKCOL", {}}, Sent{"PUT", {'a', 0, 'b'}}}) {
        auto r = net::send(request(s.method, server.url("/ok"), {}, s.body));
        ASSERT_TRUE(r.ok()) << r.error();
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "PROPFIND");
    EXPECT_EQ(seen[1].method, "get") << "the method is not upper-cased";
    EXPECT_EQ(seen[2].method, "MKCOL");
    EXPECT_EQ(seen[3].method, "PUT");
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // zero and hold one character instead of three.
    EXPECT_EQ(seen[3].body, std::string("a\0b", 3));

    // Repeated names are all sent, in order; no user agent is added and curl's form defaults are not.
    auto r = net::send(
        request("POST", server.url("/ok"), {{"X-Tag", "one"}, {"X-Tag", "two"}, {"X-Empty", ""}}, {'{', '}'}));
    ASSERT_TRUE(r.ok()) << r.error();
    const auto all = server.requests();
    // The server has now seen five requests; the last is the POST. Holding the list in all keeps
    // this reference valid.
    const auto& post = all.back();
    EXPECT_EQ(post.values("x-tag"), (std::vector<std::string>{"one", "two"}));
    // An empty value must still be sent. curl drops a header written as a name and colon with
    // nothing after it, so this case needs its own handling; a dropped header would give an empty
    // list here, not a list with one empty string.
    EXPECT_EQ(post.values("x-empty"), (std::vector<std::string>{""}));
    // The caller set no Accept header, so curl's own default appears.
    EXPECT_EQ(post.values("accept"), (std::vector<std::string>{"*/*"}));
    EXPECT_TRUE(post.values("user-agent").empty());
    // For a POST curl would by default announce application/x-www-form-urlencoded, which would
    // misdescribe this body.
    EXPECT_TRUE(post.values("content-type").empty());
    EXPECT_TRUE(post.values("expect").empty());
    EXPECT_EQ(post.body, "{}");
}

TEST(Net, EmptyBodiesThroughTheCommandAreEmpty) {
    LocalServer server(route);
    headless::App app;
    bridge::Dispatcher d(app);
    // A null body, an empty array and a missing key must all behave alike. Each fragment brings
    // its own trailing comma, so the payload is valid JSON even when the fragment is empty.
    for (const char* body : {R"("body":null,)", R"("body":[],)", ""}) {
        const std::string payload =
            std::string("{") + body + R"("method":"POST","url":")" + server.url("/ok") + R"(","headers":{}})";
        auto r = d.call("http_send", payload, "main");
        ASSERT_TRUE(r.ok) << r.text;
        // The body travels as an array of byte values; these five spell "hello". Comparing the raw
        // text also fixes the key order.
        EXPECT_EQ(r.json_text(), R"({"status":200,"body":[104,101,108,108,111]})");
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& req : seen) {
        EXPECT_EQ(req.body, "");
        // The empty body is announced as length 0 rather than by leaving the header out.
        EXPECT_EQ(req.values("content-length"), (std::vector<std::string>{"0"}));
    }
}

TEST(Net, CommandAnswersStatusAndBodyBytes) {
    LocalServer server(route);
    headless::App app;
    bridge::Dispatcher d(app);
    auto r =
        d.call("http_send",
               R"({"method":"GET","url":")" + server.url("/moved") + R"(","headers":{"Accept":"text/plain"}})", "main");
    ASSERT_TRUE(r.ok) << r.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It runs on the raw text because nlohmann::json sorts object keys when parsing, which would
    // put body before status and hide the order.
    EXPECT_EQ(r.json_text().rfind(R"({"status":302,"body":[)", 0), 0u) << "keys in this order";
    auto reply = nlohmann::json::parse(r.json_text());
    // One array element per byte, so 11 for "see /target".
    EXPECT_EQ(reply["body"].size(), std::string("see /target").size());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].values("accept"), (std::vector<std::string>{"text/plain"}));
}

struct FailureCase {
    // Becomes the test's name, so it must be unique and made of letters, digits and underscores.
    const char* name;
    const char* method;
    const char* url;  // "{}" is replaced by the test server's address
    std::vector<std::pair<std::string, std::string>> headers;
    // Tells which stage turned the request down: the address, the method, or the request itself.
    const char* prefix;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, CarryTheirPrefix) {
    LocalServer server(route);
    const auto& c = GetParam();
    std::string address = c.url;
    // Rows with the placeholder aim at a live server, so a request that slipped through would be
    // counted there. This gives the zero connections check below its force.
    if (auto at = address.find("{}"); at != std::string::npos) address.replace(at, 2, server.url("/ok"));
    headless::App app;
    bridge::Dispatcher d(app);
    nlohmann::json headers = nlohmann::json::object();
    // A JSON object holds each name once, so a row listing a repeated header would keep only its
    // last value.
    for (const auto& [n, v] : c.headers) headers[n] = v;
    const nlohmann::json payload = {{"method", c.method}, {"url", address}, {"headers", headers}};
    // dump() escapes line breaks, so a value such as "a\nb" reaches the command intact inside
    // valid JSON and is refused as a header, not as a malformed payload.
    auto r = d.call("http_send", payload.dump(), "main");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind(c.prefix, 0), 0u) << r.text;
    EXPECT_GT(r.text.size(), std::string_view(c.prefix).size()) << "the prefix is followed by a description";
    // Stricter than counting requests: the refusal has to come before a connection is even opened.
    EXPECT_EQ(server.connections(), 0) << "nothing may be sent";
}

INSTANTIATE_TEST_SUITE_P(
    Net, Failures,
    ::testing::Values(FailureCase{"no_scheme", "GET", "127.0.0.1/ok", {}, "http url: "},
                      FailureCase{"not_a_url", "GET", "http://[::1", {}, "http url: "},
                      FailureCase{"ftp_parses_but_is_not_sent", "GET", "ftp://127.0.0.1/x", {}, "request failed: "},
                      FailureCase{"empty_method", "", "{}", {}, "http method: "},
                      FailureCase{"method_with_blank", "GE T", "{}", {}, "http method: "},
                      FailureCase{
                          "header_value_line_break", "GET", "{}", {{"X-Bad", "a\r\nInjected: 1"}}, "request failed: "},
                      FailureCase{"header_value_lone_lf", "GET", "{}", {{"X-Bad", "a\nb"}}, "request failed: "},
                      FailureCase{"header_name_not_token", "GET", "{}", {{"Bad Name", "v"}}, "request failed: "},
                      FailureCase{"connection_refused", "GET", "http://127.0.0.1:1/", {}, "request failed: "}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Net, UntrustedCertificateFailsAndTrustedOneWorks) {
    LocalServer server(route, /*tls=*/true);
    auto refused = net::send(request("GET", server.url("/ok")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("request failed: ", 0), 0u) << refused.error();
    // The exchange ends in the TLS handshake, so no HTTP request reaches the server.
    EXPECT_TRUE(server.requests().empty());

    net::SendOptions trust;
    trust.ca_file = testing_net::fixture("ca.pem");
    // Same server, but now with the authority that makes its certificate acceptable. Asking for
    // the redirecting path also shows that redirects stay unfollowed over TLS.
    auto r = net::send(request("GET", server.url("/moved")), trust);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(server.requests().size(), 1u) << "the redirect target is never requested";
}

TEST(Net, HttpSendTestOptionsRedirectTheHostAndTrustTheTestAuthority) {
    LocalServer server(route, /*tls=*/true);
    const std::string address = "https://localhost/ok";  // port 443: nothing listens there in tests
    net::SendOptions redirect;
    // curl's form is host:port:connect-host:connect-port. Connections meant for localhost:443 go
    // to the test server's port, while the URL, the Host header and the name checked in the
    // certificate remain localhost.
    redirect.connect_to = {"localhost:443:127.0.0.1:" + std::to_string(server.port())};
    redirect.ca_file = testing_net::fixture("ca.pem");
    auto r = net::PagesHttp(redirect).http_send("GET", address, {}, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    // No port appears, since 443 is the default for https; the server's real port must not leak
    // into the header.
    EXPECT_EQ(server.requests()[0].values("Host"), std::vector<std::string>{"localhost"});

    // Without them the same address goes where its name says, and the test authority is not trusted.
    auto plain = net::PagesHttp().http_send("GET", address, {}, {});
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().rfind("request failed: ", 0), 0u) << plain.error();
    // Still the one request from the first call: the second never reached the test server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Net, StalledBodyEndsWithAnErrorAfterTheLimit) {
    LocalServer server([](const ReceivedRequest&, Responder& r) {
        // Announces 100 bytes but sends 10, so the client has a status and part of a body and is
        // left waiting for the rest.
        r.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
        r.stall();
    });
    // A steady clock cannot jump when the system time is adjusted, which would spoil the measured
    // duration.
    const auto started = std::chrono::steady_clock::now();
    auto r = net::send(request("GET", server.url("/slow"), {}, {}, 700ms));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.ok());
    // The head had already arrived, so the failure belongs to the response;
    // SilentServerEndsTheRequestAfterTheLimit gets no head and expects the request prefix.
    EXPECT_EQ(r.error().rfind("response failed: ", 0), 0u) << r.error();
    // Shows that the limit itself ended the exchange and not an earlier failure.
    EXPECT_GE(took, 700ms);
}

TEST(Net, SilentServerEndsTheRequestAfterTheLimit) {
    LocalServer server([](const ReceivedRequest&, Responder& r) { r.stall(); });
    auto r = net::send(request("GET", server.url("/"), {}, {}, 500ms));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("request failed: ", 0), 0u) << r.error();
}

TEST(Net, ProgressReportsLengthAndChunks) {
    const std::string big(300'000, 'x');
    // The responder refers to big instead of copying it, so big must stay declared before the
    // server in order to outlive it.
    LocalServer server([&](const ReceivedRequest&, Responder& r) { r.write(response(200, "OK", big)); });
    std::optional<std::uint64_t> length;
    std::size_t received = 0;
    int heads = 0;
    net::SendOptions progress;
    progress.on_head = [&](std::optional<std::uint64_t> n) {
        ++heads;
        length = n;
    };
    // Each call reports the size of one chunk, not a running total, hence the sum. How many chunks
    // arrive is left open.
    progress.on_chunk = [&](std::size_t n) { received += n; };
    auto r = net::send(request("GET", server.url("/big")), progress);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(heads, 1);
    // The length is optional, and an empty optional never equals a number, so this also fails if
    // no length was reported.
    EXPECT_EQ(length, big.size());
    EXPECT_EQ(received, big.size());
    EXPECT_EQ(r->body.size(), big.size());
}

// A body past the caller's cap is refused, whether its length is announced or it simply keeps coming.
struct CapCase {
    const char* name;
    // The complete raw response, head included, so a row can choose how, or whether, the length is
    // announced.
    std::string answer;
    std::uint64_t cap;
    bool refused;
};
// gtest finds this by argument-dependent lookup and prints the short name; without it, it would
// dump the raw bytes of the object.
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class Caps : public ::testing::TestWithParam<CapCase> {};

TEST_P(Caps, BodiesPastTheCapAreRefused) {
    const auto& c = GetParam();
    LocalServer server([&](const ReceivedRequest&, Responder& r) { r.write(c.answer); });
    net::SendOptions capped;
    capped.max_body = c.cap;
    auto r = net::send(request("GET", server.url("/big")), capped);
    if (c.refused) {
        ASSERT_FALSE(r.ok());
        // The whole message is compared, so the error must read the same whichever way the excess
        // was noticed.
        EXPECT_EQ(r.error(), "response failed: " + std::string(net::kTooLarge));
    } else {
        ASSERT_TRUE(r.ok()) << r.error();
        // Valid only because the accepted row sends exactly as many bytes as its cap.
        EXPECT_EQ(r->body.size(), c.cap);
    }
}

// The cap is inclusive: 4096 bytes pass and 4097 do not. In the chunked row the first chunk is
// hexadecimal 1000, or 4096 bytes, which just fits; the one-byte second chunk takes the total
// over.
INSTANTIATE_TEST_SUITE_P(
    Net, Caps,
    ::testing::Values(CapCase{"announced_length", response(200, "OK", std::string(4097, 'x')), 4096, true},
                      CapCase{"unannounced_length",
                              "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(300'000, 'x'), 4096, true},
                      CapCase{"chunked",
                              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1000\r\n" +
                                  std::string(4096, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n",
                              4096, true},
                      CapCase{"exactly_the_cap", response(200, "OK", std::string(4096, 'x')), 4096, false},
                      CapCase{"an_error_status_is_capped_too", response(500, "Error", std::string(5000, 'x')), 4096,
                              true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Net, HttpSendRefusesALengthPastItsCapAtTheHead) {
    // Only the head is sent: the length alone must end the exchange, before 64 MiB could be taken.
    LocalServer server([](const ReceivedRequest&, Responder& r) {
        // One byte more than the cap is announced and none is sent. Were the length ignored, the
        // call would wait for the body and end with a different error.
        r.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(net::kHttpSendMaxBody + 1) + "\r\n\r\n");
        r.stall();
    });
    // No cap is passed in, so the one applied is PagesHttp's own.
    auto r = net::PagesHttp().http_send("GET", server.url("/huge"), {}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "response failed: " + std::string(net::kTooLarge));
}

TEST(Net, PanelIsRefusedEvenWithABadAddress) {
    headless::App app;
    bridge::Dispatcher d(app);
    // The address is malformed on purpose. Were it parsed first, the error would start with "http
    // url: "; getting the window message shows that the calling window is checked before the
    // arguments are used.
    auto r = d.call("http_send", R"({"method":"GET","url":"not a url","headers":{}})", "spotlight");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "outbound requests run from the main window only");
}

}  // namespace
