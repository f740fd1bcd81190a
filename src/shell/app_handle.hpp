#pragma once
// The program's one handle on its running shell, as commands and services see it. The GTK shell implements it;
// the headless runner has its own. Methods under "any thread" may be called from any thread; the toolkit
// operations are called on the shell's main loop (see `run_on_main`) and answer through their callback once.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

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

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // ---- any thread ----
    // Sends an event to every page; `payload_json` is a JSON text handed to the page as data.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Ends the program with this exit code.
    virtual void exit(int code) = 0;
    virtual void show_main() = 0;
    virtual void hide_main() = 0;
    virtual void hide_spotlight() = 0;
    // Runs `task` on the shell's main loop (at once when the caller has no loop of its own).
    virtual void run_on_main(std::function<void()> task) = 0;
    // The program's version, as the pages show it.
    virtual std::string version() const = 0;
    // Re-executes the program; calls `on_failure` with the reason when that fails.
    virtual void restart(std::function<void(std::string)> on_failure) = 0;
    // The native texts' language changed (i18n::choose_language): the menus are built again in it, on the main
    // loop. Nothing where there are no menus.
    virtual void language_changed() {}

    // ---- main loop ----
    // Runs `task` on the shell's main loop once, `delay_ms` from now.
    virtual void run_on_main_after(unsigned delay_ms, std::function<void()> task) = 0;
    // Answers the failure text when the clipboard could not be taken.
    virtual std::optional<std::string> clipboard_write(const std::string& text) = 0;
    virtual void clipboard_clear() = 0;
    // Answers the clipboard's text, or none when it holds none.
    virtual void clipboard_read(std::function<void(std::optional<std::string>)> done) = 0;
    // Answers the chosen path, or none when the dialog was cancelled.
    virtual void save_dialog(SaveDialog options, std::function<void(std::optional<std::string>)> done) = 0;
    // Answers whether the confirming button closed it (always false for a plain message).
    virtual void message_dialog(MessageDialog options, std::function<void(bool)> done) = 0;
    // Program tests shorten the panel copy's clipboard clear; none in normal runs.
    virtual std::optional<unsigned> test_clear_delay_ms() { return std::nullopt; }
    // The quick-search panel's height as its page asks for it, in logical pixels.
    virtual void set_panel_height(double /*height*/) {}
    // Hands an address that passed the allow-list to the system's default handler; answers the failure text.
    virtual void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) = 0;
    // Asks the pages' script engines to collect their garbage soon; nothing where there are no pages.
    virtual void collect_page_garbage() {}
    // The vault is locked and the main page has done its part: the pages' web process, which held the open vault's
    // texts, is replaced by a fresh one and the pages load again. `dark` picks the background shown until the fresh
    // page paints. Nothing where there are no pages.
    virtual void renew_pages(bool /*dark*/) {}
    // The fresh main page has drawn its first screen: what stood in for it meanwhile goes.
    virtual void page_shown() {}

    // ---- the save dialog's grant (any thread) ----
    // The one path the next export may write: the save dialog's last answer; none withdraws it.
    void grant_export(std::optional<std::string> path) {
        std::lock_guard lock(grant_mu_);
        granted_ = std::move(path);
    }
    // Uses the grant up, whatever the path: true when it named exactly `path`.
    bool take_export_grant(std::string_view path) {
        std::lock_guard lock(grant_mu_);
        const bool ok = granted_.has_value() && *granted_ == path;
        granted_.reset();
        return ok;
    }

  private:
    std::mutex grant_mu_;
    std::optional<std::string> granted_;
};

}  // namespace app
