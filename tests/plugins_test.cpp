// The shell's own operations through the bridge: permission first, then arguments, then the operation, against
// a toolkit stand-in.
#include "shell/plugins.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "base/log.hpp"
#include "bridge/dispatcher.hpp"
#include "runtime/headless.hpp"

namespace fs = std::filesystem;
using bridge::Reply;

namespace {

// The shell as the toolkit side sees it: every operation recorded, dialogs answered from fields.
class FakeApp : public headless::App {
  public:
    // Keeps the order of the operations. An empty list shows that a refused call never got as far
    // as the toolkit.
    std::vector<std::string> calls;
    // Left unset, it plays a dialog the user cancelled.
    std::optional<std::string> save_answer;
    app::SaveDialog last_save;
    app::MessageDialog last_message;
    std::string clipboard;
    bool confirm_answer = true;

    // An empty result means success; a text would be the error.
    std::optional<std::string> clipboard_write(const std::string& text) override {
        calls.push_back("clipboard write");
        clipboard = text;
        return std::nullopt;
    }
    void clipboard_clear() override {
        calls.push_back("clipboard clear");
        clipboard.clear();
    }
    // An empty clipboard is reported as no text at all. Like the other fakes that answer, it calls
    // back before returning, so no event loop has to run.
    void clipboard_read(std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("clipboard read");
        done(clipboard.empty() ? std::nullopt : std::optional<std::string>(clipboard));
    }
    void save_dialog(app::SaveDialog options, std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("save dialog");
        last_save = std::move(options);
        done(save_answer);
    }
    void message_dialog(app::MessageDialog options, std::function<void(bool)> done) override {
        calls.push_back("message dialog");
        last_message = std::move(options);
        done(confirm_answer);
    }
    // The payload is recorded as received, so a test can compare the JSON text itself.
    void emit(std::string_view event, std::string payload) override {
        calls.push_back("emit " + std::string(event) + " " + payload);
    }
    void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) override {
        calls.push_back("open " + url);
        done(std::nullopt);
    }
    // Drops the callback without running it, as a restart that works has nobody left to answer.
    // The caller then sees no reply.
    void restart(std::function<void(std::string)>) override { calls.push_back("restart"); }
};

class Plugins : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvane-plugins-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // Records below Info are discarded, which the log test relies on. An empty string from
        // install means that it succeeded.
        ASSERT_EQ(logging::install(logging::Level::Info, false, dir_ / "log"), "");
    }
    void TearDown() override {
        // The log is detached before the directory that holds its file is removed.
        logging::uninstall();
        fs::remove_all(dir_);
    }
    // Calls and answers the reply, or none when the call never answered.
    std::optional<Reply> call(std::string_view name, std::string_view args, std::string_view window = "main") {
        // The counter and the promise are shared with the callback, so a reply that comes after
        // this function gave up still finds them alive.
        auto replies = std::make_shared<std::atomic<int>>(0);
        // This function keeps its own hold on the promise. If the operation throws its callback
        // away, the future simply stays pending and the wait times out, instead of reporting a
        // broken promise.
        auto done = std::make_shared<std::promise<Reply>>();
        auto answer = done->get_future();
        bridge::Call c{std::string(name), vault_crypto::SecretText(args), {}, std::string(window)};
        // Only the first reply fills the promise, since setting it twice would throw; more replies
        // are just counted. When dispatch returns false the name is unknown and the callback isn't
        // used, so the not-found reply is made here.
        if (!dispatcher_.dispatch(std::move(c), [replies, done](Reply r) {
                if (++*replies == 1) done->set_value(std::move(r));
            }))
            return Reply::error(bridge::not_found_text(name));
        // A call that never answers costs the full two seconds, then gives an empty result, which
        // is different from an error reply.
        if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
        // Catches an operation that has answered more than once by the time its reply is picked
        // up.
        EXPECT_EQ(replies->load(), 1) << name;
        return answer.get();
    }
    // Reads the file afresh on each use, so it shows what has been written up to that moment.
    std::string log() {
        std::ifstream in(dir_ / "log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
    FakeApp platform;
    // Declared after platform because it is constructed from it; members are initialised in order
    // of declaration.
    bridge::Dispatcher dispatcher_{platform};
};

struct GateRow {
    const char* name;
    const char* window;
    const char* args;
    const char* error;
};

// The test library finds this by argument type and uses it in failure messages instead of dumping
// the row's bytes.
void PrintTo(const GateRow& r, std::ostream* os) { *os << r.name << " from " << r.window; }

// Plugins is already a test fixture, so only the parameter interface is added; deriving from the
// usual parameterised base as well would bring in the test base class twice.
class Gate : public Plugins, public ::testing::WithParamInterface<GateRow> {};

TEST_P(Gate, RefusesBeforeReadingArgumentsOrRunning) {
    const auto& r = GetParam();
    auto reply = call(r.name, r.args, r.window);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->text, r.error);
    EXPECT_TRUE(platform.calls.empty());
    // Enabling start at login writes a file and doesn't go through the toolkit, so an empty list
    // of calls alone wouldn't prove that nothing ran.
    EXPECT_FALSE(fs::exists(dir_ / "config" / "autostart"));
}

