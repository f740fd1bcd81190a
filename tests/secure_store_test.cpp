// The secret store: cache, tier and refusal logic over a scripted layer, and the real Secret Service (libsecret)
// in a private keyring session (scripts/with-keyring).
#include "vault/secure_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.hpp"

// Checks a secret store from two sides. Most tests put a scripted in-memory layer and a hand-moved
// clock under the store, plant values or errors directly in the layer, and then compare what the
// store answers with how many reads reached the layer. The rest run the store against a real
// Secret Service and look at the result through separate libsecret and D-Bus calls, so a mistake
// in the store cannot hide itself. New store objects stand in for new processes there, because
// each store starts with an empty cache. The last test starts this same binary again with a dead
// session bus.
extern char** environ;

namespace fs = std::filesystem;
using secure_store::SecretText;
using vault_crypto::Result;
using vault_crypto::Status;

namespace {

using Clock = std::chrono::steady_clock;

// The in-memory layer with what a keyring can do wrong, and a count of the reads that reached it.
class ScriptedBackend : public secure_store::MemoryBackend {
  public:
    // The read is counted before the scripted error is looked up, so failed reads count as well.
    // Tests that want to look at or plant a value without being counted call MemoryBackend::get or
    // set by its qualified name, which skips this override.
    Result<std::optional<SecretText>> get(const std::string& account) override {
        std::lock_guard guard(mu_);
        ++reads_[account];
        if (auto it = get_errors.find(account); it != get_errors.end()) return vault_crypto::err(it->second);
        return MemoryBackend::get(account);
    }
    // A scripted error returns before the base class is called, so the stored value stays as it
    // was. Writes and removals are not counted, and the error maps are read here without the
    // mutex, so they must not change while other threads use the store.
    Status set(const std::string& account, std::string_view secret) override {
        if (auto it = set_errors.find(account); it != set_errors.end()) return vault_crypto::err(it->second);
        return MemoryBackend::set(account, secret);
    }
    Status remove(const std::string& account) override {
        if (auto it = remove_errors.find(account); it != remove_errors.end()) return vault_crypto::err(it->second);
        return MemoryBackend::remove(account);
    }
    // Asking about an account that was never read inserts a zero entry and returns 0, which leaves
    // total_reads() unchanged.
    int reads(const std::string& account) {
        std::lock_guard guard(mu_);
        return reads_[account];
    }
    int total_reads() {
        std::lock_guard guard(mu_);
        int n = 0;
        for (auto& [_, count] : reads_) n += count;
        return n;
    }

    // Set before the store is used.
    std::map<std::string, std::string> get_errors, set_errors, remove_errors;

  private:
    std::mutex mu_;
    std::map<std::string, int> reads_;
};

// A file that cannot be opened gives an empty string and no error, so a missing log reads the same
// as an empty one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The log checks use it to prove that a line was written exactly once.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Unwraps a page-command result so that it compares directly with a string or std::nullopt. Use it
// only where success is expected; refusals are compared through error().
std::optional<std::string> plain(const Result<std::optional<std::string>>& r) { return r.value(); }

class SecureStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = std::make_shared<ScriptedBackend>();
        // The store calls this lambda whenever it wants the time, and the lambda reads now_
        // afresh, so adding to now_ in a test ages the cache without sleeping.
        store_ = std::make_unique<secure_store::Store>(backend_, [this] { return now_; });
        // The process id keeps test processes running at the same time out of each other's logs.
        // Tests within one process reuse the path, which works because TearDown removes the
        // directory after each of them.
        log_dir_ = fs::temp_directory_path() / ("corvane-secure-store-" + std::to_string(::getpid()));
        ASSERT_EQ(logging::install(logging::Level::Info, false, log_dir_ / "test.log"), "");
    }
    void TearDown() override {
        // The logger lets go of its file before the directory is deleted. The error_code overload
        // keeps a failed removal from throwing out of TearDown.
        logging::uninstall();
        std::error_code ec;
        fs::remove_all(log_dir_, ec);
    }
    std::string log() const { return slurp(log_dir_ / "test.log"); }

    std::shared_ptr<ScriptedBackend> backend_;
    std::unique_ptr<secure_store::Store> store_;
    Clock::time_point now_ = Clock::time_point(std::chrono::hours(1000));
    fs::path log_dir_;
};

