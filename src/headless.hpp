#pragma once
// The shell as the headless runner sees it: no windows; exit requests are remembered and events logged.
#include <atomic>
#include <optional>
#include <string>

#include "app_handle.hpp"

namespace headless {

class App : public app::AppHandle {
  public:
    void emit(std::string_view event, std::string payload_json) override;
    void exit(int code) override { code_ = code; }
    void show_main() override {}
    void hide_main() override {}
    void hide_spotlight() override {}
    std::optional<int> exit_code() const {
        int c = code_.load();
        return c < 0 ? std::nullopt : std::optional<int>(c);
    }

  private:
    std::atomic<int> code_{-1};
};

// Points the program's stores at `data_dir` (when not empty) and selects the services a headless run uses.
// Answers an error text, or an empty text on success.
std::string prepare(const std::string& data_dir);

}  // namespace headless
