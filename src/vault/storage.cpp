#include "vault/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/data_dir_path.hpp"
#include "base/log.hpp"
#include "vault_crypto/large_pages.hpp"

namespace storage {

using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::Status;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::storage";

// The system's text for an errno value followed by its number, e.g. "No such file or directory (os error 2)".
std::string os_error(int e) { return std::system_category().message(e) + " (os error " + std::to_string(e) + ")"; }

// The folder is quoted so that the pages can name it to the user: `step "path": reason (os error N)`.
std::string dir_error(const char* step, const fs::path& dir, int e) {
    return std::string(step) + " \"" + dir.string() + "\": " + os_error(e);
}

// Creates `dir` and its missing parents. Parents are requested with 0777 (the umask applies); the directory
// itself is created 0700 so that it is never open to others, not even until the chmod that follows.
int make_dirs(const fs::path& dir, mode_t leaf_mode) {
    auto exists_as_dir = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (::mkdir(dir.c_str(), leaf_mode) == 0) return 0;
    int e = errno;
    if (e == EEXIST) return exists_as_dir(dir) ? 0 : EEXIST;
    if (e != ENOENT) return e;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return e;
    if (int pe = make_dirs(parent, 0777)) return pe;
    if (::mkdir(dir.c_str(), leaf_mode) == 0) return 0;
    e = errno;
    return e == EEXIST && exists_as_dir(dir) ? 0 : e;
}

// Makes the directory at `dir` 0700 when the name itself is a directory; a symbolic link there is the user's
// choice of place and is followed as it is, its target never re-permissioned. Answers 0 or an errno value.
int restrict_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        struct stat named {};
        if ((e == ELOOP || e == ENOTDIR) && ::lstat(dir.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) return 0;
        return e;
    }
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : 0;
    if (e == 0 && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) e = errno;
    ::close(fd);
    return e;
}

// Present means the name's own metadata can be read: a symbolic link is present, and refused when read.
bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the error (a deferred write error can show up here).
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// What a name that is not a regular file is, for the refusal text.
std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "directory";
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISCHR(mode)) return "character device";
    if (S_ISBLK(mode)) return "block device";
    if (S_ISSOCK(mode)) return "socket";
    return "unknown kind";
}

std::string not_regular(mode_t mode) { return "not a regular file (" + kind_of(mode) + ")"; }

// Reads the whole file; answers nothing or the failure's text. Only a regular file is read: a named pipe
// would block, a device never end, and a symbolic link could lead anywhere. The name is checked before it
// is opened (opening some devices has effects of its own) and the opened file again.
// Reads the file at `p` into `out`, at most `limit` bytes of it from its start; `size` gets the file's whole size.
std::optional<std::string> read_file(const fs::path& p, Bytes& out, std::size_t limit = SIZE_MAX,
                                     std::uint64_t* size = nullptr) {
    struct stat named {};
    if (::lstat(p.c_str(), &named) != 0) return os_error(errno);
    if (!S_ISREG(named.st_mode)) return not_regular(named.st_mode);
    Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ELOOP ? not_regular(S_IFLNK) : os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    // Straight into the result, sized as the file is now; a file that grows meanwhile is read to its end.
    vault_crypto::resize_large(out, std::min(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), limit));
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            if (done >= limit) return std::nullopt;
            out.resize(std::min(done + 64 * 1024, limit));
        }
        ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) {
            out.resize(done);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The name that every temporary file of a target starts with: its name up to the first dot, then ".tmp".
// All files of one vault (<id>.vlt, <id>.bak, <id>.vlt.damaged) share <id>.tmp, meta.json and
// meta.json.corrupt share meta.tmp, so the holder of the lock can find what a killed writer left.
std::string temp_base_for(const fs::path& target) {
    std::string name = target.filename().string();
    std::size_t dot = name.find('.', 1);
    if (dot != std::string::npos) name.erase(dot);
    name += ".tmp";
    return name;
}

// Process-wide, not per Storage: two stores of one directory in this process must never share a name either.
std::atomic<std::uint64_t> temp_serial{0};

// Removes <base> and every <base>.* in `dir`, left by writers that were killed or failed. Only the holder of
// the lock that guards those files calls this, so none of them belongs to a write in progress. Answers 0 or
// the first errno.
int remove_leftover_temps(const fs::path& dir, const std::string& base) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return errno;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view name = entry->d_name;
        if (name == base || (name.starts_with(base) && name.size() > base.size() && name[base.size()] == '.')) {
            names.emplace_back(name);
        }
    }
    for (const auto& name : names) {
        if (::unlink((dir / name).c_str()) != 0 && errno != ENOENT) return errno;
    }
    return 0;
}