// --- refusal of backup credentials ------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::string key;
    bool refused;
};
// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// in place of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public SecureStoreTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, PageCommandsNeverReachBackupCredentials) {
    const auto& c = GetParam();
    if (c.refused) {
        // All three page commands must give the same text, with the whole key in front, so for
        // "backup.creds:" it reads "backup.creds: is not readable or writable from here".
        const std::string text = c.key + " is not readable or writable from here";
        EXPECT_EQ(store_->secure_set(c.key, "v").error(), text);
        EXPECT_EQ(store_->secure_get(c.key).error(), text);
        EXPECT_EQ(store_->secure_delete(c.key).error(), text);
        // Nothing else happened: not even the tier was decided.
        EXPECT_EQ(backend_->total_reads(), 0);
        EXPECT_EQ(log(), "");
        // Native callers still reach the key.
        ASSERT_TRUE(store_->write(c.key, "native").ok());
        // Looks into the layer itself, so the value is known to have been stored and not merely
        // cached.
        EXPECT_EQ(backend_->MemoryBackend::get(c.key).value(), SecretText("native"));
        // The refusal depends on the key alone: it still holds now that a value exists under it.
        EXPECT_EQ(store_->secure_get(c.key).error(), text);
    } else {
        ASSERT_TRUE(store_->secure_set(c.key, "v").ok());
        EXPECT_EQ(plain(store_->secure_get(c.key)), "v");
        ASSERT_TRUE(store_->secure_delete(c.key).ok());
        EXPECT_EQ(plain(store_->secure_get(c.key)), std::nullopt);
    }
}

