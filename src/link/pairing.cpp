/*
 * Keeps this device's pairing identity and the list of paired browsers, and turns an incoming
 * hello into an accepted handshake. A window opened by begin gives a code; accept_pairing derives
 * a pre-shared key from it, and read_message records the browser once the handshake is done. A
 * browser already listed goes through accept_known instead. Three mutexes guard the state:
 * file_mu_ for pairing.json and the forget counts, cache_mu_ for the cached identity, pending_mu_
 * for the open code. file_mu_ may be held while cache_mu_ is taken, never the reverse, and
 * pending_mu_ is never held together with either.
 */
#include "link/pairing.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/atomic_file.hpp"
#include "json/json_text.hpp"
#include "link/companion.hpp"
#include "quick_search/index_store.hpp"
#include "vault/secure_store.hpp"
#include "vault/storage.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/handshake.hpp"
#include "vault_crypto/noise.hpp"

namespace pairing {
namespace {

namespace hs = vault_crypto::handshake;
using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::Status;

std::filesystem::path file_path(const std::filesystem::path& dir) { return dir / "pairing.json"; }

std::string sys_error(int code) { return std::strerror(code); }

// A JSON reader that refuses keys given twice; nlohmann would keep the last one.
Result<nlohmann::json> parse_strict(std::string_view text) {
    // One set of keys for each object still open, innermost last. {"a":{"a":1}} therefore passes,
    // while {"a":1,"a":2} fails at the second insert.
    std::vector<std::set<std::string>> seen;
    std::string duplicate;
    auto cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        (void)depth;
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) seen.emplace_back();
        if (event == E::object_end && !seen.empty()) seen.pop_back();
        if (event == E::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
            duplicate = parsed.get<std::string>();
        // Returning true keeps the value. Parsing runs on after a duplicate, so a syntax error
        // further on is reported in its place.
        return true;
    };
    try {
        auto j = nlohmann::json::parse(text.begin(), text.end(), cb);
        if (!duplicate.empty()) return err("duplicate field `" + duplicate + "`");
        return j;
    } catch (const nlohmann::json::exception& e) {
        return err(e.what());
    }
}

std::string type_of(const nlohmann::json& j) {
    if (j.is_string()) return "string";
    if (j.is_boolean()) return "boolean";
    if (j.is_number()) return "number";
    if (j.is_null()) return "null";
    if (j.is_array()) return "sequence";
    return "map";
}

// An absent optional field comes back as an empty string, so callers cannot tell it from an empty
// one. A field that is present with another type, null included, is an error even when it is
// optional.
Result<std::string> text_field(const nlohmann::json& obj, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return err(std::string("missing field `") + key + "`");
        return std::string();
    }
    if (!it->is_string()) return err("invalid type: " + type_of(*it) + ", expected a string for `" + key + "`");
    return it->get<std::string>();
}

Result<PairedPeer> peer_from(const nlohmann::json& j) {
    if (!j.is_object()) return err("invalid type: " + type_of(j) + ", expected struct PairedPeer");
    PairedPeer p;
    auto key = text_field(j, "publicKey", true);
    if (!key) return err(key.error());
    auto label = text_field(j, "label", true);
    if (!label) return err(label.error());
    auto at = j.find("pairedAt");
    if (at == j.end()) return err("missing field `pairedAt`");
    // Only a non-negative integer passes: -1 and 1.5 are both refused here, so the conversion
    // below cannot wrap or truncate.
    if (!at->is_number_unsigned()) return err("invalid type: " + type_of(*at) + ", expected u64 for `pairedAt`");
    p.public_key = std::move(*key);
    p.label = std::move(*label);
    p.paired_at = at->get<std::uint64_t>();
    return p;
}

// Creates the temporary file, writes, restricts, syncs and renames it over pairing.json.
Status write_atomic(const std::filesystem::path& dir, const std::string& bytes) {
    auto failure = atomic_file::replace(file_path(dir), bytes);
    // When only the directory sync failed, the write counts as done; reporting an error would make
    // callers stop although the replacement itself had gone through.
    if (!failure || failure->step == atomic_file::Step::sync_dir) return vault_crypto::ok_status();
    if (failure->step == atomic_file::Step::rename) return err("rename pairing state: " + sys_error(failure->error));
    return err("write pairing temp: " + sys_error(failure->error));
}

