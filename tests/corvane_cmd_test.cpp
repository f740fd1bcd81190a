// The headless runner end to end: the real binary, real files in a temporary data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "local_server.hpp"

namespace fs = std::filesystem;

namespace {

// Starts the corvane-cmd binary through the shell and checks its exit status, its two output
// streams and the files it leaves behind. CorvaneCmd::run sends the streams through files in the
// test's own directory and returns them as an Outcome. Every run is a new process, so only the
// data directory carries state from one run to the next; a test that needs state in memory sends
// several request lines to a single --stdio run. The HTTP test adds a local server, whose list of
// received requests shows what was really sent.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class CorvaneCmd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's directories.
        dir_ = fs::temp_directory_path() / ("corvane-cmd-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left; a directory that does not
        // exist is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs corvane-cmd with `args` (shell-quoted by the caller) and `input` on standard input.
    Outcome run(const std::string& args, const std::string& input = "") {
        // These three names are reused by each run of a test, so a later run overwrites the
        // streams of the one before. The data subdirectory is not created here, which leaves its
        // creation and its mode to the program.
        fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
        // The temporary stream is closed at the end of this statement, so the input is on disk
        // before the command starts.
        std::ofstream(in) << input;
        // The text goes to the shell as it stands. JSON arguments therefore need single quotes
        // around them, or the shell would strip their double quotes.
        std::string cmd = std::string(CORVANE_BIN_DIR) + "/corvane-cmd --data-dir " + (dir_ / "data").string() + " " +
                          args + " <" + in.string() + " >" + out.string() + " 2>" + err.string();
        int rc = std::system(cmd.c_str());
        // std::system returns a wait status and not the exit code, so the code has to be extracted
        // from it.
        return {WEXITSTATUS(rc), slurp(out), slurp(err)};
    }
    // Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as
    // an empty file.
    static std::string slurp(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Keeps the permission bits and drops the file type. A missing path reads as 0, because st
    // starts zeroed, and so fails the comparisons with 0700 and 0600.
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    fs::path dir_;
};

TEST_F(CorvaneCmd, ListsEveryCommand) {
    auto r = run("--list");
    EXPECT_EQ(r.status, 0);
    // The line breaks on both sides make this match a whole line and not part of a longer name.
    EXPECT_NE(r.out.find("\ncrypto_unwrap_vek_password\n"), std::string::npos);
    // The list and the table the pages are generated from name the same commands.
    std::vector<std::string> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    std::vector<std::string> tabled;
    for (const auto& row : nlohmann::json::parse(run("--table").out)) tabled.push_back(row["name"]);
    // Sorting takes the order out of the comparison, while vectors, unlike sets, still reveal a
    // name that appears twice in only one of the outputs.
    std::sort(listed.begin(), listed.end());
    std::sort(tabled.begin(), tabled.end());
    EXPECT_EQ(listed, tabled);
}

// The shell's operations have a table of their own, so the pages type them as they type the commands.
TEST_F(CorvaneCmd, TablesTheShellOperationsApart) {
    auto r = run("--shell-table");
    EXPECT_EQ(r.status, 0);
    std::map<std::string, nlohmann::json> rows;
    for (const auto& row : nlohmann::json::parse(r.out)) rows[row["name"]] = row["args"];
    for (const auto& [name, args] : rows) EXPECT_TRUE(name.starts_with("plugin:")) << name;
    // Must come before the lookup with [], which would insert a null row for a missing name.
    ASSERT_TRUE(rows.contains("plugin:clipboard|write_text"));
    EXPECT_EQ(rows["plugin:clipboard|write_text"], nlohmann::json::parse(R"([{"key":"text","kind":"text"}])"));
    // No name may stand in both tables.
    for (const auto& row : nlohmann::json::parse(run("--table").out))
        EXPECT_FALSE(rows.contains(row["name"].get<std::string>()));
}

TEST_F(CorvaneCmd, VaultFilesKeepTheirBackupAndModes) {
    EXPECT_EQ(run("storage_write_vault '{\"blob\":[1,2,3],\"vaultId\":\"v1\"}'").out, "null\n");
    // The second write moves the first blob to the backup: v1.vlt then holds [4,5] and v1.bak
    // holds [1,2,3].
    EXPECT_EQ(run("storage_write_vault '{\"blob\":[4,5],\"vaultId\":\"v1\"}'").out, "null\n");
    EXPECT_EQ(run("storage_read_vault '{\"vaultId\":\"v1\"}'").out, "[4,5]\n");
    EXPECT_EQ(run("storage_read_vault_backup '{\"vaultId\":\"v1\"}'").out, "[1,2,3]\n");
    // Directories and files alike are open to their owner alone.
    EXPECT_EQ(mode(dir_ / "data"), 0700u);
    EXPECT_EQ(mode(dir_ / "data" / "vaults"), 0700u);
    EXPECT_EQ(mode(dir_ / "data" / "vaults" / "v1.vlt"), 0600u);
    EXPECT_EQ(mode(dir_ / "data" / "vaults" / "v1.bak"), 0600u);

    // An id that would climb out of the vaults directory is refused: status 1, the reason on
    // standard error and nothing on standard output.
    auto bad = run("storage_read_vault '{\"vaultId\":\"../x\"}'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "invalid vault id: ../x\n");
    EXPECT_EQ(bad.out, "");
}

TEST_F(CorvaneCmd, MetaIsCompactWithSortedKeys) {
    // Keys are given out of order at both levels, zeta before alpha and b before a, so the file
    // shows that sorting reaches nested objects. Array elements keep their order.
    run("storage_set_meta '{\"key\":\"zeta\",\"value\":{\"b\":1,\"a\":[true,null]}}'");
    run("storage_set_meta '{\"key\":\"alpha\",\"value\":\"x\"}'");
    EXPECT_EQ(slurp(dir_ / "data" / "meta.json"), R"({"alpha":"x","zeta":{"a":[true,null],"b":1}})");
    EXPECT_EQ(mode(dir_ / "data" / "meta.json"), 0600u);
    EXPECT_EQ(run("storage_get_meta '{\"key\":\"zeta\"}'").out, "{\"a\":[true,null],\"b\":1}\n");
    EXPECT_EQ(run("storage_get_meta '{\"key\":\"none\"}'").out, "null\n");
}

TEST_F(CorvaneCmd, SecretCommandsRefuseBackupCredentials) {
    // Reading, writing and deleting are tried one by one, so a refusal in one cannot hide a gap in
    // another.
    for (const char* cmd :
         {"secure_get '{\"key\":\"backup.creds:v:t\"}'", "secure_set '{\"key\":\"backup.creds:v:t\",\"value\":\"s\"}'",
          "secure_delete '{\"key\":\"backup.creds:v:t\"}'"}) {
        auto r = run(cmd);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_NE(r.err.find("backup.creds:"), std::string::npos) << r.err;
    }
}

TEST_F(CorvaneCmd, StdioKeepsStateAcrossLinesAndAnswersInOrder) {
    std::string vek = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // Nine requests get eight replies. The bad line is answered in its place and the run goes on,
    // quit_app is refused for the spotlight window, and the accepted quit_app ends the run before
    // core_version is read.
    std::string input =
        "{\"cmd\":\"crypto_is_locked\"}\n"
        "{\"cmd\":\"crypto_unlock_with_vek\",\"args\":{\"vekB64\":\"" +
        vek +
        "\"}}\n"
        "{\"cmd\":\"crypto_export_vek\"}\n"
        "not json\n"
        "{\"cmd\":\"crypto_lock\",\"args\":{}}\n"
        "{\"cmd\":\"crypto_export_vek\"}\n"
        "{\"cmd\":\"quit_app\",\"window\":\"spotlight\"}\n"
        "{\"cmd\":\"quit_app\"}\n"
        "{\"cmd\":\"core_version\"}\n";
    auto r = run("--stdio", input);
    EXPECT_EQ(r.status, 0);
    // The exported key must be the text that was sent in, and after crypto_lock the same command
    // fails.
    EXPECT_EQ(r.out, "{\"ok\":true}\n{\"ok\":null}\n{\"ok\":\"" + vek +
                         "\"}\n{\"error\":\"bad request line: expected {\\\"cmd\\\":NAME,\\\"args\\\":{...}}\"}\n"
                         "{\"ok\":null}\n{\"error\":\"vault is locked\"}\n"
                         "{\"error\":\"quit_app is not allowed from this window\"}\n{\"ok\":null}\n");
}

TEST_F(CorvaneCmd, ArgumentsFromAFileAndErrorsOnStandardError) {
    std::ofstream(dir_ / "args.json") << "{\"dark\":\"yes\"}";
    // With @ the arguments come from a file and need no shell quoting. The string "yes" is not
    // converted to a boolean.
    auto r = run("tray_theme @" + (dir_ / "args.json").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "invalid args `dark` for command `tray_theme`: invalid type: string, expected a boolean\n");
    auto missing = run("no_such_command");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Command no_such_command not found\n");
}

// Encodes a whole file with the standard alphabet and padding, as the requests carry it.
std::string b64_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, the condition cannot wrap below zero for files shorter than three
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise extend its
        // sign over the bits of its neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        // Takes the 24 bits six at a time from the top: the bytes of "Man", 0x4D616E, give 19, 22,
        // 5 and 46, which is "TWFu".
        for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
    }
    if (i < bytes.size()) {
        // One byte left over gives two characters and "==", two give three characters and "=". A
        // lone "M" becomes "TQ==".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

TEST_F(CorvaneCmd, KdbxDatabasesOpenThroughTheDispatcher) {
    const fs::path kdbx = fs::path(CORVANE_FIXTURES_DIR) / "kdbx";
    const std::string plain = b64_file(kdbx / "chacha20-argon2id-41.kdbx");
    const std::string keyed = b64_file(kdbx / "keyfile-v2.kdbx");
    const std::string key_file = b64_file(kdbx / "keyfile-v2.keyx");
    auto line = [](const std::string& args) { return "{\"cmd\":\"crypto_open_kdbx\",\"args\":{" + args + "}}\n"; };
    // Replies are checked by position, so the order of these lines is tied to the indexes below:
    // three for the plain database, two for the keyed one, three for input that cannot be used.
    const std::string input =
        line("\"fileB64\":\"" + plain + "\",\"password\":\"correct horse\"") +
        line("\"fileB64\":\"" + plain + "\",\"password\":\"correct horse\",\"keyfileB64\":null") +
        line("\"fileB64\":\"" + plain + "\",\"password\":\"correct horse\",\"keyfileB64\":\"\"") +
        line("\"fileB64\":\"" + keyed + "\",\"password\":\"correct horse\",\"keyfileB64\":\"" + key_file + "\"") +
        line("\"fileB64\":\"" + keyed + "\",\"password\":\"correct horse\"") +
        line("\"fileB64\":\"not base64!\",\"password\":\"x\"") +
        line("\"fileB64\":\"" + plain + "\",\"password\":\"x\",\"keyfileB64\":\"a-b_\"") +
        line("\"fileB64\":\"\",\"password\":\"x\"");
    auto r = run("--stdio", input);
    EXPECT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> replies;
    for (std::string l; std::getline(lines, l);) replies.push_back(nlohmann::json::parse(l));
    // The checks below index up to replies[7], so a short answer has to stop the test here.
    ASSERT_EQ(replies.size(), 8u) << r.out << r.err;
    std::ifstream expected_file(kdbx / "chacha20-argon2id-41.json");
    const auto expected = nlohmann::json::parse(expected_file);
    EXPECT_EQ(replies[0]["ok"], expected);
    EXPECT_EQ(replies[1]["ok"], expected);                    // null is no key file
    EXPECT_EQ(replies[2]["error"], "KDBX_WRONG_CREDENTIAL");  // an empty key file is still a key file
    EXPECT_EQ(replies[3]["ok"], nlohmann::json::array());
    // A key file left out is reported with the same text as a wrong one.
    EXPECT_EQ(replies[4]["error"], "KDBX_WRONG_CREDENTIAL");
    EXPECT_EQ(replies[5]["error"], "could not decode the file sent over IPC");
    // The "-" and "_" of the URL-safe alphabet are not accepted. The password is wrong too, so
    // this text shows that the key file is decoded before the database is opened.
    EXPECT_EQ(replies[6]["error"], "could not decode the key file sent over IPC");
    EXPECT_EQ(replies[7]["error"], "KDBX_CORRUPT:unexpected end of data");
}

}  // namespace

TEST_F(CorvaneCmd, HttpConnectToSendsAFixedHostNameToALocalServer) {
    testing_net::LocalServer server([](const testing_net::ReceivedRequest&, testing_net::Responder& r) {
        r.write(testing_net::response(200, "OK", "here"));
    });
    // Names under .invalid never resolve, so an answer can only have come through the redirect.
    const std::string send = " http_send '{\"method\":\"GET\",\"url\":\"http://provider.invalid/x\",\"headers\":{}}'";
    // The URL names no port, so the entry has to match on 80, the default for http.
    auto r = run("--http-connect-to provider.invalid:80:127.0.0.1:" + std::to_string(server.port()) + send);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("status"), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    // The Host header still carries the name from the URL and not the address connected to.
    EXPECT_EQ(server.requests()[0].values("Host"), std::vector<std::string>{"provider.invalid"});

    // An entry that is not HOST:PORT:CHOST:CPORT is a usage error, not a silent direct request.
    for (const char* bad : {"provider.invalid:80", "provider.invalid:80:127.0.0.1:1:2"}) {
        auto refused = run(std::string("--http-connect-to ") + bad + send);
        // Status 2 sets a usage error apart from a failed command, which gives 1. One entry has
        // too few parts, the other too many.
        EXPECT_EQ(refused.status, 2) << bad;
    }
    // Still the one request from before, so neither refused run reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}
