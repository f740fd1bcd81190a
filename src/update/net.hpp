#pragma once
// Outbound HTTP: every request that native code makes goes through `send`. Each request gets a client of its own
// (no redirects, 20 s to connect, the caller's limit for the whole exchange, the system's trust store), so nothing
// carries over between requests. Any status code is a result; only transport failures are errors, each under a
// fixed prefix: "http client: ", "http method: ", "request failed: ", "response failed: ".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault_crypto/result.hpp"

namespace net {

using Bytes = std::vector<std::uint8_t>;

struct HttpResponse {
    std::uint16_t status = 0;
    Bytes body;
};

// An absolute URL that parsed; only http and https are sent, other schemes fail at sending.
class Url {
  public:
    // "http url: " and the parser's description on failure.
    // The host is lower-cased and a port equal to the scheme's default dropped, as WHATWG URLs are.
    static vault_crypto::Result<Url> parse(const std::string& text);
    const std::string& text() const { return text_; }

    // The parts as the parser serialises them (the path percent-encoded); empty when absent.
    std::string scheme() const;
    std::string host() const;  // IPv6 addresses in brackets
    std::string port() const;  // only a port other than the scheme's default
    std::string path() const;
    std::optional<std::string> query() const;  // without the "?"
    // The same URL with its query replaced by `query` as given (no encoding), or removed when none.
    Url with_query(const std::optional<std::string>& query) const;

  private:
    explicit Url(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct Request {
    std::string method;
    Url url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in order; a name may repeat
    Bytes body;
    std::chrono::milliseconds timeout;
};

// Options no page can set: the updater's download progress, and a certificate authority that test runs trust
// instead of the system's.
// Answers whose body would pass the caller's cap fail with this text (after "response failed: ").
inline constexpr std::string_view kTooLarge = "the response body is larger than the limit";
// The cap for `http_send` (the pages' requests).
inline constexpr std::uint64_t kHttpSendMaxBody = 64ull << 20;

struct SendOptions {
    std::optional<std::string> ca_file;
    // curl's "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries: the URL's host name is kept (TLS name check, Host
    // header) but the connection goes elsewhere.
    std::vector<std::string> connect_to;
    // Called with the content length once the head has arrived (none when unknown), then per received chunk.
    std::function<void(std::optional<std::uint64_t>)> on_head;
    std::function<void(std::size_t)> on_chunk;
    // The most body bytes kept; a longer answer (by its length or as it arrives) fails with kTooLarge.
    std::uint64_t max_body = kHttpSendMaxBody;
};

vault_crypto::Result<HttpResponse> send(const Request& request, const SendOptions& options = {});

// The pages' requests (the command `http_send`) with the options of this process: none in the program; in the
// headless runner, local servers and a test authority, so the pages' fixed provider addresses can be answered on
// 127.0.0.1.
class PagesHttp {
  public:
    explicit PagesHttp(SendOptions options = {}) : options_(std::move(options)) {}

    // The command's body once the bridge has checked the window: the headers object becomes pairs and an absent
    // body an empty one; the limit is 60 s and kHttpSendMaxBody.
    vault_crypto::Result<HttpResponse> http_send(const std::string& method, const std::string& url,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 Bytes body) const;

  private:
    const SendOptions options_;
};

}  // namespace net
