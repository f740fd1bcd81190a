/*
 * Runs a background thread that waits, emits the backup event to the pages and waits again, with a
 * first delay of its own. The thread uses the app handle by reference, so the handle must outlive
 * the ticker.
 */
#include "backup/ticker.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "base/log.hpp"

namespace backup {

Ticker::Ticker(app::AppHandle& app, TickSchedule schedule, Pause pause)
    : app_(app), schedule_(schedule), pause_(std::move(pause)) {
    // Started in the body, once the members the loop reads are initialised.
    thread_ = std::thread([this] { tick_loop(); });
}

Ticker::~Ticker() { stop(); }

void Ticker::stop() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock, or the notification could fall between the waiter's check and its
        // sleep and be lost.
        stopping_ = true;
    }
    cv_.notify_all();
    // A second call finds nothing to join. Calling this from within an emit would make the thread
    // join itself.
    if (thread_.joinable()) thread_.join();
}

bool Ticker::sleep(std::chrono::milliseconds d) {
    // A supplied pause replaces the timed wait and must itself return false, or `stop` waits
    // forever.
    if (pause_) return pause_(d);
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// Each pause counts from the end of the previous step, so ticks drift later by the time an emit takes; a missed
// tick is not made up early.
void Ticker::tick_loop() {
    auto wait = schedule_.first;
    while (sleep(wait)) {
        // An exception leaving the thread's function would end the program; a failed tick is
        // logged and the loop goes on.
        try {
            app_.emit(kTickEvent, "null");
        } catch (const std::exception& e) {
            logging::warn(kLogTarget, std::string("backup tick not delivered: ") + e.what());
        } catch (...) {
            logging::warn(kLogTarget, "backup tick not delivered: unknown failure");
        }
        wait = schedule_.every;
    }
}

vault_crypto::Result<std::unique_ptr<Ticker>> start_ticker(app::AppHandle& app, TickSchedule schedule) {
    try {
        return std::make_unique<Ticker>(app, schedule);
    } catch (const std::system_error&) {
        return vault_crypto::err("failed to spawn thread");
    }
}

void backup_run_report(std::string_view summary, bool failed) {
    const std::string message = "scheduled backup: " + std::string(summary);
    if (failed)
        logging::warn(kLogTarget, message);
    else
        logging::info(kLogTarget, message);
}

}  // namespace backup
