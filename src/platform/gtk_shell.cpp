#include <gtk/gtk.h>
#include <keybinder.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_config.hpp"
#include "backup/ticker.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "bridge/dispatcher.hpp"
#include "platform/gtk_bridge.hpp"
#include "platform/gtk_menu.hpp"
#include "platform/gtk_services.hpp"
#include "platform/gtk_tray.hpp"
#include "platform/gtk_util.hpp"
#include "platform/shell.hpp"
#include "quick_search/spotlight.hpp"
#include "runtime/lib.hpp"
#include "runtime/services.hpp"
#include "shell/autostart.hpp"
#include "shell/i18n.hpp"
#include "shell/lifetime.hpp"
#include "shell/menu.hpp"
#include "shell/plugins.hpp"
#include "update/updater.hpp"
#include "vault_crypto/secure.hpp"
#include "web_assets.hpp"

namespace platform {
namespace {

constexpr std::string_view kShellTarget = "corvane_desktop_lib::shell";
constexpr const char* kHandlerName = "corvane";

// CORVANE_START_TIMING=<file> appends each step of the start to that file with its time since the process began,
// for scripts/bench and whoever looks for where a start goes. Unset, a step costs one test of a pointer.
const char* const kStartTiming = std::getenv("CORVANE_START_TIMING");

double ms_since_exec() {
    // The process's start, in clock ticks after boot, against the boot-time clock.
    static const double started = [] {
        unsigned long long ticks = 0;
        if (FILE* f = std::fopen("/proc/self/stat", "r")) {
            char buf[1024];
            const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            buf[n] = '\0';
            if (const char* close = std::strrchr(buf, ')')) {
                const char* field = close + 2;  // the state, the third field
                for (int i = 3; i < 22 && field != nullptr; ++i)
                    if ((field = std::strchr(field, ' ')) != nullptr) ++field;
                if (field != nullptr) ticks = std::strtoull(field, nullptr, 10);
            }
        }
        return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - started;
}

void start_step(std::string_view step) {
    if (kStartTiming == nullptr) return;
    if (FILE* f = std::fopen(kStartTiming, "ae")) {
        std::fprintf(f, "%d %8.1f ms %.*s\n", static_cast<int>(getpid()), ms_since_exec(),
                     static_cast<int>(step.size()), step.data());
        std::fclose(f);
    }
}

// The program's web extensions sit beside it: <program dir>/../lib/corvane-desktop/web-extensions.
std::optional<std::string> web_extensions_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const auto dir = exe.parent_path().parent_path() / "lib" / "corvane-desktop" / "web-extensions";
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir.string();
}

struct PageWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* box = nullptr;          // "main": the menu bar above the view
    GtkWidget* bar = nullptr;          // "main": that menu bar
    GtkWidget* stack = nullptr;        // "main": holds the view, and while it loads after a lock the old one above it
    WebKitWebView* leaving = nullptr;  // "main": that old view, shown until the fresh page has drawn its screen
    std::string uri;
    bool page_requested = false;
};

class Shell final : public app::AppHandle, public lifetime::Shell {
  public:
    Shell(config::AppContext ctx, std::vector<std::string> argv)
        : ctx_(std::move(ctx)),
          argv_(std::move(argv)),
          dispatcher_(*this, services_),
          page_bridge_(dispatcher_, [this](WebKitWebView* view) { return label_of(view); }) {
        for (const auto& a : argv_)
            if (a == "--automation") automation_ = true;
    }