std::string crypto_debug(const vault_crypto::CryptoError& e) { return e.debug(); }

}  // namespace

// ---- the file ----

Result<PairingFile> parse_file(std::string_view text) {
    // Missing publicKey, privateKey or peers are all accepted and leave their members empty, so {}
    // parses to an empty state. Unknown keys are ignored. A single malformed peer rejects the
    // whole text, so a damaged list is never used in part.
    auto parsed = parse_strict(text);
    if (!parsed) return err(parsed.error());
    const auto& j = *parsed;
    if (!j.is_object()) return err("invalid type: " + type_of(j) + ", expected struct PairingFile");
    PairingFile f;
    auto key = text_field(j, "publicKey", false);
    if (!key) return err(key.error());
    f.public_key = std::move(*key);
    auto legacy = text_field(j, "privateKey", false);
    if (!legacy) return err(legacy.error());
    f.legacy_private_key = std::move(*legacy);
    if (auto peers = j.find("peers"); peers != j.end()) {
        if (!peers->is_array()) return err("invalid type: " + type_of(*peers) + ", expected a sequence for `peers`");
        for (const auto& p : *peers) {
            auto peer = peer_from(p);
            if (!peer) return err(peer.error());
            f.peers.push_back(std::move(*peer));
        }
    }
    return f;
}

// The legacy private key is left out on purpose of the output, so any rewrite of the file drops
// it. identity_locked must have put that key in the secret store before it writes.
std::string encode_file(const PairingFile& file) {
    json_text::Writer w;
    w.begin_object().key("publicKey").string(file.public_key).key("peers");
    write_peers(w, file.peers);
    w.end_object();
    return w.take();
}

void write_peers(json_text::Writer& w, const std::vector<PairedPeer>& peers) {
    w.begin_array();
    for (const auto& p : peers)
        w.begin_object()
            .key("publicKey")
            .string(p.public_key)
            .key("label")
            .string(p.label)
            .key("pairedAt")
            .unsigned_number(p.paired_at)
            .end_object();
    w.end_array();
}