// The refused prefix is the 13 bytes "backup.creds:", matched at the start of the key and with
// case. "backup.creds" is one byte short, "Backup.creds:v:t" differs in case and
// "x.backup.creds:v:t" has the prefix in the middle, so these three are ordinary keys. The bare
// prefix with nothing after it is refused.
INSTANTIATE_TEST_SUITE_P(Keys, RefusalTest,
                         ::testing::Values(RefusalCase{"full_key", "backup.creds:vault-1:target-9", true},
                                           RefusalCase{"bare_prefix", "backup.creds:", true},
                                           RefusalCase{"first_12_bytes", "backup.creds", false},
                                           RefusalCase{"other_case", "Backup.creds:v:t", false},
                                           RefusalCase{"prefix_inside", "x.backup.creds:v:t", false},
                                           RefusalCase{"sync_key", "sync.deviceKeypair", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- cache ------------------------------------------------------------------------------------------------------

TEST_F(SecureStoreTest, AnAbsenceIsRememberedLikeAValue) {
    EXPECT_EQ(plain(store_->secure_get("sync.signingKey")), std::nullopt);
    // Planted behind the store's back. The store keeps answering from the absence it recorded on
    // the first read, and the read count of 1 proves that the second call never went to the layer.
    ASSERT_TRUE(backend_->MemoryBackend::set("sync.signingKey", "appeared outside").ok());
    EXPECT_EQ(plain(store_->secure_get("sync.signingKey")), std::nullopt);
    EXPECT_EQ(backend_->reads("sync.signingKey"), 1);
}

TEST_F(SecureStoreTest, WritesAndErasesAreServedFromTheCache) {
    ASSERT_TRUE(store_->secure_set("k", "v1").ok());
    // The layer now disagrees with the cache, so an answer of "v1" can only have come from the
    // cache. The same reasoning gives the final count of 0: writes and erases fill the cache
    // themselves, and no read of "k" is ever needed.
    ASSERT_TRUE(backend_->MemoryBackend::set("k", "changed outside").ok());
    EXPECT_EQ(plain(store_->secure_get("k")), "v1");
    ASSERT_TRUE(store_->secure_set("k", "v2").ok());
    EXPECT_EQ(plain(store_->secure_get("k")), "v2");
    ASSERT_TRUE(store_->secure_delete("k").ok());
    EXPECT_EQ(plain(store_->secure_get("k")), std::nullopt);
    EXPECT_EQ(backend_->reads("k"), 0);
    // The cached absence alone would not show that the erase went through, so the layer is asked
    // directly.
    EXPECT_FALSE(backend_->MemoryBackend::get("k").value().has_value());

    // A value read once stays for the life of the process.
    ASSERT_TRUE(backend_->MemoryBackend::set("other", "first").ok());
    EXPECT_EQ(store_->read("other").value(), SecretText("first"));
    ASSERT_TRUE(backend_->MemoryBackend::set("other", "second").ok());
    // Ordinary accounts have no expiry. Only keys with the backup credential prefix are read again
    // after a time, as the next test shows.
    now_ += std::chrono::hours(24);
    EXPECT_EQ(store_->read("other").value(), SecretText("first"));
    EXPECT_EQ(backend_->reads("other"), 1);
}

TEST_F(SecureStoreTest, BackupCredentialsAreReadAgainAfterSixtySeconds) {
    const std::string key = "backup.creds:v:t";
    ASSERT_TRUE(backend_->MemoryBackend::set(key, "one").ok());
    EXPECT_EQ(store_->read(key).value(), SecretText("one"));
    ASSERT_TRUE(backend_->MemoryBackend::set(key, "two").ok());

    // The clock has moved exactly 60 s since the first read, and the layer already holds "two".
    // Seeing "one" fixes the comparison: an entry is stale only when its age is greater than 60 s,
    // not when it is equal.
    now_ += std::chrono::seconds(60);
    EXPECT_EQ(store_->read(key).value(), SecretText("one")) << "exactly 60 s is still fresh";
    EXPECT_EQ(backend_->reads(key), 1);

    // One nanosecond more makes the entry stale. The read just before was a cache hit, so this
    // also shows that a hit does not extend the lifetime; if it did, "one" would be returned for
    // another 60 s.
    now_ += std::chrono::nanoseconds(1);
    EXPECT_EQ(store_->read(key).value(), SecretText("two"));
    EXPECT_EQ(backend_->reads(key), 2);

    // A write starts a new lifetime; so does a remembered absence.
    ASSERT_TRUE(store_->write(key, "three").ok());
    // Thirty seconds after the write the entry is still fresh, so the count stays at 2. The erase
    // then records an absence that hides "four" at first, and 61 s later the absence has expired
    // and the layer is read again.
    now_ += std::chrono::seconds(30);
    EXPECT_EQ(store_->read(key).value(), SecretText("three"));
    EXPECT_EQ(backend_->reads(key), 2);
    ASSERT_TRUE(store_->erase(key).ok());
    ASSERT_TRUE(backend_->MemoryBackend::set(key, "four").ok());
    EXPECT_EQ(store_->read(key).value(), std::nullopt);
    now_ += std::chrono::seconds(61);
    EXPECT_EQ(store_->read(key).value(), SecretText("four"));
}

struct FailureCase {
    const char* name;
    std::string expected;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LayerFailureTest : public SecureStoreTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LayerFailureTest, AFailedOperationLeavesTheCacheAsItWas) {
    const std::string which = GetParam().name;
    // This must come before the scripted errors are set, because the write to "k" has to succeed
    // to put "cached" in the cache.
    ASSERT_TRUE(store_->secure_set("k", "cached").ok());
    backend_->get_errors["fresh"] = "boom";
    backend_->set_errors["k"] = "boom";
    backend_->remove_errors["k"] = "boom";

    if (which == "read") {
        // The account has no cached entry, so both calls reach the layer and fail there. If the
        // first error were remembered, the count would be 1.
        EXPECT_EQ(store_->secure_get("fresh").error(), GetParam().expected);
        EXPECT_EQ(store_->secure_get("fresh").error(), GetParam().expected);
        EXPECT_EQ(backend_->reads("fresh"), 2) << "a failed read is not cached";
    } else {
        auto s = which == "write" ? store_->secure_set("k", "new") : store_->secure_delete("k");
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), GetParam().expected);
        // The failed write must not leave "new" in the cache, and the failed delete must not leave
        // an absence. The count of 0 shows that "cached" was still held and not fetched again.
        EXPECT_EQ(plain(store_->secure_get("k")), "cached");
        EXPECT_EQ(backend_->reads("k"), 0);
    }
}

// The store puts the operation in front of the layer's own text, so "boom" on a read becomes
// "credential store read: boom". The case names also choose the branch in the test body.
INSTANTIATE_TEST_SUITE_P(Operations, LayerFailureTest,
                         ::testing::Values(FailureCase{"read", "credential store read: boom"},
                                           FailureCase{"write", "credential store write: boom"},
                                           FailureCase{"delete", "credential store delete: boom"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SecureStoreTest, AccountsTheSecretServiceCannotHoldAreRefused) {
    // The three accounts are an empty name, a name with a NUL inside and a byte that is not valid
    // UTF-8. The length 3 is needed because construction from a plain C string would stop at the
    // NUL and give just "a". Passed on as a C string, such a name would be mistaken for the
    // account "a".
    for (const std::string& key : {std::string(), std::string("a\0b", 3), std::string("\xff")}) {
        auto set = store_->secure_set(key, "v");
        ASSERT_FALSE(set.ok());
        // rfind with position 0 is a starts-with test. The rest of the message varies with the
        // reason, but all three operations must give the same one for the same account.
        EXPECT_EQ(set.error().rfind("credential store unavailable: ", 0), 0u) << set.error();
        EXPECT_EQ(store_->secure_get(key).error(), set.error());
        EXPECT_EQ(store_->secure_delete(key).error(), set.error());
        EXPECT_FALSE(backend_->MemoryBackend::get(key).value().has_value());
    }
    EXPECT_EQ(store_->secure_set("", "v").error(), "credential store unavailable: the account name is empty");
    // "k" is a valid account name, as other tests show, so it is the Kernel tier that makes this
    // fail.
    EXPECT_FALSE(store_->entry_for(secure_store::Tier::Kernel, "k").ok());
}

TEST_F(SecureStoreTest, ValuesAreKeptByteForByte) {
    // The explicit length counts 31 bytes, with é taking two and the NUL one. Without it the
    // string would end before the NUL at 23 bytes, and the test would miss a store that cuts
    // values there.
    const std::string value("line\n\"quoted\" \xc3\xa9 and a \0 inside", 31);
    ASSERT_TRUE(store_->secure_set("k", value).ok());
    EXPECT_EQ(backend_->MemoryBackend::get("k").value()->view(), value);
    EXPECT_EQ(plain(store_->secure_get("k")), value);
}

// --- tier -------------------------------------------------------------------------------------------------------

TEST_F(SecureStoreTest, AWorkingProbeMeansTheOsTierForTheWholeProcess) {
    EXPECT_EQ(store_->backup_creds_tier().value(), "os");
    // The leading space and the closing newline are part of the match, so the level must be a
    // separate word and nothing may follow "Os" on the line.
    EXPECT_EQ(occurrences(log(), " INFO corvane_desktop_lib::secure_store: credential store: Os\n"), 1u) << log();
    // The keyring breaking later changes nothing.
    backend_->get_errors[".probe"] = "gone";
    EXPECT_EQ(store_->backup_creds_tier().value(), "os");
    // One read in total: the second call answered from the decision already made, which is why the
    // error scripted in between had no effect.
    EXPECT_EQ(backend_->reads(".probe"), 1);
}

TEST_F(SecureStoreTest, AProbeThatFailsMeansNoStore) {
    backend_->get_errors[".probe"] = "access denied";
    // A value really is there, so the refusals below come from the tier and not from missing data.
    // The count of 0 for "k" confirms that the layer was not asked for it.
    ASSERT_TRUE(backend_->MemoryBackend::set("k", "v").ok());
    const std::string none = "no credential store on this system";
    EXPECT_EQ(store_->secure_get("k").error(), none);
    EXPECT_EQ(store_->secure_set("k", "v").error(), none);
    EXPECT_EQ(store_->secure_delete("k").error(), none);
    EXPECT_EQ(store_->read("backup.creds:v:t").error(), none);
    // Asking for the tier is not itself an error when there is no store; it succeeds with "none".
    // All five calls share one probe and one warning.
    EXPECT_EQ(store_->backup_creds_tier().value(), "none");
    EXPECT_EQ(backend_->reads("k"), 0);
    EXPECT_EQ(backend_->reads(".probe"), 1);
    EXPECT_EQ(occurrences(log(),
                          " WARN corvane_desktop_lib::secure_store: no credential store available; secrets stay "
                          "under the vault key\n"),
              1u)
        << log();
}

TEST_F(SecureStoreTest, AMissingProbeItemStillMeansAWorkingKeyring) {
    // Here the item exists, while the other tests reach the "os" tier with no such item. Only an
    // error from the probe read counts against the keyring; a value and an absence both mean that
    // it works.
    ASSERT_TRUE(backend_->MemoryBackend::set(".probe", "left by someone").ok());
    EXPECT_EQ(store_->backup_creds_tier().value(), "os");
    EXPECT_EQ(backend_->MemoryBackend::get(".probe").value(), SecretText("left by someone")) << "never written";
}

TEST_F(SecureStoreTest, ConcurrentFirstUsesShareOneDecision) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        // Even threads ask for the tier and odd ones read a secret, so both ways into the first
        // decision race each other. The index is captured by value because the loop changes it
        // while the threads run.
        threads.emplace_back([this, i, &wrong] {
            bool ok = i % 2 == 0 ? store_->backup_creds_tier().value() == "os"
                                 : store_->secure_get("k" + std::to_string(i)).ok();
            if (!ok) ++wrong;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Exactly one probe shows that the threads waited for a single decision and did not each make
    // their own.
    EXPECT_EQ(backend_->reads(".probe"), 1);
}

TEST_F(SecureStoreTest, EachStoreKeepsItsOwnCacheAndTier) {
    auto broken = std::make_shared<ScriptedBackend>();
    broken->get_errors[".probe"] = "access denied";
    secure_store::Store other(broken);
    // The account name is the same in both stores. If cache or tier were shared between objects,
    // the broken store could answer "mine" or the working one could turn to "none".
    ASSERT_TRUE(store_->secure_set("k", "mine").ok());
    EXPECT_EQ(other.secure_get("k").error(), "no credential store on this system");
    EXPECT_EQ(other.backup_creds_tier().value(), "none");
    EXPECT_EQ(store_->backup_creds_tier().value(), "os");
    EXPECT_EQ(plain(store_->secure_get("k")), "mine");
    EXPECT_EQ(broken->reads("k"), 0);
    EXPECT_EQ(backend_->reads(".probe"), 1);
}

// --- the real Secret Service ------------------------------------------------------------------------------------

std::string dbus_error(GError* e) {
    // Takes ownership of the error and frees it. A caller that goes on using its pointer must set
    // it back to null first, since GLib expects a null GError on entry to each call.
    std::string text = e != nullptr ? e->message : "unknown";
    if (e != nullptr) g_error_free(e);
    return text;
}

// Whether a Secret Service answers on the session bus (running, or startable by the bus).
bool secret_service_reachable(std::string& why) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        why = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        why = "session bus: " + dbus_error(error);
        return false;
    }
    bool found = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        // Both bus methods go through one loop: NameHasOwner takes a name and answers a boolean,
        // ListActivatableNames takes nothing and answers a list. The loop stops early when the
        // service is already running.
        bool has_owner = std::string(method) == "NameHasOwner";
        // The expected reply type makes GLib report an error for a reply of another shape, so the
        // g_variant_get calls below can rely on the format. The call gives up after 5000 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            has_owner ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr,
            has_owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            why = std::string(method) + ": " + dbus_error(error);
            error = nullptr;
            continue;
        }
        if (has_owner) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            found = owned == TRUE;
        } else {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const gchar* name = nullptr;
            // The "&s" format yields pointers into the reply without copying, so the names stay
            // valid only until the reply is released further down.
            while (g_variant_iter_loop(names, "&s", &name)) {
                if (std::string(name) == "org.freedesktop.secrets") found = true;
            }
            g_variant_iter_free(names);
        }
        g_variant_unref(reply);
        if (found) break;
    }
    g_object_unref(bus);
    if (!found) why = "org.freedesktop.secrets is neither running nor activatable";
    return found;
}