// The order of the checks shows in the errors. Text that isn't JSON still gets the permission
// error, so permission comes before parsing. A misspelt name from the panel gets "not found", so
// whether the name exists is settled before permission.
INSTANTIATE_TEST_SUITE_P(
    Table, Gate,
    ::testing::Values(
        GateRow{"plugin:dialog|save", "spotlight", "{}", "plugin:dialog|save not allowed on window spotlight"},
        GateRow{"plugin:dialog|save", "spotlight", "not json", "plugin:dialog|save not allowed on window spotlight"},
        GateRow{"plugin:autostart|enable", "spotlight", "{}",
                "plugin:autostart|enable not allowed on window spotlight"},
        GateRow{"plugin:clipboard|read_text", "spotlight", "{}",
                "plugin:clipboard|read_text not allowed on window spotlight"},
        GateRow{"plugin:opener|open_url", "spotlight", R"({"url":"https://example.org/"})",
                "plugin:opener|open_url not allowed on window spotlight"},
        GateRow{"plugin:process|restart", "spotlight", "{}", "plugin:process|restart not allowed on window spotlight"},
        GateRow{"plugin:updater|check", "spotlight", "{}", "plugin:updater|check not allowed on window spotlight"},
        GateRow{"plugin:window|show", "main", "{}", "plugin:window|show not allowed on window main"},
        GateRow{"plugin:process|exit", "main", R"({"code":0})", "plugin:process|exit not allowed on window main"},
        GateRow{"plugin:clipboard|write_text", "settings", R"({"text":"x"})",
                "plugin:clipboard|write_text not allowed on window settings"},
        // Unknown calls answer like any unknown command, whatever the window.
        GateRow{"plugin:nothing|here", "main", "{}", "Command plugin:nothing|here not found"},
        GateRow{"plugin:dialog|Save", "spotlight", "{}", "Command plugin:dialog|Save not found"},
        // Granted, but not part of this build.
        GateRow{"plugin:app|name", "main", "{}", "Command plugin:app|name not found"},
        GateRow{"plugin:updater|download", "main", "{}", "Command plugin:updater|download not found"}));

TEST_F(Plugins, RefusalsAreLogged) {
    call("plugin:dialog|save", "{}", "spotlight");
    EXPECT_NE(log().find("WARN corvane_desktop_lib::bridge: plugin:dialog|save not allowed on window spotlight"),
              std::string::npos);
}

