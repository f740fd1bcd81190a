// Backups through the real dispatcher: credentials bound to an origin, the order of the send's checks and its
// refusals, what goes on the wire, the run report and the ticker; then real servers on 127.0.0.1: an S3 store that
// checks every signature on its own (tests/backup/s3_server.mjs) and Apache's mod_dav behind Basic authentication.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "backup/credentials.hpp"
#include "backup/send.hpp"
#include "backup/ticker.hpp"
#include "base/log.hpp"
#include "bridge/dispatcher.hpp"
#include "local_server.hpp"
#include "runtime/headless.hpp"
#include "vault/secure_store.hpp"
#include "vault_crypto/base64.hpp"
#include "vault_crypto/sigv4.hpp"

// Handed to posix_spawnp so that a child inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_net::LocalServer;
using testing_net::ReceivedRequest;
using testing_net::Responder;
using testing_net::response;

// The SHA-256 of zero bytes in hex, which signed requests carry as their payload hash when there
// is no body.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The keychain, in memory, counting the reads of backup items.
struct CountingBackend : secure_store::MemoryBackend {
    // Atomic, so the count holds even if the dispatcher reads the store on a thread other than the
    // test's.
    std::atomic<int> backup_reads{0};
    vault_crypto::Result<std::optional<secure_store::SecretText>> get(const std::string& account) override {
        // Only accounts with the backup prefix count, so other items read through the same backend
        // do not disturb the tests that compare exact numbers.
        if (account.starts_with(secure_store::kBackupCredsPrefix)) ++backup_reads;
        return MemoryBackend::get(account);
    }
};

// A keychain that cannot be reached at all.
struct NoKeychain : secure_store::Backend {
    // This text is not what a caller sees: UnusableKeychainTextComesBackUnchanged expects the
    // store's own message about a missing credential store.
    vault_crypto::Result<std::optional<secure_store::SecretText>> get(const std::string&) override {
        return vault_crypto::err("no service");
    }
    vault_crypto::Status set(const std::string&, std::string_view) override { return vault_crypto::err("no service"); }
    vault_crypto::Status remove(const std::string&) override { return vault_crypto::err("no service"); }
};