// A file that does not exist yet is an empty state, not an error. Takes no lock itself: a caller
// that means to write the result back must hold file_mu_ from this read until the write.
Result<PairingFile> read_file(const std::filesystem::path& dir) {
    const auto path = file_path(dir);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PairingFile{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err("read pairing state: " + sys_error(errno));
    std::string bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has transferred nothing, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may change it.
            const int e = errno;
            ::close(fd);
            return err("read pairing state: " + sys_error(e));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto parsed = parse_file(bytes);
    vault_crypto::wipe(bytes);  // an old file may hold a legacy private key
    if (!parsed) return err("parse pairing state: " + parsed.error());
    return parsed;
}

Status write_file(const std::filesystem::path& dir, const PairingFile& file) {
    return write_atomic(dir, encode_file(file));
}

std::uint64_t system_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0; casting the negative count to unsigned would yield a huge
    // time instead.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The store, the secrets and the handshake table are held by reference, so they must outlive this
// object.
Pairing::Pairing(const storage::Storage& store, secure_store::Store& secrets, hs::Sessions& handshakes, Clock now_ms)
    : store_(store), secrets_(secrets), handshakes_(handshakes), now_ms_(std::move(now_ms)) {}

// ---- identity ----

// Identity under file_mu_: the caller holds the lock.
Result<Identity> Pairing::identity_locked(const std::filesystem::path& dir) {
    auto file = read_file(dir);
    if (!file) return err(file.error());
    // Moves a private key found in pairing.json into the secret store. An identity already in the
    // store wins and the file's copy is just dropped.
    if (!file->legacy_private_key.empty()) {
        auto held = load_identity();
        if (!held) return err(held.error());
        if (!*held) {
            // The store is written before the file. If this fails, the file still holds the only
            // copy of the key and the next call tries again.
            Identity legacy{vault_crypto::SecretText(file->legacy_private_key), file->public_key};
            if (auto s = store_identity(legacy); !s) return err(s.error());
        }
        vault_crypto::wipe(file->legacy_private_key);
        if (auto s = write_file(dir, *file); !s) return err(s.error());
    }
    auto held = load_identity();
    if (!held) return err(held.error());
    if (!*held) {
        // With browsers listed, a lost key is reported rather than replaced: they paired with the
        // old public key, and a new pair would leave the list pointing at an identity that is
        // gone. Once the list is empty a new key may be made.
        if (!file->peers.empty()) return err(std::string(kMissingKey));
        auto pair = hs::handshake_generate_keypair();
        if (!pair) return err("keygen: " + crypto_debug(pair.error()));
        Identity made{vault_crypto::SecretText(std::move(pair->private_key)), pair->public_key};
        // Again the store comes first. Should the file write below fail, the next call finds the
        // stored key and, if the file names no public key, accepts it.
        if (auto s = store_identity(made); !s) return err(s.error());
        file->public_key = made.public_key;
        if (auto s = write_file(dir, *file); !s) return err(s.error());
        return made;
    }
    Identity id = std::move(**held);
    // An empty public key in the file is no mismatch; a different one means that the file and the
    // store belong to different identities.
    if (!file->public_key.empty() && file->public_key != id.public_key)
        return err("pairing identity does not match the stored allowlist");
    return id;
}

// The outer Result carries a failure, the inner optional says whether an identity exists. A
// successful read is cached even when it found nothing, so cache_loaded_ is needed beside cached_
// to tell "none stored" from "not asked yet". A failure leaves the cache untouched and the next
// call reads again. The lock is not held during the store access.
Result<std::optional<Identity>> Pairing::load_identity() {
    {
        std::lock_guard lock(cache_mu_);
        if (cache_loaded_) {
            // Callers get a clone because the cached key must stay valid after theirs is dropped
            // and zeroed.
            if (cached_) return std::optional<Identity>(cached_->clone());
            return std::optional<Identity>();
        }
    }
    auto entry = secrets_.entry_for(secrets_.tier(), std::string(kIdentityAccount));
    if (!entry) return err(entry.error());
    auto value = entry->get_secret();
    if (!value) return err("credential store read: " + value.error());
    std::optional<Identity> found;
    if (*value) {
        auto parsed = parse_strict((*value)->view());
        if (!parsed) return err("parse stored identity: " + parsed.error());
        if (!parsed->is_object())
            return err("parse stored identity: invalid type: " + type_of(*parsed) + ", expected struct Identity");
        auto priv = text_field(*parsed, "privateKey", true);
        if (!priv) return err("parse stored identity: " + priv.error());
        auto pub = text_field(*parsed, "publicKey", true);
        if (!pub) return err("parse stored identity: " + pub.error());
        found = Identity{vault_crypto::SecretText(std::move(*priv)), std::move(*pub)};
        // text_field copied the key out, so the JSON tree still has its own copy, which is wiped
        // in place through the reference.
        if (auto it = parsed->find("privateKey"); it != parsed->end()) vault_crypto::wipe(it->get_ref<std::string&>());
    }
    std::lock_guard lock(cache_mu_);
    cache_loaded_ = true;
    cached_.reset();
    if (found) cached_ = found->clone();
    return found;
}

Status Pairing::store_identity(const Identity& id) {
    json_text::Writer w;
    w.begin_object().key("privateKey").string(id.private_key.view()).key("publicKey").string(id.public_key);
    w.end_object();
    // The serialized text contains the private key, so it is held in a type that zeroes it when
    // dropped.
    const vault_crypto::SecretText text(w.take());
    auto entry = secrets_.entry_for(secrets_.tier(), std::string(kIdentityAccount));
    if (!entry) return err(entry.error());
    if (auto s = entry->set_secret(text.view()); !s) return err("credential store write: " + s.error());
    // The cache changes only after the store took the new identity; after a failed write, memory
    // and store still agree on the old one.
    std::lock_guard lock(cache_mu_);
    cache_loaded_ = true;
    cached_ = id.clone();
    return vault_crypto::ok_status();
}

// file_mu_ is not recursive, so code that already holds it must call identity_locked instead.
// Holding it throughout keeps two first callers from each generating a key pair.
Result<Identity> Pairing::identity(const std::filesystem::path& dir) {
    std::lock_guard lock(file_mu_);
    return identity_locked(dir);
}

// ---- commands over the file ----

Result<std::vector<PairedPeer>> Pairing::list() {
    auto dir = store_.data_dir();
    if (!dir) return err(dir.error());
    auto file = read_file(*dir);
    if (!file) return err(file.error());
    return std::move(file->peers);
}

// Raising the key's count is what ends its connections: each remembers the count it was accepted
// at, and still_paired and not_forgotten compare the two. Removal from the file only stops later
// ones.
Result<bool> Pairing::forget(const std::string& public_key) {
    auto dir = store_.data_dir();
    if (!dir) return err(dir.error());
    std::lock_guard lock(file_mu_);
    auto file = read_file(*dir);
    if (!file) return err(file.error());
    const auto before = file->peers.size();
    std::erase_if(file->peers, [&](const PairedPeer& p) { return p.public_key == public_key; });
    // Counted even when the key was not listed: a connection accepted just before may not have finished yet.
    ++forgotten_[public_key];
    // An unlisted key leaves the file unwritten, though its count has gone up. For a listed one
    // the count rises before the write, so its connections end even if the write fails.
    if (file->peers.size() == before) return false;
    if (auto s = write_file(*dir, *file); !s) return err(s.error());
    return true;
}

Result<std::string> Pairing::public_key() {
    auto dir = store_.data_dir();
    if (!dir) return err(dir.error());
    auto id = identity(*dir);
    if (!id) return err(id.error());
    return id->public_key;
}

// ---- pairing code ----

std::string code_from_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTVWXYZ";
    static_assert(kAlphabet.size() == 30);
    std::string code;
    // One symbol for each byte: 0 gives '2', 29 gives 'Z', and 31 wraps to index 1, which is '3'.
    for (auto b : bytes) code.push_back(kAlphabet[b % kAlphabet.size()]);
    return code;
}

