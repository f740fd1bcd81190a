#pragma once
// The shell as the headless runner sees it: no windows and no main loop (toolkit work runs at once on the
// calling thread); exit requests are remembered, events logged, the clipboard kept in memory and dialogs
// answered from what the runner was told.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/services.hpp"
#include "shell/app_handle.hpp"

namespace headless {

class App : public app::AppHandle {
  public:
    void emit(std::string_view event, std::string payload_json) override;
    void exit(int code) override { code_ = code; }
    void show_main() override {}
    void hide_main() override {}
    void hide_spotlight() override {}
    void run_on_main(std::function<void()> task) override { task(); }
    std::string version() const override;
    void restart(std::function<void(std::string)> on_failure) override {
        on_failure("restart needs the program's window");
    }

    // Timers are kept, not run: there is no loop to run them on. `run_timers` runs them now.
    void run_on_main_after(unsigned delay_ms, std::function<void()> task) override;
    std::optional<std::string> clipboard_write(const std::string& text) override;
    void clipboard_clear() override;
    void clipboard_read(std::function<void(std::optional<std::string>)> done) override;
    // Answers the path set with `answer_save_dialog` (none: cancelled).
    void save_dialog(app::SaveDialog options, std::function<void(std::optional<std::string>)> done) override;
    void message_dialog(app::MessageDialog options, std::function<void(bool)> done) override;
    void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) override;

    void answer_save_dialog(std::optional<std::string> path);
    // Runs the kept timers in the order they were set; answers their delays.
    std::vector<unsigned> run_timers();
    std::optional<int> exit_code() const {
        int c = code_.load();
        return c < 0 ? std::nullopt : std::optional<int>(c);
    }

  private:
    std::atomic<int> code_{-1};
    std::mutex mu_;
    std::optional<std::string> clipboard_;
    std::optional<std::string> save_answer_;
    std::vector<std::pair<unsigned, std::function<void()>>> timers_;
};

// The services a headless run uses, over `data_dir` (empty: the XDG location): the in-memory secret store unless
// CORVANE_OS_KEYRING is set.
runtime::ServicesOptions services_options(std::filesystem::path data_dir = {});

}  // namespace headless
