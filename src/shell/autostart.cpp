/*
 * Manages the desktop-entry file that starts the program at login. enable() finds the executable,
 * has entry_text() build the entry around a quoted command, and puts it in place through a
 * temporary file and a rename; disable() unlinks it and is_enabled() looks for it. No state is
 * kept besides the program path, so the file itself is the setting. launched_hidden() is the other
 * end: it recognises the argument that the entry passes.
 */
#include "shell/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app_config.hpp"
#include "base/paths.hpp"

namespace autostart {
namespace {

namespace fs = std::filesystem;

std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// The string-level escapes of a desktop-entry value; applied after the Exec quoting rule.
std::string escape_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

namespace {
fs::path read_program_path() {
    std::error_code ec;
    std::string p = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    // A rebuild replaced the file: the kernel names the old one deleted, the path holds the new program.
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.ends_with(kDeleted)) p.resize(p.size() - kDeleted.size());
    return p;
}
}  // namespace

fs::path program_path() {
    // Read once: after an update exchanged the install directory, /proc/self/exe names the removed old tree,
    // while the path the program started from holds the new one.
    static const fs::path first = read_program_path();
    return first;
}

bool launched_hidden(const std::vector<std::string>& argv) {
    for (const auto& a : argv)
        if (a == kHiddenArg) return true;
    return false;
}

fs::path entry_path() { return paths::config_home() / "autostart" / (std::string(config::kIdentifier) + ".desktop"); }

// First of two escaping layers: /opt/a b$c becomes "/opt/a b\$c" here, and escape_value() then
// doubles the backslash to give "/opt/a b\\$c" in the file. The reader undoes them in the opposite
// order, so swapping them would corrupt such paths.
std::string quote_exec_arg(std::string_view arg) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string body;
    for (char c : arg) {
        if (c == '%') {
            body += "%%";
        } else if (c == '"' || c == '`' || c == '$' || c == '\\') {
            body += '\\';
            body += c;
        } else {
            body += c;
        }
    }
    // An empty argument is quoted too, or it would vanish from the command line. "%" is not in the
    // reserved set: 50% becomes 50%% without quotes.
    if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) return body;
    return "\"" + body + "\"";
}

std::string entry_text(const fs::path& program) {
    std::string exec = quote_exec_arg(program.string()) + " " + std::string(kHiddenArg);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment=Corvane password manager\n"
           "Exec=" +
           escape_value(exec) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

vault_crypto::Status enable(const fs::path& program) {
    fs::path exe = program.empty() ? program_path() : program;
    if (exe.empty()) return vault_crypto::err("autostart: cannot find the running program");
    const fs::path target = entry_path();
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return vault_crypto::err("autostart: " + target.parent_path().string() + ": " + ec.message());

    // Written beside the entry and renamed over it, so a session start never reads half an entry.
    std::string name = ".";
    // The temporary file shares the entry's directory because rename() replaces atomically only
    // within one file system.
    name += target.filename().string();
    name += ".XXXXXX";
    std::string tmpl = (target.parent_path() / name).string();
    // mkostemp() fills in the X's inside tmpl, so from here on tmpl is the real name that the
    // rename and the unlink need.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return vault_crypto::err(sys_error("autostart", errno));
    const std::string text = entry_text(exe);
    std::size_t done = 0;
    int failure = 0;
    while (done < text.size()) {
        // write() may take only part of the text; the loop goes on from what was accepted and
        // retries when a signal interrupts it.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // mkostemp() creates the file with mode 0600; this gives the entry ordinary read permissions.
    if (failure == 0 && ::fchmod(fd, 0644) != 0) failure = errno;
    // Flushed before the rename, so a crash cannot leave the final name pointing at unwritten
    // data.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    // Closed on every path, but an earlier failure keeps its place as the reported one.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(tmpl.c_str(), target.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(tmpl.c_str());
        return vault_crypto::err(sys_error("autostart", failure));
    }
    return vault_crypto::ok_status();
}

vault_crypto::Status disable() {
    if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT) return vault_crypto::err(sys_error("autostart", errno));
    return vault_crypto::ok_status();
}

bool is_enabled() {
    struct stat st {};
    // stat() follows links, so a link to a regular file counts and a dangling one does not. The
    // entry's contents are not read.
    return ::stat(entry_path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace autostart
