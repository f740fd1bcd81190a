/*
 * Replaces the target in one step: the bytes go to a hidden temporary in the same directory, and
 * the first errno is carried past the remaining steps to one cleanup point.
 */
#include "vault/storage_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "vault/storage.hpp"

namespace storage {
namespace {

vault_crypto::Status failed(int err) { return vault_crypto::err(std::string("export bytes: ") + std::strerror(err)); }

}  // namespace

vault_crypto::Status shell_export_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path target(path);
    mode_t mode = 0600;
    struct stat st {};
    // lstat does not follow a symlink, so a link at the target leaves the mode at 0600 and the
    // rename replaces the link itself.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX.tmp";
    std::string tmp = (dir / name).string();
    // The 4 is the length of ".tmp", kept after the filled-in X's: "a.txt" gives
    // ".a.txt.XXXXXX.tmp".
    int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
    if (fd < 0) return failed(errno);
    int err = ops::write_all(fd, bytes);
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return failed(err);
    }
    // The rename is durable only once the directory is synced; a failure here no longer loses the data.
    (void)ops::sync_dir(dir);
    return vault_crypto::ok_status();
}

}  // namespace storage
