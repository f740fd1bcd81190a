#include <gtk/gtk.h>
#include <keybinder.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "bridge/dispatcher.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "platform/shell.hpp"
#include "web_assets.hpp"

namespace platform {
namespace {

constexpr std::string_view kShellTarget = "corvane_desktop_lib::shell";
constexpr const char* kHandlerName = "corvane";

// Runs `f` on the main loop (at once when already on it).
void on_main(std::function<void()> f) {
    auto* heap = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                logging::error(kShellTarget, std::string("main-loop task failed: ") + e.what());
            } catch (...) {
                logging::error(kShellTarget, "main-loop task failed");
            }
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Job {
    std::string name;
    gchar* payload;  // owned; wiped and freed after the call (it may hold a password)
    std::string window;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// Runs the synchronous commands one at a time, in arrival order, off the main thread, so a key derivation or
// a large file never freezes a window. Replies go back to the main loop.
class CommandWorker {
public:
    explicit CommandWorker(bridge::Dispatcher& dispatcher) : dispatcher_(dispatcher) {
        thread_ = std::thread([this] { loop(); });
        thread_.detach();
    }
    void submit(Job job) {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    static void answer(WebKitScriptMessageReply* reply, JSCContext* js, bridge::Reply r) {
        on_main([reply, js, r = std::move(r)] {
            if (r.ok) {
                JSCValue* v = jsc_value_new_string(js, r.text.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(reply, r.text.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }

    [[noreturn]] void loop() {
        while (true) {
            Job job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            std::string_view payload = job.payload != nullptr ? std::string_view(job.payload) : std::string_view("{}");
            auto reply = job.reply;
            auto js = job.js;
            bool taken = false;
            try {
                taken = dispatcher_.dispatch(job.name, payload, job.window,
                                             [reply, js](bridge::Reply r) { answer(reply, js, std::move(r)); });
            } catch (const std::exception& e) {
                logging::error(kShellTarget, std::string("command failed: ") + e.what());
                answer(reply, js, bridge::Reply::error(job.name + " failed unexpectedly"));
                taken = true;
            }
            if (!taken) answer(reply, js, bridge::Reply::error(bridge::not_found_text(job.name)));
            if (job.payload != nullptr) {
                std::fill(job.payload, job.payload + payload.size(), '\0');
                g_free(job.payload);
            }
        }
    }

    bridge::Dispatcher& dispatcher_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
};

struct PageWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

class Shell final : public app::AppHandle {
public:
    Shell(config::AppContext ctx, std::vector<std::string> argv)
        : ctx_(std::move(ctx)), argv_(std::move(argv)), dispatcher_(*this), worker_(dispatcher_) {
        for (const auto& a : argv_)
            if (a == "--automation") automation_ = true;
    }

    int run() {
        app_ = gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                             static_cast<Shell*>(self)->on_activate();
                         }),
                         this);
        // Our own arguments (--hidden) are not GApplication options.
        char* args[] = {argv0(), nullptr};
        int status = g_application_run(G_APPLICATION(app_), 1, args);
        g_object_unref(app_);
        return exit_code_.value_or(status);
    }

    // ---- app::AppHandle, callable from any thread ----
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
    void show_main() override { on_main([this] { show_main_now(); }); }
    void hide_main() override { on_main([this] { hide_main_now(); }); }
    void hide_spotlight() override {
        on_main([this] {
            if (auto* w = find("spotlight"); w != nullptr && w->window != nullptr) gtk_widget_hide(w->window);
        });
    }

private:
    char* argv0() { return argv_.empty() ? const_cast<char*>("corvane-desktop") : argv_[0].data(); }

    PageWindow* find(std::string_view label) {
        for (auto& w : windows_)
            if (w.label == label) return &w;
        return nullptr;
    }

    void on_activate() {
        if (started_) {
            // A second launch of the program.
            show_main_now();
            return;
        }
        started_ = true;
        g_application_hold(G_APPLICATION(app_));  // closing windows never ends the program
        setup_web_context();
        for (const auto& cfg : ctx_.windows) windows_.push_back(create_window(cfg));
        lib::ShellServices services = shell_services();
        auto result = lib::setup_app(ctx_, services, lib::default_hooks(), argv_);
        if (!result.ok()) {
            std::fprintf(stderr, "corvane-desktop: setup failed: %s\n", result.error().c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        logging::info(logging::kTarget, "started");
    }

    lib::ShellServices shell_services() {
        lib::ShellServices s;
        s.app = this;
        s.spotlight_exists = [this] { return find("spotlight") != nullptr; };
        s.register_shortcut = [this](const std::string& accel, bool& parse_error) {
            return register_shortcut(accel, parse_error);
        };
        s.apply_backdrop = [] { logging::info(logging::kTarget, "spotlight backdrop: not part of this build yet"); };
        s.install_tray = [] {
            logging::info(logging::kTarget, "tray: not part of this build yet");
            return vault_crypto::ok_status();
        };
        s.add_updater = [](const config::UpdaterSettings&) { return vault_crypto::ok_status(); };
        return s;
    }

    // "CmdOrCtrl+Shift+Space" -> "<Control><Shift>space".
    static std::optional<std::string> to_keybinder(const std::string& accel) {
        std::string mods, key;
        std::size_t at = 0;
        while (at <= accel.size()) {
            std::size_t end = accel.find('+', at);
            std::string tok = accel.substr(at, end == std::string::npos ? std::string::npos : end - at);
            bool last = end == std::string::npos;
            if (tok == "CmdOrCtrl" || tok == "CommandOrControl" || tok == "Ctrl" || tok == "Control") {
                mods += "<Control>";
            } else if (tok == "Shift") {
                mods += "<Shift>";
            } else if (tok == "Alt" || tok == "Option") {
                mods += "<Alt>";
            } else if (tok == "Super" || tok == "Cmd" || tok == "Command" || tok == "Meta") {
                mods += "<Super>";
            } else if (last && !tok.empty()) {
                key = tok == "Space" ? "space" : tok;
            } else {
                return std::nullopt;
            }
            if (last) break;
            at = end + 1;
        }
        guint keyval = 0;
        GdkModifierType m{};
        std::string full = mods + key;
        gtk_accelerator_parse(full.c_str(), &keyval, &m);
        if (keyval == 0) return std::nullopt;
        return full;
    }

    vault_crypto::Status register_shortcut(const std::string& accel, bool& parse_error) {
        auto binding = to_keybinder(accel);
        if (!binding) {
            parse_error = true;
            return vault_crypto::err("cannot parse accelerator " + accel);
        }
        GdkDisplay* display = gdk_display_get_default();
        // keybinder grabs keys on X11 only.
        if (display == nullptr || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkX11Display")
            return vault_crypto::err("global shortcuts need an X11 session");
        keybinder_init();
        if (!keybinder_bind(binding->c_str(), +[](const char*, void* self) {
                static_cast<Shell*>(self)->toggle_spotlight();
            }, this))
            return vault_crypto::err("the accelerator " + accel + " is held by another program");
        return vault_crypto::ok_status();
    }

    void toggle_spotlight() {
        auto* w = find("spotlight");
        if (w == nullptr || w->window == nullptr) {
            logging::error(logging::kTarget, "spotlight window missing");
            return;
        }
        if (gtk_widget_get_visible(w->window)) {
            gtk_widget_hide(w->window);
        } else {
            gtk_window_present(GTK_WINDOW(w->window));
        }
    }

    void show_main_now() {
        auto* w = find("main");
        if (w == nullptr) return;
        if (w->window == nullptr) {
            if (const auto* cfg = ctx_.window("main")) *w = create_window(*cfg);
        }
        gtk_window_deiconify(GTK_WINDOW(w->window));
        gtk_widget_show(w->window);
        gtk_window_present(GTK_WINDOW(w->window));
    }

    void hide_main_now() {
        if (auto* w = find("main"); w != nullptr && w->window != nullptr) gtk_widget_hide(w->window);
    }

    // ---- web context and page scheme ----
    void setup_web_context() {
        web_context_ = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(
            web_context_, std::string(config::kScheme).c_str(),
            +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<Shell*>(self)->serve(req); }, this, nullptr);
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
                body = config::inflate_asset(*asset);
                mime = std::string(asset->mime);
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

    // ---- windows ----
    PageWindow create_window(const config::WindowConfig& cfg) {
        PageWindow pw;
        pw.label = cfg.label;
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

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
        auto* label = g_strdup(cfg.label.c_str());
        g_signal_connect_data(ucm, "script-message-with-reply-received::corvane",
                              G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                             WebKitScriptMessageReply* reply, gpointer label) -> gboolean {
                                  return self()->on_message(static_cast<const char*>(label), value, reply);
                              }),
                              label, [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", ucm, "is-controlled-by-automation",
                                                  automation_ && cfg.label == "main", nullptr));
        g_object_unref(ucm);
        auto* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (cfg.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(win);
            if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
            gtk_widget_set_app_paintable(win, TRUE);
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), nullptr);
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer label) {
                             // A page or the automation session asks to close: hide, as for the window.
                             self()->hide_label(static_cast<const char*>(label));
                         }),
                         const_cast<char*>(pw.label == "main" ? "main" : "spotlight"));
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             // Closing hides: the program stays in the tray and the panel is never lost.
                             gtk_widget_hide(w);
                             return TRUE;
                         }),
                         nullptr);
        if (cfg.label == "spotlight") {
            g_signal_connect(win, "focus-out-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                                 gtk_widget_hide(w);
                                 return FALSE;
                             }),
                             nullptr);
        }
        std::string uri = std::string(config::kScheme) + "://localhost/" + cfg.url;
        webkit_web_view_load_uri(view, uri.c_str());
        gtk_widget_show(GTK_WIDGET(view));
        if (cfg.visible) gtk_widget_show(win);
        pw.window = win;
        pw.view = view;
        return pw;
    }

    void hide_label(const char* label) {
        if (auto* w = find(label); w != nullptr && w->window != nullptr) gtk_widget_hide(w->window);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri != nullptr ? uri : "";
        const std::string own = std::string(config::kScheme) + ":";
        // Only the program's own pages ever load here: the bridge is reachable from any document in the view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.starts_with(own)) {
            webkit_policy_decision_use(decision);
        } else {
            logging::warn(kShellTarget, "refused navigation away from the program's pages");
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    gboolean on_message(const char* label, JSCValue* value, WebKitScriptMessageReply* reply) {
        if (!jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "bridge messages are text");
            return TRUE;
        }
        gchar* text = jsc_value_to_string(value);
        std::string_view t(text);
        auto nl = t.find('\n');
        std::string name(t.substr(0, nl));
        // Move the argument text to the front of the buffer so the worker owns one allocation.
        gchar* payload = nullptr;
        if (nl != std::string_view::npos) {
            std::size_t n = t.size() - nl - 1;
            std::memmove(text, text + nl + 1, n);
            text[n] = '\0';
            payload = text;
        } else {
            std::fill(text, text + t.size(), '\0');
            g_free(text);
        }
        webkit_script_message_reply_ref(reply);
        JSCContext* js = jsc_value_get_context(value);
        g_object_ref(js);
        worker_.submit(Job{std::move(name), payload, label, reply, js});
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
    bridge::Dispatcher dispatcher_;
    CommandWorker worker_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<PageWindow> windows_;
    std::string page_csp_ = ctx_.page_csp();
    bool automation_ = false;
    bool started_ = false;
    std::optional<int> exit_code_;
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

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto ctx = build_context_on_thread();
    gtk_init(&argc, &argv);
    Shell shell(std::move(*ctx), std::move(args));
    Shell::instance_ = &shell;
    int code = shell.run();
    // Worker threads are detached and may still hold the shell; leave without running destructors.
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace platform
