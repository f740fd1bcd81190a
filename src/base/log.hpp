#pragma once
// The program's log: records with a level and a target, written to standard output and the log file once
// start-up has installed the sinks. Records before that are dropped. Never log secrets or decrypted data.
#include <filesystem>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// Installs the sinks: standard output when `to_stdout`, and the file when `file` is not empty.
// Records above `max_level` are dropped. Fails with a text when the file cannot be opened.
std::string install(Level max_level, bool to_stdout, const std::filesystem::path& file);
// Sends records to standard error instead (headless tools).
void install_stderr(Level max_level);
void uninstall();
bool installed();

void write(Level level, std::string_view target, std::string_view message);

inline constexpr std::string_view kTarget = "corvane_desktop_lib";

inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }

}  // namespace logging
