#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace atomic_file {

namespace {

std::atomic<std::uint64_t> temp_serial{0};

std::filesystem::path own_temp_for(const std::filesystem::path& target) {
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(temp_serial.fetch_add(1));
    name += ".tmp";
    return target.parent_path() / name;
}

int ask(const Options& options, Step step) { return options.faults ? options.faults->before(step) : 0; }

}  // namespace

std::string_view step_name(Step step) {
    switch (step) {
        case Step::open:
        case Step::write:
        case Step::sync:
            return "write temp";
        case Step::rename:
            return "rename temp";
        case Step::sync_dir:
            return "sync dir";
    }
    return "write temp";
}

std::string Failure::text() const {
    std::string out(step_name(step));
    out += ": ";
    out += std::strerror(error);
    out += " (os error ";
    out += std::to_string(error);
    out += ')';
    return out;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int sync_dir(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int e = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return e;
}

std::optional<Failure> replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                               const Options& options) {
    const std::filesystem::path tmp = options.temp.empty() ? own_temp_for(target) : options.temp;
    // A fresh file rather than truncating whatever is there: a symbolic or hard link planted at the temporary
    // name is dropped instead of written through.
    int e = ask(options, Step::open);
    if (e == 0 && ::unlink(tmp.c_str()) != 0 && errno != ENOENT) e = errno;
    int fd = -1;
    if (e == 0) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
        if (fd < 0) e = errno;
    }
    if (e != 0) return Failure{Step::open, e};

    // From here on a failure removes the temporary file: a write that failed on a full disk must not keep the
    // disk full.
    auto failed = [&](Step step, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return Failure{step, error};
    };
    // The umask may have taken bits away: exactly the asked mode before the first byte.
    if (::fchmod(fd, options.mode) != 0) return failed(Step::open, errno);
    if ((e = ask(options, Step::write)) != 0 || (e = write_all(fd, bytes)) != 0) return failed(Step::write, e);
    // The new content must be on disk before the rename makes it the only copy.
    if ((e = ask(options, Step::sync)) != 0 || (::fsync(fd) != 0 && (e = errno) != 0)) return failed(Step::sync, e);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return failed(Step::sync, errno);
    if ((e = ask(options, Step::rename)) != 0 || (::rename(tmp.c_str(), target.c_str()) != 0 && (e = errno) != 0))
        return failed(Step::rename, e);
    if ((e = ask(options, Step::sync_dir)) != 0 || (e = sync_dir(target.parent_path())) != 0)
        return Failure{Step::sync_dir, e};
    return std::nullopt;
}

}  // namespace atomic_file
