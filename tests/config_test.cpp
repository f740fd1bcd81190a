// The built-in configuration: policy texts, windows, script hashes, assets.
#include <gtest/gtest.h>
#include <zlib.h>

#include "app_config.hpp"

namespace {

TEST(Config, PoliciesAreExact) {
    auto ctx = config::build_context({});
    EXPECT_EQ(ctx.csp,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost https: wss:; object-src 'none'; base-uri 'self'; "
              "frame-ancestors 'none'");
    EXPECT_EQ(ctx.csp.size(), 211u);
    EXPECT_EQ(ctx.dev_csp.size(), 296u);
    EXPECT_EQ(ctx.dev_csp.find("https:"), std::string::npos);
    EXPECT_EQ(ctx.dev_csp.find("frame-ancestors"), std::string::npos);
}

TEST(Config, IdentityAndUpdater) {
    auto ctx = config::build_context({});
    EXPECT_EQ(ctx.identity.product_name, "Corvane");
    EXPECT_EQ(ctx.identity.identifier, "app.corvane.desktop");
    EXPECT_EQ(ctx.identity.version_minor, 10);
    ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
    EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/desktop/latest.json"));
    EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
}

TEST(Config, TwoWindowsAsConfigured) {
    auto ctx = config::build_context({});
    ASSERT_EQ(ctx.windows.size(), 2u);
    const auto& m = ctx.windows[0];
    const auto& s = ctx.windows[1];
    EXPECT_EQ(m.label, "main");
    EXPECT_EQ(m.url, "index.html");
    EXPECT_EQ(m.title, "Corvane");
    EXPECT_EQ(std::tie(m.width, m.height), std::make_tuple(660, 580));
    EXPECT_EQ(std::tie(*m.min_width, *m.min_height), std::make_tuple(420, 420));
    EXPECT_TRUE(m.visible && m.focus && m.decorations && m.resizable && !m.transparent && !m.always_on_top);
    EXPECT_EQ(s.label, "spotlight");
    EXPECT_EQ(s.title, "Corvane Quick Access");
    EXPECT_EQ(std::tie(s.width, s.height), std::make_tuple(640, 400));
    EXPECT_FALSE(s.min_width);
    EXPECT_TRUE(!s.visible && !s.focus && !s.decorations && !s.resizable && s.transparent && s.always_on_top &&
                s.skip_taskbar);
    EXPECT_EQ(ctx.window("spotlight"), &ctx.windows[1]);
    EXPECT_EQ(ctx.window("Main"), nullptr);
}

TEST(Config, PagePolicyAllowsEveryScriptByDigestAndAssetsInflate) {
    const std::string page = "<!doctype html>";
    uLongf clen = compressBound(page.size());
    std::vector<std::uint8_t> comp(clen);
    ASSERT_EQ(compress(comp.data(), &clen, reinterpret_cast<const Bytef*>(page.data()), page.size()), Z_OK);
    const config::EmbeddedAsset assets[] = {
        {"/assets/a.js", "text/javascript; charset=utf-8", comp.data(), clen, page.size(), "'sha256-AAAA'"},
        {"/assets/b.js", "text/javascript; charset=utf-8", comp.data(), clen, page.size(), "'sha256-BBBB'"},
        {"/index.html", "text/html; charset=utf-8", comp.data(), clen, page.size(), ""},
    };
    auto ctx = config::build_context(assets);
    EXPECT_EQ(ctx.page_csp(),
              "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' "
              "'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
              "https: wss:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
    ASSERT_NE(ctx.asset("/index.html"), nullptr);
    EXPECT_EQ(config::inflate_asset(*ctx.asset("/index.html")), page);
    EXPECT_EQ(ctx.asset("/index.htm"), nullptr);
    EXPECT_EQ(ctx.asset("/assets/../index.html"), nullptr);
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

}  // namespace

TEST(Config, DefaultWindowIconIsA32PixelRgbaImage) {
    auto ctx = config::build_context({});
    ASSERT_EQ(ctx.window_icon.size(), std::size_t{config::kWindowIconSide} * config::kWindowIconSide * 4);
    // Something is drawn: opaque pixels in the middle, transparent corners of the rounded square.
    auto alpha = [&](int x, int y) { return ctx.window_icon[(std::size_t(y) * config::kWindowIconSide + x) * 4 + 3]; };
    EXPECT_EQ(alpha(16, 16), 255);
    EXPECT_EQ(alpha(0, 0), 0);
}
