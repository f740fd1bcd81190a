/*
 * Writes one-line log records to stdout, stderr and a file, as chosen at run time. One
 * process-wide Sinks object holds the settings and the open file, and its mutex is taken by each
 * function that touches it. Until install or install_stderr has run, and again after uninstall,
 * write drops its message.
 */
#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace logging {
namespace {

struct Sinks {
    std::mutex mu;
    bool active = false;
    Level max = Level::Info;
    bool to_stdout = false;
    bool to_stderr = false;
    std::FILE* file = nullptr;
};

// A function-local static is built on first use, so logging works even from another file's static
// initialisers.
Sinks& sinks() {
    static Sinks s;
    return s;
}

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto secs = system_clock::to_time_t(now);
    // Seconds and milliseconds come from the same `now`, so they cannot disagree: 1234567 ms since
    // the epoch gives second 1234 and ".567".
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

std::string install(Level max_level, bool to_stdout, const std::filesystem::path& file) {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    std::FILE* f = nullptr;
    if (!file.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return "log directory " + file.parent_path().string() + ": " + ec.message();
        // Append mode keeps earlier records, and "e" closes the descriptor on exec, so child
        // programs do not inherit it. The new file is opened before the old one is closed: a
        // failure returns with the previous sinks still working.
        f = std::fopen(file.c_str(), "ae");
        if (f == nullptr) return "log file " + file.string() + ": cannot open";
    }
    if (s.file != nullptr) std::fclose(s.file);
    s.file = f;
    s.max = max_level;
    s.to_stdout = to_stdout;
    s.to_stderr = false;
    s.active = true;
    return {};
}

void install_stderr(Level max_level) {
    auto& s = sinks();
    // The file is left alone: one opened by an earlier install keeps receiving lines beside
    // stderr.
    std::lock_guard lock(s.mu);
    s.max = max_level;
    s.to_stdout = false;
    s.to_stderr = true;
    s.active = true;
}

void uninstall() {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    if (s.file != nullptr) std::fclose(s.file);
    s.file = nullptr;
    s.active = false;
}

bool installed() {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    return s.active;
}

void write(Level level, std::string_view target, std::string_view message) {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    if (!s.active || static_cast<int>(level) > static_cast<int>(s.max)) return;
    // The whole line is built first and written under the lock, so lines from different threads do
    // not mix.
    std::string line = timestamp();
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    line += '\n';
    if (s.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (s.to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
    if (s.file != nullptr) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        // Flushed per line, so that a crash does not lose records still in the stdio buffer.
        std::fflush(s.file);
    }
}

}  // namespace logging
