#pragma once
// The backup ticker wakes the main window's page, which decides which scheduled backups are due: "backup://tick"
// 30 s after start, then every 300 s, whether or not a page listens. The page leaves a trace of each scheduled run
// with `backup_run_report`.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "shell/app_handle.hpp"
#include "vault_crypto/result.hpp"

namespace backup {

inline constexpr std::string_view kTickEvent = "backup://tick";
inline constexpr std::string_view kLogTarget = "corvane_desktop_lib::backup";

struct TickSchedule {
    std::chrono::milliseconds first = std::chrono::seconds(30);
    std::chrono::milliseconds every = std::chrono::seconds(300);
};

// Pauses for a duration; answers false when the ticker is to end instead.
using Pause = std::function<bool(std::chrono::milliseconds)>;

// Owns the ticker thread; stopping (or destroying) ends the pause under way and joins it.
class Ticker {
  public:
    // `pause` replaces the stoppable sleep (tests); it must answer false once `stop` has been called.
    Ticker(app::AppHandle& app, TickSchedule schedule = {}, Pause pause = {});
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    void stop();

  private:
    void tick_loop();
    bool sleep(std::chrono::milliseconds d);

    app::AppHandle& app_;
    TickSchedule schedule_;
    Pause pause_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

// "failed to spawn thread" when the system refuses a thread.
vault_crypto::Result<std::unique_ptr<Ticker>> start_ticker(app::AppHandle& app, TickSchedule schedule = {});

// One record "scheduled backup: {summary}": Warn when the run failed, Info otherwise.
void backup_run_report(std::string_view summary, bool failed);

}  // namespace backup