TEST_F(Plugins, VersionAndClipboardFromBothWindows) {
    for (const char* window : {"main", "spotlight"}) {
        auto v = call("plugin:app|version", "{}", window);
        ASSERT_TRUE(v && v->ok);
        EXPECT_EQ(v->text, "\"0.10.0\"");
        // The backslashes belong to the JSON, not to C++, so the clipboard must receive plain
        // quotes. Getting them back escaped would mean the argument was copied without being
        // decoded.
        auto w = call("plugin:clipboard|write_text", R"({"text":"p@ss \"w\""})", window);
        ASSERT_TRUE(w && w->ok);
        EXPECT_EQ(platform.clipboard, "p@ss \"w\"");
        ASSERT_TRUE(call("plugin:clipboard|clear", "{}", window)->ok);
    }
    call("plugin:clipboard|write_text", R"({"text":"x"})");
    // Replies are JSON, hence the quotes around the text. Only the main window is used here,
    // because the panel may not read the clipboard.
    EXPECT_EQ(call("plugin:clipboard|read_text", "{}")->text, "\"x\"");
    auto missing = call("plugin:clipboard|write_text", "{}");
    EXPECT_EQ(missing->text,
              "invalid args `text` for command `plugin:clipboard|write_text`: command plugin:clipboard|write_text "
              "missing required key text");
    // A missing argument and one of the wrong type give different errors, but both name the
    // argument and the command.
    auto wrong = call("plugin:clipboard|write_text", R"({"text":5})");
    EXPECT_EQ(wrong->text,
              "invalid args `text` for command `plugin:clipboard|write_text`: invalid type: integer `5`, expected a "
              "string");
}

TEST_F(Plugins, TheSaveDialogsAnswerIsThePathTheNextExportMayWrite) {
    const std::string path = (dir_ / "corvane-recovery-code.txt").string();
    platform.save_answer = path;
    auto r = call("plugin:dialog|save", R"({"title":"Save the code","defaultPath":"corvane-recovery-code.txt",)"
                                        R"("filters":[{"name":"Text","extensions":["txt","text"]}]})");
    ASSERT_TRUE(r && r->ok);
    EXPECT_EQ(r->text, "\"" + path + "\"");
    EXPECT_EQ(platform.last_save.title, "Save the code");
    EXPECT_EQ(platform.last_save.default_path, "corvane-recovery-code.txt");
    ASSERT_EQ(platform.last_save.filters.size(), 1u);
    EXPECT_EQ(platform.last_save.filters[0].extensions, (std::vector<std::string>{"txt", "text"}));
    // The path is quoted as JSON, so a special character in the temporary directory's name can't
    // break the arguments.
    const std::string export_args = R"({"path":)" + json_text::quote(path) + R"(,"bytes":[99,111,100,101]})";
    // Succeeds only because the path equals the dialog's answer above; the page can't export to a
    // path of its own choice.
    EXPECT_TRUE(call("shell_export_bytes", export_args)->ok);

    // A cancelled dialog answers null and withdraws the earlier answer.
    call("plugin:dialog|save", "{}");
    platform.save_answer.reset();
    auto cancelled = call("plugin:dialog|save", "{}");
    ASSERT_TRUE(cancelled && cancelled->ok);
    EXPECT_EQ(cancelled->text, "null");
    EXPECT_EQ(call("shell_export_bytes", export_args)->text,
              "export bytes: the path was not chosen in the save dialog");
}

TEST_F(Plugins, SaveDialogFiltersAreChecked) {
    // In turn: filters that aren't a list, a filter without extensions, a name that isn't text and
    // an extension that isn't text. The error names the outer argument each time, however deep the
    // problem lies.
    for (const char* bad :
         {R"({"filters":{}})", R"({"filters":[{"name":"x"}]})", R"({"filters":[{"name":1,"extensions":[]}]})",
          R"({"filters":[{"name":"x","extensions":[1]}]})"}) {
        auto r = call("plugin:dialog|save", bad);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok) << bad;
        EXPECT_TRUE(r->text.starts_with("invalid args `filters` for command `plugin:dialog|save`: ")) << r->text;
    }
    // Checked before the valid call below, which does open a dialog: none of the bad arguments may
    // reach the toolkit.
    EXPECT_TRUE(platform.calls.empty());
    // An explicit null counts the same as leaving the argument out.
    EXPECT_TRUE(call("plugin:dialog|save", R"({"filters":null,"title":null})")->ok);
}

