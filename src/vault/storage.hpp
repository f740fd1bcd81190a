#pragma once
// The data directory, vault files with their one-generation backup copy, and the meta store (meta.json).
// Every file is replaced through `ops::write_atomic`, so a crash leaves each file with its old or its new
// content. Only regular files are read: a named pipe, a device, a directory or a symbolic link at a vault or
// meta path is refused ("read vault: not a regular file (named pipe)"). Other error texts are a fixed prefix,
// ": " and the system's text with its error number.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "vault_crypto/result.hpp"

namespace storage {

using Bytes = std::vector<std::uint8_t>;

namespace ops {

using atomic_file::sync_dir;
using atomic_file::write_all;

struct VaultPaths {
    std::filesystem::path live;    // vaults/<id>.vlt
    std::filesystem::path backup;  // vaults/<id>.bak
};

// The id used when a caller passes none.
inline constexpr const char* kDefaultVaultId = "default";

// `vaults` inside the data directory, created and set to mode 0700.
vault_crypto::Result<std::filesystem::path> vaults_dir(const std::filesystem::path& data_dir);
// Checks the id (ASCII letters, digits, '-' and '_', not empty) before anything is created.
vault_crypto::Result<VaultPaths> vault_paths(const std::filesystem::path& data_dir,
                                             const std::optional<std::string>& vault_id);

// A temporary file beside `target`: the target's name up to its first dot, ".tmp", this process's id and
// `serial` (vaults/<id>.tmp.<pid>.<serial> for every file of a vault, meta.tmp.<pid>.<serial> for meta.json),
// so that no two writers, in this process or another, ever share one.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t serial);
// Replaces the file at `target` with `bytes` through a temporary file of its own: a fresh file (O_EXCL,
// O_NOFOLLOW, mode 0600 before any byte), every byte written, fsync, rename over the target, fsync of the
// directory. A failure leaves the target as it was and removes the temporary file. Takes no lock: callers
// hold the lock of the files they replace.
vault_crypto::Status write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
// As write_atomic, through the given temporary path.
vault_crypto::Status write_atomic_via(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                      std::span<const std::uint8_t> bytes);

// Without an id: whether any *.vlt exists in `vaults`.
vault_crypto::Result<bool> has_vault(const std::filesystem::path& data_dir, const std::optional<std::string>& vault_id);
vault_crypto::Result<Bytes> read_vault_start(const std::filesystem::path& data_dir,
                                             const std::optional<std::string>& vault_id, std::size_t limit,
                                             std::uint64_t& size);
vault_crypto::Result<Bytes> read_vault(const std::filesystem::path& data_dir,
                                       const std::optional<std::string>& vault_id);
// Reads the live file's bytes (or why it could not be read) and answers the bytes that replace it, or an error
// that leaves it.
using VaultUpdate = std::function<vault_crypto::Result<Bytes>(const vault_crypto::Result<Bytes>& current)>;
vault_crypto::Result<std::optional<Bytes>> read_vault_backup(const std::filesystem::path& data_dir,
                                                             const std::optional<std::string>& vault_id);
// Where a restore keeps the live file's bytes.
std::filesystem::path damaged_path_for(const VaultPaths& paths);

// The whole meta object; a missing file, or one that is not a JSON object, reads as an empty object.
vault_crypto::Result<nlohmann::json> read_meta(const std::filesystem::path& data_dir);
// Serialises compact, keys in byte order at every depth.
vault_crypto::Status write_meta(const std::filesystem::path& data_dir, const nlohmann::json& object);
vault_crypto::Result<std::optional<nlohmann::json>> get_meta(const std::filesystem::path& data_dir,
                                                             const std::string& key);

}  // namespace ops

// The storage commands over one data directory, with the locks that keep this process's writers apart. Each
// command prepares the data directory first and answers its error text when that fails.
class Storage {
  public:
    // `dir` instead of the XDG location (headless runner, tests); empty: the XDG location.
    explicit Storage(std::filesystem::path dir = {});
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Resolves the data directory, creates it with its parents and sets its mode to 0700, on every call, so a
    // mode changed from outside is put back at the next storage command.
    vault_crypto::Result<std::filesystem::path> data_dir() const;

    // Without an id: whether any *.vlt exists in `vaults`.
    vault_crypto::Result<bool> has_vault(const std::optional<std::string>& vault_id) const;
    vault_crypto::Result<Bytes> read_vault(const std::optional<std::string>& vault_id) const;
    // The first `limit` bytes of the vault file (fewer when it is shorter); `size` gets the file's whole size.
    vault_crypto::Result<Bytes> read_vault_start(const std::optional<std::string>& vault_id, std::size_t limit,
                                                 std::uint64_t& size) const;
    vault_crypto::Result<std::optional<Bytes>> read_vault_backup(const std::optional<std::string>& vault_id) const;

    // Write, update, restore and delete of one vault hold its lock: a mutex within the process and an exclusive
    // flock on vaults/<id>.lock across processes. The holder removes what killed writers left (<id>.tmp.*).
    //
    // Copies the present live file to the backup path first; a write whose copy fails does not happen.
    vault_crypto::Status write_vault(std::span<const std::uint8_t> blob, const std::optional<std::string>& vault_id);
    // Reads the live file and writes what `update` makes of it under one hold of the vault's locks, so that a
    // change another writer makes in between (new key slots) is never overwritten with what was read before it.
    // `update` is given the file's first `read_limit` bytes (all of it when shorter), for a change that needs only
    // its start: a large file is then not read in whole.
    vault_crypto::Status update_vault(const std::optional<std::string>& vault_id, const ops::VaultUpdate& update,
                                      std::size_t read_limit = SIZE_MAX);
    // Removes the live file, the backup copy, a kept damaged copy, left-over temporary files and the lock file,
    // in that order; the first file that cannot be removed ends the operation with its error.
    vault_crypto::Status delete_vault(const std::string& vault_id);
    // False when there is no backup copy. Otherwise keeps the live file's bytes as <id>.vlt.damaged, then writes
    // the backup copy's bytes over the live file; the backup copy stays.
    vault_crypto::Result<bool> restore_vault_backup(const std::optional<std::string>& vault_id);

    // Null when the key is absent (a stored null reads the same).
    vault_crypto::Result<nlohmann::json> get_meta(const std::string& key) const;
    // Read-modify-write under the meta lock: a mutex within the process and an exclusive flock on meta.lock in
    // the data directory across processes. A meta.json that is not a JSON object is kept as meta.json.corrupt
    // (with a Warn line) before it is replaced.
    vault_crypto::Status set_meta(const std::string& key, const nlohmann::json& value);
    vault_crypto::Status remove_meta(const std::string& key);

  private:
    std::mutex& vault_lock(const std::filesystem::path& live);
    // Runs `locked(paths, lock file)` for the vault while both its locks are held.
    template <typename Locked>
    auto holding_vault(const std::optional<std::string>& vault_id, Locked locked)
        -> decltype(locked(ops::VaultPaths{}, std::filesystem::path{}));
    template <typename Change>
    vault_crypto::Status rewrite_meta(const std::filesystem::path& data_dir, Change change);

    std::filesystem::path dir_;
    std::mutex vault_locks_mu_;
    std::map<std::string, std::unique_ptr<std::mutex>> vault_locks_;
    // Poisoned when an exception escaped while it was held, as the half-done change cannot be vouched for.
    std::mutex meta_mu_;
    bool meta_poisoned_ = false;
};

}  // namespace storage
