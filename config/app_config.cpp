/*
 * Assembles the context the program starts from and answers lookups against it. build_context
 * fills the identity, derives the numeric version parts from its text, adds the two windows and
 * both policies, and ties in the asset table it is given. Lookups by window label or asset path
 * then return pointers into that data, while page_csp merges the gathered script hashes into the
 * production policy. inflate_asset and mime_for_path need no context and work from one asset or
 * one path.
 */
#include "app_config.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#ifndef CORVANE_UPDATE_ENDPOINT
#error "CORVANE_UPDATE_ENDPOINT is set by the build (config/settings.cmake)"
#endif
// Build settings of the about box; packagers may override them.

#include "base/embed.hpp"

// Drawn by config/icons/make-window-icon.sh.
CORVANE_EMBED_FILE(corvane_window_icon_rgba, "config/icons/window-icon-32.rgba")

namespace config {
namespace {

std::string join_directives(std::initializer_list<std::string_view> directives) {
    std::string out;
    for (auto d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

// The label is also the key that permissions::allowed compares, so renaming it there or here alone
// takes away the window's grants.
WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Corvane";
    w.width = 660;
    w.height = 580;
    w.min_width = 420;
    w.min_height = 420;
    return w;
}

// Starts hidden and unfocused. The size is fixed, so the minimum sizes stay unset.
WindowConfig spotlight_window() {
    WindowConfig w;
    w.label = "spotlight";
    w.url = "spotlight.html";
    w.title = "Corvane Quick Access";
    w.width = 640;
    w.height = 400;
    w.resizable = false;
    w.focus = false;
    w.visible = false;
    w.transparent = true;
    w.decorations = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    return w;
}

// Takes "0.10.0" apart as "0", "10" and "0", with `at` at 0, 2 and 5. The numbers are stored only
// after the loop, so a throw leaves `id` as it was.
void parse_version(Identity& id) {
    int parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t end = id.version.find('.', at);
        std::string piece = id.version.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // std::stoi alone would accept a sign or leading space and would read "3-beta" as 3; the
        // digit test rejects these, and the empty piece of "1..3".
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("version is not a semantic version: " + id.version);
        parts[i] = std::stoi(piece);
        if (i < 2 && end == std::string::npos) throw std::runtime_error("version is not a semantic version");
        at = end + 1;
    }
    id.version_major = parts[0];
    id.version_minor = parts[1];
    id.version_patch = parts[2];
}

}  // namespace

// The pointer refers to an element of `windows`, so it is valid only while that vector lives
// unchanged.
const WindowConfig* AppContext::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

const EmbeddedAsset* AppContext::asset(std::string_view path) const {
    // The generated table is sorted by path.
    auto it = std::lower_bound(assets.begin(), assets.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    // lower_bound gives the first path not less than the one sought, which may be a different path
    // or the end, so equality is still to be checked.
    if (it == assets.end() || it->path != path) return nullptr;
    return &*it;
}

std::string AppContext::page_csp() const {
    std::string hashes;
    for (const auto& h : script_hashes) hashes += " " + h;
    std::string out;
    std::string_view policy = csp;
    const std::string_view script = "script-src 'self'";
    // The hashes go in directly after this exact text: "script-src 'self'; style-src" becomes
    // "script-src 'self' 'sha256-…'; style-src". If the policy spells the directive differently,
    // it is returned without hashes.
    auto at = policy.find(script);
    if (at == std::string_view::npos) return csp;
    out.append(policy.substr(0, at + script.size()));
    out += hashes;
    out.append(policy.substr(at + script.size()));
    return out;
}

AppContext build_context(std::span<const EmbeddedAsset> assets) {
    AppContext ctx;
    ctx.identity.product_name = "Corvane";
#ifdef CORVANE_VERSION_TEXT
    // The program tests' build of "the next release", which a test install updates to.
    ctx.identity.version = CORVANE_VERSION_TEXT;
#else
    ctx.identity.version = std::string(kVersion);
#endif
    ctx.identity.identifier = std::string(kIdentifier);
    ctx.identity.description = "Corvane password manager";
    ctx.identity.package_name = "corvane-desktop";
    ctx.identity.authors = {CORVANE_AUTHOR_CREDIT};
    ctx.identity.license = CORVANE_LICENSE;
    ctx.identity.copyright = CORVANE_COPYRIGHT;
    ctx.identity.source_url = CORVANE_SOURCE_URL;

    ctx.windows = {main_window(), spotlight_window()};

    // Relays are reached over TLS; plain ws: only to a relay on this computer (a local or test relay), whose
    // traffic never leaves it. The sync pages refuse any other ws: address with the same list. No [::1]: WebKit's
    // policy parser takes no IPv6 literal and drops such a source.
    ctx.csp = join_directives({"default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'",
                               "img-src 'self' data:",
                               "connect-src 'self' ipc: http://ipc.localhost https: wss: ws://127.0.0.1:* "
                               "ws://localhost:*",
                               "object-src 'none'", "base-uri 'self'", "frame-ancestors 'none'"});
    ctx.dev_url = "http://localhost:1420/";
    // page_csp does not read this policy. A hash in its script-src would make browsers ignore
    // 'unsafe-inline'.
    ctx.dev_csp = join_directives(
        {"default-src 'self'", "script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:1420",
         "style-src 'self' 'unsafe-inline' http://localhost:1420", "img-src 'self' data: http://localhost:1420",
         "connect-src 'self' ipc: http://ipc.localhost http://localhost:1420 ws://localhost:1420",
         "object-src 'none'"});
    ctx.frontend_dist = "../dist";
    ctx.side_program = "binaries/corvane-proxy";

    ctx.updater.endpoints = {CORVANE_UPDATE_ENDPOINT};
    ctx.updater.pubkey = CORVANE_UPDATE_PUBKEY;

    // Has to follow the assignment of the version text, since an empty text makes it throw.
    parse_version(ctx.identity);

    ctx.window_icon = {reinterpret_cast<const std::uint8_t*>(corvane_window_icon_rgba),
                       static_cast<std::size_t>(corvane_window_icon_rgba_end - corvane_window_icon_rgba)};

    // Only the view is kept, so the table must outlive the context and the pointers asset()
    // returns; the hashes below are copied into strings.
    ctx.assets = assets;
    for (const auto& a : assets)
        if (!a.script_hash.empty()) ctx.script_hashes.emplace_back(a.script_hash);
    return ctx;
}

std::string inflate_asset(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the room available and comes back as the bytes written. Data that inflates to
    // less than the recorded size still returns Z_OK, hence the second test below.
    uLongf out_len = static_cast<uLongf>(asset.size);
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, asset.data,
                        static_cast<uLong>(asset.compressed_size));
    if (rc != Z_OK || out_len != asset.size) throw std::runtime_error("damaged embedded asset");
    return out;
}

std::string_view mime_for_path(std::string_view path) {
    // The last dot counts, so "/app.min.js" is "js". Matching is case-sensitive; "PNG" or a path
    // without a dot gets the general binary type.
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "txt") return "text/plain; charset=utf-8";
    if (ext == "wasm") return "application/wasm";
    return "application/octet-stream";
}

}  // namespace config