// A lookup that shares no code with the store: only the two attributes.
const SecretSchema* raw_schema() {
    // The schema is made once and kept for the whole run. SECRET_SCHEMA_DONT_MATCH_NAME limits
    // matching to the service and account attributes, so items saved under a different schema name
    // are found too.
    static SecretSchema* s =
        secret_schema_new("test.raw", SECRET_SCHEMA_DONT_MATCH_NAME, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

std::optional<std::string> raw_lookup(const std::string& account) {
    GError* error = nullptr;
    SecretValue* v = secret_password_lookup_binary_sync(raw_schema(), nullptr, &error, "service", "app.corvane.desktop",
                                                        "account", account.c_str(), nullptr);
    // The streamed text is evaluated only when the check fails, so the error is read and freed
    // only if there is one. A null value without an error means that no item matched.
    EXPECT_EQ(error, nullptr) << dbus_error(error);
    if (v == nullptr) return std::nullopt;
    gsize n = 0;
    const gchar* data = secret_value_get(v, &n);
    // Copied by length, not as a C string, so NUL bytes survive, and copied before the unref
    // because the data belongs to the SecretValue.
    std::string text(data, n);
    secret_value_unref(v);
    return text;
}

// Items with these attributes, asked of the Secret Service over plain D-Bus.
int raw_count(const std::string& account) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        // ADD_FAILURE is used because FAIL() returns from the function without a value and does
        // not compile here. The -1 cannot be taken for a real count.
        ADD_FAILURE() << dbus_error(error);
        return -1;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", "app.corvane.desktop");
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        ADD_FAILURE() << dbus_error(error);
        return -1;
    }
    // SearchItems answers with two lists of object paths, unlocked and locked items. Both are
    // counted, so a duplicate in a locked collection shows up as well. Each child is a new
    // reference and needs its own unref.
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    int n = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return n;
}