// Starts from an empty directory each time. A second call with the same name in one process
// deletes what the first one made, so two live users need different names.
fs::path temp_dir(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("corvane-backup-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The log's records while the object lives.
class LogCapture {
  public:
    // The file's directory must exist before install() opens the log, which the initialiser
    // ensures. An empty string from install() means success. Level Info lets both the INFO and
    // WARN records through.
    LogCapture() : file_(temp_dir("log") / "corvane.log") {
        EXPECT_EQ(logging::install(logging::Level::Info, false, file_), "");
    }
    // The logger lets go of the file before its directory is deleted.
    ~LogCapture() {
        logging::uninstall();
        fs::remove_all(file_.parent_path());
    }
    // Records of the backup target, without their time stamps; a message may itself hold line breaks.
    std::vector<std::string> backup_records() const {
        // The stamp is 25 characters with its closing blank: 10 for the date, 1 for the T, 8 for
        // the time, 4 for the milliseconds, then Z and the blank. The substr(25) below depends on
        // that length.
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
        std::ifstream in(file_);
        std::vector<std::string> records;
        std::string line;
        while (std::getline(in, line)) {
            // A line with a stamp opens a new record; one without is joined to the record before
            // it. Lines ahead of the first stamp belong to no record and are dropped.
            if (std::regex_search(line, stamp))
                records.push_back(line.substr(25));
            else if (!records.empty())
                records.back() += "\n" + line;
        }
        std::vector<std::string> out;
        for (auto& r : records)
            if (r.find(" corvane_desktop_lib::backup: ") != std::string::npos) out.push_back(r);
        // What is left of each record starts with its level, so the tests compare level, target
        // and message in one string.
        return out;
    }

  private:
    fs::path file_;
};

class BackupTest : public ::testing::Test {
  protected:
    void SetUp() override { restart(backend_); }
    // A new process over `keyring`: nothing cached, the tier not yet decided.
    void restart(std::shared_ptr<secure_store::Backend> keyring) {
        // The old dispatcher is gone before the new one is built, so the two never share app_ at
        // the same time. Items saved earlier survive when the same backend is passed in again;
        // only what the services had cached is lost.
        dispatcher_.reset();
        runtime::ServicesOptions options;
        options.secrets = std::move(keyring);
        dispatcher_ = std::make_unique<bridge::Dispatcher>(app_, std::move(options));
    }
    secure_store::Store& secrets() { return dispatcher_->services().secrets(); }

    // Arguments travel as JSON text under the command's name, so decoding and its error messages
    // are tested along with the command itself.
    bridge::Reply call(std::string_view name, const json& args, std::string_view window = "main") {
        return dispatcher_->call(name, args.dump(), window);
    }
    bridge::Reply send(const json& auth, const std::string& url, json extra = json::object(),
                       std::string_view window = "main") {
        json args = {{"vaultId", "v1"}, {"targetId", "t1"}, {"auth", auth},
                     {"method", "GET"}, {"url", url},       {"headers", json::object()}};
        // update() replaces whole top-level members, so an extra headers object takes the place of
        // the empty one, and an extra vaultId overrides v1.
        args.update(extra);
        return call("backup_send", args, window);
    }
    void save(const std::string& origin, const json& secrets, const std::string& vault = "v1",
              const std::string& target = "t1") {
        // The command takes the secrets as a string holding JSON, not as a nested object, hence
        // the inner dump().
        auto r = call("backup_creds_save",
                      {{"vaultId", vault}, {"targetId", target}, {"origin", origin}, {"secrets", secrets.dump()}});
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(r.ok) << r.text;
    }
    // Turns the three outcomes of a read, error, absent and present, into one string, so a test
    // can compare any of them with EXPECT_EQ.
    std::string stored(const std::string& key) {
        auto v = secrets().read(key);
        if (!v.ok()) return "<error " + v.error() + ">";
        return *v ? (*v)->str() : "<none>";
    }

    // Members are destroyed in reverse order, so the dispatcher goes before the app it refers to.
    // Keep it declared last.
    std::shared_ptr<CountingBackend> backend_ = std::make_shared<CountingBackend>();
    headless::App app_;
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
};

// The stored kinds carry no secret of their own: the send has to find it under the vault and
// target ids. The inline kinds bring theirs along.
const json kS3 = {{"kind", "s3"}, {"region", "eu-central-1"}};
const json kBasic = {{"kind", "basic"}};
const json kS3Secrets = {{"accessKeyId", "AKID"}, {"secretAccessKey", "s3cr3t-value"}};

// ---- the authorisation argument ----
struct AuthCase {
    const char* name;
    // Kept as a JSON value rather than text so that rows can also pass a string or null where an
    // object belongs.
    json auth;
    const char* error;  // empty: accepted
};

class AuthArgument : public BackupTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthArgument, DecodesOrNamesTheFault) {
    // The inline kinds go anywhere on this machine; a 404 from a server that has nothing shows acceptance.
    LocalServer server([](const ReceivedRequest&, Responder& r) { r.write(response(404, "Not Found", "")); });
    // The empty vaultId suits the inline kinds, which look nothing up. A stored kind finds no item
    // under it, because this test saves none.
    auto r = send(GetParam().auth, server.url("/x"), {{"vaultId", ""}});
    if (std::string(GetParam().error).empty()) {
        // The missing-item message also counts as accepted: it can only come after the argument
        // was decoded. The row basic_with_region ends this way.
        EXPECT_TRUE(r.ok || r.text == "no stored credentials for this backup target") << r.text;
    } else {
        EXPECT_EQ(r.text, std::string("invalid args `auth` for command `backup_send`: ") + GetParam().error);
    }
}

// Columns count within the auth value alone, as dump() writes it, compact and with sorted keys.
// The text {"kind":"s3"} is 13 characters long and the missing region is reported at its closing
// brace. In the mistyped password row the number starts at column 34, after the 33 characters of
// the kind and the password key.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AuthArgument,
    ::testing::Values(AuthCase{"s3_inline",
                               {{"kind", "s3Inline"}, {"region", "r"}, {"accessKeyId", "a"}, {"secretAccessKey", "s"}},
                               ""},
                      AuthCase{"basic_inline_extra_ignored",
                               {{"kind", "basicInline"}, {"username", "u"}, {"password", "p"}, {"x", 1}},
                               ""},
                      AuthCase{"basic_with_region", {{"kind", "basic"}, {"region", "r"}}, ""},
                      AuthCase{"s3_inline_without_secret",
                               {{"kind", "s3Inline"}, {"region", "r"}, {"accessKeyId", "a"}},
                               "missing field `secretAccessKey` at line 1 column 50"},
                      AuthCase{"s3_without_region", {{"kind", "s3"}}, "missing field `region` at line 1 column 13"},
                      AuthCase{"password_not_a_string_no_value_quoted",
                               {{"kind", "basicInline"}, {"username", "u"}, {"password", 123456}},
                               "invalid type: number, expected a string for `password` at line 1 column 34"},
                      AuthCase{"unknown_kind",
                               {{"kind", "ftp"}},
                               "unknown variant of `kind`, expected one of `s3`, `basic`, `s3Inline`, `basicInline`"},
                      AuthCase{"a_string", "s3", "invalid type: string, expected internally tagged enum AuthSpec"},
                      AuthCase{"null", nullptr, "invalid type: null, expected a map"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BackupTest, RepeatedAuthMemberIsRefused) {
    // Written as raw text because a json object cannot hold the same key twice; the repeat would
    // be lost before it reached the decoder.
    auto r =
        dispatcher_->call("backup_send",
                          R"({"vaultId":"","targetId":"t","auth":{"kind":"basicInline","username":"a","username":"b",
                                  "password":"p"},"method":"GET","url":"http://127.0.0.1:1/","headers":{}})",
                          "main");
    // rfind with position 0 tests for a prefix. The column is left out of the comparison.
    EXPECT_EQ(r.text.rfind("invalid args `auth` for command `backup_send`: duplicate field `username` at line 1", 0),
              0u)
        << r.text;
}

// ---- the order of the checks and their refusals ----
TEST_F(BackupTest, PanelIsRefusedBeforeAnyKeychainRead) {
    save("https://s3.example.com", kS3Secrets);
    // Taken after the save, so any read the save itself made is already in the number and only
    // reads by the refused send could change it.
    const int before = backend_->backup_reads.load();
    restart(backend_);  // forget the cached item: a read would reach the backend
    EXPECT_EQ(send(kS3, "https://s3.example.com/b/k", json::object(), "spotlight").text,
              "backups run from the main window only");
    EXPECT_EQ(backend_->backup_reads.load(), before);
}

