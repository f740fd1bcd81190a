// The command bridge: name lookup, argument decoding in declared order, replies, window rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/frames.hpp"
#include "json/json_text.hpp"
#include "permissions.hpp"
#include "runtime/headless.hpp"
#include "runtime/services.hpp"
#include "shell/i18n.hpp"

namespace {

// Drives the command bridge as a page would: a dispatcher over a headless app takes a command
// name, a JSON payload and a window label, and the reply is compared with fixed text. Recorder
// subclasses of the app log what reaches the shell, so tests can check the order of effects as
// well as answers. Key, session and language state persists between calls, so the step tables and
// multi-call tests depend on their order. Later tests cover the layers below directly: the binary
// frames, the JSON reader and writer, and the services object that dispatchers can share.
struct Case {
    const char* name;
    const char* command;
    const char* payload;
    const char* window;
    bool ok;
    const char* text;  // the reply's JSON on success, the error text on failure
};

// The rows' payloads are chosen so that one fault hides another. In declared_order_first_failure
// both a missing saltB64 and an out-of-range 256 in magicVersion are present, and the complaint
// must name saltB64, which shows it is read first. In panel_refused_before_args the wrong blob
// type goes unmentioned because the window is refused earlier.
class Call : public ::testing::TestWithParam<Case> {};

// A new app and dispatcher are built for every row, so rows may run in any order. The
// plaintexts_locked row relies on this: its dispatcher has not been given a key yet.
TEST_P(Call, Answers) {
    headless::App app;
    bridge::Dispatcher d(app);
    const Case& c = GetParam();
    bridge::Reply r = d.call(c.command, c.payload, c.window);
    // The reply text is printed when the flag is wrong, because it usually tells which check
    // answered instead.
    EXPECT_EQ(r.ok, c.ok) << r.text;
    EXPECT_EQ(r.text, c.text);
}

// Commands whose handlers are fixed here (shell, panel) so the table does not depend on later modules.
INSTANTIATE_TEST_SUITE_P(
    Bridge, Call,
    ::testing::Values(
        Case{"known", "core_version", "{}", "main", true, "\"0.1.0\""},
        Case{"case_differs", "Quit_app", "{}", "main", false, "Command Quit_app not found"},
        Case{"trailing_space", "quit_app ", "{}", "main", false, "Command quit_app  not found"},
        Case{"too_short", "quit", "{}", "main", false, "Command quit not found"},
        Case{"undeclared_keys_ignored", "core_version", R"({"app":1,"window":"x"})", "main", true, "\"0.1.0\""},
        Case{"array_payload_has_no_keys", "core_version", "[1,2]", "main", true, "\"0.1.0\""},
        // The test program does not run from a per-user install.
        Case{"self_updatable_outside_a_user_install", "self_updatable", "{}", "main", true, "false"},
        Case{"bool_ok", "tray_theme", R"({"dark":true})", "main", true, "null"},
        Case{"bool_refuses_number", "tray_theme", R"({"dark":1})", "main", false,
             "invalid args `dark` for command `tray_theme`: invalid type: integer `1`, expected a boolean"},
        Case{"missing_required", "tray_theme", "{}", "main", false,
             "invalid args `dark` for command `tray_theme`: command tray_theme missing required key dark"},
        Case{"null_refused_for_required", "tray_theme", R"({"dark":null})", "main", false,
             "invalid args `dark` for command `tray_theme`: invalid type: null, expected a boolean"},
        Case{"number_takes_int_and_float", "spotlight_set_height", R"({"height":"12"})", "main", false,
             "invalid args `height` for command `spotlight_set_height`: invalid type: string, expected f64"},
        Case{"u64_refuses_float", "spotlight_search", R"({"query":"a","limit":2.5})", "main", false,
             "invalid args `limit` for command `spotlight_search`: invalid type: floating point `2.5`, expected u64"},
        Case{"u64_refuses_negative", "spotlight_search", R"({"query":"a","limit":-1})", "main", false,
             "invalid args `limit` for command `spotlight_search`: invalid value: integer `-1`, expected u64"},
        Case{"u32_range", "sync_handshake_read", R"({"sessionId":4294967296,"messageB64":""})", "main", false,
             "invalid args `sessionId` for command `sync_handshake_read`: invalid value: integer `4294967296`, "
             "expected u32"},
        Case{"declared_order_first_failure", "crypto_wrap_vek_password", R"({"password":"pw","magicVersion":[256]})",
             "main", false,
             "invalid args `saltB64` for command `crypto_wrap_vek_password`: command crypto_wrap_vek_password "
             "missing required key saltB64"},
        Case{"byte_out_of_range", "storage_write_vault", R"({"blob":[0,256]})", "main", false,
             "invalid args `blob` for command `storage_write_vault`: invalid value: integer `256`, expected u8"},
        Case{"byte_negative", "storage_write_vault", R"({"blob":[-1]})", "main", false,
             "invalid args `blob` for command `storage_write_vault`: invalid type: integer `-1`, expected u8"},
        Case{"byte_array_wrong_type", "storage_write_vault", R"({"blob":"AAEC"})", "main", false,
             "invalid args `blob` for command `storage_write_vault`: invalid type: string, expected a sequence"},
        Case{"optional_text_wrong_type", "storage_read_vault", R"({"vaultId":5})", "main", false,
             "invalid args `vaultId` for command `storage_read_vault`: invalid type: integer `5`, expected a string"},
        Case{"string_map_values", "http_send", R"({"method":"GET","url":"u","headers":{"a":1}})", "main", false,
             "invalid args `headers` for command `http_send`: invalid type: integer `1`, expected a string"},
        Case{"record_field_missing", "crypto_decrypt_entry", R"({"payload":{"ciphertext":"","iv":"","wrappedDek":""}})",
             "main", false, "invalid args `payload` for command `crypto_decrypt_entry`: missing field `dekIv`"},
        Case{"http_send_window_checked_after_args", "http_send", R"({"method":"GET","url":"u","headers":[]})", "main",
             false, "invalid args `headers` for command `http_send`: invalid type: sequence, expected a map"},
        Case{"panel_reaches_only_its_commands", "quit_app", "{}", "spotlight", false,
             "quit_app is not allowed from this window"},
        Case{"panel_refused_before_args", "storage_write_vault", R"({"blob":"x"})", "spotlight", false,
             "storage_write_vault is not allowed from this window"},
        Case{"panel_own_command", "spotlight_hide", "{}", "spotlight", true, "null"},
        Case{"secret_never_in_complaint", "crypto_unwrap_vek_password", R"({"password":"hunter2","saltB64":7})", "main",
             false,
             "invalid args `saltB64` for command `crypto_unwrap_vek_password`: invalid type: integer `7`, expected a "
             "string"},
        Case{"plaintexts_not_a_list", "crypto_encrypt_entries", R"({"plaintexts":"secret"})", "main", false,
             "invalid args `plaintexts` for command `crypto_encrypt_entries`: invalid type: string, expected a "
             "sequence"},
        Case{"plaintexts_element_not_text", "crypto_encrypt_entries", R"({"plaintexts":["secret",{"a":1}]})", "main",
             false,
             "invalid args `plaintexts` for command `crypto_encrypt_entries`: invalid type: map, expected a string"},
        Case{"plaintexts_bad_unicode", "crypto_encrypt_entries", R"({"plaintexts":["secret","\ud800"]})", "main", false,
             "invalid args `plaintexts` for command `crypto_encrypt_entries`: invalid unicode in string"},
        Case{"plaintexts_empty_needs_no_key", "crypto_encrypt_entries", R"({"plaintexts":[]})", "main", true, "[]"},
        Case{"plaintexts_locked", "crypto_encrypt_entries", R"({"plaintexts":["secret"]})", "main", false,
             "vault is locked"},
        Case{"malformed_payload", "tray_theme", R"({"dark":tru)", "main", false,
             "invalid args `dark` for command `tray_theme`: malformed value"}),
    [](const auto& row) { return std::string(row.param.name); });

// The walk compares the table with itself, so a new command is covered without editing this test.
TEST(Bridge, TableHasEveryNameOnceWithValidNames) {
    std::set<std::string_view> names;
    for (const auto* row : bridge::all_commands()) {
        EXPECT_TRUE(bridge::valid_command_name(row->name)) << row->name;
        EXPECT_TRUE(names.insert(row->name).second) << "duplicate " << row->name;
        // Compares pointers: lookup by name has to return this very row. With two rows of one
        // name, at most one of them could pass.
        EXPECT_EQ(bridge::find_command(row->name), row);
        // The set is made anew for each row, since different commands may share a key such as
        // vaultId. Only a repeat within one command is an error.
        std::set<std::string_view> keys;
        for (const auto& a : row->args) EXPECT_TRUE(keys.insert(a.key).second) << row->name << " " << a.key;
    }
}

// Every row from every window: refused exactly where the rules say, before anything runs, and run where it
// belongs. The expectations come from the rules themselves, not from the rows.
TEST(Bridge, EveryRowFromEveryWindow) {
    // The process id keeps test programs running at the same time out of each other's directory.
    // The directory must be in place before the walk, which really runs the commands allowed for a
    // window.
    const auto dir = std::filesystem::temp_directory_path() / ("corvane-bridge-walk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // start-at-login rows write here

    // Counts hops to the main loop while standing in for it. The counter is atomic, so an
    // increment from another thread stays well defined.
    struct Recorder : headless::App {
        std::atomic<int> on_main{0};
        std::thread::id main_thread = std::this_thread::get_id();
        // Runs the task at once on the calling thread. A task that was only queued would leave the
        // call waiting, as no event loop runs here.
        void run_on_main(std::function<void()> task) override {
            ++on_main;
            task();
        }
        // Reports failure straight away, so a restart command gets an answer and the test process
        // keeps running.
        void restart(std::function<void(std::string)> on_failure) override { on_failure("not in tests"); }
    } app;
    bridge::Dispatcher d(app, headless::services_options(dir));

    // Names expected to run on the main loop. The comparison below works both ways: a row placed
    // there but not listed fails, and so does a listed row placed elsewhere.
    const std::set<std::string_view> toolkit = {
        "plugin:clipboard|write_text", "plugin:clipboard|clear", "plugin:clipboard|read_text", "plugin:dialog|save",
        "plugin:dialog|message",       "plugin:opener|open_url", "spotlight_copy_password",    "spotlight_set_height"};
    // These commands word their own refusal and read their arguments first, so from a wrong window
    // the answer can be either text. The loop below therefore asks less of them.
    const std::map<std::string_view, std::string_view> own_refusal = {
        {"http_send", "outbound requests run from the main window only"},
        {"backup_send", "backups run from the main window only"}};
    // Rows that may run for minutes: outbound requests, and opening a KDBX file at its own Argon2 cost.
    const std::set<std::string_view> pool = {"http_send", "backup_send", "crypto_open_kdbx"};

    // One dispatcher serves the whole walk, so effects of earlier commands, such as a key being
    // made or dropped, carry over to later rows. The checks hold regardless, because they look at
    // refusals and main-loop hops and not at results.
    for (const auto* row : bridge::all_commands()) {
        // Plugin commands take their window rules from the permissions table, the others from the
        // name prefix rule further down.
        const bool plugin = row->name.starts_with("plugin:");
        const bool pooled = pool.count(row->name) == 1 || row->name.starts_with("plugin:updater|");
        EXPECT_EQ(row->place == bridge::Place::Pool, pooled) << row->name;
        EXPECT_EQ(row->place == bridge::Place::MainLoop, toolkit.count(row->name) == 1) << row->name;
        // The third label belongs to neither the main page nor the panel. It shows that an unknown
        // window gets nothing by default among the non-plugin commands.
        for (std::string_view window : {"main", "spotlight", "devtools"}) {
            bool allowed;
            std::string refusal;
            if (plugin) {
                allowed = config::permissions::allowed(row->name, window);
                refusal = config::permissions::refusal_text(row->name, window);
            } else {
                // Example: spotlight_hide is allowed from main and spotlight but not from
                // devtools, and quit_app from main alone. A new command that the panel needs must
                // carry the spotlight_ prefix or this expectation fails.
                allowed = window == "main" || (window == "spotlight" && row->name.starts_with("spotlight_"));
                auto own = own_refusal.find(row->name);
                refusal = own != own_refusal.end() ? std::string(own->second)
                                                   : std::string(row->name) + " is not allowed from this window";
            }
            // Arguments that decode for most rows; those that still fail answer an "invalid args" text, which is
            // not a refusal either.
            const int before = app.on_main.load();
            // One payload serves all rows, because keys a row does not declare are ignored. The
            // hop counter was read just before, since it keeps growing over the walk.
            auto r = d.call(row->name, R"({"text":"x","message":"m","url":"ftp://x","level":9,"event":"e",
                                           "payload":null,"dark":true,"query":"q","limit":1,"id":"i"})",
                            window);
            SCOPED_TRACE(std::string(row->name) + " from " + std::string(window));
            if (allowed) {
                // An allowed call may still fail, for instance for a missing argument or a locked
                // vault. It only must not be answered with the refusal.
                EXPECT_NE(r.text, refusal);
                // The hop is expected whether or not the arguments decode: exactly one for a
                // main-loop row, none for any other.
                EXPECT_EQ(app.on_main.load() - before, row->place == bridge::Place::MainLoop ? 1 : 0);
            } else if (own_refusal.count(row->name) == 0) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.text, refusal);
                EXPECT_EQ(app.on_main.load(), before) << "a refused call never reaches the main loop";
            } else {
                EXPECT_FALSE(r.ok);  // its own refusal, or the complaint about its arguments read first
            }
        }
    }
    // Operations of the shell's table that are not rows: refused by the table, or not found when granted.
    EXPECT_EQ(d.call("plugin:window|show", "{}", "main").text, "plugin:window|show not allowed on window main");
    // The same name gets two answers: not found from main, not allowed from devtools. The
    // permission is thus settled before the row is looked up, and a window without the grant does
    // not learn whether the command exists.
    EXPECT_EQ(d.call("plugin:menu|new", "{}", "main").text, "Command plugin:menu|new not found");
    EXPECT_EQ(d.call("plugin:menu|new", "{}", "devtools").text, "plugin:menu|new not allowed on window devtools");
    EXPECT_EQ(d.call("plugin:nothing|here", "{}", "main").text, "Command plugin:nothing|here not found");
    std::filesystem::remove_all(dir);
}

