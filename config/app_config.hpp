#pragma once
// The program's built-in configuration: identity, the two windows, the content-security policy, the updater
// settings and the embedded page assets. Built once at start-up and read-only afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Identity {
    std::string product_name;
    std::string version;
    int version_major = 0, version_minor = 0, version_patch = 0;
    std::string identifier;
    std::string description;
    std::string package_name;
    std::vector<std::string> authors;
    std::string license;
    std::string copyright;   // the maker's notice line of the about box
    std::string source_url;  // where the program's source code is published
};

struct WindowConfig {
    std::string label;
    std::string url;  // an application page, served by the program's own scheme
    std::string title;
    int width = 0, height = 0;
    std::optional<int> min_width, min_height;
    bool center = true;
    bool resizable = true;
    bool maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// One embedded page asset: its path ("/index.html") and its bytes as compressed by the build.
struct EmbeddedAsset {
    std::string_view path;
    std::string_view mime;
    const std::uint8_t* data;
    std::size_t compressed_size;
    std::size_t size;
    std::string_view script_hash;  // "'sha256-…'" for scripts, empty otherwise
};

struct AppContext {
    Identity identity;
    std::vector<WindowConfig> windows;
    std::string csp;
    std::string dev_csp;
    std::string dev_url;
    std::string frontend_dist;
    std::string side_program;
    UpdaterSettings updater;
    std::span<const EmbeddedAsset> assets;
    std::vector<std::string> script_hashes;
    // The default window icon: kWindowIconSide x kWindowIconSide pixels of 8-bit RGBA, rows top to bottom.
    std::span<const std::uint8_t> window_icon;

    const WindowConfig* window(std::string_view label) const;
    const EmbeddedAsset* asset(std::string_view path) const;
    // The policy sent with a page: the production policy with every script hash added to script-src.
    std::string page_csp() const;
};

inline constexpr int kWindowIconSide = 32;

inline constexpr std::string_view kScheme = "corvane";
inline constexpr std::string_view kIdentifier = "app.corvane.desktop";
inline constexpr std::string_view kVersion = "0.10.0";

// Builds the context around the given asset table (the generated one in the program, a small one in tests).
AppContext build_context(std::span<const EmbeddedAsset> assets);

// Inflates one asset's bytes.
std::string inflate_asset(const EmbeddedAsset& asset);

// The content type served for a path, from its extension.
std::string_view mime_for_path(std::string_view path);

}  // namespace config
