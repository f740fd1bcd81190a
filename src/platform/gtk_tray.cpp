/*
 * Puts an icon with a menu into the desktop's tray and keeps both in one process-wide record
 * shared by the click handler, the theme handlers and later relabelling. Installing builds the
 * menu first, then writes the embedded glyphs out as files, then creates the indicator and points
 * it at them. A glyph failure does not stop the install: it is logged and a stock icon stays. Menu
 * items carry their id as object data, which a click passes on and relabelling matches against.
 * The record has no lock, so all of this belongs on the main loop.
 */
#include "platform/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app_config.hpp"
#include "base/embed.hpp"
#include "base/log.hpp"
#include "platform/gtk_util.hpp"

#ifndef CORVANE_SOURCE_DIR
#error "CORVANE_SOURCE_DIR is set by the build"
#endif

// The glyphs are drawn once by src/platform/icons/make-tray-glyphs.sh and compiled in.
CORVANE_EMBED_FILE(corvane_tray_dark_png, "src/platform/icons/tray-dark.png")
CORVANE_EMBED_FILE(corvane_tray_light_png, "src/platform/icons/tray-light.png")

namespace platform {
namespace {

namespace fs = std::filesystem;
using lifetime::kTarget;

// A themed icon name rather than a file, so it needs nothing from write_glyphs(). The indicator is
// created with it and keeps it when the glyphs cannot be used.
constexpr const char* kFallbackIcon = "dialog-password";

// A non-null `indicator` marks the tray as installed, and a non-null `menu` tells relabel_tray
// that there are items to change.
struct Tray {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    // Kept here because the click handler is a plain function pointer without captures and can
    // reach it only through tray().
    std::function<void(std::string_view)> on_item;
    // Becomes true only after the indicator exists and knows the icon directory; apply_glyph
    // relies on both.
    bool have_glyphs = false;
};

Tray& tray() {
    // The object is never deleted, so no static destructor can take it away from a callback that
    // still runs at exit.
    static Tray* t = new Tray();  // lives for the process, like the tray itself
    return *t;
}

// Checks that the glyph is a PNG the toolkit can read.
vault_crypto::Status decode(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return vault_crypto::err("no PNG loader");
    GError* error = nullptr;
    // The && stops at the first failure, so `error` is set at most once before its message is
    // copied and it is freed.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    std::string why = error != nullptr ? error->message : "cannot decode";
    if (error != nullptr) g_error_free(error);
    if (ok && gdk_pixbuf_loader_get_pixbuf(loader) == nullptr) {
        ok = false;
        why = "empty image";
    }
    // A loader has to be closed before its last reference goes, and the && above skips the close
    // when the write fails.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!ok) return vault_crypto::err(why);
    return vault_crypto::ok_status();
}

// The tray host reads icons from files: the glyphs go to a private directory in the user's runtime directory.
vault_crypto::Result<fs::path> write_glyphs() {
    fs::path dir = fs::path(g_get_user_runtime_dir()) / std::string(config::kIdentifier) / "tray";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return vault_crypto::err(dir.string() + ": " + ec.message());
    ::chmod(dir.parent_path().c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    // The flag names the panel but the file names the glyph: `false` writes the black glyph to
    // corvane-tray-dark.png, `true` the white one to corvane-tray-light.png. apply_glyph uses the
    // same names without the extension, so the two must change together.
    for (bool dark_panel : {false, true}) {
        auto png = tray_glyph_png(dark_panel);
        if (auto s = decode(png); !s.ok()) return vault_crypto::err(s.error());
        fs::path file = dir / (dark_panel ? "corvane-tray-light.png" : "corvane-tray-dark.png");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        // The stream buffers, so the flush brings a late write error out while it can still be
        // returned. A failed open or write leaves the stream in a failed state and is caught here
        // too.
        if (!out.flush()) return vault_crypto::err(file.string() + ": cannot write");
    }
    return dir;
}

// Either setting is enough: the theme name "Adwaita-dark" counts as dark even with the preference
// off. Without a settings object the panel is taken as light.
bool dark_panel() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // The string property comes back as a newly allocated copy, hence the g_free once it is in
    // `name`.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII theme names.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return prefer_dark || name.find("dark") != std::string::npos;
}

void apply_glyph() {
    auto& t = tray();
    // Without the glyph files the names below would resolve to nothing, so the fallback icon is
    // left in place.
    if (!t.have_glyphs) return;
    app_indicator_set_icon_full(t.indicator, dark_panel() ? "corvane-tray-light" : "corvane-tray-dark", "Corvane");
}

}  // namespace

std::string_view tray_glyph_png(bool for_dark_panel) {
    // The length comes from the end symbol, not from a terminator, because PNG data contains zero
    // bytes.
    auto span = [](const char* b, const char* e) { return std::string_view(b, static_cast<std::size_t>(e - b)); };
    return for_dark_panel ? span(corvane_tray_light_png, corvane_tray_light_png_end)
                          : span(corvane_tray_dark_png, corvane_tray_dark_png_end);
}

vault_crypto::Status install_tray(const std::vector<lifetime::TrayItem>& items,
                                  std::function<void(std::string_view id)> on_item) {
    auto& t = tray();
    // Checked before `on_item` is stored, so a refused second install leaves the first callback
    // working.
    if (t.indicator != nullptr) return vault_crypto::err("the tray is already installed");
    t.on_item = std::move(on_item);

    // 1. The menu.
    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* shown_only = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), shown_only);
    // The menu holds its own reference to the group, so the local one can go; `shown_only` stays
    // usable below as long as the menu lives.
    g_object_unref(shown_only);
    for (const auto& item : items) {
        GtkWidget* w = nullptr;
        // An empty id means a separator. It gets no "corvane-id", and relabel_tray skips it for
        // that reason.
        if (item.id.empty()) {
            w = gtk_separator_menu_item_new();
        } else {
            w = gtk_menu_item_new_with_label(item.text.c_str());
            if (!item.accelerator.empty()) {
                // Shown only: the group belongs to no window, so it catches no key; the key itself works
                // through the global shortcut. The tray host reads it from here.
                if (auto accel = gtk_accelerator(item.accelerator)) {
                    guint key = 0;
                    GdkModifierType mods{};
                    gtk_accelerator_parse(accel->c_str(), &key, &mods);
                    gtk_widget_add_accelerator(w, "activate", shown_only, key, mods, GTK_ACCEL_VISIBLE);
                }
            }
            // The item owns a copy of the id, freed along with the item, because `items` belongs
            // to the caller and may be gone by the time of a click.
            g_object_set_data_full(G_OBJECT(w), "corvane-id", g_strdup(item.id.c_str()), g_free);
            // The unary + turns the lambda into the plain function pointer that G_CALLBACK needs.
            // Exceptions are logged inside because they must not unwind through GTK's C frames.
            g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer) {
                                 const char* id =
                                     static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "corvane-id"));
                                 try {
                                     if (id != nullptr && tray().on_item) tray().on_item(id);
                                 } catch (const std::exception& e) {
                                     logging::error(kTarget, std::string("tray item failed: ") + e.what());
                                 }
                             }),
                             nullptr);
        }
        if (w == nullptr) return vault_crypto::err("cannot create a tray item");
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    t.menu = menu;

    // 2.-3. The icon, with the glyph when it decodes.
    auto dir = write_glyphs();
    if (!dir.ok()) logging::warn(kTarget, "tray icon unavailable, falling back: " + dir.error());
    t.indicator = app_indicator_new(std::string(lifetime::kTrayId).c_str(), kFallbackIcon,
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (t.indicator == nullptr) return vault_crypto::err("cannot create the tray icon");
    if (dir.ok()) {
        // The order matters: the directory must be known before an icon name from it is set, and
        // apply_glyph does nothing until `have_glyphs` is true.
        app_indicator_set_icon_theme_path(t.indicator, dir.value().c_str());
        t.have_glyphs = true;
        apply_glyph();
        if (GtkSettings* settings = gtk_settings_get_default()) {
            auto changed = +[](GObject*, GParamSpec*, gpointer) { apply_glyph(); };
            // dark_panel() reads both properties, so a change of either one has to choose the
            // glyph again.
            g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), nullptr);
            g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), nullptr);
        }
    }
    // The host shows the title as the tooltip; StatusNotifierItem has no tooltip of its own here.
    app_indicator_set_title(t.indicator, std::string(lifetime::kTrayTooltip).c_str());
    app_indicator_set_menu(t.indicator, GTK_MENU(menu));
    // 4. Shown for the life of the process.
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return vault_crypto::ok_status();
}

void relabel_tray(const std::vector<lifetime::TrayItem>& items) {
    auto& t = tray();
    if (t.menu == nullptr) return;
    // The returned list belongs to the caller but the widgets in it do not, so only the list is
    // freed at the end.
    GList* children = gtk_container_get_children(GTK_CONTAINER(t.menu));
    for (GList* l = children; l != nullptr; l = l->next) {
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "corvane-id"));
        if (id == nullptr) continue;
        // An item whose id is not in `items` keeps its text; if an id occurs twice, the first
        // entry wins.
        auto it = std::find_if(items.begin(), items.end(), [id](const lifetime::TrayItem& i) { return i.id == id; });
        // The label is set through the item so its accel label (the shown shortcut) stays.
        if (it != items.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(l->data), it->text.c_str());
    }
    g_list_free(children);
}

}  // namespace platform