TEST_F(BackupTest, MissingItemIsReportedBeforeTheUrlIsParsed) {
    // The URL is unusable too, so the message shows which check ran first. With the order reversed
    // it would be a complaint about the URL.
    EXPECT_EQ(send(kBasic, "not a url").text, "no stored credentials for this backup target");
    EXPECT_EQ(send(kS3, "not a url").text, "no stored credentials for this backup target");
    // Both sends look up the same vault and target, yet the backend is asked once although nothing
    // was found.
    EXPECT_EQ(backend_->backup_reads.load(), 1);  // the absence is remembered
}

TEST_F(BackupTest, UnusableKeychainTextComesBackUnchanged) {
    restart(std::make_shared<NoKeychain>());
    // A store that cannot be used must stay distinct from an item that is absent, or the user
    // would be told to enter credentials that could not be kept.
    EXPECT_EQ(send(kBasic, "not a url").text, "no credential store on this system");
    EXPECT_EQ(
        call("backup_creds_save", {{"vaultId", "v"}, {"targetId", "t"}, {"origin", "https://h"}, {"secrets", "{}"}})
            .text,
        "no credential store on this system");
}

TEST_F(BackupTest, InlineKindsReadNoItemAndCheckTheUrl) {
    const json inline_basic = {{"kind", "basicInline"}, {"username", "u"}, {"password", "p"}};
    // The empty vaultId names no saved item. With nothing to look up, the URL check is the first
    // one that can fail.
    auto r = send(inline_basic, "not a url", {{"vaultId", ""}});
    EXPECT_EQ(r.text.rfind("backup url: ", 0), 0u) << r.text;
    EXPECT_EQ(backend_->backup_reads.load(), 0);
}

struct RefusalCase {
    const char* name;
    // Passed to backup_creds_save as it stands, so a row may use a form that the save shortens,
    // such as one with a default port, path and query.
    const char* saved_origin;
    json secrets;
    json auth;
    const char* url;
    const char* error;  // the whole text, or a prefix ending in ": "
};

class Refusals : public BackupTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, GiveTheirText) {
    const auto& c = GetParam();
    // The item is saved for each row, even for the one with inline credentials, which does not use
    // it.
    save(c.saved_origin, c.secrets);
    auto r = send(c.auth, c.url);
    ASSERT_FALSE(r.ok);
    const std::string error = c.error;
    // Some messages end in text from the network layer that varies, so those rows give only the
    // fixed start.
    if (error.ends_with(": "))
        EXPECT_EQ(r.text.rfind(error, 0), 0u) << r.text;
    else
        EXPECT_EQ(r.text, error);
    // No stored value ever shows in a complaint.
    for (std::string_view secret : {"s3cr3t-value", "hunter22"}) EXPECT_EQ(r.text.find(secret), std::string::npos);
}