// Both ends must derive the same key, so the code is normalized first: " abcd2345 " and "ABCD2345"
// hash alike. The label goes in front of the code unchanged.
std::string psk_for_code(std::string_view code) {
    std::string normal(index_store::trim_unicode(code));
    for (auto& c : normal)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string input(companion::kPskLabel);
    input += normal;
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return vault_crypto::b64_encode(digest);
}

Result<std::string> Pairing::begin() {
    std::array<std::uint8_t, 8> bytes{};
    const ssize_t n = ::getrandom(bytes.data(), bytes.size(), 0);
    // A short count is treated as failure too, reported as EIO because errno is not set then;
    // otherwise the remaining zero bytes would become predictable symbols.
    if (n != static_cast<ssize_t>(bytes.size())) return err("random: " + sys_error(n < 0 ? errno : EIO));
    std::string code = code_from_bytes(bytes);
    std::lock_guard lock(pending_mu_);
    // Replaces a window that is still open: the earlier code stops working and the attempt count
    // starts again at 0.
    pending_ = Pending{code, now_ms_() + kCodeLifetimeMs, 0};
    return code;
}

bool Pairing::is_open() {
    std::lock_guard lock(pending_mu_);
    if (!pending_) return false;
    // The expiry instant itself is already closed. For a window opened at 1000 the expiry is
    // 181000, so 180999 is open and 181000 is not. The expired code is dropped here as well.
    if (now_ms_() >= pending_->expiry) {
        pending_.reset();
        return false;
    }
    return true;
}

void Pairing::cancel() {
    std::lock_guard lock(pending_mu_);
    pending_.reset();
}

// ---- acceptance ----

Result<Acceptance> Pairing::accept_known(const std::filesystem::path& dir, const std::string& public_key) {
    auto id = identity(dir);
    if (!id) return err(id.error());
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(file_mu_);
        auto file = read_file(dir);
        if (!file) return err(file.error());
        const bool listed = std::any_of(file->peers.begin(), file->peers.end(),
                                        [&](const PairedPeer& p) { return p.public_key == public_key; });
        if (!listed) return err("unknown peer");
        // Read under the same lock as the list, so a forget comes either before both or after
        // both. A key never forgotten gets the count 0. If it was forgotten twice the value is 2,
        // and a third time makes this acceptance stale.
        generation = forgotten_[public_key];
    }
    auto session = handshakes_.start_responder(id->private_key.view(), public_key);
    if (!session) return err("start responder: " + crypto_debug(session.error()));
    return Acceptance{std::nullopt, *session, public_key, generation};
}