TEST_F(Plugins, MessageDialogKinds) {
    ASSERT_TRUE(call("plugin:dialog|message", R"({"message":"Saved","kind":"warning","title":"Corvane"})")->ok);
    EXPECT_EQ(platform.last_message.message, "Saved");
    EXPECT_EQ(platform.last_message.kind, app::MessageKind::Warning);
    EXPECT_EQ(platform.last_message.title, "Corvane");
    ASSERT_TRUE(call("plugin:dialog|message", R"({"message":"Oops","kind":"error"})")->ok);
    EXPECT_EQ(platform.last_message.kind, app::MessageKind::Error);
    // Without a kind the dialog is an Info one, but an unknown kind is an error rather than
    // falling back to that.
    ASSERT_TRUE(call("plugin:dialog|message", R"({"message":"Hi"})")->ok);
    EXPECT_EQ(platform.last_message.kind, app::MessageKind::Info);
    auto bad = call("plugin:dialog|message", R"({"message":"Hi","kind":"fatal"})");
    EXPECT_EQ(bad->text,
              "invalid args `kind` for command `plugin:dialog|message`: expected one of `info`, `warning`, `error`");
}

TEST_F(Plugins, LogRecordsGoToTheLogAsOneLineEach) {
    // The JSON escape decodes to a real newline, which the log writes as a backslash and an n. The
    // forged part therefore stays inside the WARN record and can't pass for a record of its own.
    ASSERT_TRUE(call("plugin:log|log", R"({"level":2,"message":"first\nINFO forged: line"})")->ok);
    // A tab is kept as it is, while the control character 7 is written out as \x07.
    ASSERT_TRUE(call("plugin:log|log", R"({"level":3,"message":"tab\there \u0007"})")->ok);
    // Level 4 is valid, so the call succeeds, but the log was installed at Info and drops the
    // record.
    ASSERT_TRUE(call("plugin:log|log", R"({"level":4,"message":"debug is below the log's level"})")->ok);
    const std::string text = log();
    EXPECT_NE(text.find("WARN corvane_desktop_lib::webview: first\\nINFO forged: line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO corvane_desktop_lib::webview: tab\there \\x07\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("debug is below"), std::string::npos);
    // These lie just outside the accepted levels at either end and are argument errors, not
    // quietly adjusted.
    for (const char* bad : {R"({"level":0,"message":"x"})", R"({"level":6,"message":"x"})"}) {
        auto r = call("plugin:log|log", bad);
        EXPECT_FALSE(r->ok);
        EXPECT_TRUE(r->text.starts_with("invalid args `level` for command `plugin:log|log`: ")) << r->text;
    }
    // Long messages are shortened: 20000 characters come out as 16 × 1024 + 6 = 16390.
    EXPECT_EQ(plugins::page_log_line(std::string(20000, 'a')).size(), 16 * 1024 + 6);
}

// SetUp points the configuration directory into the test's own folder, so enabling and disabling
// never touches the login entries of whoever runs the tests.
TEST_F(Plugins, StartAtLoginThroughTheBridge) {
    EXPECT_EQ(call("plugin:autostart|is_enabled", "{}")->text, "false");
    ASSERT_TRUE(call("plugin:autostart|enable", "{}")->ok);
    EXPECT_TRUE(fs::exists(dir_ / "config" / "autostart" / "app.corvane.desktop.desktop"));
    EXPECT_EQ(call("plugin:autostart|is_enabled", "{}")->text, "true");
    ASSERT_TRUE(call("plugin:autostart|disable", "{}")->ok);
    EXPECT_EQ(call("plugin:autostart|is_enabled", "{}")->text, "false");
}

TEST_F(Plugins, TheOpenerHandsOnOnlyWebMailAndPhoneAddresses) {
    ASSERT_TRUE(call("plugin:opener|open_url", R"({"url":"https://example.org/a?b=c"})")->ok);
    // The query holds a marker text, so the log can be searched for it below: the refusal has to
    // be recorded without the address.
    auto refused = call("plugin:opener|open_url", R"({"url":"file:///etc/passwd?token=s3cret"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "plugin:opener|open_url: only http, https, mailto and tel addresses are opened");
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"open https://example.org/a?b=c"}));
    EXPECT_NE(log().find("WARN corvane_desktop_lib::plugins: opener refused an address"), std::string::npos);
    EXPECT_EQ(log().find("s3cret"), std::string::npos) << "the address is not logged";
}

struct UrlRow {
    const char* url;
    // The scheme in lower case when the address may be opened, nothing when it is refused.
    std::optional<std::string> scheme;
};

class Opener : public ::testing::TestWithParam<UrlRow> {};

TEST_P(Opener, AllowList) { EXPECT_EQ(plugins::opener_scheme_allowed(GetParam().url), GetParam().scheme); }

INSTANTIATE_TEST_SUITE_P(
    Table, Opener,
    ::testing::Values(UrlRow{"https://example.org", "https"}, UrlRow{"HTTP://example.org/x", "http"},
                      UrlRow{"mailto:someone@example.org", "mailto"}, UrlRow{"tel:+15551234", "tel"},
                      UrlRow{"file:///usr/bin/xterm", std::nullopt}, UrlRow{"javascript:alert(1)", std::nullopt},
                      UrlRow{"corvane://localhost/index.html", std::nullopt}, UrlRow{"ssh://host", std::nullopt},
                      UrlRow{"x-scheme-handler:run", std::nullopt}, UrlRow{"smb://server/share", std::nullopt},
                      UrlRow{"https:///etc/passwd", std::nullopt}, UrlRow{"https://", std::nullopt},
                      UrlRow{"https:example.org", std::nullopt}, UrlRow{"mailto:", std::nullopt},
                      UrlRow{"https://example.org/\nfile:///x", std::nullopt}, UrlRow{"/etc/passwd", std::nullopt},
                      UrlRow{"://example.org", std::nullopt}, UrlRow{"", std::nullopt},
                      UrlRow{" https://example.org", std::nullopt}, UrlRow{"1https://example.org", std::nullopt}));

TEST_F(Plugins, RestartNeverAnswersWhenItWorks) {
    // Takes the full wait, as no reply comes. The recorded call then shows that the restart was
    // reached and the silence isn't a lost request.
    EXPECT_FALSE(call("plugin:process|restart", "{}").has_value());
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"restart"}));
}

}  // namespace

