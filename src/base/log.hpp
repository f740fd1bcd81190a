#pragma once
// The program's log: records with a level and a target, written to standard output and the log file once
// start-up has installed the sinks. Records before that are dropped. Never log secrets or decrypted data.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// A record's line is cut to this many bytes (marked by kCutMark at its end), whatever a message quotes.
inline constexpr std::size_t kLineCap = 4096;
inline constexpr std::string_view kCutMark = " [cut]";
// Once the file would grow past this, it is moved to `<file>.1` (replacing the one before) and started anew.
inline constexpr std::uint64_t kFileLimit = 10ull << 20;

// Installs the sinks: standard output when `to_stdout`, and the file when `file` is not empty.
// Records above `max_level` are dropped. Fails with a text when the file cannot be opened.
std::string install(Level max_level, bool to_stdout, const std::filesystem::path& file,
                    std::uint64_t file_limit = kFileLimit);
// Sends records to standard error instead (headless tools).
void install_stderr(Level max_level);
void uninstall();
bool installed();

// Messages may quote outside text: control characters and bytes that are not UTF-8 are written escaped
// (\n, \xHH; a tab is kept), so one record is always one line.
void write(Level level, std::string_view target, std::string_view message);

inline constexpr std::string_view kTarget = "corvane_desktop_lib";

inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }

}  // namespace logging
