/*
 * Formats log records as single timestamped lines and sends them to standard output, standard
 * error or a size-limited file, through one process-wide set of sinks. `install` or
 * `install_stderr` sets the sinks up and marks them active; before that, and after `uninstall`,
 * `write` drops what it is given. A record's line is built whole, its message escaped and cut,
 * before a sink sees it, and the file is rotated ahead of a line that would pass its limit. One
 * mutex covers all of this; `rotate` takes no lock itself and relies on its caller holding it.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

namespace logging {
namespace {

struct Sinks {
    std::mutex mu;
    bool active = false;
    Level max = Level::Info;
    bool to_stdout = false;
    bool to_stderr = false;
    // Null when there is no file sink, also after a rotation that failed.
    std::FILE* file = nullptr;
    std::filesystem::path path;
    // Counted by `write` as it goes, so that no record costs a call to ask for the file's length.
    std::uint64_t size = 0;
    std::uint64_t limit = kFileLimit;
};

Sinks& sinks() {
    // Built on first use, so a record written during another object's static initialisation finds
    // it ready.
    static Sinks s;
    return s;
}

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto secs = system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so the two parts agree: 1700000000042 ms leaves
    // 42, printed as ".042".
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

std::string os_text(int e) { return std::system_category().message(e); }

// Creates `dir` and its missing parents, each 0700 (the log says what the user did and when), and sets `dir`
// itself to 0700 when it already existed with a looser mode. Parents that existed are left alone. Answers 0
// or an errno value.
int make_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int e = errno;
        // A parent is missing, so it is made first. The root is its own parent, and the last test
        // stops the recursion there.
        if (e == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
            if (int pe = make_private_dir(dir.parent_path()); pe != 0 && pe != EEXIST) return pe;
            // Another process may have made the directory in the meantime, which serves as well.
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        } else if (e != EEXIST) {
            return e;
        }
    }
    struct stat st {};
    // `lstat` does not follow a symbolic link at this name, so a link ends as ENOTDIR and the
    // `chmod` below is not applied to its target.
    if (::lstat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return errno;
    return 0;
}

// Opens the log file for appending, private to the user whatever the umask or an earlier mode.
std::FILE* open_private(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the one written to.
    // The mode passed to `open` counts only for a file it creates.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "a");
    // Once `fdopen` succeeds the stream owns the descriptor; only on failure is it still ours to
    // close.
    if (f == nullptr) ::close(fd);
    return f;
}

// Length of the UTF-8 sequence starting at `s[i]` when it is a printable character (no C1 control, no
// overlong form or surrogate), else 0.
std::size_t printable_utf8(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // 0x80 to 0xC1 are continuation bytes or could only begin an overlong form, and from 0xF5 on
    // the value would pass U+10FFFF.
    const std::size_t n = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // Keeps the lead byte's payload bits. For E2 82 AC, n is 3 and the mask 0x0F: 0x2, then 0x82,
    // then 0x20AC.
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Smallest code point that needs each length, indexed by `n`: E0 80 80 decodes to 0, below
    // 0x800, and is refused.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) return 0;
    return n;
}

// Appends `message` to `line` escaped, stopping (and marking the cut) before the line would pass the cap.
void append_escaped(std::string& line, std::string_view message) {
    const std::size_t room = kLineCap - 1 - kCutMark.size();  // the newline follows
    char hex[8];
    for (std::size_t i = 0; i < message.size();) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        std::string_view piece;
        std::size_t used = 1;
        if ((c >= 0x20 && c < 0x7F) || c == '\t') {  // a tab cannot end or dress up a line
            piece = message.substr(i, 1);
        } else if (c == '\n' || c == '\r') {
            piece = c == '\n' ? "\\n" : "\\r";
        } else if (std::size_t n = c >= 0x80 ? printable_utf8(message, i) : 0; n != 0) {
            piece = message.substr(i, n);
            used = n;
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            // `piece` views `hex`, so it must be appended before the next turn overwrites the
            // buffer.
            piece = hex;
        }
        const bool last = i + used == message.size();
        // Only the last piece may use the space kept for the mark, as nothing after it can need
        // cutting. Others stop at 4096 - 1 - 6 = 4089 bytes, so the mark and newline still fit,
        // provided the line was no longer than that on entry.
        if (line.size() + piece.size() > (last ? kLineCap - 1 : room)) {
            line += kCutMark;
            return;
        }
        line += piece;
        i += used;
    }
}

// Moves a full log file aside and starts a new one; on failure the file sink goes quiet rather than grow.
void rotate(Sinks& s) {
    std::fclose(s.file);
    // Cleared at once, so that the early return below leaves no closed stream for `write` to use.
    s.file = nullptr;
    std::filesystem::path old = s.path;
    old += ".1";
    if (::rename(s.path.c_str(), old.c_str()) != 0) return;
    s.file = open_private(s.path);
    s.size = 0;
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

std::string install(Level max_level, bool to_stdout, const std::filesystem::path& file, std::uint64_t file_limit) {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    std::FILE* f = nullptr;
    // The new file is opened before any sink is touched: a failure returns its text and leaves the
    // earlier sinks working. An empty text means success.
    if (!file.empty()) {
        if (file.has_parent_path()) {
            if (int e = make_private_dir(file.parent_path())) {
                return "log directory " + file.parent_path().string() + ": " + os_text(e);
            }
        }
        f = open_private(file);
        if (f == nullptr) return "log file " + file.string() + ": cannot open";
    }
    if (s.file != nullptr) std::fclose(s.file);
    s.file = f;
    s.path = file;
    s.limit = file_limit;
    s.size = 0;
    // The file is appended to, so what earlier runs left in it counts towards the limit.
    if (struct stat st{}; f != nullptr && ::fstat(::fileno(f), &st) == 0)
        s.size = static_cast<std::uint64_t>(st.st_size);
    s.max = max_level;
    s.to_stdout = to_stdout;
    s.to_stderr = false;
    s.active = true;
    return {};
}

void install_stderr(Level max_level) {
    auto& s = sinks();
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
    // Lower numbers are more severe: with `max` at Info (3), Warn (2) passes and Debug (4) is
    // dropped.
    if (!s.active || static_cast<int>(level) > static_cast<int>(s.max)) return;
    std::string line = timestamp();
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += target;
    line += ": ";
    append_escaped(line, message);
    line += '\n';
    if (s.to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (s.to_stderr) std::fwrite(line.data(), 1, line.size(), stderr);
    // An empty file is not rotated, so a line longer than the limit is still written. The file is
    // tested again below because `rotate` may leave none.
    if (s.file != nullptr && s.size > 0 && s.size + line.size() > s.limit) rotate(s);
    if (s.file != nullptr) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        std::fflush(s.file);
        s.size += line.size();
    }
}

}  // namespace logging
