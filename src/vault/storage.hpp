#pragma once
// The data directory, vault files with their one-generation backup copy, and the meta store (meta.json).
// Every file is replaced through `ops::write_atomic`, so a crash leaves each file with its old or its new
// content. Only regular files are read: a named pipe, a device, a directory or a symbolic link at a vault or
// meta path is refused ("read vault: not a regular file (named pipe)"). Other error texts are a fixed prefix,
// ": " and the system's text with its error number.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vault_crypto/result.hpp"

namespace storage {

using Bytes = std::vector<std::uint8_t>;

// Uses `dir` as the data directory instead of the XDG location (headless runner, tests). An empty path
// returns to the XDG location.
void set_data_dir_override(std::filesystem::path dir);

// Resolves the data directory, creates it with its parents and sets its mode to 0700, on every call, so a mode
// changed from outside is put back at the next storage command.
vault_crypto::Result<std::filesystem::path> data_dir();

// Command bodies: each prepares the data directory first and answers its error text when that fails.
vault_crypto::Result<bool> storage_has_vault(const std::optional<std::string>& vault_id);
vault_crypto::Result<Bytes> storage_read_vault(const std::optional<std::string>& vault_id);
// The first `limit` bytes of the vault file (fewer when it is shorter); `size` gets the file's whole size.
vault_crypto::Result<Bytes> storage_read_vault_start(const std::optional<std::string>& vault_id, std::size_t limit,
                                                     std::uint64_t& size);
vault_crypto::Status storage_write_vault(const Bytes& blob, const std::optional<std::string>& vault_id);
vault_crypto::Status storage_delete_vault(const std::string& vault_id);
vault_crypto::Result<std::optional<Bytes>> storage_read_vault_backup(const std::optional<std::string>& vault_id);
vault_crypto::Result<bool> storage_restore_vault_backup(const std::optional<std::string>& vault_id);
// Null when the key is absent (a stored null reads the same).
vault_crypto::Result<nlohmann::json> storage_get_meta(const std::string& key);
vault_crypto::Status storage_set_meta(const std::string& key, const nlohmann::json& value);
vault_crypto::Status storage_remove_meta(const std::string& key);

namespace ops {

// Writes all bytes, retrying after interruptions; answers 0 or the errno.
int write_all(int fd, std::span<const std::uint8_t> bytes);
// Makes a completed rename survive a power loss; answers 0 or the errno.
int sync_dir(const std::filesystem::path& dir);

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
// Write, restore and delete of one vault hold its lock: a mutex within the process and an exclusive flock on
// vaults/<id>.lock across processes. The holder removes what killed writers left (<id>.tmp.*).
//
// Copies the present live file to the backup path first; a write whose copy fails does not happen.
vault_crypto::Status write_vault(const std::filesystem::path& data_dir, std::span<const std::uint8_t> bytes,
                                 const std::optional<std::string>& vault_id);
// Removes the live file, the backup copy, a kept damaged copy, left-over temporary files and the lock file, in
// that order; the first file that cannot be removed ends the operation with its error.
vault_crypto::Status delete_vault(const std::filesystem::path& data_dir, const std::string& vault_id);
vault_crypto::Result<std::optional<Bytes>> read_vault_backup(const std::filesystem::path& data_dir,
                                                             const std::optional<std::string>& vault_id);
// False when there is no backup copy. Otherwise keeps the live file's bytes as <id>.vlt.damaged, then writes
// the backup copy's bytes over the live file; the backup copy stays.
vault_crypto::Result<bool> restore_vault_backup(const std::filesystem::path& data_dir,
                                                const std::optional<std::string>& vault_id);
// Where a restore keeps the live file's bytes.
std::filesystem::path damaged_path_for(const VaultPaths& paths);

// The whole meta object; a missing file, or one that is not a JSON object, reads as an empty object.
vault_crypto::Result<nlohmann::json> read_meta(const std::filesystem::path& data_dir);
// Serialises compact, keys in byte order at every depth.
vault_crypto::Status write_meta(const std::filesystem::path& data_dir, const nlohmann::json& object);
vault_crypto::Result<std::optional<nlohmann::json>> get_meta(const std::filesystem::path& data_dir,
                                                             const std::string& key);
// Read-modify-write under the meta lock: a mutex within the process and an exclusive flock on meta.lock in the
// data directory across processes. A meta.json that is not a JSON object is kept as meta.json.corrupt (with a
// Warn line) before it is replaced.
vault_crypto::Status set_meta(const std::filesystem::path& data_dir, const std::string& key,
                              const nlohmann::json& value);
vault_crypto::Status remove_meta(const std::filesystem::path& data_dir, const std::string& key);

}  // namespace ops
}  // namespace storage