// An exclusive lock on `path` that other processes see too (flock on a lock file), held while the object
// lives. Threads of one process are kept apart by a mutex first; this adds the other programs and
// corvane-cmd working on the same data directory.
class FileLock {
  public:
    // Waits for the lock. `what` names it in failures ("lock vault: ...").
    static Result<FileLock> take(const fs::path& path, std::string_view what) {
        const std::string prefix = "lock " + std::string(what) + ": ";
        for (;;) {
            Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
            if (fd.get() < 0) return err(prefix + (errno == ELOOP ? not_regular(S_IFLNK) : os_error(errno)));
            struct stat held {};
            if (::fstat(fd.get(), &held) != 0) return err(prefix + os_error(errno));
            if (!S_ISREG(held.st_mode)) return err(prefix + not_regular(held.st_mode));
            while (::flock(fd.get(), LOCK_EX) != 0) {
                if (errno != EINTR) return err(prefix + os_error(errno));
            }
            // A delete removes the lock file while holding it: whoever waited on the removed file takes the
            // one that is there now.
            struct stat now {};
            if (::lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
                return FileLock(std::move(fd));
            }
        }
    }

  private:
    explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;  // closing it releases the lock
};

fs::path lock_path_for(const ops::VaultPaths& paths) {
    fs::path p = paths.live;
    p.replace_extension("lock");
    return p;
}