// Pins the order inside the two request commands. With well-formed arguments the panel gets the
// window refusal, but with headers of the wrong type it gets the argument complaint, although it
// would have been refused anyway.
TEST(Bridge, RequestCommandsReadTheirArgumentsBeforeTheWindowCheck) {
    headless::App app;
    bridge::Dispatcher d(app, headless::services_options());
    const char* request = R"({"method":"GET","url":"u","headers":{}})";
    EXPECT_EQ(d.call("http_send", request, "spotlight").text, "outbound requests run from the main window only");
    EXPECT_EQ(d.call("http_send", R"({"method":"GET","url":"u","headers":5})", "spotlight").text,
              "invalid args `headers` for command `http_send`: invalid type: integer `5`, expected a map");
    // Complete enough to decode, so that the next call fails on the window and not on an argument.
    const char* backup =
        R"({"vaultId":"v","targetId":"t","auth":{"kind":"basic"},"method":"PUT","url":"u","headers":{}})";
    EXPECT_EQ(d.call("backup_send", backup, "spotlight").text, "backups run from the main window only");
    // From main the same request passes the window check and fails later for some other reason.
    // Only the difference from the refusal is asserted, so that later reason can change without
    // breaking this test.
    auto r = d.call("backup_send", backup, "main");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text, "backups run from the main window only");
    // The method, url and headers are left out as well, yet the complaint is about auth. The first
    // failing argument in declared order is the one reported, and an unknown kind is answered with
    // the list of accepted ones.
    auto bad = d.call("backup_send", R"({"vaultId":"v","targetId":"t","auth":{"kind":"ftp"}})", "main");
    EXPECT_EQ(bad.text,
              "invalid args `auth` for command `backup_send`: unknown variant of `kind`, expected one of `s3`, "
              "`basic`, `s3Inline`, `basicInline`");
}

