/*
 * Stands in for the shell without a window: clipboard, timers and the save answer are plain
 * members behind one mutex, and callbacks are answered before the call returns. Timers wait until
 * `run_timers` is called.
 */
#include "runtime/headless.hpp"

#include <cstdlib>

#include "app_config.hpp"
#include "base/log.hpp"
#include "vault/secure_store.hpp"
#include "vault_crypto/secure.hpp"

namespace headless {
namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::headless";

}  // namespace

void App::emit(std::string_view event, std::string) { logging::info(kTarget, "event " + std::string(event)); }

std::string App::version() const { return std::string(config::kVersion); }

std::optional<std::string> App::clipboard_write(const std::string& text) {
    std::lock_guard lock(mu_);
    // The old text is wiped before the assignment, which might otherwise leave it behind in
    // memory.
    if (clipboard_) vault_crypto::wipe(*clipboard_);
    clipboard_ = text;
    return std::nullopt;
}

void App::run_on_main_after(unsigned delay_ms, std::function<void()> task) {
    std::lock_guard lock(mu_);
    timers_.emplace_back(delay_ms, std::move(task));
}

std::vector<unsigned> App::run_timers() {
    std::vector<std::pair<unsigned, std::function<void()>>> due;
    {
        std::lock_guard lock(mu_);
        // The list is taken out under the lock and run without it, because a task may use the
        // clipboard or set a timer, and locking `mu_` twice on one thread would hang. Timers set
        // by a task wait for the next call. No delay is waited for or sorted by.
        due.swap(timers_);
    }
    std::vector<unsigned> delays;
    for (auto& [delay, task] : due) {
        delays.push_back(delay);
        task();
    }
    return delays;
}

void App::clipboard_clear() {
    std::lock_guard lock(mu_);
    if (clipboard_) vault_crypto::wipe(*clipboard_);
    clipboard_.reset();
}

void App::clipboard_read(std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(mu_);
        // Copied so that `done` runs unlocked; it may call `clipboard_clear`, which takes the same
        // mutex.
        text = clipboard_;
    }
    done(std::move(text));
}

void App::save_dialog(app::SaveDialog, std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mu_);
        // The answer is copied, not used up, so later dialogs get the same path until it is
        // replaced.
        answer = save_answer_;
    }
    done(std::move(answer));
}

void App::message_dialog(app::MessageDialog, std::function<void(bool)> done) { done(false); }

void App::open_url(const std::string&, std::function<void(std::optional<std::string>)> done) {
    done("no system handler without a window");
}

void App::answer_save_dialog(std::optional<std::string> path) {
    std::lock_guard lock(mu_);
    save_answer_ = std::move(path);
}

// Only the presence of the variable counts, so even an empty value leaves `options.secrets` at its
// default.
runtime::ServicesOptions services_options(std::filesystem::path data_dir) {
    runtime::ServicesOptions options;
    options.data_dir = std::move(data_dir);
    // Headless runs (tests, benchmarks, the browser-test host) never touch the user's keyring.
    if (std::getenv("CORVANE_OS_KEYRING") == nullptr) options.secrets = std::make_shared<secure_store::MemoryBackend>();
    return options;
}

}  // namespace headless