bool valid_vault_id(const std::string& id) {
    if (id.empty()) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// One lock per vault file set: write, restore and delete of one vault.
std::mutex& Storage::vault_lock(const fs::path& live) {
    std::lock_guard guard(vault_locks_mu_);
    auto& slot = vault_locks_[live.string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

Storage::Storage(fs::path dir) : dir_(std::move(dir)) {
    if (!dir_.empty()) {
        std::error_code ec;
        fs::path abs = fs::absolute(dir_, ec);
        if (!ec) dir_ = std::move(abs);
    }
}

Result<fs::path> Storage::data_dir() const {
    fs::path dir = dir_;
    if (dir.empty()) {
        auto resolved = data_dir_path::resolve();
        if (!resolved.ok()) return err("no app data dir: " + resolved.error);
        dir = std::move(resolved.path);
    }
    if (int e = make_dirs(dir, 0700)) return err(dir_error("create data dir", dir, e));
    if (int e = restrict_dir(dir)) return err(dir_error("restrict dir", dir, e));
    return dir;
}

namespace ops {

namespace {

constexpr const char* kMetaFile = "meta.json";
constexpr const char* kMetaCorruptFile = "meta.json.corrupt";
constexpr const char* kMetaLockFile = "meta.lock";

struct MetaRead {
    nlohmann::json object = nlohmann::json::object();
    std::optional<Bytes> unreadable;  // the file's bytes when they were not a JSON object
};

Result<MetaRead> read_meta_file(const fs::path& data_dir) {
    fs::path path = data_dir / kMetaFile;
    MetaRead out;
    if (!present(path)) return out;
    Bytes bytes;
    if (auto e = read_file(path, bytes)) return err("read meta: " + *e);
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        out.unreadable = std::move(bytes);
    } else {
        out.object = std::move(parsed);
    }
    return out;
}

}  // namespace

Result<fs::path> vaults_dir(const fs::path& data_dir) {
    fs::path dir = data_dir / "vaults";
    if (int e = make_dirs(dir, 0700)) return err(dir_error("create vaults dir", dir, e));
    if (int e = restrict_dir(dir)) return err(dir_error("restrict dir", dir, e));
    return dir;
}

Result<VaultPaths> vault_paths(const fs::path& data_dir, const std::optional<std::string>& vault_id) {
    std::string id = vault_id.value_or(kDefaultVaultId);
    if (!valid_vault_id(id)) return err("invalid vault id: " + id);
    auto dir = vaults_dir(data_dir);
    if (!dir) return err(dir.error());
    return VaultPaths{*dir / (id + ".vlt"), *dir / (id + ".bak")};
}

fs::path temp_path_for(const fs::path& target, std::uint64_t serial) {
    std::string name = temp_base_for(target);
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(serial);
    return target.parent_path() / name;
}

fs::path damaged_path_for(const VaultPaths& paths) {
    fs::path p = paths.live;
    p += ".damaged";
    return p;
}

Status write_atomic_via(const fs::path& target, const fs::path& tmp, std::span<const std::uint8_t> bytes) {
    if (auto failure = atomic_file::replace(target, bytes, {.mode = 0600, .temp = tmp, .faults = nullptr}))
        return err(failure->text());
    return vault_crypto::ok_status();
}

Status write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
    return write_atomic_via(target, temp_path_for(target, temp_serial.fetch_add(1)), bytes);
}

namespace {

// The live file becomes the backup copy by a second name for it: the live file is only ever replaced by a rename,
// never written in place, so the two stay apart, and nothing is read or written again. False when the file
// system has no hard links (or the live path is not a plain file), for the caller to copy instead.
bool snapshot_by_link(const fs::path& live, const fs::path& backup) {
    struct stat st {};
    if (::lstat(live.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const fs::path tmp = temp_path_for(backup, temp_serial.fetch_add(1));
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return false;
    if (::link(live.c_str(), tmp.c_str()) != 0) return false;
    const bool renamed = ::rename(tmp.c_str(), backup.c_str()) == 0;
    // Where the backup is already this very file (a writer stopped between the two steps), the rename leaves
    // both names in place.
    ::unlink(tmp.c_str());
    return renamed && sync_dir(backup.parent_path()) == 0;
}

}  // namespace

Result<bool> has_vault(const fs::path& data_dir, const std::optional<std::string>& vault_id) {
    if (vault_id) {
        auto paths = vault_paths(data_dir, vault_id);
        if (!paths) return err(paths.error());
        return present(paths->live);
    }
    auto dir = vaults_dir(data_dir);
    if (!dir) return err(dir.error());
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir->c_str()), ::closedir);
    if (!listing) return err("read vaults dir: " + os_error(errno));
    while (const dirent* entry = ::readdir(listing.get())) {
        if (fs::path(entry->d_name).extension() == ".vlt") return true;
    }
    return false;
}

Result<Bytes> read_vault(const fs::path& data_dir, const std::optional<std::string>& vault_id) {
    auto paths = vault_paths(data_dir, vault_id);
    if (!paths) return err(paths.error());
    Bytes bytes;
    if (auto e = read_file(paths->live, bytes)) return err("read vault: " + *e);
    return bytes;
}

Result<Bytes> read_vault_start(const fs::path& data_dir, const std::optional<std::string>& vault_id, std::size_t limit,
                               std::uint64_t& size) {
    auto paths = vault_paths(data_dir, vault_id);
    if (!paths) return err(paths.error());
    Bytes bytes;
    if (auto e = read_file(paths->live, bytes, limit, &size)) return err("read vault: " + *e);
    return bytes;
}

Result<std::optional<Bytes>> read_vault_backup(const fs::path& data_dir, const std::optional<std::string>& vault_id) {
    auto paths = vault_paths(data_dir, vault_id);
    if (!paths) return err(paths.error());
    if (!present(paths->backup)) return std::optional<Bytes>{};
    Bytes bytes;
    if (auto e = read_file(paths->backup, bytes)) return err("read vault backup: " + *e);
    return std::optional<Bytes>(std::move(bytes));
}

Result<nlohmann::json> read_meta(const fs::path& data_dir) {
    auto read = read_meta_file(data_dir);
    if (!read) return err(read.error());
    return std::move(read->object);
}

Status write_meta(const fs::path& data_dir, const nlohmann::json& object) {
    std::string text;
    try {
        text = object.dump();
    } catch (const nlohmann::json::exception& e) {
        return err(std::string("encode meta: ") + e.what());
    }
    return write_atomic(data_dir / kMetaFile, as_bytes(text));
}

Result<std::optional<nlohmann::json>> get_meta(const fs::path& data_dir, const std::string& key) {
    auto object = read_meta(data_dir);
    if (!object) return err(object.error());
    auto it = object->find(key);
    if (it == object->end()) return std::optional<nlohmann::json>{};
    return std::optional<nlohmann::json>(*it);
}

}  // namespace ops

template <typename Locked>
auto Storage::holding_vault(const std::optional<std::string>& vault_id, Locked locked)
    -> decltype(locked(ops::VaultPaths{}, fs::path{})) {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    auto paths = ops::vault_paths(*dir, vault_id);
    if (!paths) return err(paths.error());
    std::lock_guard guard(vault_lock(paths->live));
    const fs::path lock = lock_path_for(*paths);
    auto held = FileLock::take(lock, "vault");
    if (!held) return err(held.error());
    return locked(*paths, lock);
}

Status Storage::write_vault(std::span<const std::uint8_t> bytes, const std::optional<std::string>& vault_id) {
    return holding_vault(vault_id, [&](const ops::VaultPaths& paths, const fs::path&) -> Status {
        // Best effort: a leftover only takes room, and the writes below use names of their own.
        (void)remove_leftover_temps(paths.live.parent_path(), temp_base_for(paths.live));
        if (present(paths.live) && !ops::snapshot_by_link(paths.live, paths.backup)) {
            Bytes previous;
            if (auto e = read_file(paths.live, previous)) return err("read vault for snapshot: " + *e);
            auto copied = ops::write_atomic(paths.backup, previous);
            if (!copied) return copied;
        }
        return ops::write_atomic(paths.live, bytes);
    });
}

Status Storage::update_vault(const std::optional<std::string>& vault_id, const ops::VaultUpdate& update,
                             std::size_t read_limit) {
    return holding_vault(vault_id, [&](const ops::VaultPaths& paths, const fs::path&) -> Status {
        std::uint64_t size = 0;
        Result<Bytes> current = [&]() -> Result<Bytes> {
            Bytes bytes;
            if (auto e = read_file(paths.live, bytes, read_limit, &size)) return err("read vault: " + *e);
            return bytes;
        }();
        auto next = update(current);
        if (!next) return err(next.error());
        (void)remove_leftover_temps(paths.live.parent_path(), temp_base_for(paths.live));
        // The file just read is the one being replaced: it becomes the backup copy as in write_vault.
        if (!ops::snapshot_by_link(paths.live, paths.backup)) {
            Bytes whole;
            if (current.value().size() < size) {
                if (auto e = read_file(paths.live, whole)) return err("read vault for snapshot: " + *e);
            }
            auto copied = ops::write_atomic(paths.backup, whole.empty() ? current.value() : whole);
            if (!copied) return copied;
        }
        return ops::write_atomic(paths.live, next.value());
    });
}

Status Storage::delete_vault(const std::string& vault_id) {
    return holding_vault(vault_id, [&](const ops::VaultPaths& paths, const fs::path& lock) -> Status {
        for (const fs::path& p : {paths.live, paths.backup, ops::damaged_path_for(paths)}) {
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) return err("delete vault file: " + os_error(errno));
        }
        if (int e = remove_leftover_temps(paths.live.parent_path(), temp_base_for(paths.live))) {
            return err("delete vault file: " + os_error(e));
        }
        // Last, and while it is held: a writer waiting on it notices and takes a fresh one.
        if (::unlink(lock.c_str()) != 0 && errno != ENOENT) return err("delete vault file: " + os_error(errno));
        return vault_crypto::ok_status();
    });
}