// Byte arguments may travel beside the JSON (the web view's typed arrays) and byte results come back as bytes;
// the headless runner's line format writes them as numbers.
TEST(Bridge, BytesTravelBesideTheJson) {
    const auto dir = std::filesystem::temp_directory_path() / ("corvane-bridge-bytes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    headless::App app;
    bridge::Dispatcher d(app, headless::services_options(dir));
    // Three mebibytes, 3145728 bytes, to show that a large value makes the round trip unchanged.
    bridge::Bytes blob(3 * 1024 * 1024);
    // The cast keeps the low eight bits, so index 37 gives 259, stored as 3. Since 7 is odd, any
    // 256 neighbouring bytes hold all 256 values, and a lost or shifted byte shows up in the
    // comparison.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
    // The JSON has no blob key, so the required argument can only be satisfied by the carried
    // bytes.
    auto w = d.call("storage_write_vault", R"({"vaultId":"b"})", "main", {{"blob", blob}});
    ASSERT_TRUE(w.ok) << w.text;
    auto r = d.call("storage_read_vault", R"({"vaultId":"b"})", "main");
    ASSERT_TRUE(r.ok) << r.text;
    // Has to stop the test here, as the next line dereferences the bytes.
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(*r.bytes, blob);
    EXPECT_EQ(r.bytes_key, "");
    // A carried value wins over a JSON one of the same key, and a carried key the row does not read is ignored.
    ASSERT_TRUE(d.call("storage_write_vault", R"({"vaultId":"b","blob":[9]})", "main",
                       {{"blob", bridge::Bytes{1, 2}}, {"other", bridge::Bytes{3}}})
                    .ok);
    // The answer is the carried 1 and 2, not the 9 from the JSON. It also shows json_text writing
    // a byte result as a list of numbers.
    EXPECT_EQ(d.call("storage_read_vault", R"({"vaultId":"b"})", "main").json_text(), "[1,2]");
    // The bytes are added as the last member of the given object, under the given key.
    EXPECT_EQ(bridge::Reply::object_with_bytes(R"({"status":200})", "body", {7, 8}).json_text(),
              R"({"status":200,"body":[7,8]})");
    // An object without members must get no comma before the added one, and zero bytes are written
    // as an empty list rather than dropped.
    EXPECT_EQ(bridge::Reply::object_with_bytes("{}", "body", {}).json_text(), R"({"body":[]})");
    std::filesystem::remove_all(dir);
}

// Writes a length with its lowest byte first, so 14 becomes the bytes 14, 0, 0, 0. The braces
// build the string from four separate characters, which keeps the zero bytes that a C string would
// end at. The last shift leaves at most eight bits and needs no mask.
std::string u32le(std::uint32_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

// A body is a length and the JSON, then any number of entries, each a key length, the key, a value
// length and the value. There is no entry count: the reader goes on until the body ends exactly at
// an entry's end.
TEST(Frames, RequestBodiesCarryTheJsonAndTheBytes) {
    bridge::Call call;
    // The length 3 is given explicitly because the literal starts with a zero byte and would
    // otherwise become an empty string.
    const std::string body =
        u32le(2) + "{}" + u32le(4) + "blob" + u32le(3) + std::string("\0\1\xff", 3) + u32le(1) + "k" + u32le(0);
    ASSERT_TRUE(bridge::read_request_body(body, call));
    EXPECT_EQ(call.payload.view(), "{}");
    ASSERT_EQ(call.bytes.size(), 2u);
    EXPECT_EQ(call.bytes[0].key, "blob");
    EXPECT_EQ(call.bytes[0].value, (bridge::Bytes{0, 1, 255}));
    // A zero-length value still counts as an entry; its key is carried with empty bytes.
    EXPECT_TRUE(call.bytes[1].value.empty());
    // In turn: no length at all, a JSON length of 5 with 2 bytes present, a key with no value
    // length after it, a value length of 9 with 3 bytes present, and one stray byte too short to
    // be a length. The bodies have different sizes, so the printed size tells which one failed.
    for (const std::string& bad : {std::string(), u32le(5) + "{}", u32le(2) + "{}" + u32le(4) + "blob",
                                   u32le(2) + "{}" + u32le(4) + "blob" + u32le(9) + "abc", u32le(2) + "{}" + "x"})
        EXPECT_FALSE(bridge::read_request_body(bad, call)) << bad.size();
}

// The first byte is 0 for an error, 1 for plain JSON and 3 when bytes follow. After it comes a
// length and the text, and for kind 3 also a length and the key for the bytes.
TEST(Frames, ReplyHeadsSayWhatFollows) {
    EXPECT_EQ(bridge::reply_head(bridge::Reply::error("vault is locked")),
              std::string(1, '\0') + u32le(15) + "vault is locked");
    EXPECT_EQ(bridge::reply_head(bridge::Reply::boolean(true)), std::string(1, '\x01') + u32le(4) + "true");
    // A purely binary reply has neither JSON nor key, so both lengths are 0. The two bytes are not
    // part of the head; it only announces them.
    EXPECT_EQ(bridge::reply_head(bridge::Reply::binary({1, 2})), std::string(1, '\x03') + u32le(0) + u32le(0));
    EXPECT_EQ(bridge::reply_head(bridge::Reply::object_with_bytes(R"({"status":200})", "body", {9})),
              std::string(1, '\x03') + u32le(14) + R"({"status":200})" + u32le(4) + "body");
}

// Shell operations that answer later answer once, through the row's own answer.
TEST(Bridge, DialogsAnswerOnceWhenTheyClose) {
    headless::App app;
    bridge::Dispatcher d(app);
    // The answer is set before the call, since there is no user to close the dialog.
    app.answer_save_dialog("/tmp/chosen.txt");
    EXPECT_EQ(d.call("plugin:dialog|save", R"({"filters":[{"name":"Text","extensions":["txt"]}]})").text,
              R"("/tmp/chosen.txt")");
    app.answer_save_dialog(std::nullopt);
    // Cancelling is a successful answer of null, not an error.
    EXPECT_EQ(d.call("plugin:dialog|save", "{}").text, "null") << "cancelled";
    EXPECT_EQ(d.call("plugin:dialog|save", R"({"filters":[{"name":1}]})").text,
              "invalid args `filters` for command `plugin:dialog|save`: a filter needs a `name` string");
    EXPECT_EQ(d.call("plugin:dialog|message", R"({"message":"m","okLabel":"Yes"})").text, "false");
    EXPECT_EQ(d.call("plugin:dialog|message", R"({"message":"m","kind":"loud"})").text,
              "invalid args `kind` for command `plugin:dialog|message`: expected one of `info`, `warning`, `error`");
    // The plain headless app cannot restart, and its failure text comes back as the reply.
    EXPECT_EQ(d.call("plugin:process|restart", "{}").text, "restart needs the program's window");
}

TEST(Bridge, QuitAndPanelCommandsReachTheShell) {
    // All three overrides write to one list, so the test checks their order relative to each other
    // and not just that each was called.
    struct Recorder : headless::App {
        std::vector<std::string> seen;
        void show_main() override { seen.push_back("show_main"); }
        void hide_spotlight() override { seen.push_back("hide_spotlight"); }
        void emit(std::string_view e, std::string p) override { seen.push_back(std::string(e) + " " + p); }
    } app;
    bridge::Dispatcher d(app);
    // The id holds an escaped quote. It is decoded from the payload and must be escaped again when
    // placed in the navigate event; otherwise the event would be broken JSON.
    EXPECT_TRUE(d.call("spotlight_open_entry", R"({"id":"a\"b"})", "spotlight").ok);
    EXPECT_EQ(app.seen,
              (std::vector<std::string>{"hide_spotlight", "show_main", R"(navigate {"href":"/vault/a\"b"})"}));
    EXPECT_FALSE(app.exit_code());
    EXPECT_TRUE(d.call("quit_app", "{}", "main").ok);
    EXPECT_EQ(app.exit_code(), 0);
}

// The language chosen in the pages: kept across starts, the menus told once per change, nothing else taken.
TEST(Bridge, LanguageChoiceIsKeptAndReachesTheMenus) {
    const auto dir = std::filesystem::temp_directory_path() / ("corvane-bridge-lang-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // Asked for only after XDG_CONFIG_HOME points at the test directory, because the path is
    // derived from it. The assertion below ends the test before anything is written if the file
    // would lie elsewhere, such as in the real user's settings.
    const auto file = i18n::chosen_language_file();
    ASSERT_TRUE(file.string().starts_with(dir.string()));
    struct Recorder : headless::App {
        int changed = 0;
        void language_changed() override { ++changed; }
    } app;
    bridge::Dispatcher d(app);
    // Reads the file afresh each time, to show what a new start of the program would find.
    auto kept = [&] { return i18n::read_chosen_language(file); };

    // The kept and changed fields give the state after the step, counted from the start of the
    // test and not for the step alone.
    struct Step {
        const char* language;
        const char* window;
        const char* error;  // none: answered null
        std::optional<std::string> kept;
        int changed;
    };
    // The steps build on each other and must stay in this order. A refused step repeats the kept
    // language and count of the one before. Names are matched exactly, so PT-br is refused where
    // pt-BR is taken. Choosing system removes the stored choice: the first time the count goes
    // from 3 to 4, the second time nothing changes.
    const Step steps[] = {
        {"de", "main", nullptr, "de", 1},
        {"de", "main", nullptr, "de", 1},  // unchanged: no new menus
        {"pt-BR", "main", nullptr, "pt-BR", 2},
        {"xx", "main", "set language: unknown language", "pt-BR", 2},
        {"../../etc/x", "main", "set language: unknown language", "pt-BR", 2},
        {"PT-br", "main", "set language: unknown language", "pt-BR", 2},
        {"fr", "spotlight", "shell_set_language is not allowed from this window", "pt-BR", 2},
        {"en", "main", nullptr, "en", 3},
        {"system", "main", nullptr, std::nullopt, 4},
        {"system", "main", nullptr, std::nullopt, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.language) + " from " + step.window);
        auto r = d.call("shell_set_language", std::string(R"({"language":")") + step.language + R"("})", step.window);
        EXPECT_EQ(r.ok, step.error == nullptr);
        EXPECT_EQ(r.text, step.error != nullptr ? step.error : "null");
        EXPECT_EQ(kept(), step.kept);
        // The file and the value the program answers with have to agree after every step, refused
        // ones included.
        EXPECT_EQ(i18n::chosen_language(), step.kept);
        EXPECT_EQ(app.changed, step.changed);
    }
    // The table already ends without a choice. This clears it also when a step has failed, because
    // the choice is not held by the dispatcher and could reach later tests.
    i18n::choose_language(std::nullopt);
    std::filesystem::remove_all(dir);
}

// The main page hands its process back only once the vault is locked, and says when the fresh page is drawn; the
// quick-search panel can do neither.
TEST(Bridge, PagesAreRenewedOnlyWhenTheVaultIsLocked) {
    // Logs the theme along with the renewal, so a lost or swapped dark flag shows in the list.
    struct Recorder : headless::App {
        std::vector<std::string> seen;
        void renew_pages(bool dark) override { seen.push_back(dark ? "renew dark" : "renew light"); }
        void page_shown() override { seen.push_back("shown"); }
    } app;
    bridge::Dispatcher d(app);
    using Seen = std::vector<std::string>;
    // The seen list is everything recorded since the start of the test, so a step that must have
    // no effect repeats the previous list.
    struct Step {
        const char* command;
        const char* payload;
        const char* window;
        const char* error;  // none: answered null
        Seen seen;
    };
    // The order matters: the vault starts locked, crypto_generate_vek opens it, so the next
    // renewal is refused, and crypto_lock makes renewal possible again. The panel and the missing
    // dark key are tried while the vault is locked, which leaves the window or the argument as the
    // only reason to refuse.
    const Step steps[] = {
        {"shell_page_locked", R"({"dark":false})", "main", nullptr, {"renew light"}},
        {"crypto_generate_vek", "{}", "main", nullptr, {"renew light"}},
        {"shell_page_locked", R"({"dark":true})", "main", "page locked: the vault is open", {"renew light"}},
        {"crypto_lock", "{}", "main", nullptr, {"renew light"}},
        {"shell_page_locked",
         R"({"dark":true})",
         "spotlight",
         "shell_page_locked is not allowed from this window",
         {"renew light"}},
        {"shell_page_locked",
         "{}",
         "main",
         "invalid args `dark` for command `shell_page_locked`: command shell_page_locked missing required key dark",
         {"renew light"}},
        {"shell_page_locked", R"({"dark":true})", "main", nullptr, {"renew light", "renew dark"}},
        {"shell_page_shown",
         "{}",
         "spotlight",
         "shell_page_shown is not allowed from this window",
         {"renew light", "renew dark"}},
        {"shell_page_shown", "{}", "main", nullptr, {"renew light", "renew dark", "shown"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.command) + " " + step.payload + " from " + step.window);
        auto r = d.call(step.command, step.payload, step.window);
        EXPECT_EQ(r.ok, step.error == nullptr) << r.text;
        // On success only the flag and the recorded calls are compared.
        if (step.error != nullptr) {
            EXPECT_EQ(r.text, step.error);
        }
        EXPECT_EQ(app.seen, step.seen);
    }
}

// The batch seal answers one record per text, in order, each opening to its text.
TEST(Bridge, BatchSealAnswersInTheOrderOfTheTexts) {
    headless::App app;
    bridge::Dispatcher d(app);
    // Sealing needs a key, and making one opens the vault.
    ASSERT_TRUE(d.call("crypto_generate_vek", "{}", "main").ok);
    // The first and last texts are equal and one is empty, so merging duplicates or skipping empty
    // texts would change the list that comes back.
    auto sealed =
        d.call("crypto_encrypt_entries", R"({"plaintexts":["{\"n\":1}","\u00e9\n","",  "{\"n\":1}"]})", "main");
    ASSERT_TRUE(sealed.ok) << sealed.text;
    // The reply is a JSON list already, so it goes in as the payloads value unchanged.
    auto opened = d.call("crypto_decrypt_entries", R"({"payloads":)" + sealed.text + "}", "main");
    EXPECT_TRUE(opened.ok);
    // The e with an accent was sent as an escape and comes back as its two UTF-8 bytes, while the
    // newline is escaped again. It is spliced in as an ordinary literal because raw strings do not
    // interpret hex escapes.
    EXPECT_EQ(opened.text, std::string(R"(["{\"n\":1}",")") + "\xc3\xa9" + R"(\n","","{\"n\":1}"])");
    EXPECT_TRUE(d.call("crypto_lock", "{}", "main").ok);
}

// ---- JSON pieces ----

TEST(JsonText, StringsAreUnescapedAndCheckedAsUtf8) {
    using json_text::read_string;
    // The last two escapes are one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 gives 0x1F600,
    // which takes four bytes in UTF-8. Converting each half by itself would give invalid text.
    EXPECT_EQ(read_string(R"("a\"b\\c\/\n\u00e9\ud83d\ude00")"), "a\"b\\c/\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_FALSE(read_string(R"("\ud800")"));   // lone high surrogate
    EXPECT_FALSE(read_string(R"("\udc00x")"));  // lone low surrogate
    EXPECT_FALSE(read_string("\"\xff\""));      // not UTF-8
    // These two bytes would decode to 0x2F, the slash, which has to be written as one byte.
    EXPECT_FALSE(read_string("\"\xc0\xaf\""));  // overlong
    EXPECT_FALSE(read_string("\"a\nb\""));      // raw control character
    // JSON has no x escape, unlike C++.
    EXPECT_FALSE(read_string(R"("\x")"));
}

TEST(JsonText, StringListsAreReadWholeOrRefusedWithoutQuotingTheirTexts) {
    std::string complaint;
    using json_text::read_string_list;
    // Copies the texts into plain strings for comparison. A refused list makes value() throw,
    // which fails the test.
    auto texts = [](std::optional<std::vector<vault_crypto::SecretText>> list) {
        std::vector<std::string> out;
        for (const auto& text : list.value()) out.emplace_back(text.view());
        return out;
    };
    EXPECT_EQ(texts(read_string_list(R"([ "a" , "\u00e9" ,""])", complaint)),
              (std::vector<std::string>{"a", "\xc3\xa9", ""}));
    EXPECT_EQ(texts(read_string_list("[]", complaint)), std::vector<std::string>{});
    // Strings are described by type alone, while a number may be quoted by value, so the word
    // secret must not turn up in any complaint. The last three rows are faults of the list itself:
    // a trailing comma, a missing comma and text after the closing bracket.
    const std::pair<const char*, const char*> bad[] = {
        {R"("secret")", "invalid type: string, expected a sequence"},
        {R"(["secret",1])", "invalid type: integer `1`, expected a string"},
        {R"(["secret",null])", "invalid type: null, expected a string"},
        {R"(["secret","\udc00"])", "invalid unicode in string"},
        {R"(["secret",])", "malformed sequence"},
        {R"(["secret" "x"])", "malformed sequence"},
        {R"(["secret"] x)", "malformed sequence"},
    };
    for (const auto& [raw, text] : bad) {
        EXPECT_FALSE(read_string_list(raw, complaint)) << raw;
        // The complaint variable is reused, so the full comparison also shows that each failure
        // replaces the previous text.
        EXPECT_EQ(complaint, text) << raw;
    }
}

TEST(JsonText, ByteArraysRoundTripAndRefuseBadElements) {
    std::string complaint;
    json_text::Bytes all;
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would
    // not end.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    json_text::Writer w;
    w.bytes(all);
    EXPECT_EQ(json_text::read_bytes(w.text(), complaint), all);
    EXPECT_EQ(json_text::read_bytes("[ 1 , 2 ]", complaint), (json_text::Bytes{1, 2}));
    EXPECT_EQ(json_text::read_bytes("[]", complaint), json_text::Bytes{});
    // Elements must be plain integers. Even 1.0 and 1e2, which stand for whole numbers, are
    // refused, as are a leading zero and a number in quotes.
    for (const char* bad : {"[01]", "[1,]", "[1 2]", "[1.0]", "[\"1\"]", "[1", "[1e2]", "[true]"})
        EXPECT_FALSE(json_text::read_bytes(bad, complaint)) << bad;
}

TEST(JsonText, ScannerRefusesMalformedJson) {
    for (const char* bad : {"{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{} x", "{\"a\":[1,}", "nul", "{\"a\":01}"})
        EXPECT_FALSE(json_text::scan_members(bad).ok()) << bad;
    // The closing brace inside the nested string must not end the object, and the second key is
    // written as an escape.
    auto m = json_text::scan_members(R"( {"a" : [1,{"b":"}"}] , "\u0063":null} )");
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m->size(), 2u);
    // Values are handed back as their raw JSON text, still to be decoded, whereas keys are already
    // unescaped, as the next check shows.
    EXPECT_EQ((*m)[0].value, R"([1,{"b":"}"}])");
    EXPECT_EQ((*m)[1].key, "c");
    // Deep nesting is refused rather than overflowing the stack.
    EXPECT_FALSE(json_text::scan_members(std::string(100000, '[')).ok());
}

// Strings are scanned eight bytes at a time: a quote, escape, control character or multi-byte character is found at
// every place within a word, and a string that runs to the end of the text is refused.
TEST(JsonText, StringEndsAreFoundAtEveryOffset) {
    using json_text::skip_value;
    // Runs of 0 to 19 letters put the character after them at every position of an eight-byte
    // word, and carry it over more than two whole words.
    for (std::size_t k = 0; k < 20; ++k) {
        const std::string run(k, 'a');
        // The number is the index just past the closing quote. With k = 3 the first text has its
        // quotes at 0 and 4, so the end is 5 and the comma is not consumed. In the second, an
        // opening quote, k letters, two escapes of two characters, two letters and the closing
        // quote make k + 8. The byte 0x7F is accepted in a string, while 0x01 is refused.
        const std::pair<std::string, std::optional<std::size_t>> cases[] = {
            {"\"" + run + "\",1", k + 2},
            {"\"" + run + "\\\"bc\\n\"x", k + 8},
            {"\"" + run + "\\u00e9\"", k + 8},
            {"\"" + run + "\xc3\xa9\x7f\"", k + 5},
            {"\"" + run + "\x01\"", std::nullopt},
            {"\"" + run + "\\x\"", std::nullopt},
            {"\"" + run, std::nullopt},
            {"\"" + run + "\\", std::nullopt},
        };
        for (const auto& [text, end] : cases) EXPECT_EQ(skip_value(text, 0), end) << k << " " << text;
    }
}

TEST(JsonText, WriterQuotesControlCharacters) {
    // The length 5 counts characters after the C++ escapes are resolved. Newline has a short JSON
    // escape; 0x01 has none and takes the four-digit form.
    EXPECT_EQ(json_text::quote(std::string("a\"\\\x01\n", 5)), R"("a\"\\\u0001\n")");
    json_text::Writer w;
    // A real is written with a fraction even when whole, so 12 becomes 12.0 and stays distinct
    // from an integer. The writer places the commas itself.
    w.begin_object().key("a").real(12).key("b").begin_array().number(-1).null().end_array().end_object();
    EXPECT_EQ(w.text(), R"({"a":12.0,"b":[-1,null]})");
}

}  // namespace

