#pragma once
// Self-update of a per-user install. The update record (JSON at the configured HTTPS endpoint) names a newer
// version and, for this platform, the package's HTTPS address and its signature. The package is downloaded into
// memory and its signature checked against the built-in public key before anything is written; only then is it
// unpacked beside the install and swapped in with one atomic directory exchange. The shell then re-executes the
// program from the same path.
//
// Formats (also in the README's update section):
// - Public key and signatures: the minisign format (Ed25519; "Ed" signs the bytes, "ED" their BLAKE2b-512; a
//   global signature covers the signature and its trusted comment). The record carries the signature file as
//   standard Base64. The trusted comment names the package's release file, and with it its version.
// - Package: a gzip-compressed tar of the install tree (regular files and directories only, relative paths, no
//   ".."), holding at least the program `corvane-desktop` and the marker `.corvane-user-install`.
// - Per-user install: the directory of the running program, holding the marker, outside the system's prefixes,
//   and owned and writable, with its parent and every file, by the user running the program.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "vault_crypto/result.hpp"

namespace updater {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kTarget = "corvane_desktop_lib::updater";
inline constexpr std::string_view kProgram = "corvane-desktop";
inline constexpr std::string_view kMarker = ".corvane-user-install";
// The page event that carries download progress.
inline constexpr std::string_view kProgressEvent = "updater://progress";

// The most bytes taken of the record and of the package; a longer answer is refused unread.
inline constexpr std::uint64_t kMaxRecord = 1ull << 20;
inline constexpr std::uint64_t kMaxPackage = 512ull << 20;

struct Settings {
    std::string endpoint;
    std::string pubkey;  // Base64 of the two-line public-key file
    std::string current_version;
    std::optional<std::string> ca_file;            // test runs only: trust this authority instead of the system's
    std::optional<std::filesystem::path> program;  // tests only: the running program's path
    std::uint64_t max_record = kMaxRecord;
    std::uint64_t max_package = kMaxPackage;
};

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
    nlohmann::json raw;
};

struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk)> chunk;
    std::function<void()> finished;
};

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The updater of one process: its settings and the update the last check found. Any thread.
class Updater {
  public:
    Updater() = default;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Keeps the settings for the operations below; refuses an endpoint that is not HTTPS and a key that does not
    // parse, so a broken build fails at start rather than at the first update.
    vault_crypto::Status configure(Settings settings);

    // Fetches the record. None when it names no newer version for this platform; the answer is remembered for
    // `download_and_install`. Failures: "update record: ...", and net's own prefixes.
    vault_crypto::Result<std::optional<UpdateInfo>> check();

    // Downloads, verifies and installs the remembered update, which must carry `version`. Nothing is written unless
    // the signature verifies and the package unpacks.
    vault_crypto::Status download_and_install(const std::string& version, const Progress& progress);

    // True when the running program is a per-user install that the updater may replace.
    bool self_updatable();

  private:
    mutable std::mutex mu_;
    std::optional<Settings> settings_;
    PublicKey key_;
    std::optional<UpdateInfo> pending_;
    bool installing_ = false;
};

// ---- the pieces, for the tests ----
vault_crypto::Result<PublicKey> parse_public_key(std::string_view base64_file);
// `signature_base64` is the record's signature: the signature file in Base64. Answers its trusted comment.
vault_crypto::Result<std::string> verify(const PublicKey& key, const Bytes& data, std::string_view signature_base64);

// The release file name that a package of `version` is signed under: "corvane-X.Y.Z-linux-x86_64.tar.gz".
std::string package_name(std::string_view version);
// Binds a verified signature to the record: its trusted comment must name (as "file:NAME", among fields apart by
// blanks or tabs) the package of the record's `version`, and that version must be newer than the running one, so
// an older package, validly signed, cannot be offered again under a newer number.
vault_crypto::Status check_signed_version(std::string_view trusted_comment, std::string_view version,
                                          std::string_view current_version);

struct PackageEntry {
    std::string path;  // relative, "/"-separated
    bool directory = false;
    bool executable = false;
    Bytes data;
};
vault_crypto::Result<std::vector<PackageEntry>> unpack(const Bytes& gzip_tar);

// The install root of `program` when it is a per-user install (see above), else none.
std::optional<std::filesystem::path> user_install_root(const std::filesystem::path& program);

// Replaces the tree at `root` with `entries`: written beside it, then exchanged in one step; the old tree is
// removed afterwards. On failure the tree at `root` is as it was.
vault_crypto::Status replace_tree(const std::filesystem::path& root, const std::vector<PackageEntry>& entries);

// -1, 0, 1 as `a` is older, equal or newer than `b`; none when either is not a version "X.Y.Z[-pre]".
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The record's key for this machine, such as "linux-x86_64".
std::string platform_key();

}  // namespace updater
