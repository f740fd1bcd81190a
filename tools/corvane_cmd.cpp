// corvane-cmd: runs the program's real command dispatcher without a window, for tests, benchmarks and the
// browser-test host.
//
//   corvane-cmd [--data-dir D] [--window main|spotlight] NAME 'JSON'|@FILE
//   corvane-cmd [--data-dir D] --stdio        one request per line: {"cmd":NAME,"args":{...},"window":"main"}
//   --save-dialog-answer PATH                 every save dialog answers PATH (without it: cancelled)
//   --link                                    also serve the browser link on D/corvane.sock
//   --link-opening-deadline-ms N              the link's opening deadline (tests)
//   --http-connect-to HOST:PORT:CHOST:CPORT   `http_send` connects HOST:PORT to CHOST:CPORT instead (repeatable)
//   --http-ca FILE                            `http_send` trusts only this certificate authority
//   corvane-cmd --list                        the command names, one a line
//   corvane-cmd --table                       the command table as JSON (names, argument keys and kinds)
//   corvane-cmd --shell-table                 the same for the shell's operations ("plugin:<plugin>|<operation>")
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "backup/ticker.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "bridge/dispatcher.hpp"
#include "link/manifest.hpp"
#include "runtime/headless.hpp"
#include "runtime/services.hpp"
#include "shell/app_handle.hpp"
#include "update/net.hpp"
#include "vault/storage.hpp"