Result<bool> Storage::restore_vault_backup(const std::optional<std::string>& vault_id) {
    return holding_vault(vault_id, [&](const ops::VaultPaths& paths, const fs::path&) -> Result<bool> {
        if (!present(paths.backup)) return false;
        (void)remove_leftover_temps(paths.live.parent_path(), temp_base_for(paths.live));
        Bytes backup;
        if (auto e = read_file(paths.backup, backup)) return err("read vault backup: " + *e);
        if (present(paths.live)) {
            // The live file may be damaged only in a way the pages cannot read: keep it rather than lose it.
            Bytes live;
            if (auto e = read_file(paths.live, live)) return err("read vault: " + *e);
            auto kept = ops::write_atomic(ops::damaged_path_for(paths), live);
            if (!kept) return err(kept.error());
        }
        auto restored = ops::write_atomic(paths.live, backup);
        if (!restored) return err(restored.error());
        return true;
    });
}

template <typename Change>
Status Storage::rewrite_meta(const fs::path& data_dir, Change change) {
    std::lock_guard guard(meta_mu_);
    if (meta_poisoned_) return err("meta lock poisoned");
    try {
        auto held = FileLock::take(data_dir / ops::kMetaLockFile, "meta");
        if (!held) return err(held.error());
        // Best effort: a leftover only takes room, and the write below uses a name of its own.
        (void)remove_leftover_temps(data_dir, temp_base_for(data_dir / ops::kMetaFile));
        auto current = ops::read_meta_file(data_dir);
        if (!current) return err(current.error());
        if (current->unreadable) {
            // Never replace a damaged file without keeping what it held.
            auto kept = ops::write_atomic(data_dir / ops::kMetaCorruptFile, *current->unreadable);
            if (!kept) return kept;
            logging::warn(kTarget,
                          "meta.json is not a JSON object; its bytes are kept in meta.json.corrupt before "
                          "it is rewritten");
        }
        change(current->object);
        return ops::write_meta(data_dir, current->object);
    } catch (...) {
        meta_poisoned_ = true;
        throw;
    }
}

