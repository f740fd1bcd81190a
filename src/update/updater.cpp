/*
 * Checks for, downloads, verifies and installs updates of a per-user install. `configure` must
 * come first: it stores the settings and the key that `check` and `download_and_install` copy out
 * under the mutex, so that no lock is held during network or disk work. `check` turns the server's
 * JSON into `pending_`, and `download_and_install` accepts only the version held there. The bytes
 * then pass through `verify`, `check_signed_version`, `unpack` and `replace_tree` in that order,
 * and each stage relies on what the one before it has established. The file helpers sync
 * everything to disk before the directory exchange.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "base/log.hpp"
#include "shell/autostart.hpp"
#include "update/net.hpp"
#include "vault_crypto/base64.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;
using vault_crypto::err;
using vault_crypto::ok_status;
using vault_crypto::Result;
using vault_crypto::Status;

// These bound the whole exchange, body included, not only the wait for an answer. A package at the
// default cap of 512 MiB has to average about 0.85 MiB/s to arrive within the 600 s.
constexpr auto kRecordTimeout = std::chrono::seconds(60);
constexpr auto kDownloadTimeout = std::chrono::seconds(600);
// The package is verified before it is unpacked; the cap only keeps a mistaken package from filling memory.
constexpr std::size_t kMaxUnpacked = 1u << 30;

std::string sys_error(std::string_view what, int e) { return std::string(what) + ": " + std::strerror(e); }

// The views point into `text`, so the caller must keep that buffer alive while it uses them. A
// final newline adds no empty line: "a\r\nb\n" gives "a" and "b". Blank lines in between are kept,
// which matters to callers that pick lines by index.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

Result<Bytes> b64(std::string_view text, std::string_view what) {
    auto d = vault_crypto::base64::decode(text);
    if (!d.ok()) return err(std::string(what) + ": " + d.error());
    return std::move(d.value());
}

// `sig` must point to 64 readable bytes; both calls in `verify` check the decoded length first.
// Ed25519 does its own hashing, so no digest is named and the message goes through the one-shot
// call. A mismatch and an OpenSSL error both come back as false.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const Bytes& message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !md) return false;
    if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(md.get(), sig, 64, message.data(), message.size()) == 1;
}

Result<Bytes> blake2b512(const Bytes& data) {
    Bytes out(64);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
        return err("signature: cannot hash the package");
    return out;
}

// ---- tar.gz ----

Result<Bytes> gunzip(const Bytes& in) {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a bare deflate
    // or zlib stream is refused. Once this call succeeds, every way out of the function has to
    // call `inflateEnd`.
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return err("package: cannot start decompression");
    Bytes out;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    // Each round adds 1 MiB of room, lets inflate fill it and trims what was not used: if 1,000
    // bytes were written, `avail_out` is 1,047,576 and the size becomes `at` + 1,000. `next_out`
    // is worked out anew each time because the resize may move the buffer.
    while (rc != Z_STREAM_END) {
        if (out.size() >= kMaxUnpacked) {
            inflateEnd(&z);
            return err("package: too large");
        }
        const std::size_t at = out.size();
        out.resize(at + (1u << 20));
        z.next_out = out.data() + at;
        z.avail_out = 1u << 20;
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(at + ((1u << 20) - z.avail_out));
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return err("package: not a gzip stream");
        }
        // Input used up with output room to spare means that the stream stopped before its end
        // mark. With `avail_out` at 0, zlib may still hold output to hand over, so the loop goes
        // round again instead.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            inflateEnd(&z);
            return err("package: truncated");
        }
    }
    inflateEnd(&z);
    return out;
}

// Reads a tar number field: leading blanks, octal digits, then only blanks or NULs. "0000644" with
// a NUL gives 420. A field without digits or with any other byte gives none, which includes the
// binary form some tar writers use for huge sizes. The widest field read here has 12 digits, or 36
// bits, so the value cannot overflow.
std::optional<std::uint64_t> octal(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        v = v * 8 + (p[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) return std::nullopt;
    return any ? std::optional(v) : std::nullopt;
}

// A name that fills its whole tar field has no NUL at the end, so the scan must also stop at `n`.
std::string field(const std::uint8_t* p, std::size_t n) {
    std::size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// "./a/b/" → "a/b"; refuses absolute paths, "..", empty parts other than the leading "./".
std::optional<std::string> clean_path(std::string path) {
    if (path.starts_with("/")) return std::nullopt;
    while (path.starts_with("./")) path.erase(0, 2);
    while (path.ends_with("/")) path.pop_back();
    // An empty string is the archive's own root and differs from none, which means refused.
    // `unpack` skips the root as a directory entry and rejects it as a file.
    if (path.empty() || path == ".") return std::string();
    std::string_view rest = path;
    while (true) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // The whole part is compared, so "a/../b", "a//b" and "a/./b" are refused while a name
        // such as "..a" passes. `replace_tree` appends the result to its staging directory and
        // relies on this to stay inside it.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

// ---- files ----

struct Fd {
    // Closes the descriptor on every return path; -1 stands for none. Keep it as a plain local,
    // since a copy would close the same number twice.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Status write_file(const fs::path& path, const PackageEntry& e) {
    // O_EXCL makes an existing file an error instead of overwriting it, and with O_CREAT it does
    // not follow a symbolic link in the last part of the path.
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, e.executable ? 0755 : 0644)};
    if (f.fd < 0) return err(sys_error("install: create " + path.filename().string(), errno));
    std::size_t done = 0;
    // One write may take only part of the data, so the loop carries on from `done`. A call
    // interrupted by a signal before it wrote anything is repeated.
    while (done < e.data.size()) {
        ssize_t n = ::write(f.fd, e.data.data() + done, e.data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(sys_error("install: write " + path.filename().string(), errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // The mode is set explicitly: the umask must not strip the program's execute bit.
    if (::fchmod(f.fd, e.executable ? 0755 : 0644) != 0) return err(sys_error("install: chmod", errno));
    // The contents must reach the disk before `replace_tree` exchanges the directories; otherwise
    // a power loss just afterwards could leave the new tree in place with empty or partial files.
    if (::fsync(f.fd) != 0) return err(sys_error("install: sync", errno));
    return ok_status();
}

Status sync_dir(const fs::path& dir) {
    Fd f{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (f.fd < 0 || ::fsync(f.fd) != 0) return err(sys_error("install: sync dir", errno));
    return ok_status();
}

// Uses `lstat`, so a symbolic link is judged as itself and refused, whatever it points to. A path
// that cannot be examined counts as not owned.
bool owned_and_writable(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return false;
    return st.st_uid == ::geteuid() && ::access(p.c_str(), W_OK) == 0;
}

bool under_system_prefix(const fs::path& p) {
    static constexpr std::string_view kSystem[] = {"/usr", "/bin",  "/sbin", "/lib", "/lib64",          "/opt",
                                                   "/etc", "/snap", "/nix",  "/app", "/var/lib/flatpak"};
    const std::string s = p.string();
    for (auto prefix : kSystem)
        if (s == prefix || s.starts_with(std::string(prefix) + "/")) return true;
    return false;
}

fs::path running_program(const Settings& s) {
    if (s.program) return *s.program;
    return autostart::program_path();
}

Status require_https(const std::string& url, std::string_view what) {
    auto parsed = net::Url::parse(url);
    if (!parsed.ok()) return err(std::string(what) + ": " + parsed.error());
    if (!parsed->text().starts_with("https://")) return err(std::string(what) + ": not an https address");
    return ok_status();
}

// Turns the server's JSON into an `UpdateInfo`, or an error that names the part at fault. `notes`
// and `pub_date` are optional, and a value of the wrong type counts as absent; the version,
// address and signature are required. It does not ask whether the version is newer, which is left
// to `check`.
Result<UpdateInfo> read_record(const nlohmann::json& j, const std::string& current) {
    auto text = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (!j.is_object()) return err("update record: not a JSON object");
    auto version = text(j, "version");
    if (!version) return err("update record: missing `version`");
    // A leading "v" is common in release tags.
    if (version->starts_with("v")) version->erase(0, 1);
    // Only tests that the version parses: the optional is empty for a malformed one, while a
    // result of 0 or -1 still passes. `configure` has already made sure that `current` parses, so
    // a failure here is down to the record.
    if (!compare_versions(*version, current)) return err("update record: `version` is not a version: " + *version);
    UpdateInfo info;
    info.version = *version;
    info.current_version = current;
    info.notes = text(j, "notes");
    info.date = text(j, "pub_date");
    info.raw = j;
    auto platforms = j.find("platforms");
    if (platforms == j.end() || !platforms->is_object()) return err("update record: missing `platforms`");
    auto mine = platforms->find(platform_key());
    if (mine == platforms->end() || !mine->is_object()) return err("update record: no package for " + platform_key());
    auto url = text(*mine, "url");
    auto signature = text(*mine, "signature");
    if (!url || !signature) return err("update record: a package needs `url` and `signature`");
    if (auto s = require_https(*url, "update record: package address"); !s.ok()) return err(s.error());
    info.url = *url;
    info.signature = *signature;
    return info;
}

}  // namespace

// The compile target decides the key. The same string selects the entry under `platforms` and
// forms part of the signed file name, so a changed spelling must match both the record and the
// release names.
std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

// Numbers are compared as numbers, so "1.10.0" is newer than "1.9.0". Text is split at the first
// "-", which makes "rc-1" the pre-release part of "1.2.3-rc-1". Callers must tell none (malformed)
// from 0 (equal).
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    struct V {
        std::uint64_t n[3]{};
        std::string pre;
    };
    auto parse = [](std::string_view s) -> std::optional<V> {
        V v;
        auto dash = s.find('-');
        if (dash != std::string_view::npos) {
            v.pre = std::string(s.substr(dash + 1));
            if (v.pre.empty()) return std::nullopt;
            s = s.substr(0, dash);
        }
        for (int i = 0; i < 3; ++i) {
            auto dot = s.find('.');
            std::string_view part = s.substr(0, i < 2 ? dot : std::string_view::npos);
            if (part.empty() || (i < 2 && dot == std::string_view::npos)) return std::nullopt;
            auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v.n[i]);
            if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
            if (i < 2) s.remove_prefix(dot + 1);
        }
        return v;
    };
    auto va = parse(a), vb = parse(b);
    if (!va || !vb) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (va->n[i] != vb->n[i]) return va->n[i] < vb->n[i] ? -1 : 1;
    // A pre-release comes before its release.
    if (va->pre == vb->pre) return 0;
    if (va->pre.empty()) return 1;
    if (vb->pre.empty()) return -1;
    return va->pre < vb->pre ? -1 : 1;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    auto file = b64(base64_file, "public key");
    if (!file.ok()) return err(file.error());
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return err("public key: not a two-line public-key file");
    auto raw = b64(lines[1], "public key");
    if (!raw.ok()) return err(raw.error());
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
    // offsets 2 and 10 below.
    if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return err("public key: not an Ed25519 public key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

// Checks two signatures: one over the package, then one over the first signature and the trusted
// comment. The comment is returned only when both hold, so the caller can treat its text as
// signed. The first line, the untrusted comment, is covered by neither.
Result<std::string> verify(const PublicKey& key, const Bytes& data, std::string_view signature_base64) {
    auto file = b64(signature_base64, "signature");
    if (!file.ok()) return err(file.error());
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
        return err("signature: not a signature file");
    auto sig = b64(lines[1], "signature");
    if (!sig.ok()) return err(sig.error());
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which
    // therefore starts at offset 10.
    if (sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
        return err("signature: not an Ed25519 signature");
    // The key id serves to give a clearer error than a failed signature would. It proves nothing
    // by itself; the checks below do that.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return err("signature: made with another key than the program trusts");
    const bool prehashed = (*sig)[1] == 'D';
    Bytes message;
    if (prehashed) {
        auto h = blake2b512(data);
        if (!h.ok()) return err(h.error());
        message = std::move(h.value());
    }
    if (!ed25519_verify(key.key, sig->data() + 10, prehashed ? message : data))
        return err("signature: the package does not match its signature");
    // The trusted comment is signed too, together with the signature.
    auto global = b64(lines[3], "signature");
    if (!global.ok()) return err(global.error());
    if (global->size() != 64) return err("signature: malformed trusted comment signature");
    // The 64 signature bytes followed by the comment's text without its "trusted comment: " label.
    // Covering the signature ties the comment to this one package, so a comment from another
    // release cannot be put in its place.
    Bytes covered(sig->begin() + 10, sig->end());
    const std::string_view comment = lines[2].substr(kTrusted.size());
    covered.insert(covered.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key.key, global->data(), covered)) return err("signature: the trusted comment was altered");
    return std::string(comment);
}

// Must equal the name used at signing character for character, because `check_signed_version`
// compares it whole. The version carries no leading "v", which `read_record` has removed.
std::string package_name(std::string_view version) {
    return "corvane-" + std::string(version) + "-" + platform_key() + ".tar.gz";
}

Status check_signed_version(std::string_view trusted_comment, std::string_view version,
                            std::string_view current_version) {
    const std::string expected = "file:" + package_name(version);
    bool named = false;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        // `find_first_of` gives npos for the last field, and `min` turns that into the end of the
        // text. Whole fields are compared: "file:" plus the expected name matches, but the same
        // name with ".old" after it does not. Repeated blanks only yield empty fields, which match
        // nothing.
        const std::size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        named |= trusted_comment.substr(at, end - at) == expected;
        at = end + 1;
    }
    if (!named) return err("signature: the package is not signed as version " + std::string(version));
    // A version that cannot be compared counts as 0 and is refused like an equal one. Having
    // passed the test above, the number is one the signature covers, not merely the record's
    // claim.
    if (compare_versions(version, current_version).value_or(0) <= 0)
        return err("update refused: version " + std::string(version) + " is not newer than this one");
    return ok_status();
}

// Walks the archive in 512-byte blocks: a header, then the data padded to a full block. Everything
// is kept in memory and one bad entry fails the whole package, so `replace_tree` only ever
// receives a complete list. A path listed twice is refused, whether as a file or a directory.
Result<std::vector<PackageEntry>> unpack(const Bytes& gzip_tar) {
    auto tar = gunzip(gzip_tar);
    if (!tar.ok()) return err(tar.error());
    const Bytes& t = tar.value();
    std::vector<PackageEntry> out;
    std::set<std::string> seen;
    std::size_t at = 0;
    bool ended = false;
    while (at + 512 <= t.size()) {
        const std::uint8_t* h = t.data() + at;
        if (std::all_of(h, h + 512, [](std::uint8_t b) { return b == 0; })) {
            ended = true;
            break;
        }
        unsigned sum = 0;
        // The checksum is the sum of the header's bytes, with its own eight bytes at 148 to 155
        // counted as blanks, since the value was not yet known when the sum was made.
        for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
        auto stored = octal(h + 148, 8);
        if (!stored || *stored != sum) return err("package: damaged tar header");
        auto size = octal(h + 124, 12);
        auto mode = octal(h + 100, 8);
        if (!size || !mode) return err("package: damaged tar header");
        std::string name = field(h, 100);
        // The ustar format splits a path longer than the 100-byte name field and puts its front
        // part into the prefix field; the two are joined with "/".
        if (std::memcmp(h + 257, "ustar", 5) == 0) {
            std::string prefix = field(h + 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        const char type = static_cast<char>(h[156]);
        const std::size_t data_at = at + 512;
        // The loop condition ensures that `data_at` is not past the end, so the subtraction cannot
        // wrap around.
        if (*size > t.size() - data_at) return err("package: truncated");
        // Rounds the data up to full blocks: 700 bytes take (700 + 511) / 512 = 2 blocks, or 1,024
        // bytes, and an empty file takes none. `at` moves on here, before the `continue` below, or
        // the root entry would be read forever.
        at = data_at + ((*size + 511) / 512) * 512;
        auto path = clean_path(name);
        if (!path) return err("package: unsafe path " + name);
        if (type == '5') {
            if (path->empty()) continue;  // the archive's own root
            if (!seen.insert(*path).second) return err("package: " + *path + " appears twice");
            out.push_back(PackageEntry{*path, true, false, {}});
        } else if (type == '0' || type == '\0') {
            if (path->empty()) return err("package: unsafe path " + name);
            if (!seen.insert(*path).second) return err("package: " + *path + " appears twice");
            // The owner's execute bit is all that is kept of the mode: 0755 gives true and 0644
            // false. `write_file` maps it back to one of these two.
            out.push_back(PackageEntry{*path, false, (*mode & 0100) != 0,
                                       Bytes(t.begin() + static_cast<std::ptrdiff_t>(data_at),
                                             t.begin() + static_cast<std::ptrdiff_t>(data_at + *size))});
        } else {
            // Links and devices end up here, and so do the extra headers that some tar writers add
            // for long names or attributes. Packages must be built without them.
            return err("package: " + name + " is not a regular file or directory");
        }
    }
    // An archive has to close with a zero block. Running out of data without one means that the
    // end is missing, even if every entry so far was whole.
    if (!ended) return err("package: truncated");
    // Every file's directories must be entries too (or be created on the way); the program and marker must exist.
    auto file = [&](std::string_view p) {
        return std::any_of(out.begin(), out.end(), [&](const auto& e) { return !e.directory && e.path == p; });
    };
    // Only file entries count, so a directory with the program's or the marker's name does not
    // satisfy the check. Without the marker, `user_install_root` would refuse the new install and
    // it could never update itself again.
    if (!file(kProgram)) return err("package: no " + std::string(kProgram));
    if (!file(kMarker)) return err("package: no " + std::string(kMarker));
    return out;
}

std::optional<fs::path> user_install_root(const fs::path& program) {
    if (program.empty() || !program.is_absolute()) return std::nullopt;
    std::error_code ec;
    // Resolves symbolic links, so a program started through a link elsewhere leads to the
    // directory that really holds it.
    const fs::path exe = fs::weakly_canonical(program, ec);
    if (ec) return std::nullopt;
    const fs::path root = exe.parent_path();
    if (root.empty() || root == root.root_path() || under_system_prefix(root)) return std::nullopt;
    if (!fs::is_regular_file(root / kMarker, ec)) return std::nullopt;
    // The parent matters as well, because `replace_tree` creates its staging directory there and
    // exchanges entries in it.
    if (!owned_and_writable(root) || !owned_and_writable(root.parent_path())) return std::nullopt;
    // A single entry that is a symbolic link, belongs to another user or is not writable rules out
    // the whole tree. An error ends the walk early, which is why `ec` is looked at again after the
    // loop.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!owned_and_writable(it->path())) return std::nullopt;
    if (ec) return std::nullopt;
    return root;
}

// Builds the complete tree beside `root`, syncs it and exchanges the two directories. The result
// holds only what `entries` lists: any other file under `root` goes away with the old tree.
Status replace_tree(const fs::path& root, const std::vector<PackageEntry>& entries) {
    const fs::path parent = root.parent_path();
    // For a root named "corvane" this gives ".corvane.update-" and six characters that `mkdtemp`
    // fills in. It sits in the same parent because a rename cannot cross file systems.
    std::string name = std::string(".").append(root.filename().string()).append(".update-XXXXXX");
    std::string tmpl = (parent / name).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return err(sys_error("install: temporary directory", errno));
    const fs::path staged = tmpl;
    std::error_code ec;
    // Only for use before the exchange. Afterwards `staged` names the old tree.
    auto discard = [&](std::string why) {
        fs::remove_all(staged, ec);
        return err(std::move(why));
    };
    ::chmod(staged.c_str(), 0755);
    std::set<fs::path> dirs{staged};
    for (const auto& e : entries) {
        const fs::path target = staged / e.path;
        // Directories on the way, whether or not the archive listed them.
        fs::create_directories(e.directory ? target : target.parent_path(), ec);
        if (ec) return discard("install: create directory: " + ec.message());
        // Collects each directory between the target and `staged`: for the file "a/b/c" these are
        // "a/b" and "a". The set keeps each one once, however many files share it.
        for (fs::path d = e.directory ? target : target.parent_path(); d != staged && d != parent; d = d.parent_path())
            dirs.insert(d);
        if (e.directory) continue;
        if (auto s = write_file(target, e); !s.ok()) return discard(s.error());
    }
    // `create_directories` follows the umask, so the mode is set here for every directory. Syncing
    // them records the names of the new files on disk before the exchange makes them live.
    for (const auto& d : dirs) {
        ::chmod(d.c_str(), 0755);
        if (auto s = sync_dir(d); !s.ok()) return discard(s.error());
    }
    // One step: the install path holds the old tree or the new one, never a mix.
    if (::syscall(SYS_renameat2, AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0)
        return discard(sys_error("install: exchange", errno));
    (void)sync_dir(parent);
    fs::remove_all(staged, ec);  // now the old tree
    // The new version is already in place, so a failed cleanup is logged and not reported as a
    // failed install.
    if (ec) logging::warn(kTarget, "old install left at " + staged.string() + ": " + ec.message());
    return ok_status();
}

Status Updater::configure(Settings settings) {
    // Read now: once an update has swapped the install, the running program's own link names the removed tree.
    if (!settings.program) settings.program = autostart::program_path();
    if (auto s = require_https(settings.endpoint, "update endpoint"); !s.ok()) return s;
    auto key = parse_public_key(settings.pubkey);
    if (!key.ok()) return err(key.error());
    // Comparing the version with itself only tests that it parses. Later comparisons treat a
    // version that cannot be compared as "not newer", which would silently hide every update.
    if (!compare_versions(settings.current_version, settings.current_version))
        return err("current version: not a version");
    // Everything was checked before this point, so a refused call leaves the earlier settings in
    // force. The pending update is dropped because it was found under the old ones.
    std::lock_guard lock(mu_);
    settings_ = std::move(settings);
    key_ = key.value();
    pending_.reset();
    return ok_status();
}

// Also answers before `configure`, using the path of the running program. The lock is released
// before the directory walk, which can take a while.
bool Updater::self_updatable() {
    std::optional<fs::path> program;
    {
        std::lock_guard lock(mu_);
        if (settings_) program = running_program(*settings_);
    }
    if (!program) program = autostart::program_path();
    return user_install_root(*program).has_value();
}

Result<std::optional<UpdateInfo>> Updater::check() {
    Settings settings;
    {
        std::lock_guard lock(mu_);
        if (!settings_) return err("the updater is not configured");
        settings = *settings_;
    }
    auto url = net::Url::parse(settings.endpoint);
    if (!url.ok()) return err(url.error());
    net::SendOptions options;
    options.ca_file = settings.ca_file;
    options.max_body = settings.max_record;
    auto r = net::send(net::Request{"GET", url.value(), {{"Accept", "application/json"}}, {}, kRecordTimeout}, options);
    if (!r.ok()) return err(r.error());
    std::optional<UpdateInfo> found;
    if (r->status == 204) {
        // The server's way of saying there is nothing newer.
    } else if (r->status != 200) {
        return err("update record: the server answered " + std::to_string(r->status));
    } else {
        // The last argument turns exceptions off, so malformed JSON gives a discarded value to
        // test.
        auto j = nlohmann::json::parse(r->body.begin(), r->body.end(), nullptr, false);
        if (j.is_discarded()) return err("update record: not JSON");
        auto info = read_record(j, settings.current_version);
        if (!info.ok()) return err(info.error());
        if (compare_versions(info->version, settings.current_version).value_or(0) > 0) found = std::move(info.value());
    }
    logging::info(kTarget, found ? "update available: " + found->version : std::string("no update available"));
    std::lock_guard lock(mu_);
    // Replaces the earlier finding even when nothing was found, so an outdated offer cannot be
    // installed. The error returns above leave it as it was.
    pending_ = found;
    return found;
}

// `version` is the one the caller agreed to; if a later check has found another, the call is
// refused. After a failure `pending_` is not cleared here, so the install can be tried again
// without a new check.
Status Updater::download_and_install(const std::string& version, const Progress& progress) {
    Settings settings;
    PublicKey key;
    UpdateInfo info;
    {
        std::lock_guard lock(mu_);
        if (!settings_) return err("the updater is not configured");
        if (!pending_ || pending_->version != version) return err("no update " + version + " was found by a check");
        if (installing_) return err("an update is already being installed");
        // Set under the same lock as the test above, so of two simultaneous calls only one goes
        // on.
        installing_ = true;
        settings = *settings_;
        key = key_;
        info = *pending_;
    }
    // Clears the flag on every return below. Its destructor takes the mutex, which is not
    // recursive, so `done` must stay declared before the `lock` at the end: locals are destroyed
    // in reverse order, and that lock is released first.
    struct Done {
        Updater& updater;
        ~Done() {
            std::lock_guard lock(updater.mu_);
            updater.installing_ = false;
        }
    } done{*this};

    // Settled before the download, so a copy that may not be replaced costs no traffic.
    auto root = user_install_root(running_program(settings));
    if (!root) return err("this copy of Corvane is not a per-user install that it may update itself");

    auto url = net::Url::parse(info.url);
    if (!url.ok()) return err(url.error());
    net::SendOptions options;
    options.ca_file = settings.ca_file;
    options.on_head = progress.started;
    options.on_chunk = progress.chunk;
    options.max_body = settings.max_package;
    logging::info(kTarget, "downloading " + info.version);
    auto r = net::send(net::Request{"GET", url.value(), {}, {}, kDownloadTimeout}, options);
    if (!r.ok()) return err(r.error());
    if (r->status != 200) return err("download: the server answered " + std::to_string(r->status));
    // Tells the caller that the bytes have arrived, not that the update is installed; verification
    // and unpacking can still fail.
    if (progress.finished) progress.finished();

    // Nothing is unpacked, let alone written, before the signature holds.
    auto comment = verify(key, r->body, info.signature);
    if (!comment.ok()) {
        logging::error(kTarget, "update refused: " + comment.error());
        return err(comment.error());
    }
    if (auto s = check_signed_version(comment.value(), info.version, settings.current_version); !s.ok()) {
        logging::error(kTarget, "update refused: " + s.error());
        return s;
    }
    auto entries = unpack(r->body);
    if (!entries.ok()) return err(entries.error());
    if (auto s = replace_tree(*root, entries.value()); !s.ok()) return s;
    logging::info(kTarget, "installed " + info.version + " in " + root->string());
    std::lock_guard lock(mu_);
    // The update is done with, so another install needs a new `check` first.
    pending_.reset();
    return ok_status();
}

}  // namespace updater