// Skips without a Secret Service, unless CORVANE_REQUIRE_KEYRING is set (the keyring CTest run), where that fails.
class KeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!secret_service_reachable(why)) {
            // FAIL and GTEST_SKIP both return from SetUp, and the test body is then not run.
            if (std::getenv("CORVANE_REQUIRE_KEYRING") != nullptr) FAIL() << "no Secret Service: " << why;
            GTEST_SKIP() << "no Secret Service: " << why;
        }
        fresh_process();
        // Process id and test name make the account unique, so runs sharing one keyring do not
        // touch each other's items.
        key_ = "test.item." + std::to_string(::getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        // TearDown runs even after a skipped or failed SetUp, when the store is still null and the
        // key empty. It uses erase, not secure_delete, because one test sets a backup credential
        // key that the page command would refuse.
        if (!key_.empty() && store_) (void)store_->erase(key_);
    }
    // A new store on the Secret Service: nothing cached, so the next read asks the keyring.
    void fresh_process() { store_ = std::make_unique<secure_store::Store>(); }

    std::unique_ptr<secure_store::Store> store_;
    std::string key_;
};

TEST_F(KeyringTest, TierIsOs) { EXPECT_EQ(store_->backup_creds_tier().value(), "os"); }

TEST_F(KeyringTest, ItemsLiveUnderServiceAndAccountAndAreReplacedInPlace) {
    ASSERT_TRUE(store_->secure_set(key_, "v1").ok());
    EXPECT_EQ(raw_lookup(key_), "v1");
    // Without a new store the read would be answered from the cache and say nothing about the
    // keyring.
    fresh_process();
    EXPECT_EQ(plain(store_->secure_get(key_)), "v1");

    ASSERT_TRUE(store_->secure_set(key_, "v2").ok());
    EXPECT_EQ(raw_lookup(key_), "v2");
    // The lookup returns a single value even if several items match, so only the count shows that
    // the second write replaced the first item.
    EXPECT_EQ(raw_count(key_), 1);

    ASSERT_TRUE(store_->secure_delete(key_).ok());
    EXPECT_EQ(raw_lookup(key_), std::nullopt);
    EXPECT_TRUE(store_->secure_delete(key_).ok()) << "erasing a missing item succeeds";
    fresh_process();
    EXPECT_EQ(plain(store_->secure_get(key_)), std::nullopt);
}