    int run() {
        app_ = gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
        // The log opens early so the string tables' choice of language, made while the menu is built, is recorded;
        // a log that cannot open is reported by the setup step.
        (void)logging::install(logging::Level::Info, true, lib::log_file());
        // A language chosen in the settings outranks the locale from the first menu on.
        if (auto kept = i18n::read_chosen_language(i18n::chosen_language_file())) i18n::choose_language(kept);
        start_step("log open");
        build_menu();
        start_step("menu built");
        start_first_page();
        start_step("first page asked for");
        g_signal_connect(app_, "activate",
                         G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<Shell*>(self)->on_activate(); }),
                         this);
        // Our own arguments (--hidden) are not GApplication options.
        char* args[] = {argv0(), nullptr};
        int status = g_application_run(G_APPLICATION(app_), 1, args);
        // The program's own threads end here, in order: the browser link, then the commands' pool and worker
        // (a save in flight finishes first), then the backup ticker, joined while the shell it emits through still
        // stands. GTK and WebKit tear down their own at the process exit.
        services_.stop();
        ticker_.reset();
        g_object_unref(app_);
        return exit_code_.value_or(status);
    }

    // ---- app::AppHandle (any thread) and lifetime::Shell (main loop) ----
    void emit(std::string_view event, std::string payload_json) override {
        on_main([this, ev = std::string(event), payload = std::move(payload_json)] {
            for (auto& w : windows_)
                if (w.view != nullptr) send_event(w.view, ev, payload);
        });
    }
    void exit(int code) override {
        on_main([this, code] {
            exit_code_ = code;
            g_application_quit(G_APPLICATION(app_));
        });
    }
    void show_main() override {
        on_main([this] { lifetime::show_main(*this); });
    }
    void hide_main() override {
        on_main([this] { lifetime::hide_main(*this); });
    }
    void hide_spotlight() override {
        on_main([this] { (void)hide("spotlight"); });
    }

    // ---- lifetime::Shell, main loop ----
    bool window_exists(std::string_view label) override { return gtk_window(label) != nullptr; }
    vault_crypto::Status hide(std::string_view label) override {
        GtkWidget* w = gtk_window(label);
        if (w == nullptr) return vault_crypto::err("webview not found");
        gtk_widget_hide(w);
        // The page's "Immediate" auto-lock listens for this.
        if (label == "main") emit("main-window-hidden", "null");
        return vault_crypto::ok_status();
    }
    vault_crypto::Status show(std::string_view label) override {
        GtkWidget* w = gtk_window(label);
        if (w == nullptr) return vault_crypto::err("webview not found");
        load_page(*find(label));
        gtk_widget_show(w);
        return vault_crypto::ok_status();
    }
    vault_crypto::Status unminimize(std::string_view label) override {
        GtkWidget* w = gtk_window(label);
        if (w == nullptr) return vault_crypto::err("webview not found");
        gtk_window_deiconify(GTK_WINDOW(w));
        return vault_crypto::ok_status();
    }
    vault_crypto::Status focus(std::string_view label) override {
        GtkWidget* w = gtk_window(label);
        if (w == nullptr) return vault_crypto::err("webview not found");
        gtk_window_present(GTK_WINDOW(w));
        return vault_crypto::ok_status();
    }
    vault_crypto::Result<bool> is_visible(std::string_view label) override {
        GtkWidget* w = gtk_window(label);
        if (w == nullptr) return vault_crypto::err("webview not found");
        return static_cast<bool>(gtk_widget_get_visible(w));
    }
    vault_crypto::Status build_window(const config::WindowConfig& entry) override {
        PageWindow pw = create_window(entry);
        if (pw.window == nullptr) return vault_crypto::err("cannot create the window " + entry.label);
        if (auto* slot = find(entry.label)) {
            *slot = pw;
        } else {
            windows_.push_back(pw);
        }
        return vault_crypto::ok_status();
    }
    const std::vector<config::WindowConfig>& window_entries() override { return ctx_.windows; }
    // No dock on Linux: the window itself is the only thing shown or hidden.
    vault_crypto::Status set_activation_policy(lifetime::ActivationPolicy) override {
        return vault_crypto::ok_status();
    }
    bool vault_locked() override { return services_.vek().is_locked(); }
    void toggle_spotlight() override {
        if (auto* pw = find("spotlight")) load_page(*pw);
        PanelAdapter panel(*this);
        services_.placement().toggle(panel, vault_locked(), [this] { lifetime::show_main(*this); });
    }

    void run_on_main(std::function<void()> task) override { on_main(std::move(task)); }
    void language_changed() override {
        on_main([this] { rebuild_menus(); });
    }
    std::string version() const override { return ctx_.identity.version; }
    void restart(std::function<void(std::string)> on_failure) override {
        on_main([this, on_failure = std::move(on_failure)] { reexec(on_failure); });
    }

    // ---- app::AppHandle, main loop ----
    void run_on_main_after(unsigned delay_ms, std::function<void()> task) override {
        auto* fn = new std::function<void()>(std::move(task));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, delay_ms,
            +[](gpointer data) -> gboolean {
                try {
                    (*static_cast<std::function<void()>*>(data))();
                } catch (const std::exception& e) {
                    logging::error(kShellTarget, std::string("timer failed: ") + e.what());
                }
                return G_SOURCE_REMOVE;
            },
            fn, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    std::optional<std::string> clipboard_write(const std::string& text) override {
        if (!platform::clipboard_write(text)) return std::string("the clipboard could not be taken");
        return std::nullopt;
    }
    std::optional<unsigned> test_clear_delay_ms() override {
        // Program tests wait seconds, not the user's half minute; only ever under --automation.
        const char* ms = automation_ ? std::getenv("CORVANE_TEST_CLEAR_MS") : nullptr;
        if (ms == nullptr || *ms == '\0') return std::nullopt;
        logging::warn(kShellTarget, "clipboard clear delay from CORVANE_TEST_CLEAR_MS (automation run)");
        return static_cast<unsigned>(std::strtoul(ms, nullptr, 10));
    }
    void set_panel_height(double height) override {
        PanelAdapter panel(*this);
        services_.placement().set_height(panel, height);
    }
    void clipboard_clear() override { platform::clipboard_clear(); }
    void clipboard_read(std::function<void(std::optional<std::string>)> done) override {
        platform::clipboard_read(std::move(done));
    }
    void save_dialog(app::SaveDialog options, std::function<void(std::optional<std::string>)> done) override {
        // Program tests answer the dialog through the environment; only ever under --automation.
        if (automation_) {
            if (const char* answer = std::getenv("CORVANE_TEST_SAVE_PATH")) {
                logging::warn(kShellTarget, "save dialog answered from CORVANE_TEST_SAVE_PATH (automation run)");
                done(*answer != '\0' ? std::optional<std::string>(answer) : std::nullopt);
                return;
            }
        }
        platform::save_dialog(main_gtk_window(), std::move(options), std::move(done));
    }
    void message_dialog(app::MessageDialog options, std::function<void(bool)> done) override {
        platform::message_dialog(main_gtk_window(), std::move(options), std::move(done));
    }
    void collect_page_garbage() override {
        if (web_context_ != nullptr)
            webkit_web_context_send_message_to_all_extensions(
                web_context_, webkit_user_message_new("corvane-collect-garbage", nullptr));
    }
    void renew_pages(bool dark) override {
        on_main([this, dark] { replace_views(dark); });
    }
    void page_shown() override {
        on_main([this] { reveal_fresh_page(); });
    }
    void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) override {
        platform::open_url(url, [done = std::move(done)](vault_crypto::Status s) {
            done(s.ok() ? std::nullopt : std::optional<std::string>(s.error()));
        });
    }

  private:
    // The panel window for the placement rules. Its size is the one last asked for: a hidden window reports
    // no size of its own until it is mapped.
    class PanelAdapter final : public spotlight::PanelWindow {
      public:
        explicit PanelAdapter(Shell& shell) : shell_(shell), w_(shell.find("spotlight")) {}
        bool exists() override { return w_ != nullptr && w_->window != nullptr; }
        bool visible() override { return gtk_widget_get_visible(w_->window) != FALSE; }
        std::optional<double> scale_factor() override { return gtk_widget_get_scale_factor(w_->window); }
        std::optional<spotlight::Size> outer_size() override {
            const double s = gtk_widget_get_scale_factor(w_->window);
            return spotlight::Size{shell_.panel_size_.width * s, shell_.panel_size_.height * s};
        }
        void set_size(double width, double height) override {
            const int w = static_cast<int>(std::lround(width));
            const int h = static_cast<int>(std::lround(height));
            shell_.panel_size_ = {static_cast<double>(w), static_cast<double>(h)};
            // A window the user cannot resize keeps its default size: that is what sizes it.
            gtk_window_set_default_size(GTK_WINDOW(w_->window), w, h);
            gtk_window_resize(GTK_WINDOW(w_->window), w, h);
        }
        void set_position(double x, double y) override {
            gtk_window_move(GTK_WINDOW(w_->window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        }
        void show_and_focus() override {
            guint32 time = keybinder_get_current_event_time();
            gtk_widget_show(w_->window);
            gtk_window_present_with_time(GTK_WINDOW(w_->window), time != 0 ? time : GDK_CURRENT_TIME);
        }
        void hide() override { gtk_widget_hide(w_->window); }
        std::optional<spotlight::Point> pointer() override {
            GdkDisplay* display = gtk_widget_get_display(w_->window);
            GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
            if (device == nullptr) return std::nullopt;
            int x = 0;
            int y = 0;
            gdk_device_get_position(device, nullptr, &x, &y);
            const double s = gtk_widget_get_scale_factor(w_->window);
            return spotlight::Point{x * s, y * s};
        }
        std::optional<spotlight::Monitor> monitor_at(spotlight::Point p) override {
            GdkDisplay* display = gtk_widget_get_display(w_->window);
            if (display == nullptr) return std::nullopt;
            const double ws = gtk_widget_get_scale_factor(w_->window);
            const int lx = static_cast<int>(p.x / ws);
            const int ly = static_cast<int>(p.y / ws);
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                GdkMonitor* m = gdk_display_get_monitor(display, i);
                GdkRectangle geo;
                gdk_monitor_get_geometry(m, &geo);
                if (lx < geo.x || ly < geo.y || lx >= geo.x + geo.width || ly >= geo.y + geo.height) continue;
                GdkRectangle work;
                gdk_monitor_get_workarea(m, &work);
                const double s = gdk_monitor_get_scale_factor(m);
                return spotlight::Monitor{s, {work.x * s, work.y * s}, {work.width * s, work.height * s}};
            }
            return std::nullopt;
        }

      private:
        Shell& shell_;
        PageWindow* w_;
    };

    // Without a compositor nothing shows through: the panel paints an opaque dark background so its light text
    // stays readable; with one, a translucent dark one.
    void apply_backdrop() {
        auto* w = find("spotlight");
        if (w == nullptr || w->view == nullptr) return;
        GdkScreen* screen = gtk_widget_get_screen(w->window);
        const bool composited = screen != nullptr && gdk_screen_is_composited(screen);
        const GdkRGBA dark{0.09, 0.09, 0.11, composited ? 0.88 : 1.0};
        webkit_web_view_set_background_color(w->view, &dark);
        logging::info(spotlight::kTarget,
                      composited ? "spotlight backdrop: translucent" : "spotlight backdrop: opaque");
    }

    char* argv0() { return argv_.empty() ? const_cast<char*>("corvane-desktop") : argv_[0].data(); }

    std::string label_of(WebKitWebView* view) {
        for (auto& w : windows_)
            if (view != nullptr && w.view == view) return w.label;
        return {};
    }

    PageWindow* find(std::string_view label) {
        for (auto& w : windows_)
            if (w.label == label) return &w;
        return nullptr;
    }

    GtkWidget* gtk_window(std::string_view label) {
        auto* w = find(label);
        return w != nullptr ? w->window : nullptr;
    }

    GtkWindow* main_gtk_window() {
        GtkWidget* w = gtk_window("main");
        return w != nullptr ? GTK_WINDOW(w) : nullptr;
    }

    // Windows without an icon of their own (all of them) show the program's.
    void set_default_icon() {
        if (ctx_.window_icon.size() != std::size_t{config::kWindowIconSide} * config::kWindowIconSide * 4) return;
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_data(ctx_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::kWindowIconSide,
                                     config::kWindowIconSide, config::kWindowIconSide * 4, nullptr, nullptr);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    void on_activate() {
        if (started_) {
            // A second launch of the program.
            lifetime::show_main(*this);
            return;
        }
        started_ = true;
        start_step("activated");
        g_application_hold(G_APPLICATION(app_));  // closing windows never ends the program
        set_default_icon();
        setup_web_context();
        for (const auto& cfg : ctx_.windows) windows_.push_back(create_window(cfg));
        start_step("windows made");
        lib::ShellServices services = shell_services();
        auto hooks = lib::default_hooks(services_);
        hooks.start_backup_ticker = [this](app::AppHandle& app) {
            auto ticker = backup::start_ticker(app);
            if (!ticker.ok()) {
                std::fprintf(stderr, "corvane-desktop: setup failed: %s\n", ticker.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
            ticker_ = std::move(ticker.value());
        };
        auto result = lib::setup_app(ctx_, services, hooks, argv_);
        if (!result.ok()) {
            std::fprintf(stderr, "corvane-desktop: setup failed: %s\n", result.error().c_str());
            std::fflush(stderr);
            // Inside GTK's activate handler there is no way back to run() with a status; nothing has started
            // that needs stopping, and toolkit destructors must not run on a half-made shell.
            std::_Exit(1);
        }
        if (menu_error_) logging::error(logging::kTarget, "application menu unavailable: " + *menu_error_);
        // Tells apart the program before and after an update.
        logging::info(logging::kTarget, "version " + ctx_.identity.version);
        logging::info(logging::kTarget, "started");
        start_step("set up");
    }

    lib::ShellServices shell_services() {
        lib::ShellServices s;
        s.app = this;
        s.spotlight_exists = [this] { return find("spotlight") != nullptr; };
        s.register_shortcut = [this](const std::string& accel, bool& parse_error) {
            return register_shortcut(accel, parse_error);
        };
        s.apply_backdrop = [this] {
            apply_backdrop();
            if (auto* w = find("spotlight"); w != nullptr && w->window != nullptr)
                g_signal_connect(
                    gtk_widget_get_screen(w->window), "composited-changed",
                    G_CALLBACK(+[](GdkScreen*, gpointer self) { static_cast<Shell*>(self)->apply_backdrop(); }), this);
        };
        s.install_tray = [this] {
            return platform::install_tray(lifetime::tray_menu(i18n::t),
                                          [this](std::string_view id) { lifetime::handle_tray_menu_event(*this, id); });
        };
        s.add_updater = [this](const config::UpdaterSettings& cfg) { return add_updater(cfg); };
        return s;
    }

    vault_crypto::Status add_updater(const config::UpdaterSettings& cfg) {
        updater::Settings settings{cfg.endpoints.front(), cfg.pubkey, ctx_.identity.version, {}, {}};
        // Test runs (automation only) point the updater at a local HTTPS server with its own authority. The
        // signing key is never replaced: packages must still be signed by the key built into this program.
        if (automation_) {
            if (const char* endpoint = std::getenv("CORVANE_TEST_UPDATE_ENDPOINT")) {
                logging::warn(kShellTarget, "update endpoint from CORVANE_TEST_UPDATE_ENDPOINT (automation run)");
                settings.endpoint = endpoint;
            }
            if (const char* ca = std::getenv("CORVANE_TEST_UPDATE_CA")) settings.ca_file = ca;
        }
        return services_.updater().configure(std::move(settings));
    }

    vault_crypto::Status register_shortcut(const std::string& accel, bool& parse_error) {
        auto binding = gtk_accelerator(accel);
        if (!binding) {
            parse_error = true;
            return vault_crypto::err("cannot parse accelerator " + accel);
        }
        GdkDisplay* display = gdk_display_get_default();
        // keybinder grabs keys on X11 only.
        if (display == nullptr || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display")
            return vault_crypto::err("global shortcuts need an X11 session");
        keybinder_init();
        if (!keybinder_bind(
                binding->c_str(), +[](const char*, void* self) { lifetime::quick_access(*static_cast<Shell*>(self)); },
                this))
            return vault_crypto::err("the accelerator " + accel + " is held by another program");
        shortcut_ = *binding;
        return vault_crypto::ok_status();
    }

    // Replaces the running program with a fresh start of itself (after an update). The single-instance name
    // and the shortcut are given up first so the new start can take them at once.
    void reexec(const std::function<void(std::string)>& on_failure) {
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", std::string(config::kIdentifier).c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (r != nullptr) g_variant_unref(r);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        if (!shortcut_.empty()) {
            keybinder_unbind_all(shortcut_.c_str());
            if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
        }
        // The restarted program shows its window: the user asked for the restart from it.
        std::vector<char*> args;
        for (auto& a : argv_)
            if (a != "--hidden") args.push_back(a.data());
        if (args.empty()) args.push_back(argv0());
        args.push_back(nullptr);
        std::fflush(stdout);
        // The program's path, not /proc/self/exe: after an update that path holds the new program, while
        // /proc/self/exe still names the replaced one.
        std::string program = autostart::program_path().string();
        if (program.empty()) program = "/proc/self/exe";
        ::execv(program.c_str(), args.data());
        const std::string why = std::strerror(errno);
        logging::error(kShellTarget, "restart failed: " + why);
        if (on_failure) on_failure("plugin:process|restart: " + why);
    }

    // ---- menu bar ----
    void on_menu_item(const menu::Item& item) {
        auto* main = find("main");
        WebKitWebView* view = main != nullptr ? main->view : nullptr;
        auto edit = [view](const char* command) {
            if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
        };
        if (item.kind == menu::Kind::Normal) {
            menu::on_event(*this, item.id);
            return;
        }
        switch (item.role) {
            case menu::Role::About:
                show_about(main_gtk_window(), menu::about(ctx_.identity, i18n::t));
                break;
            case menu::Role::Hide:
                lifetime::hide_main(*this);
                break;
            case menu::Role::Quit:
                exit(0);
                break;
            case menu::Role::Undo:
                edit(WEBKIT_EDITING_COMMAND_UNDO);
                break;
            case menu::Role::Redo:
                edit(WEBKIT_EDITING_COMMAND_REDO);
                break;
            case menu::Role::Cut:
                edit(WEBKIT_EDITING_COMMAND_CUT);
                break;
            case menu::Role::Copy:
                edit(WEBKIT_EDITING_COMMAND_COPY);
                break;
            case menu::Role::Paste:
                edit(WEBKIT_EDITING_COMMAND_PASTE);
                break;
            case menu::Role::SelectAll:
                edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
                break;
            case menu::Role::Minimize:
                if (auto* w = main_gtk_window()) gtk_window_iconify(w);
                break;
            case menu::Role::Zoom:
                if (auto* w = main_gtk_window()) {
                    if (gtk_window_is_maximized(w)) {
                        gtk_window_unmaximize(w);
                    } else {
                        gtk_window_maximize(w);
                    }
                }
                break;
            case menu::Role::CloseWindow:
                lifetime::handle_window_event(*this, "main", lifetime::WindowEvent::CloseRequested);
                break;
            default:
                break;
        }
    }

    // Built once with the application, before the event loop runs, so every window is made with it. A menu that
    // cannot be built costs only the menu bar: the failure is logged once the log exists and start-up goes on.
    void build_menu() {
        auto built = menu::build(ctx_.identity, i18n::t);
        if (!built.ok()) {
            menu_error_ = built.error();
            return;
        }
        menu_ = std::move(built).value();
    }

    void attach_menu_bar(PageWindow& pw) {
        pw.bar = build_menu_bar(*menu_, [this](const menu::Item& item) { on_menu_item(item); });
        gtk_box_pack_start(GTK_BOX(pw.box), pw.bar, FALSE, FALSE, 0);
        log_menu_bar(pw.bar);
    }

    // The bar as built, read back from its widgets: which language the user sees is on record.
    static void log_menu_bar(GtkWidget* bar) {
        logging::info(kShellTarget, "menu bar in " + i18n::current_language() + ": " + describe_menu_bar(bar));
    }

    // The menu bar and the tray in the language t() speaks now; states and accelerators carry over.
    void rebuild_menus() {
        build_menu();
        platform::relabel_tray(lifetime::tray_menu(i18n::t));
        auto* pw = find("main");
        if (pw == nullptr || pw->box == nullptr || !menu_) return;
        pw->bar = rebuild_menu_bar(pw->bar, *menu_, [this](const menu::Item& item) { on_menu_item(item); });
        log_menu_bar(pw->bar);
    }

    // ---- web context and page scheme ----
    void setup_web_context() {
        if (web_context_ != nullptr) return;
        web_context_ = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(
            web_context_, std::string(config::kScheme).c_str(),
            +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<Shell*>(self)->serve(req); }, this, nullptr);
        // The pages speak the language the native string tables chose, so menus and pages never differ.
        const gchar* languages[] = {i18n::active_language().c_str(), nullptr};
        webkit_web_context_set_preferred_languages(web_context_, languages);
        // The pages come from memory: no page or resource caches to fill.
        webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Byte calls go through the program's web extension, installed beside the program.
        if (auto dir = web_extensions_dir())
            webkit_web_context_set_web_extensions_directory(web_context_, dir->c_str());
        auto* security = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(config::kScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(config::kScheme).c_str());
        if (automation_) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                                 static_cast<Shell*>(self)->on_automation(session);
                             }),
                             this);
        }
    }

    void on_automation(WebKitAutomationSession* session) {
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, ctx_.identity.product_name.c_str());
        webkit_application_info_set_version(info, static_cast<guint64>(ctx_.identity.version_major),
                                            static_cast<guint64>(ctx_.identity.version_minor),
                                            static_cast<guint64>(ctx_.identity.version_patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                             auto* w = static_cast<Shell*>(self)->find("main");
                             return w != nullptr ? GTK_WIDGET(w->view) : nullptr;
                         }),
                         this);
    }

    void serve(WebKitURISchemeRequest* req) {
        const char* p = webkit_uri_scheme_request_get_path(req);
        std::string path = p != nullptr && *p != '\0' ? p : "/";
        if (path.starts_with(kBridgePath)) {
            page_bridge_.on_request(req);
            return;
        }
        if (path == "/") path = "/index.html";
        const config::EmbeddedAsset* asset = ctx_.asset(path);
        std::string body;
        std::string mime;
        int status = 200;
        if (asset == nullptr) {
            status = 404;
            body = "not found";
            mime = "text/plain; charset=utf-8";
        } else {
            try {
                const double before = kStartTiming != nullptr ? ms_since_exec() : 0;
                body = config::inflate_asset(*asset);
                mime = std::string(asset->mime);
                if (kStartTiming != nullptr)
                    start_step("served " + path + " (" + std::to_string(body.size()) + " bytes, inflated in " +
                               std::to_string(ms_since_exec() - before) + " ms)");
            } catch (const std::exception& e) {
                logging::error(kShellTarget, "asset " + path + ": " + e.what());
                status = 500;
                body = "damaged asset";
                mime = "text/plain; charset=utf-8";
            }
        }
        auto len = static_cast<gint64>(body.size());
        GBytes* bytes = g_bytes_new_take(new_copy(body), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, len);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
        // Setting headers replaces all of them, Content-Type included.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy", page_csp_.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(resp, headers);
        webkit_uri_scheme_request_finish_with_response(req, resp);
        g_object_unref(resp);
    }

    static gpointer new_copy(const std::string& s) {
        auto* buf = static_cast<char*>(g_malloc(s.empty() ? 1 : s.size()));
        if (!s.empty()) std::memcpy(buf, s.data(), s.size());
        return buf;
    }

    // A page's view with its bridge, settings and the page's own requests; not yet in a window, and not loading.
    WebKitWebView* make_view(const config::WindowConfig& cfg) {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
        g_signal_connect_data(
            ucm, "script-message-with-reply-received::corvane",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer label)
                           -> gboolean { return self()->on_message(static_cast<const char*>(label), value, reply); }),
            g_strdup(cfg.label.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
        // Other windows share the vault window's web process: one process holds the program's own pages.
        const PageWindow* main = cfg.label == "main" ? nullptr : find("main");
        auto* view = main != nullptr && main->view != nullptr
                         ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view,
                                                        "user-content-manager", ucm, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                                        automation_ && cfg.label == "main", nullptr));
        g_object_unref(ucm);
        g_signal_connect_data(
            view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer label) {
                self()->on_process_gone(static_cast<const char*>(label), v, reason);
            }),
            g_strdup(cfg.label.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
        g_signal_connect(view, "user-message-received",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* message, gpointer) -> gboolean {
                             return self()->page_bridge_.on_user_message(v, message);
                         }),
                         nullptr);
        if (cfg.transparent) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        if (cfg.label == "main") {
            g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                                 if (event == WEBKIT_LOAD_FINISHED) self()->load_later_pages_soon();
                             }),
                             nullptr);
        }
        auto* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // Plain pages of forms and lists: composited layers cost each web process a GL context and its buffers.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        auto label_data = [&cfg] { return g_strdup(cfg.label.c_str()); };
        auto free_label = [](gpointer data, GClosure*) { g_free(data); };
        g_signal_connect_data(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), label_data(), free_label,
                              GConnectFlags{});
        // A page or the automation session asking to close is a close request like the window's own.
        g_signal_connect_data(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer label) {
                                  self()->window_event(static_cast<const char*>(label),
                                                       lifetime::WindowEvent::CloseRequested);
                              }),
                              label_data(), free_label, GConnectFlags{});
        return view;
    }

    // The vault window's page starts loading before the program registers on the session bus and builds its
    // windows: its web process is the longest step of start-up. Nothing of the page is served before the program
    // is set up, since requests wait for the main loop, which runs only after activation.
    void start_first_page() {
        for (const auto& cfg : ctx_.windows) {
            if (cfg.label != "main") continue;
            setup_web_context();
            early_view_ = make_view(cfg);
            g_object_ref_sink(early_view_);
            if (kStartTiming != nullptr) {
                g_signal_connect(early_view_, "load-changed", G_CALLBACK(&Shell::first_load_step), nullptr);
                g_signal_connect(web_context_, "initialize-web-extensions",
                                 G_CALLBACK(+[](WebKitWebContext*, gpointer) { start_step("web process spawned"); }),
                                 nullptr);
            }
            webkit_web_view_load_uri(early_view_, page_uri(cfg).c_str());
            return;
        }
    }

    static void first_load_step(WebKitWebView*, WebKitLoadEvent event, gpointer) {
        static constexpr const char* kNames[] = {"started", "redirected", "committed", "finished"};
        start_step(std::string("first page load ") + kNames[event]);
    }

    static std::string page_uri(const config::WindowConfig& cfg) {
        return std::string(config::kScheme) + "://localhost/" + cfg.url;
    }

    // ---- windows ----
    PageWindow create_window(const config::WindowConfig& cfg) {
        PageWindow pw;
        pw.label = cfg.label;
        if (cfg.label == "spotlight") panel_size_ = {static_cast<double>(cfg.width), static_cast<double>(cfg.height)};
        GtkWidget* win = gtk_application_window_new(app_);
        gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), cfg.width, cfg.height);
        if (cfg.min_width && cfg.min_height) {
            GdkGeometry g{};
            g.min_width = *cfg.min_width;
            g.min_height = *cfg.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
        gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
        gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), cfg.skip_taskbar);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(win), cfg.skip_taskbar);
        gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focus);
        gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focusable);
        if (cfg.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
        gtk_window_set_role(GTK_WINDOW(win), cfg.label.c_str());

        // The vault window's view was made and its page started before the program registered (start_first_page).
        const bool early = cfg.label == "main" && early_view_ != nullptr;
        WebKitWebView* view = early ? std::exchange(early_view_, nullptr) : make_view(cfg);
        if (cfg.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(win);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
            gtk_widget_set_app_paintable(win, TRUE);
        }
        auto label_data = [&cfg] { return g_strdup(cfg.label.c_str()); };
        auto free_label = [](gpointer data, GClosure*) { g_free(data); };
        if (cfg.label == "main") {
            // The application menu lives in the vault window.
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            GtkWidget* stack = gtk_overlay_new();
            gtk_overlay_add_overlay(GTK_OVERLAY(stack), GTK_WIDGET(view));
            gtk_box_pack_end(GTK_BOX(box), stack, TRUE, TRUE, 0);
            gtk_widget_show(stack);
            gtk_widget_show(box);
            pw.stack = stack;
            gtk_container_add(GTK_CONTAINER(win), box);
            pw.box = box;
            if (menu_) attach_menu_bar(pw);
        } else {
            gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        }
        if (early) g_object_unref(view);  // the window holds it now
        g_signal_connect_data(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer label) -> gboolean {
                                  return self()->window_event(static_cast<const char*>(label),
                                                              lifetime::WindowEvent::CloseRequested);
                              }),
                              label_data(), free_label, GConnectFlags{});
        g_signal_connect_data(
            win, "focus-out-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer label) -> gboolean {
                if (std::string_view(static_cast<const char*>(label)) == "spotlight") {
                    self()->panel_focus_lost(w);
                } else {
                    self()->window_event(static_cast<const char*>(label), lifetime::WindowEvent::FocusLost);
                }
                return FALSE;
            }),
            label_data(), free_label, GConnectFlags{});
        // Destroyed by other means: forget it, so `show_main` builds it again.
        g_signal_connect_data(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer label) {
                                  if (auto* gone = self()->find(static_cast<const char*>(label));
                                      gone != nullptr && gone->window == w) {
                                      gone->window = nullptr;
                                      gone->view = nullptr;
                                      gone->box = nullptr;
                                      gone->stack = nullptr;
                                      gone->leaving = nullptr;
                                  }
                                  // A vault window gone before its page loaded holds the others back no longer.
                                  if (std::string_view(static_cast<const char*>(label)) == "main")
                                      self()->load_later_pages_soon();
                              }),
                              label_data(), free_label, GConnectFlags{});
        pw.window = win;
        pw.view = view;
        pw.uri = page_uri(cfg);
        pw.page_requested = early;
        if (cfg.label == "main" || !first_screen_pending_) load_page(pw);
        gtk_widget_show(GTK_WIDGET(view));
        if (cfg.visible) gtk_widget_show(win);
        return pw;
    }

    // The other windows' pages share the vault window's web process, where their scripts would compete with the
    // vault window's first screen: they load a moment after its page has, or as soon as one of them is wanted.
    static constexpr guint kLaterPagesDelayMs = 1000;

    void load_later_pages_soon() {
        if (!first_screen_pending_ || later_pages_timer_ != 0) return;
        later_pages_timer_ = g_timeout_add(
            kLaterPagesDelayMs,
            +[](gpointer) -> gboolean {
                self()->later_pages_timer_ = 0;
                self()->first_screen_pending_ = false;
                for (auto& w : self()->windows_) load_page(w);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

    // Every page gets a new view, the main one first (the others share its process): the old process ends with
    // the last of its pages. New views rather than a new process under the same view: ending the process of a
    // view the automation session drives ends that session, and program tests lock and unlock again.
    void replace_views(bool dark) {
        auto* main = find("main");
        if (main == nullptr || main->view == nullptr) return;
        logging::info(kShellTarget, "locked: the pages get a fresh web process");
        for (auto* pw : {main, find("spotlight")}) {
            if (pw == nullptr || pw->view == nullptr) continue;
            const config::WindowConfig* cfg = ctx_.window(pw->label);
            if (cfg == nullptr) continue;
            WebKitWebView* fresh = make_view(*cfg);
            if (pw == main) {
                // Shown should the fresh page come in sight before it has painted: the theme's background.
                const GdkRGBA background = dark ? GdkRGBA{0.09, 0.09, 0.09, 1.0} : GdkRGBA{0.98, 0.98, 0.98, 1.0};
                webkit_web_view_set_background_color(fresh, &background);
            }
            if (pw->stack != nullptr) {
                // The old page's lock screen stays in sight, out of reach of input, until the fresh one has drawn
                // its own (page_shown) or a moment has passed: no blank frame between them.
                if (pw->leaving != nullptr) gtk_widget_destroy(GTK_WIDGET(pw->leaving));
                gtk_overlay_add_overlay(GTK_OVERLAY(pw->stack), GTK_WIDGET(fresh));
                gtk_overlay_reorder_overlay(GTK_OVERLAY(pw->stack), GTK_WIDGET(fresh), 0);
                gtk_widget_set_sensitive(GTK_WIDGET(pw->view), FALSE);
                pw->leaving = pw->view;
            } else {
                gtk_widget_destroy(GTK_WIDGET(pw->view));
                gtk_container_add(GTK_CONTAINER(pw->window), GTK_WIDGET(fresh));
            }
            gtk_widget_show(GTK_WIDGET(fresh));
            pw->view = fresh;
            pw->page_requested = false;
        }
        if (reveal_timer_ != 0) g_source_remove(reveal_timer_);
        reveal_timer_ = g_timeout_add(
            kRevealAtLatestMs,
            +[](gpointer) -> gboolean {
                self()->reveal_timer_ = 0;
                self()->reveal_fresh_page();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        renewed_address(*main);
        apply_backdrop();
        // The others load once the main page has, as at start.
        first_screen_pending_ = true;
        load_page(*main);
        // Keys typed meanwhile go to the fresh page, whose field takes them once it is drawn; in a hidden window
        // the view has the focus when the window is shown again.
        gtk_widget_grab_focus(GTK_WIDGET(main->view));
    }

    // A fresh page that never says it has drawn its screen is shown anyway after this long.
    static constexpr guint kRevealAtLatestMs = 3000;

    // The old view goes, and with its last page the old web process.
    void reveal_fresh_page() {
        auto* main = find("main");
        if (main == nullptr || main->leaving == nullptr) return;
        if (reveal_timer_ != 0) {
            g_source_remove(reveal_timer_);
            reveal_timer_ = 0;
        }
        gtk_widget_destroy(GTK_WIDGET(std::exchange(main->leaving, nullptr)));
    }

    // A page whose web process ended, asked for or not (a crash), loads again in a fresh one: the main
    // page first, the others once it has loaded, as at start. A process that keeps crashing is left alone after a
    // few tries, so a page that crashes its process at once does not spin the machine.
    static constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;
    static constexpr int kCrashesInWindow = 3;

    void on_process_gone(const char* label, WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
        auto* pw = find(label);
        if (pw == nullptr || pw->view != view) return;
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            const gint64 now = g_get_monotonic_time();
            std::erase_if(crashes_, [now](gint64 at) { return now - at > kCrashWindowUs; });
            crashes_.push_back(now);
            logging::error(
                kShellTarget,
                std::string("the web process of ") + label +
                    (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? " exceeded its memory limit" : " crashed"));
            if (static_cast<int>(crashes_.size()) > kCrashesInWindow) {
                logging::error(kShellTarget, "the pages keep crashing: not loading them again");
                return;
            }
        }
        if (!pw->page_requested) return;
        pw->page_requested = false;
        renewed_address(*pw);
        if (reload_idle_ != 0) return;
        reload_idle_ = g_idle_add(
            +[](gpointer) -> gboolean {
                self()->reload_idle_ = 0;
                self()->reload_pages();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

    // The main page loaded again knows it is not the program's first (no start-up update check).
    void renewed_address(PageWindow& pw) {
        const config::WindowConfig* cfg = ctx_.window(pw.label);
        if (pw.label == "main" && cfg != nullptr) pw.uri = page_uri(*cfg) + "?renewed";
    }

    void reload_pages() {
        auto* main = find("main");
        if (main != nullptr && main->view != nullptr && !main->page_requested) {
            // The others wait for the main page, which the user is looking at.
            first_screen_pending_ = true;
            load_page(*main);
            return;
        }
        for (auto& w : windows_) load_page(w);
    }

    static void load_page(PageWindow& pw) {
        if (pw.view == nullptr || pw.page_requested) return;
        pw.page_requested = true;
        webkit_web_view_load_uri(pw.view, pw.uri.c_str());
    }

    // The shortcut's own key grab takes the focus from the panel for a moment, just before the shortcut's handler
    // runs: hiding at once would make the handler show the panel again. So the panel is hidden a moment later,
    // and only if it has not got the focus back by then.
    void panel_focus_lost(GtkWidget* w) {
        g_timeout_add(
            120,
            +[](gpointer win) -> gboolean {
                auto* p = self()->find("spotlight");
                if (p != nullptr && p->window == win && gtk_widget_get_visible(p->window) &&
                    !gtk_window_has_toplevel_focus(GTK_WINDOW(p->window)))
                    self()->window_event("spotlight", lifetime::WindowEvent::FocusLost);
                return G_SOURCE_REMOVE;
            },
            w);
    }

    gboolean window_event(const char* label, lifetime::WindowEvent event) {
        try {
            return lifetime::handle_window_event(*this, label, event) ? TRUE : FALSE;
        } catch (const std::exception& e) {
            logging::error(kShellTarget, std::string("window event failed: ") + e.what());
            return event == lifetime::WindowEvent::CloseRequested ? TRUE : FALSE;
        }
    }

    // A link the user clicks to open elsewhere (target _blank without Meta or Alt, or Ctrl- or Shift-click) goes
    // to the system's default handler instead of this view; the main window only.
    static bool link_for_the_system(WebKitNavigationAction* action, WebKitPolicyDecisionType type) {
        if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
        if (!webkit_navigation_action_is_user_gesture(action)) return false;
        const guint mods = webkit_navigation_action_get_modifiers(action);
        const bool meta_or_alt = (mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
        const bool ctrl_or_shift = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
        const bool blank = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        return (blank && webkit_navigation_action_get_mouse_button(action) == 1 && !meta_or_alt) || ctrl_or_shift;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer label) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri != nullptr ? uri : "";
        const std::string own = std::string(config::kScheme) + ":";
        // Only the program's own pages ever load here: the bridge is reachable from any document in the view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.starts_with(own)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if (std::string_view(static_cast<const char*>(label)) == "main" && link_for_the_system(action, type) &&
            plugins::opener_scheme_allowed(u)) {
            platform::open_url(std::string(u), [](vault_crypto::Status s) {
                if (!s.ok()) logging::warn(kShellTarget, "could not hand a link to the system: " + s.error());
            });
            return TRUE;
        }
        logging::warn(kShellTarget, "refused navigation away from the program's pages");
        return TRUE;
    }

    gboolean on_message(const char* label, JSCValue* value, WebKitScriptMessageReply* reply) {
        if (kStartTiming != nullptr && page_calls_seen_ < 40) {
            ++page_calls_seen_;
            gchar* text = jsc_value_to_string(value);
            std::string_view call = text != nullptr ? text : "";
            start_step(std::string("page call ") + label + " " + std::string(call.substr(0, call.find('\n'))));
            g_free(text);
        }
        try {
            page_bridge_.on_message(label, value, reply);
        } catch (const std::exception& e) {
            logging::error(kShellTarget, std::string("page call failed: ") + e.what());
        }
        return TRUE;
    }

    static void send_event(WebKitWebView* view, const std::string& event, const std::string& payload) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
        webkit_web_view_call_async_javascript_function(
            view, "if (typeof window.__corvaneEvent === 'function') window.__corvaneEvent(name, payload);", -1,
            g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    static Shell* self() { return instance_; }

  public:
    static Shell* instance_;

  private:
    config::AppContext ctx_;
    std::vector<std::string> argv_;
    runtime::Services services_;  // before the dispatcher, which serves it
    bridge::Dispatcher dispatcher_;
    PageBridge page_bridge_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitWebView* early_view_ = nullptr;  // the vault window's view until its window is made
    std::vector<PageWindow> windows_;
    std::string page_csp_ = ctx_.page_csp();
    std::optional<menu::Menu> menu_;
    std::optional<std::string> menu_error_;
    std::string shortcut_;
    spotlight::Size panel_size_{640, 400};
    bool automation_ = false;
    bool started_ = false;
    int page_calls_seen_ = 0;
    bool first_screen_pending_ = true;
    guint later_pages_timer_ = 0;
    guint reload_idle_ = 0;
    guint reveal_timer_ = 0;
    std::vector<gint64> crashes_;  // when the pages' process last ended unasked, for the give-up rule
    std::optional<int> exit_code_;
    std::unique_ptr<backup::Ticker> ticker_;
};

Shell* Shell::instance_ = nullptr;

// The configuration is one large value: build it on a thread with a generous stack and join it.
std::optional<config::AppContext> build_context_on_thread() {
    struct Slot {
        std::optional<config::AppContext> ctx;
        bool failed = false;
    } slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* s = static_cast<Slot*>(p);
            try {
                s->ctx = config::build_context(config::embedded_assets());
            } catch (...) {
                s->failed = true;
            }
            return nullptr;
        },
        &slot);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (slot.failed || !slot.ctx) {
        std::fprintf(stderr, "the generated application configuration failed during creation\n");
        std::exit(101);
    }
    return std::move(slot.ctx);
}

// The pages are drawn without hardware acceleration (see create_window), so the GL set-ups that GTK and WebKit
// make at start-up are pure cost on the way to the first page: GDK loads the GL driver to probe GLX visuals when it
// opens the display, WebKit again to probe EGL for its DMA-BUF renderer, and once more in this process to find a
// render node to hand the web process (loading the driver and its compiler, some 100 ms and 20 MiB here). With no
// render node named the web process draws in software, as it does anyway. A user's own setting of each is kept.
// Runs before any other thread exists: the environment is not safe to change once threads may read it.
// WebKit's helper processes run WebKit's executables, which the program cannot change, and the network process
// loads no web extension: a library preloaded into them makes them as closed as the program (see
// no_dumps_preload.cpp). WebKit starts them with this process's environment. The library removes itself from
// LD_PRELOAD in every process it lands in, so it reaches no further than the program's own children. Runs before
// any other thread exists.
void preload_no_dumps_into_helpers() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const auto lib = exe.parent_path().parent_path() / "lib" / "corvane-desktop" / "libcorvane-no-dumps.so";
    if (!std::filesystem::is_regular_file(lib, ec)) {
        // The log is not open yet.
        std::fprintf(stderr, "web processes stay dumpable: %s is missing\n", lib.c_str());
        return;
    }
    // The loader splits LD_PRELOAD at spaces and colons: such a path cannot be named there.
    if (lib.string().find_first_of(" :") != std::string::npos) {
        std::fprintf(stderr, "web processes stay dumpable: %s cannot be preloaded\n", lib.c_str());
        return;
    }
    const char* user = g_getenv("LD_PRELOAD");
    const std::string value = user != nullptr && *user != '\0' ? lib.string() + ":" + user : lib.string();
    g_setenv("LD_PRELOAD", value.c_str(), TRUE);
}

void skip_unused_gl_setup() {
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
}

}  // namespace

int run(int argc, char** argv) {
    start_step("main");
    memory::configure();
    skip_unused_gl_setup();
    preload_no_dumps_into_helpers();
    std::vector<std::string> args(argv, argv + argc);
    auto ctx = build_context_on_thread();
    start_step("configuration built");
    gtk_init(&argc, &argv);
    start_step("toolkit ready");
    Shell shell(std::move(*ctx), std::move(args));
    Shell::instance_ = &shell;
    return shell.run();
}

}  // namespace platform