namespace {

TEST_F(Plugins, MessageDialogAsksWhenGivenButtonLabels) {
    auto plain = call("plugin:dialog|message", R"({"message":"Done.","title":"Corvane","kind":"info"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, "null");
    // Without button labels the dialog only informs: the reply is null, although the fake answered
    // true.
    EXPECT_FALSE(platform.last_message.asks());
    // Set to the opposite of its default, so that "false" in the reply must come from the dialog's
    // answer.
    platform.confirm_answer = false;
    auto asked = call("plugin:dialog|message",
                      R"({"message":"Update?","kind":"info","okLabel":"Update now","cancelLabel":"Later"})");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text, "false");
    EXPECT_EQ(platform.last_message.ok_label, "Update now");
    EXPECT_EQ(platform.last_message.cancel_label, "Later");
}

TEST_F(Plugins, EmitReachesEveryPageWithThePayloadAsJson) {
    for (const char* window : {"main", "spotlight"}) {
        auto r = call("plugin:event|emit", R"({"event":"navigate","payload":{"href":"/settings?tab=about"}})", window);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->ok) << r->text;
    }
    // One entry for each call, so the two entries stand for the two calling windows, not for the
    // pages reached. The payload object arrives as JSON text, not wrapped in quotes as a string.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{R"(emit navigate {"href":"/settings?tab=about"})",
                                                        R"(emit navigate {"href":"/settings?tab=about"})"}));
    auto missing = call("plugin:event|emit", R"({"payload":1})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text,
              "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key "
              "event");
}

}  // namespace