TEST_F(KeyringTest, ValuesRoundTripByteForByte) {
    // The 29 bytes are the 28 written ones and the literal's closing NUL, so the value has a NUL
    // both in the middle and at the end.
    const std::string value("{\"privateKey\":\"p\xc3\xa4ss\"}\n\0tail", 29);
    ASSERT_TRUE(store_->secure_set(key_, value).ok());
    fresh_process();
    EXPECT_EQ(plain(store_->secure_get(key_)), value);
}

TEST_F(KeyringTest, EmptyAccountIsRefusedAlthoughTheServiceWouldTakeIt) {
    auto s = store_->secure_set("", "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "credential store unavailable: the account name is empty");
    // Asks the keyring directly for an item with an empty account, which shows that the refusal
    // came before anything was stored.
    EXPECT_EQ(raw_lookup(""), std::nullopt);
}

TEST_F(KeyringTest, BackupCredentialsAreStoredOnlyByNativeCalls) {
    // Replacing key_ also points TearDown at this item, so the credential does not stay in the
    // keyring.
    key_ = "backup.creds:v" + std::to_string(::getpid()) + ":t";
    EXPECT_FALSE(store_->secure_set(key_, "page").ok());
    EXPECT_EQ(raw_lookup(key_), std::nullopt);
    ASSERT_TRUE(store_->write(key_, "native").ok());
    EXPECT_EQ(raw_lookup(key_), "native");
    EXPECT_EQ(store_->secure_get(key_).error(), key_ + " is not readable or writable from here");
    fresh_process();
    EXPECT_EQ(store_->read(key_).value(), SecretText("native"));
}

// With no Secret Service on the bus the real layer decides the tier "none". Runs itself in a child process whose
// session bus address leads nowhere, because GLib keeps the first bus connection for the life of a process.
TEST(SecretServiceAbsent, TheRealLayerDecidesNone) {
    // This branch is the child's whole run. The return keeps the child from starting another
    // child.
    if (std::getenv("CORVANE_TEST_DEAD_BUS_CHILD") != nullptr) {
        secure_store::Store store;
        EXPECT_EQ(store.backup_creds_tier().value(), "none");
        EXPECT_EQ(store.secure_get("k").error(), "no credential store on this system");
        return;
    }
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Nothing creates this path, so a connection to it fails.
    fs::path dead = fs::temp_directory_path() / ("corvane-no-bus-" + std::to_string(::getpid()));
    std::vector<std::string> env = {"CORVANE_TEST_DEAD_BUS_CHILD=1",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dead.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        std::string var = *e;
        // The inherited bus address has to go because the environment would otherwise hold two.
        // The GTEST_ variables go because settings such as sharding or a report file belong to the
        // parent and could make the child skip this test or overwrite the parent's report.
        if (var.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || var.rfind("DISPLAY=", 0) == 0 ||
            var.rfind("GTEST_", 0) == 0) {
            continue;
        }
        env.push_back(var);
    }
    std::vector<char*> envp;
    // The pointers are taken only after env is complete, because a later push_back could move the
    // strings and leave them dangling. The array has to end with a null pointer.
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    // This must match the suite and test name above. After a rename the child would select nothing
    // and never run its checks.
    std::string filter = "--gtest_filter=SecretServiceAbsent.TheRealLayerDecidesNone";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not report through errno, so 0 is the
    // success value.
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status is meaningful only after a normal exit; a child killed by a signal fails
    // here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

}  // namespace