namespace {

// The process state stops its parts once, in the order they were added, the browser link first; a part removed
// (a dispatcher destroyed before the services) is not called.
TEST(Services, StopsInOrderOnceAndSkipsRemovedParts) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("services-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, such as an old socket file.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Declared outside the block because the callbacks hold a reference to it and it must outlive
    // the services. Checking it after the block also covers anything the services' destruction
    // might add.
    std::vector<std::string> order;
    {
        runtime::Services services;
        ASSERT_TRUE(services.link().listen(dir).ok());
        headless::App app;
        {
            // Lives and dies before the stop, while the services go on. Stopping them later must
            // not call into this destroyed dispatcher.
            bridge::Dispatcher gone(app, services);
            EXPECT_EQ(gone.call("core_version", "{}").text, "\"0.1.0\"");
        }
        bridge::Dispatcher d(app, services);
        // Checks the link's turn from within the first callback: if the socket file still exists
        // at that moment, a different text is recorded and the final comparison fails.
        services.add_stoppable("first", [&] {
            order.push_back(fs::exists(dir / "corvane.sock") ? "first, socket still there" : "first");
        });
        // The returned handle is what removal needs. Taking out the middle part shows that its
        // neighbours keep their order.
        const auto second = services.add_stoppable("second", [&] { order.push_back("second"); });
        services.add_stoppable("third", [&] { order.push_back("third"); });
        services.remove_stoppable(second);
        services.stop();
        // A second stop must add nothing to the list.
        services.stop();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    fs::remove_all(dir);
}

// The program and the headless runner derive password keys at the real Argon2 cost; only a test lowers it.
TEST(Services, KeySlotUsesTheRealCostUnlessATestLowersIt) {
    // Pairs a way of making the options with the cost it must lead to, in the order memory in KiB,
    // passes, lanes. The full cost of 65536 KiB is 64 MiB.
    struct Row {
        const char* name;
        runtime::ServicesOptions options;
        vault_crypto::Argon2Params expected;
    };
    runtime::ServicesOptions lowered;
    lowered.kdf = {256, 1, 1};
    const Row rows[] = {{"defaults", runtime::ServicesOptions{}, {65536, 3, 1}},
                        {"headless runner", headless::services_options(), {65536, 3, 1}},
                        {"test", lowered, {256, 1, 1}}};
    for (const auto& row : rows) {
        runtime::Services services(row.options);
        // Refers into the services object made for this row, so it must not be used beyond the
        // loop body.
        const auto& kdf = services.vek().kdf();
        EXPECT_EQ(kdf.memory_kib, row.expected.memory_kib) << row.name;
        EXPECT_EQ(kdf.passes, row.expected.passes) << row.name;
        EXPECT_EQ(kdf.lanes, row.expected.lanes) << row.name;
    }
}

// Each services object holds its own key: unlocking or locking one leaves another as it was.
TEST(Services, EachHoldsItsOwnKey) {
    headless::App app;
    // Both dispatchers share one app but are built from options, not from a common services
    // object, so each gets its own.
    bridge::Dispatcher a(app, headless::services_options());
    bridge::Dispatcher b(app, headless::services_options());
    const std::string vek = R"({"vekB64":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})";
    ASSERT_TRUE(a.call("crypto_unlock_with_vek", vek).ok);
    EXPECT_EQ(a.call("crypto_is_locked", "{}").text, "false");
    EXPECT_EQ(b.call("crypto_is_locked", "{}").text, "true");
    EXPECT_EQ(b.call("crypto_export_vek", "{}").text, "vault is locked");
    // Now the two trade places: the second is opened and the first locked. Checking both
    // afterwards catches a shared key in either direction.
    ASSERT_TRUE(b.call("crypto_generate_vek", "{}").ok);
    ASSERT_TRUE(a.call("crypto_lock", "{}").ok);
    EXPECT_EQ(a.call("crypto_is_locked", "{}").text, "true");
    EXPECT_EQ(b.call("crypto_is_locked", "{}").text, "false");
}

// Each services object holds its own Noise sessions: an id started through one is unknown to another, and both
// sequences start at 1.
TEST(Services, EachHoldsItsOwnHandshakeSessions) {
    headless::App app;
    bridge::Dispatcher a(app, headless::services_options());
    bridge::Dispatcher b(app, headless::services_options());
    // Cuts one string value out of the reply without a JSON parser. It needs the name to be
    // present, no space around the colon and no quote in the value, which holds for base64 text.
    const auto key_of = [](const std::string& pair, const std::string& name) {
        const std::string marker = "\"" + name + "\":\"";
        const auto at = pair.find(marker) + marker.size();
        return pair.substr(at, pair.find('"', at) - at);
    };
    const auto pair = a.call("sync_handshake_generate_keypair", "{}");
    ASSERT_TRUE(pair.ok) << pair.text;
    // The pair's own public key stands in for the other side's. That is enough here, because no
    // handshake message is exchanged.
    const std::string start = R"({"localPrivB64":")" + key_of(pair.text, "privateKey") + R"(","remotePubB64":")" +
                              key_of(pair.text, "publicKey") + R"("})";
    const auto first = a.call("sync_handshake_start_responder", start);
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.text, "1");
    const std::string session = R"({"sessionId":1})";
    // The two errors tell the cases apart: not complete means the id exists but has not finished,
    // unknown means the id was not started there.
    EXPECT_EQ(a.call("sync_handshake_remote_static", session).text, "handshake not complete");
    EXPECT_EQ(b.call("sync_handshake_remote_static", session).text, "unknown session");
    // Closing an id that was not started here succeeds and changes nothing, and the session with
    // the same number in the first object must survive it.
    ASSERT_TRUE(b.call("sync_handshake_close", session).ok);
    EXPECT_EQ(a.call("sync_handshake_remote_static", session).text, "handshake not complete");
    // The second object's first session is 1, although the first object has already handed out
    // that number, and the first goes on to 2.
    EXPECT_EQ(b.call("sync_handshake_start_responder", start).text, "1");
    EXPECT_EQ(a.call("sync_handshake_start_responder", start).text, "2");
}

}  // namespace