// An origin is scheme, host and port, and a change in any one of them is refused. In
// default_port_passes_the_binding, port 443 is the default for https, so the saved origin equals
// the request's; the send then fails only at the connection, which relies on no usable server
// there. Columns count within the secrets text alone: the two S3 members take 55 characters in
// compact form, so the missing username is reported at column 55.
INSTANTIATE_TEST_SUITE_P(
    Checks, Refusals,
    ::testing::Values(
        RefusalCase{"other_host", "https://s3.example.com", kS3Secrets, kS3, "https://evil.example.net/b/k",
                    "refusing to authenticate a request to https://evil.example.net: this target's credentials are "
                    "only for https://s3.example.com"},
        RefusalCase{"other_scheme", "https://127.0.0.1:9000", kS3Secrets, kS3, "http://127.0.0.1:9000/b",
                    "refusing to authenticate a request to http://127.0.0.1:9000: this target's credentials are only "
                    "for https://127.0.0.1:9000"},
        RefusalCase{"other_port",
                    "https://dav.example.com",
                    {{"username", "u"}, {"password", "hunter22"}},
                    kBasic,
                    "https://dav.example.com:8443/f",
                    "refusing to authenticate a request to https://dav.example.com:8443: this target's credentials "
                    "are only for https://dav.example.com"},
        RefusalCase{"default_port_passes_the_binding", "https://127.0.0.1:443/x?y", kS3Secrets, kS3,
                    "https://127.0.0.1/b/k", "request failed: "},
        RefusalCase{"secrets_a_string", "https://s3.example.com", "s3cr3t-value", kS3, "https://s3.example.com/b",
                    "stored S3 credentials unreadable: invalid type: string, expected a map at line 1 column 1"},
        RefusalCase{"secrets_missing_member",
                    "https://dav.example.com",
                    {{"password", "hunter22"}},
                    kBasic,
                    "https://dav.example.com/f",
                    "stored WebDAV credentials unreadable: missing field `username` at line 1 column 23"},
        RefusalCase{"secrets_of_the_other_kind", "https://dav.example.com", kS3Secrets, kBasic,
                    "https://dav.example.com/f",
                    "stored WebDAV credentials unreadable: missing field `username` at line 1 column 55"},
        RefusalCase{"secret_mistyped",
                    "https://s3.example.com",
                    {{"accessKeyId", "a"}, {"secretAccessKey", 42}},
                    kS3,
                    "https://s3.example.com/b",
                    "stored S3 credentials unreadable: invalid type: number, expected a string for `secretAccessKey` "
                    "at line 1 column 38"},
        RefusalCase{"plain_http_off_the_machine", "https://s3.example.com", kS3Secrets,
                    json{{"kind", "s3Inline"}, {"region", "r"}, {"accessKeyId", "a"}, {"secretAccessKey", "s"}},
                    "http://s3.example.com/b", "backup url: http is accepted only for a loopback address; use https"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BackupTest, UnreadableStoredTextNamesTheFaultNotTheValue) {
    // Written straight into the store, past backup_creds_save, which always adds an origin. The
    // text is 35 characters long and the missing member is reported at its closing brace.
    ASSERT_TRUE(secrets().write(backup::creds_key("v1", "t1"), R"({"secrets":{"username":"hunter22"}})").ok());
    EXPECT_EQ(send(kBasic, "https://h/").text,
              "stored backup credentials unreadable: missing field `origin` at line 1 "
              "column 35");
    // The text breaks off inside a string, so this is a syntax error rather than a missing member.
    // A parser message that quoted the last token would leak the stored value.
    ASSERT_TRUE(secrets().write(backup::creds_key("v1", "t1"), "{\"origin\":\"hunter22").ok());
    auto r = send(kBasic, "https://h/");
    EXPECT_EQ(r.text.rfind("stored backup credentials unreadable: ", 0), 0u) << r.text;
    EXPECT_EQ(r.text.find("hunter22"), std::string::npos) << r.text;
}

// ---- saving and removing ----
struct SaveCase {
    const char* name;
    const char* origin;
    // Raw text rather than a json value, so that rows can hold odd spacing, unsorted keys and
    // invalid JSON.
    const char* secrets;
    const char* stored;  // the item's text, or the error's prefix when it starts with "backup "
};

class Saves : public BackupTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(Saves, StoreTheOriginAndCompactSecrets) {
    const auto& c = GetParam();
    auto r =
        call("backup_creds_save", {{"vaultId", "v"}, {"targetId", "t"}, {"origin", c.origin}, {"secrets", c.secrets}});
    const std::string expected = c.stored;
    // The start of the expected text selects the branch: stored items begin with a brace,
    // complaints with the word backup.
    if (expected.starts_with("backup ")) {
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind(expected, 0), 0u) << r.text;
        // The rows with broken JSON carry pw as their secret value, which must not be quoted back.
        EXPECT_EQ(r.text.find("pw"), std::string::npos) << r.text;
        // A refused save leaves nothing behind, neither an empty item nor one without secrets.
        EXPECT_EQ(stored("backup.creds:v:t"), "<none>");
    } else {
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(stored("backup.creds:v:t"), expected);
    }
}

// Scheme and host are lowercased, and port, path and query go, except that a port other than the
// scheme's default stays: 443 is dropped for https, 8080 is kept for http. Secrets are stored as
// parsed and written again, so keys come out sorted at every depth while arrays keep their order.
// Their members are not checked here: a bare string is accepted and only fails when a send reads
// it.
INSTANTIATE_TEST_SUITE_P(
    Origins, Saves,
    ::testing::Values(
        SaveCase{"https_default_port_path_query_dropped", "HTTPS://S3.Example.COM:443/bucket?x=1", R"({"a":"b"})",
                 R"({"origin":"https://s3.example.com","secrets":{"a":"b"}})"},
        SaveCase{"ipv4_port_kept", "http://127.0.0.1:8080/dav", R"({"a":"b"})",
                 R"({"origin":"http://127.0.0.1:8080","secrets":{"a":"b"}})"},
        SaveCase{
            "keys_sorted_compact", "https://h",
            "{ \"secretAccessKey\" : \"pw\",\n \"accessKeyId\": \"k\", \"n\": {\"z\":1,\"a\":[true,null]} }",
            R"({"origin":"https://h","secrets":{"accessKeyId":"k","n":{"a":[true,null],"z":1},"secretAccessKey":"pw"}})"},
        SaveCase{"a_string_is_stored", "https://h", R"("pw")", R"({"origin":"https://h","secrets":"pw"})"},
        SaveCase{"bare_host", "s3.example.com", "{}", "backup origin: "},
        SaveCase{"plain_http_elsewhere", "http://dav.example.com", "{}",
                 "backup origin: http is accepted only for a loopback address; use https"},
        SaveCase{"second_value", "https://h", R"({"a":"pw"} {})", "backup credentials: invalid JSON at line 1 column "},
        SaveCase{"trailing_comma", "https://h", R"({"a":"pw",})",
                 "backup credentials: invalid JSON at line 1 column "}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BackupTest, KeysAndRemoval) {
    // The empty vault id leaves its place in the key empty, which gives two colons in a row.
    save("https://h", kS3Secrets, "", "t");
    EXPECT_NE(stored("backup.creds::t"), "<none>");
    // The second round removes an item that is already gone and must succeed as well.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(call("backup_creds_remove", {{"vaultId", ""}, {"targetId", "t"}}).ok);
    EXPECT_EQ(stored("backup.creds::t"), "<none>");
    // Page script never reaches these items.
    EXPECT_FALSE(call("secure_get", {{"key", "backup.creds::t"}}).ok);
}

// ---- what goes on the wire ----
std::optional<std::string> value_of(const ReceivedRequest& req, std::string_view name) {
    // When a header arrives more than once, this gives the last value. Absent and empty stay
    // different results.
    auto v = req.values(name);
    if (v.empty()) return std::nullopt;
    return v.back();
}

class Wire : public BackupTest {
  protected:
    // The path chooses the answer, so a test gets an error status just by asking for a target that
    // starts with /missing or /broken.
    LocalServer server_{[](const ReceivedRequest& req, Responder& r) {
        if (req.target.starts_with("/missing"))
            r.write(response(404, "Not Found", "gone"));
        else if (req.target.starts_with("/broken"))
            r.write(response(500, "Internal Server Error", "oops"));
        else
            r.write(response(200, "OK", "fine"));
    }};
    json s3_inline_ = {{"kind", "s3Inline"}, {"region", "r1"}, {"accessKeyId", "AK"}, {"secretAccessKey", "SK"}};

    ReceivedRequest last() {
        auto all = server_.requests();
        EXPECT_FALSE(all.empty());
        // Calling back() on an empty vector is undefined, so after the failed expectation an empty
        // request is returned and the test can go on to report its own mismatch.
        return all.empty() ? ReceivedRequest{} : all.back();
    }
};

TEST_F(Wire, BasicHeaderAppendedEvenForEmptyNames) {
    // Og== is the Base64 form of a single colon: empty name, separator, empty password. The header
    // must be sent even then.
    ASSERT_TRUE(send({{"kind", "basicInline"}, {"username", ""}, {"password", ""}}, server_.url("/f")).ok);
    EXPECT_EQ(value_of(last(), "authorization"), "Basic Og==");
    // The saved origin takes in the port the test server listens on. The password holds a colon on
    // purpose: only the first colon separates name and password, so later ones are legal and must
    // pass unchanged.
    save(server_.url("/"), {{"username", "alice"}, {"password", "pa:ss"}});
    auto r = send(kBasic, server_.url("/f"), {{"method", "PUT"}, {"body", {1, 2}}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(value_of(last(), "authorization"),
              "Basic " + vault_crypto::base64::encode(std::string_view("alice:pa:ss")));
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().body, std::string("\x01\x02", 2));
}

struct QueryCase {
    const char* name;
    // The query as the caller writes it; target is what the server must receive, byte for byte.
    const char* path_and_query;
    const char* target;
};

class S3Wire : public Wire, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(S3Wire, QueryGoesOutAsSigned) {
    auto r = send(s3_inline_, server_.url(GetParam().path_and_query));
    ASSERT_TRUE(r.ok) << r.text;
    const auto req = last();
    // The signature covers the query in its canonical form. Sending the caller's spelling instead
    // would leave the server to normalise it in just the same way, so what goes out is the signed
    // form itself.
    EXPECT_EQ(req.target, GetParam().target);
    // The three computed headers come last, in this order.
    ASSERT_GE(req.headers.size(), 3u);
    // The assertion above keeps n - 3 from wrapping round when fewer headers arrive.
    const auto n = req.headers.size();
    EXPECT_EQ(ReceivedRequest::lower(req.headers[n - 3].first), "x-amz-content-sha256");
    EXPECT_EQ(req.headers[n - 3].second, kEmptyHash);
    EXPECT_EQ(ReceivedRequest::lower(req.headers[n - 2].first), "x-amz-date");
    // The basic ISO form has 16 characters: 8 for the date, a T, 6 for the time and a Z.
    EXPECT_EQ(req.headers[n - 2].second.size(), 16u);
    EXPECT_EQ(req.headers[n - 1].second.rfind("AWS4-HMAC-SHA256 Credential=AK/", 0), 0u);
}

// Each item is decoded, encoded again and sorted. In prefix=a+b&x=%7e the plus becomes a space and
// goes out as %20, while %7e becomes a tilde, which needs no encoding. An item without an equals
// sign gains one, and a path without a query gains no question mark.
INSTANTIATE_TEST_SUITE_P(Queries, S3Wire,
                         ::testing::Values(QueryCase{"no_query_no_question_mark", "/b/k", "/b/k"},
                                           QueryCase{"item_without_equals", "/b/k?uploads", "/b/k?uploads="},
                                           QueryCase{"sorted_and_reencoded", "/b?prefix=corvane/&list-type=2",
                                                     "/b?list-type=2&prefix=corvane%2F"},
                                           QueryCase{"plus_is_a_space", "/b?prefix=a+b&x=%7e", "/b?prefix=a%20b&x=~"},
                                           QueryCase{"empty_items_skipped", "/b?&a=1&&", "/b?a=1"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Wire, SignedHostCarriesTheNonDefaultPort) {
    ASSERT_TRUE(send(s3_inline_, server_.url("/b/k")).ok);
    const auto req = last();
    // The port differs from http's default of 80, so it belongs in the Host header.
    const std::string host = "127.0.0.1:" + std::to_string(server_.port());
    EXPECT_EQ(value_of(req, "host"), host);
    // Signed again from what arrived: the Host value, port included, is part of the signature.
    vault_crypto::sigv4::HeaderMap map;
    // The map holds exactly these three headers. If the send signed one more or one fewer, the
    // canonical request and with it the signature would differ.
    vault_crypto::sigv4::insert_header(map, "host", host);
    vault_crypto::sigv4::insert_header(map, "x-amz-content-sha256", kEmptyHash);
    vault_crypto::sigv4::insert_header(map, "x-amz-date", *value_of(req, "x-amz-date"));
    const auto canonical = vault_crypto::sigv4::canonical_request("GET", "/b/k", "", map, kEmptyHash);
    // The time comes from the received header, not from the clock, so the result does not depend
    // on when the test runs. Secret and region are those of s3_inline_.
    const auto sig = vault_crypto::sigv4::signature("SK", *value_of(req, "x-amz-date"), "r1", "s3", canonical.request);
    EXPECT_NE(value_of(req, "authorization")->find("Signature=" + sig), std::string::npos);
}

TEST_F(Wire, NullAndEmptyBodiesAndErrorStatuses) {
    // Null and an empty array must mean the same: no body, and the hash of zero bytes.
    for (const json& body : {json(nullptr), json::array()}) {
        auto r = send(s3_inline_, server_.url("/b/k"), {{"method", "PUT"}, {"body", body}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(value_of(last(), "x-amz-content-sha256"), kEmptyHash);
        EXPECT_EQ(last().body, "");
    }
    // An error status is still a successful call, because the server did answer. Only a request
    // that got no answer makes the reply fail.
    for (auto [path, status, body] : {std::tuple{"/missing", 404, "gone"}, std::tuple{"/broken", 500, "oops"}}) {
        auto r = send(s3_inline_, server_.url(path));
        ASSERT_TRUE(r.ok) << r.text;
        // In JSON the body is a list of byte values, so gone becomes [103,111,110,101] after the
        // status 404.
        EXPECT_EQ(r.json_text(), R"({"status":)" + std::to_string(status) + R"(,"body":)" +
                                     json(std::vector<int>(body, body + std::strlen(body))).dump() + "}");
    }
}

// ---- the run report and the ticker ----
TEST_F(BackupTest, RunReportWritesOneRecordAtItsLevel) {
    // Installed before the first report, since records written earlier would not reach this file.
    LogCapture log;
    ASSERT_TRUE(call("backup_run_report", {{"summary", "2 of 3 targets failed"}, {"failed", true}}).ok);
    ASSERT_TRUE(call("backup_run_report", {{"summary", ""}, {"failed", false}}).ok);
    ASSERT_TRUE(call("backup_run_report", {{"summary", "line one\nline two"}, {"failed", false}}).ok);
    // The call without the failed flag is refused while decoding and writes nothing, so the list
    // below holds three records for four calls.
    EXPECT_FALSE(call("backup_run_report", {{"summary", "no flag"}}).ok);
    // One record each; a summary's line break stays inside its record, escaped like every control character.
    EXPECT_EQ(log.backup_records(),
              (std::vector<std::string>{"WARN corvane_desktop_lib::backup: scheduled backup: 2 of 3 targets failed",
                                        "INFO corvane_desktop_lib::backup: scheduled backup: ",
                                        "INFO corvane_desktop_lib::backup: scheduled backup: line one\\nline two"}));
}

// Emits are recorded; the first one may fail.
struct TickApp : headless::App {
    // Guards events and fail_next, because emit() runs on the ticker's thread.
    std::mutex mu;
    std::vector<std::string> events;
    bool fail_next = false;
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mu);
        // The flag is cleared before the throw, so exactly one emit fails and the next one is
        // recorded.
        if (fail_next) {
            fail_next = false;
            throw std::runtime_error("no page");
        }
        events.push_back(std::string(event) + " " + payload);
    }
};

TEST(BackupTicker, WaitsThirtySecondsThenEveryFiveMinutesAndSurvivesAFailedEmit) {
    LogCapture log;
    TickApp app;
    // Set before the ticker exists, so no lock is needed yet.
    app.fail_next = true;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::size_t> emitted_before_pause;
    {
        // This function takes the place of the real sleep: it notes the length asked for and
        // returns at once, so the test does not wait for minutes. True means the pause ran to its
        // end, false that the ticker has to stop.
        backup::Ticker ticker(app, {}, [&](std::chrono::milliseconds d) {
            std::lock_guard lock(mu);
            {
                // The order is mu first, then app.mu. emit() takes only app.mu, so the two threads
                // cannot block each other.
                std::lock_guard a(app.mu);
                emitted_before_pause.push_back(app.events.size());
            }
            pauses.push_back(d);
            cv.notify_all();
            return pauses.size() < 4;  // three pauses run their course, the fourth is cut short
        });
        std::unique_lock lock(mu);
        // The lock is declared after the ticker and is therefore released before the ticker is
        // destroyed, so its thread can still take mu if it needs to. The vectors are read without
        // a lock only after this block.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return pauses.size() == 4; }));
    }
    using std::chrono::seconds;
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{seconds(30), seconds(300), seconds(300), seconds(300)}));
    // Nothing before the first pause; the first emit failed, the next two arrived.
    EXPECT_EQ(emitted_before_pause, (std::vector<std::size_t>{0, 0, 1, 2}));
    // Three pauses ran their course, which gives three emits. The first threw, leaving two events,
    // and the thread kept going after the failure. The payload is the JSON text null.
    EXPECT_EQ(app.events, (std::vector<std::string>{"backup://tick null", "backup://tick null"}));
    EXPECT_EQ(log.backup_records(),
              (std::vector<std::string>{"WARN corvane_desktop_lib::backup: backup tick not delivered: no page"}));
}

TEST(BackupTicker, StopsAtOnceWhilePausing) {
    TickApp app;
    // This one uses the real pause. A stop that waited for it would hold the test up for half a
    // minute.
    auto ticker = backup::start_ticker(app);
    ASSERT_TRUE(ticker.ok());
    (*ticker)->stop();  // a 30 s pause under way ends now, and the thread is joined
    EXPECT_TRUE(app.events.empty());
}

// ---- real servers on 127.0.0.1 ----

// A child process with its standard input and output on pipes; ended with SIGTERM when dropped.
class Child {
  public:
    explicit Child(std::vector<std::string> argv) {
        // If either pipe cannot be made, the constructor returns with pid_ still -1, and started()
        // reports it.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe ends are close-on-exec, so no other child inherits them. The copies made by
        // dup2 do not carry that flag, which leaves this child with just its ends, as descriptors
        // 0 and 1.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The pointers lead into the strings of argv, which live until the constructor returns;
        // the spawn is over by then. The null pointer marks the end of the list.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // posix_spawnp searches PATH and returns an error number on failure, when the value of
        // pid_ is unspecified; it is set back to -1 for started() and the destructor.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        // The child's ends are closed in the parent next. With its own copy of the write end open,
        // the parent would never see end of file after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        if (stdin_ >= 0) ::close(stdin_);
        // The test for a positive id matters: kill() with -1 would signal every process this user
        // may signal. waitpid() then reaps the child, so no zombie stays and nothing of it still
        // runs after the destructor.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // Closed only after the child has ended, so output it writes while shutting down does not
        // hit a broken pipe.
        if (stdout_ >= 0) ::close(stdout_);
    }
    // A copy would close the same descriptors and signal the same process a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // The first line the child writes, waiting at most `limit`.
    std::optional<std::string> first_line(std::chrono::milliseconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop check the deadline again, so it overruns
            // by at most about one slice. An interrupted poll is simply tried again.
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            // Reading single bytes leaves everything after the first line in the pipe. A result
            // other than 1 means the child closed its output or the read failed, and no complete
            // line can follow.
            if (::read(stdout_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// A reply without bytes gives an empty string, so the body can be streamed into failure messages
// whatever the outcome.
std::string body_text(const bridge::Reply& r) {
    return r.bytes ? std::string(r.bytes->begin(), r.bytes->end()) : std::string();
}
// The reply's text holds the status as JSON and the body travels separately in bytes. An error
// reply is plain text, so the parse throws and gtest reports the test as failed.
int status_of(const bridge::Reply& r) { return json::parse(r.text).at("status").get<int>(); }

TEST_F(BackupTest, S3StoreThatChecksSignatures) {
    // The key id, secret and region must match those in the save below and in kS3, because the
    // server computes each signature from its own copies. The slash and plus in the secret show
    // that it is used as it stands, without any decoding.
    Child server({"node", std::string(CORVANE_SOURCE_DIR) + "/tests/backup/s3_server.mjs", "AKIDLOCAL",
                  "local/secret+key", "eu-central-1"});
    ASSERT_TRUE(server.started()) << "node is needed for this test";
    auto line = server.first_line(std::chrono::seconds(30));
    ASSERT_TRUE(line) << "the S3 server did not start";
    // The server reports its port as JSON in its first line of output, so the line also signals
    // that it is ready.
    const std::string base = "http://127.0.0.1:" + std::to_string(json::parse(*line).at("port").get<int>());
    save(base, {{"accessKeyId", "AKIDLOCAL"}, {"secretAccessKey", "local/secret+key"}});

    // The name holds an encoded space and the body holds the bytes 0 and 255, so wrong path
    // encoding or handling the body as text would show up in the steps below.
    auto put = send(
        kS3, base + "/bucket/corvane/vault%20one.corvane",
        {{"method", "PUT"}, {"headers", {{"Content-Type", "application/octet-stream"}}}, {"body", {104, 105, 0, 255}}});
    ASSERT_TRUE(put.ok) << put.text;
    ASSERT_EQ(status_of(put), 200) << body_text(put);

    auto list = send(kS3, base + "/bucket?prefix=corvane/&list-type=2");
    ASSERT_EQ(status_of(list), 200) << body_text(list);
    // The listing shows the name with a plain space. Had the path been encoded twice, the stored
    // key would contain a percent sign.
    EXPECT_NE(body_text(list).find("<Key>corvane/vault one.corvane</Key>"), std::string::npos) << body_text(list);

    auto get = send(kS3, base + "/bucket/corvane/vault%20one.corvane");
    ASSERT_EQ(status_of(get), 200) << body_text(get);
    // The length is given explicitly because the string would otherwise end at the zero byte.
    EXPECT_EQ(body_text(get), std::string("hi\0\xff", 4));

    auto del = send(kS3, base + "/bucket/corvane/vault%20one.corvane", {{"method", "DELETE"}});
    EXPECT_EQ(status_of(del), 204) << body_text(del);
    // The same listing as before, now with sorted items and an encoded slash; both spellings have
    // to be signed correctly.
    list = send(kS3, base + "/bucket?list-type=2&prefix=corvane%2F");
    EXPECT_EQ(body_text(list).find("<Key>"), std::string::npos) << body_text(list);

    // A wrong secret: the store recomputes the signature and refuses.
    json wrong = {{"kind", "s3Inline"},
                  {"region", "eu-central-1"},
                  {"accessKeyId", "AKIDLOCAL"},
                  {"secretAccessKey", "not-the-secret"}};
    auto refused = send(wrong, base + "/bucket?list-type=2", {{"vaultId", ""}});
    // The 403 is the server's answer, so the call itself succeeds and the refusal is found in the
    // status and body.
    ASSERT_TRUE(refused.ok) << refused.text;
    EXPECT_EQ(status_of(refused), 403);
    EXPECT_NE(body_text(refused).find("SignatureDoesNotMatch"), std::string::npos);
}

// A port nothing listens on at the moment.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and bind() lets the kernel pick a free one; getsockname()
    // then reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback a port without a listener refuses at once, so this probe does not hang and can
    // be repeated in a loop.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST_F(BackupTest, WebDavBehindBasicAuthentication) {
    // Without Apache the test is skipped rather than failed, unlike the S3 test, which treats a
    // missing node as a failure.
    if (!fs::exists("/usr/sbin/apache2")) GTEST_SKIP() << "apache2 is not installed (scripts/setup installs it)";
    const auto dir = temp_dir("dav");
    fs::create_directories(dir / "www" / "dav");
    fs::create_directories(dir / "lock");
    // Apache drops root for an unprivileged user, who must reach the tree and write the store.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // The server creates files in both places: the uploads in the store, and the lock database
    // that mod_dav_fs keeps.
    for (const auto& d : {dir / "www" / "dav", dir / "lock"}) fs::permissions(d, fs::perms::all);
    // The options create the file, take the password from the command line and hash it with bcrypt
    // at cost 4, the lowest, since Apache checks the password on every request.
    ASSERT_EQ(std::system(
                  ("htpasswd -cbB -C 4 " + (dir / "htpasswd").string() + " alice 'correct horse' 2>/dev/null").c_str()),
              0);
    const int port = free_port();
    const std::string m = "/usr/lib/apache2/modules/";
    // The temporary stream is flushed and closed at the end of this statement, before Apache reads
    // the file. User and Group are written only when the test runs as root, because only then can
    // Apache change its user.
    std::ofstream(dir / "httpd.conf") << "ServerRoot " << dir.string()
                                      << "\nServerName 127.0.0.1\nListen 127.0.0.1:" << port << "\nPidFile "
                                      << (dir / "httpd.pid").string() << "\nDefaultRuntimeDir " << dir.string()
                                      << "\nErrorLog " << (dir / "error.log").string() << "\nLogLevel warn\n"
                                      << "LoadModule mpm_prefork_module " << m << "mod_mpm_prefork.so\n"
                                      << "LoadModule authz_core_module " << m << "mod_authz_core.so\n"
                                      << "LoadModule authn_core_module " << m << "mod_authn_core.so\n"
                                      << "LoadModule authn_file_module " << m << "mod_authn_file.so\n"
                                      << "LoadModule auth_basic_module " << m << "mod_auth_basic.so\n"
                                      << "LoadModule authz_user_module " << m << "mod_authz_user.so\n"
                                      << "LoadModule dav_module " << m << "mod_dav.so\n"
                                      << "LoadModule dav_fs_module " << m << "mod_dav_fs.so\n"
                                      << (::geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "") << "DavLockDB "
                                      << (dir / "lock" / "DavLock").string() << "\nDocumentRoot "
                                      << (dir / "www").string() << "\n<Directory " << (dir / "www" / "dav").string()
                                      << ">\n  Dav On\n  AuthType Basic\n  AuthName backups\n  AuthUserFile "
                                      << (dir / "htpasswd").string() << "\n  Require valid-user\n</Directory>\n";
    // With -X Apache stays in the foreground as a single process, so the id held by Child is the
    // server's own and SIGTERM ends it.
    Child apache({"/usr/sbin/apache2", "-X", "-f", (dir / "httpd.conf").string()});
    ASSERT_TRUE(apache.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Apache announces nothing on its output, so readiness is found by trying to connect every 50
    // ms for up to 30 seconds.
    while (!accepts(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(accepts(port)) << "apache did not start; see " << (dir / "error.log");

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    save(base, {{"username", "alice"}, {"password", "correct horse"}});
    // The collection has to exist first: WebDAV refuses a PUT whose parent collection is missing.
    auto mkcol = send(kBasic, base + "/dav/corvane/", {{"method", "MKCOL"}});
    ASSERT_TRUE(mkcol.ok) << mkcol.text;
    EXPECT_EQ(status_of(mkcol), 201) << body_text(mkcol);
    auto put = send(kBasic, base + "/dav/corvane/vault-2026.corvane", {{"method", "PUT"}, {"body", {1, 2, 3}}});
    EXPECT_EQ(status_of(put), 201) << body_text(put);
    // Looks at the disk itself, so a server that answered 201 without storing the three bytes
    // would be noticed.
    EXPECT_EQ(fs::file_size(dir / "www" / "dav" / "corvane" / "vault-2026.corvane"), 3u);
    // Depth 1 asks for the collection and its direct members. The answer is 207, Multi-Status,
    // with one entry for each.
    auto list = send(kBasic, base + "/dav/corvane/", {{"method", "PROPFIND"}, {"headers", {{"Depth", "1"}}}});
    EXPECT_EQ(status_of(list), 207) << body_text(list);
    EXPECT_NE(body_text(list).find("vault-2026.corvane"), std::string::npos);
    auto del = send(kBasic, base + "/dav/corvane/vault-2026.corvane", {{"method", "DELETE"}});
    EXPECT_EQ(status_of(del), 204) << body_text(del);
    EXPECT_FALSE(fs::exists(dir / "www" / "dav" / "corvane" / "vault-2026.corvane"));

    // Inline credentials take the place of the saved ones, so the stored item stays as it is.
    auto wrong = send({{"kind", "basicInline"}, {"username", "alice"}, {"password", "wrong"}}, base + "/dav/corvane/",
                      {{"method", "PROPFIND"}, {"vaultId", ""}});
    ASSERT_TRUE(wrong.ok) << wrong.text;
    // As with the S3 store, a refusal by the server is a successful call that carries its status.
    EXPECT_EQ(status_of(wrong), 401);
    // A failed ASSERT returns before this point and leaves the directory with Apache's error log
    // for a look. Apache itself still runs here and ends when its Child goes out of scope.
    fs::remove_all(dir);
}

}  // namespace
