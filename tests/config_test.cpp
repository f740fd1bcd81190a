// The built-in configuration: policy texts, windows, script hashes, assets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.hpp"

namespace {

// Compares what config::build_context returns, with no assets and with a small table of them,
// against literal values. Each test builds its own context, so nothing is shared and the tests can
// run in any order. The connect-src checks pass the policy through directive_sources first, which
// lets them match a source as a whole word and not as part of a longer one. The literals are a
// second copy of the configured values, so a deliberate change to the configuration has to be
// repeated here.
TEST(Config, PoliciesAreExact) {
    auto ctx = config::build_context({});
    EXPECT_EQ(ctx.csp,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost https: wss: ws://127.0.0.1:* ws://localhost:*; "
              "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
    EXPECT_EQ(ctx.csp.size(), 245u);
    // The development policy is held by its length and by two texts that must be absent, not by a
    // full copy.
    EXPECT_EQ(ctx.dev_csp.size(), 296u);
    EXPECT_EQ(ctx.dev_csp.find("https:"), std::string::npos);
    EXPECT_EQ(ctx.dev_csp.find("frame-ancestors"), std::string::npos);
}

TEST(Config, IdentityAndUpdater) {
    auto ctx = config::build_context({});
    EXPECT_EQ(ctx.identity.product_name, "Corvane");
    EXPECT_EQ(ctx.identity.identifier, "app.corvane.desktop");
    EXPECT_EQ(ctx.identity.version_minor, 10);
    // ASSERT ends the test here, because the next lines index endpoints[0].
    ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
    EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/desktop/latest.json"));
    EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
}

TEST(Config, TwoWindowsAsConfigured) {
    auto ctx = config::build_context({});
    ASSERT_EQ(ctx.windows.size(), 2u);
    // Both are references into ctx.windows, so the order of the windows is part of what is
    // checked: main first, spotlight second.
    const auto& m = ctx.windows[0];
    const auto& s = ctx.windows[1];
    EXPECT_EQ(m.label, "main");
    EXPECT_EQ(m.url, "index.html");
    EXPECT_EQ(m.title, "Corvane");
    EXPECT_EQ(std::tie(m.width, m.height), std::make_tuple(660, 580));
    // The minimum size is dereferenced unchecked, so it has to be set for the main window; the
    // spotlight window must have no min_width.
    EXPECT_EQ(std::tie(*m.min_width, *m.min_height), std::make_tuple(420, 420));
    EXPECT_TRUE(m.visible && m.focus && m.decorations && m.resizable && !m.transparent && !m.always_on_top);
    EXPECT_EQ(s.label, "spotlight");
    EXPECT_EQ(s.title, "Corvane Quick Access");
    EXPECT_EQ(std::tie(s.width, s.height), std::make_tuple(640, 400));
    EXPECT_FALSE(s.min_width);
    EXPECT_TRUE(!s.visible && !s.focus && !s.decorations && !s.resizable && s.transparent && s.always_on_top &&
                s.skip_taskbar);
    // Comparing addresses shows that window() points at the element inside ctx.windows and not at
    // a copy. The next line shows that labels are matched with their case.
    EXPECT_EQ(ctx.window("spotlight"), &ctx.windows[1]);
    EXPECT_EQ(ctx.window("Main"), nullptr);
}

TEST(Config, PagePolicyAllowsEveryScriptByDigestAndAssetsInflate) {
    const std::string page = "<!doctype html>";
    // compress() reads clen as the room available and overwrites it with the length really used.
    // From then on clen, not comp.size(), is the size of the stream.
    uLongf clen = compressBound(page.size());
    std::vector<std::uint8_t> comp(clen);
    ASSERT_EQ(compress(comp.data(), &clen, reinterpret_cast<const Bytef*>(page.data()), page.size()), Z_OK);
    // The three rows point at the same compressed bytes, so comp must neither be resized nor go
    // away while the table is in use.
    const config::EmbeddedAsset assets[] = {
        {"/assets/a.js", "text/javascript; charset=utf-8", comp.data(), clen, page.size(), "'sha256-AAAA'"},
        {"/assets/b.js", "text/javascript; charset=utf-8", comp.data(), clen, page.size(), "'sha256-BBBB'"},
        {"/index.html", "text/html; charset=utf-8", comp.data(), clen, page.size(), ""},
    };
    auto ctx = config::build_context(assets);
    // The digests of the two scripts follow 'self' in table order, and the other directives read
    // as they do in ctx.csp.
    EXPECT_EQ(ctx.page_csp(),
              "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' "
              "'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
              "https: wss: ws://127.0.0.1:* ws://localhost:*; object-src 'none'; base-uri 'self'; "
              "frame-ancestors 'none'");
    ASSERT_NE(ctx.asset("/index.html"), nullptr);
    EXPECT_EQ(config::inflate_asset(*ctx.asset("/index.html")), page);
    // Paths are matched exactly: neither a shortened name nor one that would normalise to
    // /index.html finds the page.
    EXPECT_EQ(ctx.asset("/index.htm"), nullptr);
    EXPECT_EQ(ctx.asset("/assets/../index.html"), nullptr);
    // Damages a copy, leaving the table as it was. Three bytes cut the zlib stream off right after
    // its header, and that must throw rather than return a partial page.
    config::EmbeddedAsset damaged = assets[2];
    damaged.compressed_size = 3;
    EXPECT_THROW(config::inflate_asset(damaged), std::runtime_error);
}

TEST(Config, ContentTypes) {
    struct Row {
        const char* path;
        const char* mime;
    };
    for (auto r : {Row{"/index.html", "text/html; charset=utf-8"}, Row{"/a/b.js", "text/javascript; charset=utf-8"},
                   Row{"/x.css", "text/css; charset=utf-8"}, Row{"/g.png", "image/png"},
                   Row{"/noext", "application/octet-stream"}, Row{"/f.woff2", "font/woff2"}})
        EXPECT_EQ(config::mime_for_path(r.path), r.mime) << r.path;
}

// The sources of one directive of `policy`, in order; empty when the directive is absent.
std::vector<std::string> directive_sources(std::string_view policy, std::string_view name) {
    std::vector<std::string> out;
    while (!policy.empty()) {
        const auto end = policy.find(';');
        std::string_view directive = policy.substr(0, end);
        // The last directive may have no semicolon after it; emptying the view then ends the loop.
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
        std::vector<std::string> words;
        // A space at the current position gives stop == at and adds no word. For " img-src 'self'
        // data:" the first step skips index 0, then the words are cut at 1 to 8, 9 to 15 and 16 to
        // 21.
        for (std::size_t at = 0; at < directive.size();) {
            const auto stop = std::min(directive.find(' ', at), directive.size());
            if (stop > at) words.emplace_back(directive.substr(at, stop - at));
            at = stop + 1;
        }
        // The first directive of that name decides, and its name is left out of the result. A
        // directive without sources therefore looks the same as an absent one.
        if (!words.empty() && words.front() == name) return {words.begin() + 1, words.end()};
    }
    return out;
}

// What the pages may connect to: anything over TLS, plain ws: only to a relay on this computer.
struct ConnectRow {
    const char* source;
    bool listed;
};

class PageConnectSources : public ::testing::TestWithParam<ConnectRow> {};

TEST_P(PageConnectSources, ListedOnlyWhereTrafficIsEncryptedOrLocal) {
    const auto row = GetParam();
    const auto ctx = config::build_context({});
    for (const std::string& policy : {ctx.csp, ctx.page_csp()}) {
        const auto sources = directive_sources(policy, "connect-src");
        EXPECT_EQ(std::find(sources.begin(), sources.end(), row.source) != sources.end(), row.listed)
            << row.source << " in " << policy;
    }
}

// Most of the false rows are near misses of listed sources: a wildcard host, a missing port, or a
// scheme with no host.
INSTANTIATE_TEST_SUITE_P(Config, PageConnectSources,
                         ::testing::Values(ConnectRow{"https:", true}, ConnectRow{"wss:", true},
                                           ConnectRow{"ws://127.0.0.1:*", true}, ConnectRow{"ws://[::1]:*", false},
                                           ConnectRow{"ws://localhost:*", true}, ConnectRow{"ws:", false},
                                           ConnectRow{"http:", false}, ConnectRow{"*", false},
                                           ConnectRow{"ws://*", false}, ConnectRow{"ws://*:*", false},
                                           ConnectRow{"ws://*.localhost:*", false}, ConnectRow{"ws://127.0.0.1", false},
                                           ConnectRow{"http://127.0.0.1:*", false}, ConnectRow{"data:", false}));

TEST(Config, EveryPlainSocketSourceIsOnThisComputer) {
    const auto ctx = config::build_context({});
    const auto sources = directive_sources(ctx.csp, "connect-src");
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(sources.empty());
    for (const auto& source : sources) {
        // "wss:" does not begin with "ws:", so encrypted sources are skipped here.
        if (!source.starts_with("ws:")) continue;
        EXPECT_TRUE(source == "ws://127.0.0.1:*" || source == "ws://localhost:*") << source;
    }
}

}  // namespace

TEST(Config, DefaultWindowIconIsA32PixelRgbaImage) {
    auto ctx = config::build_context({});
    // Four bytes a pixel, 4096 in all for a side of 32. ASSERT keeps the lookups below inside the
    // buffer.
    ASSERT_EQ(ctx.window_icon.size(), std::size_t{config::kWindowIconSide} * config::kWindowIconSide * 4);
    // Something is drawn: opaque pixels in the middle, transparent corners of the rounded square.
    auto alpha = [&](int x, int y) { return ctx.window_icon[(std::size_t(y) * config::kWindowIconSide + x) * 4 + 3]; };
    // The lookup takes the fourth byte of a pixel: with a side of 32, (16, 16) is byte (16 * 32 +
    // 16) * 4 + 3 = 2115.
    EXPECT_EQ(alpha(16, 16), 255);
    EXPECT_EQ(alpha(0, 0), 0);
}
