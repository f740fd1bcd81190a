#include "update/net.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace net {
namespace {

using vault_crypto::err;
using vault_crypto::Result;

void global_init() {
    // Not thread-safe in this libcurl: once, before any handle exists.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* s) const { curl_free(s); }
};
template <typename T>
using Owned = std::unique_ptr<T, CurlFree>;

// RFC 9110 token characters, for methods and header names.
bool is_tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!is_tchar(c)) return false;
    return true;
}

// Visible text, blanks, tabs and obs-text; no CR, LF, NUL or other controls, which would split the head.
bool is_field_value(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct Exchange {
    CURL* handle = nullptr;
    const SendOptions* options = nullptr;
    Bytes body;
    bool head_done = false;
    bool too_large = false;
    bool head_only = false;  // HEAD: the length names a body that never comes
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    // The blank line ends a head; interim (1xx) heads are followed by the real one.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200 && !ex->head_done) {
            ex->head_done = true;
            curl_off_t length = -1;
            curl_easy_getinfo(ex->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // Refused before a byte of the body is taken when the length already says too much.
            if (!ex->head_only && length >= 0 && static_cast<std::uint64_t>(length) > ex->options->max_body) {
                ex->too_large = true;
                return 0;
            }
            if (ex->options->on_head)
                ex->options->on_head(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                                 : std::nullopt);
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (n > ex->options->max_body - ex->body.size()) {
        ex->too_large = true;
        return 0;
    }
    try {
        ex->body.insert(ex->body.end(), data, data + n);
        if (ex->options->on_chunk) ex->options->on_chunk(n);
    } catch (...) {
        return 0;  // curl reports a write error
    }
    return n;
}

std::string describe(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    if (detail != nullptr && detail[0] != '\0') {
        text += ": ";
        text += detail;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    return text;
}

}  // namespace

namespace {

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    Owned<char> owned(value);
    return std::string(value);
}

Owned<CURLU> handle_of(const std::string& text) {
    Owned<CURLU> url(curl_url());
    if (url) curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    return url;
}

}  // namespace

Result<Url> Url::parse(const std::string& text) {
    global_init();
    Owned<CURLU> url(curl_url());
    if (!url) return err("http url: out of memory");
    // Any scheme parses (ftp included); sending refuses what is not http or https.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return err(std::string("http url: ") + curl_url_strerror(rc));
    // curl keeps a host's case and an explicit default port; URLs compare as origins without either.
    if (auto host = get_part(url.get(), CURLUPART_HOST, 0)) {
        std::string lower = *host;
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (lower != *host) curl_url_set(url.get(), CURLUPART_HOST, lower.c_str(), 0);
    }
    if (get_part(url.get(), CURLUPART_PORT, 0) && !get_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
        curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0);
    char* normalized = nullptr;
    rc = curl_url_get(url.get(), CURLUPART_URL, &normalized, 0);
    if (rc != CURLUE_OK) return err(std::string("http url: ") + curl_url_strerror(rc));
    Owned<char> owned(normalized);
    return Url(std::string(normalized));
}

std::string Url::scheme() const { return get_part(handle_of(text_).get(), CURLUPART_SCHEME, 0).value_or(""); }
std::string Url::host() const { return get_part(handle_of(text_).get(), CURLUPART_HOST, 0).value_or(""); }
std::string Url::port() const {
    return get_part(handle_of(text_).get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
}
std::string Url::path() const { return get_part(handle_of(text_).get(), CURLUPART_PATH, 0).value_or("/"); }
std::optional<std::string> Url::query() const { return get_part(handle_of(text_).get(), CURLUPART_QUERY, 0); }

Url Url::with_query(const std::optional<std::string>& query) const {
    // Spliced into the text: curl's URL interface would rewrite the query's percent escapes in lower case, and
    // a signed query must go out exactly as it was signed. The fragment is never sent.
    const auto authority = text_.find("://");
    const auto cut = text_.find_first_of("?#", authority == std::string::npos ? 0 : authority + 3);
    std::string out = text_.substr(0, cut);
    if (query) out += "?" + *query;
    return Url(std::move(out));
}

Result<HttpResponse> send(const Request& request, const SendOptions& options) {
    global_init();
    // 1. The client, before anything is checked.
    Owned<CURL> handle(curl_easy_init());
    if (!handle) return err("http client: cannot create a transfer handle");
    CURL* h = handle.get();
    char detail[CURL_ERROR_SIZE] = {};
    Exchange ex{h, &options, {}, false};
    auto client_failed = [&](CURLcode code) { return err("http client: " + describe(code, nullptr)); };
    const std::pair<CURLoption, long> flags[] = {
        {CURLOPT_NOSIGNAL, 1L},  // threads: no SIGALRM-based resolver timeouts
        {CURLOPT_FOLLOWLOCATION, 0L},
        {CURLOPT_SSL_VERIFYPEER, 1L},
        {CURLOPT_SSL_VERIFYHOST, 2L},
        {CURLOPT_CONNECTTIMEOUT_MS, 20'000L},
        {CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())},
    };
    for (auto [opt, value] : flags)
        if (CURLcode c = curl_easy_setopt(h, opt, value); c != CURLE_OK) return client_failed(c);
    if (CURLcode c = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail); c != CURLE_OK) return client_failed(c);
    if (options.ca_file) {
        if (CURLcode c = curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str()); c != CURLE_OK)
            return client_failed(c);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    Owned<curl_slist> connect_to;
    for (const auto& entry : options.connect_to) {
        curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
        if (next == nullptr) return err("http client: out of memory");
        if (!connect_to) connect_to.reset(next);
    }
    if (connect_to) {
        if (CURLcode c = curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()); c != CURLE_OK)
            return client_failed(c);
    }

    // 2. The method is sent exactly as given ("get" stays "get").
    if (!is_token(request.method))
        return err(request.method.empty() ? std::string("http method: empty method")
                                          : "http method: invalid HTTP method");

    // 3. Method and address; only http and https leave the machine.
    curl_easy_setopt(h, CURLOPT_URL, request.url.text().c_str());
    if (CURLcode c = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"); c != CURLE_OK) return client_failed(c);
    const bool head = request.method == "HEAD";
    ex.head_only = head;
    if (head)
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    // 4. Headers, appended in order. A bad name or value fails before anything is sent.
    Owned<curl_slist> headers;
    auto append = [&](const std::string& line) {
        // The head pointer changes only when the list was empty; on failure the list is left as it was.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) return false;
        if (!headers) headers.reset(next);
        return true;
    };
    bool has_content_type = false, has_expect = false;
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return err("request failed: invalid HTTP header name");
        if (!is_field_value(value)) return err("request failed: invalid HTTP header value for `" + name + "`");
        has_content_type |= iequals(name, "content-type");
        has_expect |= iequals(name, "expect");
        // "Name:" alone would tell curl to drop its own header; "Name;" sends an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) return err("request failed: out of memory");
    }
    // curl's own additions that a caller did not ask for: a form content type and a 100-continue wait.
    if (!has_content_type && !append("Content-Type:")) return err("request failed: out of memory");
    if (!has_expect && !append("Expect:")) return err("request failed: out of memory");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // 5. The body, also when empty (methods that usually carry one then say Content-Length: 0).
    const bool usually_carries = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (!request.body.empty() || usually_carries) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                         request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
        // POSTFIELDS switches curl to POST; the method stays the one given.
        if (!head) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    // 6-7. A failure before the head is the request's; after it, the response's.
    const CURLcode rc = curl_easy_perform(h);
    if (ex.too_large) return err("response failed: " + std::string(kTooLarge));
    if (rc != CURLE_OK) return err((ex.head_done ? "response failed: " : "request failed: ") + describe(rc, detail));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(ex.body)};
}

Result<HttpResponse> PagesHttp::http_send(const std::string& method, const std::string& url,
                                          const std::vector<std::pair<std::string, std::string>>& headers,
                                          Bytes body) const {
    auto parsed = Url::parse(url);
    if (!parsed.ok()) return err(parsed.error());
    return send(Request{method, std::move(parsed.value()), headers, std::move(body), std::chrono::seconds(60)},
                options_);
}

}  // namespace net
