#pragma once
// The shell's own operations that the pages reach as "plugin:<plugin>|<operation>" over the command bridge:
// clipboard, dialogs, opener, start at login, the log, restart. Each call is checked against the window
// permissions by the calling window's label before its arguments are read. The toolkit parts sit behind
// `Platform`, implemented by the GTK shell.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.hpp"
#include "bridge/command.hpp"

namespace plugins {

using Done = std::function<void(bridge::Reply)>;

struct SaveFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SaveDialog {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<SaveFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

// With either button label the dialog asks: it answers true for the confirming button.
struct MessageDialog {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
    bool asks() const { return ok_label.has_value() || cancel_label.has_value(); }
};

// The toolkit side. Every method is called on the shell's event loop and answers through its callback once
// (dialogs when they close).
class Platform {
  public:
    virtual ~Platform() = default;
    virtual void clipboard_write(const std::string& text, Done done) = 0;
    virtual void clipboard_clear(Done done) = 0;
    // Answers the clipboard's text, or null when it holds none.
    virtual void clipboard_read(Done done) = 0;
    // Answers the chosen path, or none when the dialog was cancelled.
    virtual void save_dialog(SaveDialog options, std::function<void(std::optional<std::string>)> done) = 0;
    // Answers whether the confirming button closed it (always false for a plain message).
    virtual void message_dialog(MessageDialog options, std::function<void(bool)> done) = 0;
    // Sends an event to the listeners of every page.
    virtual void emit_event(const std::string& event, std::string payload_json) = 0;
    // Hands an address that passed the allow-list to the system's default handler.
    virtual void open_url(const std::string& url, Done done) = 0;
    // Re-executes the program; answers only when that fails.
    virtual void restart(Done on_failure) = 0;
};

inline constexpr std::string_view kPrefix = "plugin:";
inline constexpr std::string_view kTarget = "corvane_desktop_lib::plugins";
inline constexpr std::string_view kPageLogTarget = "corvane_desktop_lib::webview";

inline bool is_plugin_call(std::string_view name) { return name.starts_with(kPrefix); }

// The opener's allow-list: only http:, https:, mailto: and tel: addresses; file: and custom schemes can start
// local programs. Answers the lower-cased scheme when allowed.
std::optional<std::string> opener_scheme_allowed(std::string_view url);

// A page's log message as one log line: control characters escaped, length capped.
std::string page_log_line(std::string_view message);

// Routes one plugin call. `reply` is called exactly once, except for a restart that succeeds.
void call(std::string_view name, std::string_view payload, std::string_view window, const config::AppContext& ctx,
          Platform& platform, Done reply);

}  // namespace plugins