namespace {

std::string_view kind_name(bridge::Kind k) {
    using bridge::Kind;
    switch (k) {
        case Kind::Text:
            return "text";
        case Kind::OptText:
            return "optionalText";
        case Kind::ByteArray:
            return "bytes";
        case Kind::OptByteArray:
            return "optionalBytes";
        case Kind::U32:
            return "u32";
        case Kind::U64:
            return "u64";
        case Kind::Number:
            return "number";
        case Kind::Bool:
            return "boolean";
        case Kind::Any:
            return "any";
        case Kind::OptAny:
            return "optionalAny";
        case Kind::StrMap:
            return "stringMap";
        case Kind::Record:
            return "record";
        case Kind::RecordList:
            return "recordList";
    }
    return "any";
}

// The program's own commands, or the shell's operations ("plugin:..."): the pages type each set from its own table.
std::vector<const bridge::CommandRow*> commands_of(bool shell) {
    std::vector<const bridge::CommandRow*> rows;
    for (const auto* row : bridge::all_commands())
        if (row->name.starts_with("plugin:") == shell) rows.push_back(row);
    return rows;
}

std::vector<const bridge::CommandRow*> program_commands() { return commands_of(false); }

// Names, argument keys and kinds as JSON.
std::string table_json(const std::vector<const bridge::CommandRow*>& rows) {
    json_text::Writer w;
    w.begin_array();
    for (const auto* row : rows) {
        w.begin_object().key("name").string(row->name).key("async").boolean(row->place == bridge::Place::Pool);
        w.key("bytesResult");
        if (row->bytes_result)
            w.string(*row->bytes_result);
        else
            w.null();
        w.key("args").begin_array();
        for (const auto& arg : row->args)
            w.begin_object().key("key").string(arg.key).key("kind").string(kind_name(arg.kind)).end_object();
        w.end_array().end_object();
    }
    w.end_array();
    return w.text();
}

int usage() {
    std::fputs(
        "usage: corvane-cmd [--data-dir D] [--window main|spotlight] NAME 'JSON'|@FILE\n"
        "       corvane-cmd [--data-dir D] --stdio\n"
        "       corvane-cmd --list | --table | --shell-table\n"
        "       [--http-connect-to HOST:PORT:CHOST:CPORT]... [--http-ca FILE] (test redirect of http_send)\n"
        "       [--log] [--log-file FILE [--log-file-limit BYTES]]\n",
        stderr);
    return 2;
}

int run_stdio(bridge::Dispatcher& dispatcher, headless::App& app) {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        bridge::Reply reply;
        auto members = json_text::scan_members(line);
        std::string cmd;
        std::string_view args = "{}";
        std::string window = "main";
        bool bad = !members.ok();
        if (!bad) {
            for (const auto& m : *members) {
                if (m.key == "cmd") {
                    auto s = json_text::read_string(m.value);
                    if (s)
                        cmd = *s;
                    else
                        bad = true;
                } else if (m.key == "args") {
                    args = m.value;
                } else if (m.key == "window" && !json_text::is_null(m.value)) {
                    auto s = json_text::read_string(m.value);
                    if (s)
                        window = *s;
                    else
                        bad = true;
                }
            }
        }
        if (bad || cmd.empty()) {
            reply = bridge::Reply::error("bad request line: expected {\"cmd\":NAME,\"args\":{...}}");
        } else {
            reply = dispatcher.call(cmd, args, window);
            if (reply.ok) reply.text = reply.json_text();
            // One reply a line: a line end in a JSON text is only ever white space between its values.
            if (reply.ok) std::replace(reply.text.begin(), reply.text.end(), '\n', ' ');
        }
        vault_crypto::wipe(line);
        // Written in pieces: a vault file's reply is tens of MiB.
        if (reply.ok) {
            std::fputs("{\"ok\":", stdout);
            std::fwrite(reply.text.data(), 1, reply.text.size(), stdout);
            std::fputs("}\n", stdout);
        } else {
            std::string out = "{\"error\":" + json_text::quote(reply.text) + "}\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        std::fflush(stdout);
        if (app.exit_code()) return *app.exit_code();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    memory::configure();
    std::string window = "main";
    bool stdio = false;
    bool link = false;
    std::optional<std::string> save_answer;
    std::vector<std::string> rest;
    runtime::ServicesOptions options = headless::services_options();
    std::string log_file;
    std::uint64_t log_file_limit = logging::kFileLimit;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--data-dir" && i + 1 < argc) {
            options.data_dir = argv[++i];
        } else if (a == "--save-dialog-answer" && i + 1 < argc) {
            save_answer = argv[++i];
        } else if (a == "--window" && i + 1 < argc) {
            window = argv[++i];
        } else if (a == "--stdio") {
            stdio = true;
        } else if (a == "--link") {
            link = true;
        } else if (a == "--link-opening-deadline-ms" && i + 1 < argc) {
            options.link.opening_deadline = std::chrono::milliseconds(std::stoll(argv[++i]));
        } else if (a == "--http-connect-to" && i + 1 < argc) {
            std::string entry = argv[++i];
            if (std::count(entry.begin(), entry.end(), ':') != 3) return usage();
            options.http.connect_to.push_back(std::move(entry));
        } else if (a == "--http-ca" && i + 1 < argc) {
            options.http.ca_file = argv[++i];
        } else if (a == "--log") {
            logging::install_stderr(logging::Level::Info);
        } else if (a == "--log-file" && i + 1 < argc) {
            log_file = argv[++i];
        } else if (a == "--log-file-limit" && i + 1 < argc) {
            log_file_limit = std::stoull(argv[++i]);
        } else if (a == "--list") {
            for (const auto* row : program_commands())
                std::printf("%.*s\n", static_cast<int>(row->name.size()), row->name.data());
            return 0;
        } else if (a == "--table" || a == "--shell-table") {
            std::puts(table_json(commands_of(a == "--shell-table")).c_str());
            return 0;
        } else if (a == "--help" || a == "-h") {
            return usage();
        } else {
            rest.push_back(a);
        }
    }
    if (window != "main" && window != "spotlight") return usage();
    if (!log_file.empty()) {
        if (auto e = logging::install(logging::Level::Info, false, log_file, log_file_limit); !e.empty()) {
            std::fprintf(stderr, "%s\n", e.c_str());
            return 1;
        }
    }
    headless::App app;
    app.answer_save_dialog(save_answer);
    // The process state outlives the dispatcher that serves it; quitting stops the link, then the commands.
    runtime::Services services(options);
    bridge::Dispatcher dispatcher(app, services);
    struct StopInOrder {
        runtime::Services& services;
        ~StopInOrder() { services.stop(); }
    } stop_in_order{services};
    if (link) {
        auto dir = services.storage().data_dir();
        if (!dir) {
            std::fprintf(stderr, "browser socket: no data dir: %s\n", dir.error().c_str());
            return 1;
        }
        // As the program's start-up does: the browsers' manifests first, then the socket.
        manifest::refresh();
        services.link().sessions().attach(app);
        if (auto s = services.link().listen(*dir); !s) {
            std::fprintf(stderr, "browser socket unavailable: %s\n", s.error().c_str());
            return 1;
        }
    }
    if (stdio) {
        // The runner stands in for the program, whose pages get their backup ticks the same way.
        auto ticker = backup::start_ticker(app);
        if (!ticker.ok()) {
            std::fprintf(stderr, "%s\n", ticker.error().c_str());
            return 1;
        }
        return run_stdio(dispatcher, app);
    }

    if (rest.empty() || rest.size() > 2) return usage();
    std::string payload = rest.size() == 2 ? rest[1] : "{}";
    if (payload.starts_with('@')) {
        std::ifstream in(payload.substr(1), std::ios::binary | std::ios::ate);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", payload.c_str() + 1);
            return 2;
        }
        std::string text(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        payload = std::move(text);
    }
    bridge::Reply reply = dispatcher.call(rest[0], payload, window);
    if (!reply.ok) {
        std::fprintf(stderr, "%s\n", reply.text.c_str());
        return 1;
    }
    const std::string text = reply.json_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return app.exit_code().value_or(0);
}
