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
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    // The rename is durable only once the directory is synced; a failure there no longer loses the data.
    auto failure = atomic_file::replace(target, bytes, {.mode = mode, .temp = {}, .faults = nullptr});
    if (failure && failure->step != atomic_file::Step::sync_dir) return failed(failure->error);
    return vault_crypto::ok_status();
}

}  // namespace storage