Status Storage::set_meta(const std::string& key, const nlohmann::json& value) {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return rewrite_meta(*dir, [&](nlohmann::json& object) { object[key] = value; });
}

Status Storage::remove_meta(const std::string& key) {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return rewrite_meta(*dir, [&](nlohmann::json& object) { object.erase(key); });
}

Result<bool> Storage::has_vault(const std::optional<std::string>& vault_id) const {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return ops::has_vault(*dir, vault_id);
}

Result<Bytes> Storage::read_vault(const std::optional<std::string>& vault_id) const {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return ops::read_vault(*dir, vault_id);
}

Result<Bytes> Storage::read_vault_start(const std::optional<std::string>& vault_id, std::size_t limit,
                                        std::uint64_t& size) const {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return ops::read_vault_start(*dir, vault_id, limit, size);
}

Result<std::optional<Bytes>> Storage::read_vault_backup(const std::optional<std::string>& vault_id) const {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    return ops::read_vault_backup(*dir, vault_id);
}

Result<nlohmann::json> Storage::get_meta(const std::string& key) const {
    auto dir = data_dir();
    if (!dir) return err(dir.error());
    auto value = ops::get_meta(*dir, key);
    if (!value) return err(value.error());
    return value->value_or(nullptr);
}

}  // namespace storage