// The count is compared as well as the list because a browser may be forgotten and then paired
// again: it is listed once more, but a connection from before the forget must not live on. A file
// that cannot be read counts as not paired.
bool Pairing::still_paired(const std::filesystem::path& dir, const Acceptance& acceptance) {
    std::lock_guard lock(file_mu_);
    if (acceptance.peer.empty() || forgotten_[acceptance.peer] != acceptance.generation) return false;
    auto file = read_file(dir);
    return file && std::any_of(file->peers.begin(), file->peers.end(),
                               [&](const PairedPeer& p) { return p.public_key == acceptance.peer; });
}

bool Pairing::not_forgotten(const Acceptance& acceptance) {
    std::lock_guard lock(file_mu_);
    // An empty peer belongs to a pairing that has not completed yet, so it does not pass.
    return !acceptance.peer.empty() && forgotten_[acceptance.peer] == acceptance.generation;
}

// Starts the handshake for a new browser with the open code as its secret. The acceptance has no
// peer yet; read_message fills it in when the handshake ends.
Result<Acceptance> Pairing::accept_pairing(const std::filesystem::path& dir, const std::string& label) {
    std::string code;
    {
        std::lock_guard lock(pending_mu_);
        if (!pending_) return err("no pairing in progress");
        if (now_ms_() >= pending_->expiry) {
            pending_.reset();
            return err("no pairing in progress");
        }
        // The attempt is counted when it starts, not when it fails, so dropped connections use up
        // the allowance too. The fifth raises the count to 5 and closes the window, but still goes
        // ahead with the code copied just before the reset.
        pending_->attempts = static_cast<std::uint8_t>(pending_->attempts + 1);
        code = pending_->code;
        if (pending_->attempts >= kMaxAttempts) pending_.reset();
    }
    auto id = identity(dir);
    if (!id) return err(id.error());
    // pending_mu_ has been released by now, so a cancel or a new begin does not affect this
    // attempt, which works from its own copy of the code.
    const vault_crypto::SecretText psk(psk_for_code(code));
    vault_crypto::wipe(code);
    auto session = handshakes_.enroll_responder(id->private_key.view(), psk.view());
    if (!session) return err("start enroll responder: " + crypto_debug(session.error()));
    return Acceptance{label, *session, {}, 0};
}

// Feeds one message to the handshake. Steps before the end, and the end for a known browser, are
// passed straight back. When a pairing finishes, the browser's key is learned from the handshake
// and saved, so success is reported only once pairing.json has been written.
Result<Step> Pairing::read_message(const std::filesystem::path& dir, Acceptance& acceptance, std::string_view message) {
    auto step = handshakes_.read(acceptance.session, message);
    if (!step) return err("handshake read: " + crypto_debug(step.error()));
    if (!step->done || !acceptance.label) return Step{std::move(step->reply), step->done};

    auto key = handshakes_.remote_static(acceptance.session);
    if (!key) return err("remote static: " + crypto_debug(key.error()));
    {
        std::lock_guard lock(file_mu_);
        auto file = read_file(dir);
        if (!file) return err(file.error());
        // Pairing a browser again replaces its entry with the new label and time, so a key is
        // listed at most once.
        std::erase_if(file->peers, [&](const PairedPeer& p) { return p.public_key == *key; });
        file->peers.push_back(PairedPeer{*key, *acceptance.label, now_ms_()});
        if (auto s = write_file(dir, *file); !s) return err(s.error());
        acceptance.peer = *key;
        // Taken under the lock that covered the write, so a forget arriving right after it raises
        // the count past this value and ends the new connection.
        acceptance.generation = forgotten_[*key];
    }
    // The code has served its purpose, so the window closes. This runs after file_mu_ is released,
    // which keeps the two locks from nesting.
    cancel();
    return Step{std::nullopt, true};
}

}  // namespace pairing
