// The shell's own operations the pages reach as "plugin:<plugin>|<operation>": the application's version, the
// clipboard, start at login, dialogs, page events, the log, the opener, restart and the updater. Which window may call
// each comes from the permission table, so the two cannot drift apart; toolkit work runs on the shell's main loop.
#include <chrono>

#include "base/log.hpp"
#include "bridge/command.hpp"
#include "permissions.hpp"
#include "shell/autostart.hpp"
#include "shell/plugins.hpp"
#include "update/updater.hpp"

namespace bridge {
namespace {

using config::permissions::Grant;

// Turns the permission table's grant for an operation into the windows of its row. A name the
// table does not hold counts as Grant::None and gives kNoWindow, which rows_granted() below turns
// into a build failure.
constexpr Windows granted(std::string_view name) {
    switch (config::permissions::grant_of(name).value_or(Grant::None)) {
        case Grant::None:
            return kNoWindow;
        case Grant::Main:
            return kMain;
        case Grant::Both:
            return kBothWindows;
    }
    // Reached only by a value outside the three enumerators; it grants nothing, as Grant::None
    // does.
    return kNoWindow;
}

// Builds one row, using the same name for the command and for the permission lookup, so a row
// cannot be registered under one name and granted under another. F is the handler, fixed at
// compile time.
template <auto F>
constexpr CommandRow operation(std::string_view name, std::span<const ArgSpec> args, Place place) {
    return command<F>(name, args, {.windows = granted(name), .place = place});
}

// For the key `kind` and the command `plugin:dialog|message` the text starts "invalid args `kind`
// for command `plugin:dialog|message`: ", with the complaint after it.
std::string invalid(std::string_view key, std::string_view name, std::string_view complaint) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(complaint);
}

struct Text {
    SecretText text;
};
struct Save {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    // Kept as raw JSON: read_filters() checks its shape inside the handler, so a bad filter is
    // reported there.
    std::optional<nlohmann::json> filters;
};
struct Message {
    std::string message;
    std::optional<std::string> title;
    std::optional<std::string> kind;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};
struct Emit {
    std::string event;
    // Holds whatever JSON value the page sent; event_emit() passes it on as text without looking
    // inside.
    nlohmann::json payload;
};
struct Log {
    // The default 0 lies outside the accepted range of 1 to 5, so log_log() refuses it.
    std::uint32_t level = 0;
    std::string message;
};
struct Url {
    std::string url;
};
struct Install {
    std::string version;
};

constexpr ArgSpec kText[] = {arg<&Text::text>("text")};
constexpr ArgSpec kSave[] = {arg<&Save::title>("title"), arg<&Save::default_path>("defaultPath"),
                             arg<&Save::filters>("filters")};
constexpr ArgSpec kMessage[] = {arg<&Message::message>("message"), arg<&Message::title>("title"),
                                arg<&Message::kind>("kind"), arg<&Message::ok_label>("okLabel"),
                                arg<&Message::cancel_label>("cancelLabel")};
constexpr ArgSpec kEmit[] = {arg<&Emit::event>("event"), arg<&Emit::payload>("payload")};
constexpr ArgSpec kLog[] = {arg<&Log::level>("level"), arg<&Log::message>("message")};
constexpr ArgSpec kUrl[] = {arg<&Url::url>("url")};
constexpr ArgSpec kInstall[] = {arg<&Install::version>("version")};

Reply app_version(const Context& ctx, NoArgs&) { return Reply::string(ctx.app.version()); }

Reply clipboard_write(const Context& ctx, Text& a) {
    // The optional holds the failure text, so a value here means the write failed and an empty one
    // that it worked.
    if (auto failed = ctx.app.clipboard_write(a.text.str())) return Reply::error("clipboard: " + *failed);
    return Reply::null();
}
Reply clipboard_clear(const Context& ctx, NoArgs&) {
    ctx.app.clipboard_clear();
    return Reply::null();
}
Reply clipboard_read(const Context& ctx, NoArgs&) {
    // The callback may run after this handler has returned, so it takes its own copy of `answer`
    // and does not touch `ctx`.
    ctx.app.clipboard_read([answer = ctx.answer](std::optional<std::string> text) {
        // No text on the clipboard is a normal outcome for the page: null, not an error.
        if (!text) return answer(Reply::null());
        // Clipboard text may be a password, so it is moved into a SecretText and the reply is
        // built from a view of that.
        const SecretText owned(std::move(*text));
        answer(Reply::string(owned.view()));
    });
    // Tells the caller that no answer exists yet; the callback above gives it.
    return Reply::deferred();
}

Reply autostart_enable(const Context&, NoArgs&) { return reply_status(autostart::enable()); }
Reply autostart_disable(const Context&, NoArgs&) { return reply_status(autostart::disable()); }
Reply autostart_is_enabled(const Context&, NoArgs&) { return Reply::boolean(autostart::is_enabled()); }

// [{name, extensions: [..]}] or absent.
std::optional<std::string> read_filters(const std::optional<nlohmann::json>& v, std::vector<app::SaveFilter>& out) {
    // The returned text is a complaint, so nullopt means success. Absent filters are fine and
    // leave `out` empty. After a complaint `out` may hold the filters read before the bad one, and
    // the caller must drop it.
    if (!v) return std::nullopt;
    if (!v->is_array()) return "expected a sequence of filters";
    for (const auto& f : *v) {
        if (!f.is_object()) return "expected a filter object";
        auto name = f.find("name");
        auto exts = f.find("extensions");
        if (name == f.end() || !name->is_string()) return "a filter needs a `name` string";
        if (exts == f.end() || !exts->is_array()) return "a filter needs an `extensions` sequence";
        app::SaveFilter filter{name->get<std::string>(), {}};
        for (const auto& e : *exts) {
            if (!e.is_string()) return "filter extensions are strings";
            filter.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return std::nullopt;
}

Reply dialog_save(const Context& ctx, Save& a) {
    // The title and path are moved out of the arguments; the filters start empty and are filled by
    // read_filters(), so a complaint ends the command before a dialog opens.
    app::SaveDialog options{std::move(a.title), std::move(a.default_path), {}};
    if (auto complaint = read_filters(a.filters, options.filters))
        return Reply::error(invalid("filters", ctx.command, *complaint));
    // The app is captured by reference and must outlive the open dialog; `answer` is copied
    // because `ctx` may be gone by then.
    ctx.app.save_dialog(std::move(options), [&app = ctx.app, answer = ctx.answer](std::optional<std::string> path) {
        // The answer is the one path the next export may write.
        app.grant_export(path);
        // A dismissed dialog answers null. The grant is made first, so a page that exports as soon
        // as it has the path finds the grant in place.
        answer(path ? Reply::string(*path) : Reply::null());
    });
    return Reply::deferred();
}

Reply dialog_message(const Context& ctx, Message& a) {
    app::MessageDialog options{std::move(a.message), std::move(a.title), app::MessageKind::Info, std::move(a.ok_label),
                               std::move(a.cancel_label)};
    // Without a kind the dialog stays at Info, set above. An unknown word is refused before
    // anything is shown and does not fall back to Info.
    if (a.kind) {
        if (*a.kind == "info") {
            options.kind = app::MessageKind::Info;
        } else if (*a.kind == "warning") {
            options.kind = app::MessageKind::Warning;
        } else if (*a.kind == "error") {
            options.kind = app::MessageKind::Error;
        } else {
            return Reply::error(invalid("kind", ctx.command, "expected one of `info`, `warning`, `error`"));
        }
    }
    // Read before `options` is moved into the call below, after which its contents can no longer
    // be relied on.
    const bool asks = options.asks();
    ctx.app.message_dialog(std::move(options), [asks, answer = ctx.answer](bool confirmed) {
        // A dialog that asks gives true or false; one that only informs gives null, whatever
        // `confirmed` says.
        answer(asks ? Reply::boolean(confirmed) : Reply::null());
    });
    return Reply::deferred();
}

Reply event_emit(const Context& ctx, Emit& a) {
    ctx.app.emit(a.event, a.payload.dump());
    return Reply::null();
}

Reply log_log(const Context& ctx, Log& a) {
    // The range check has to come before the cast to logging::Level below, since the cast would
    // accept any number. Level 7, for example, is answered with "invalid value: integer `7`,
    // expected a level from 1 (Error) to 5 (Trace)".
    if (a.level < 1 || a.level > 5)
        return Reply::error(invalid(
            "level", ctx.command,
            "invalid value: integer `" + std::to_string(a.level) + "`, expected a level from 1 (Error) to 5 (Trace)"));
    logging::write(static_cast<logging::Level>(a.level), plugins::kPageLogTarget, plugins::page_log_line(a.message));
    return Reply::null();
}

Reply opener_open_url(const Context& ctx, Url& a) {
    // The scheme is checked before the address goes to the shell, so a refused one never reaches
    // open_url().
    if (!plugins::opener_scheme_allowed(a.url)) {
        // The address itself may carry a token: the log names only what kind of address it was.
        logging::warn(plugins::kTarget, "opener refused an address that is not http, https, mailto or tel");
        return Reply::error("plugin:opener|open_url: only http, https, mailto and tel addresses are opened");
    }
    ctx.app.open_url(a.url, [answer = ctx.answer](std::optional<std::string> failure) {
        answer(failure ? Reply::error(*failure) : Reply::null());
    });
    return Reply::deferred();
}

// On the worker, so every command queued before it (a vault write) has finished; answers only on failure.
Reply process_restart(const Context& ctx, NoArgs&) {
    // Logged before the call, as a restart that succeeds leaves no later point here to do it.
    logging::info(plugins::kTarget, "restarting");
    ctx.app.restart([answer = ctx.answer](std::string failure) { answer(Reply::error(std::move(failure))); });
    return Reply::deferred();
}

// {version, currentVersion, date, body, rawJson} or null when nothing newer is published.
Reply updater_check(const Context& ctx, NoArgs&) {
    auto found = ctx.services.updater().check();
    // The result has two layers: not ok means the check itself failed, while ok with an empty
    // value means there is no update to offer.
    if (!found.ok()) return Reply::error(found.error());
    if (!found.value()) return Reply::null();
    const auto& u = *found.value();
    // A missing date or missing notes become JSON null, so all five keys are present in every
    // answer that describes an update.
    const nlohmann::json answer = {{"version", u.version},
                                   {"currentVersion", u.current_version},
                                   {"date", u.date ? nlohmann::json(*u.date) : nlohmann::json()},
                                   {"body", u.notes ? nlohmann::json(*u.notes) : nlohmann::json()},
                                   {"rawJson", u.raw}};
    return Reply::value(answer.dump());
}

// Progress reaches the page as `updater://progress` events: Started (content length or null), Progress (bytes
// since the last report, at most ten a second) and Finished; the answer comes once the files are replaced.
Reply updater_download_and_install(const Context& ctx, Install& a) {
    using Clock = std::chrono::steady_clock;
    // Carries the throttling state between chunks: bytes not yet reported and the time of the last
    // report. `last` starts at the clock's epoch, so the first chunk is normally reported at once.
    struct Pace {
        std::size_t unreported = 0;
        Clock::time_point last{};
    } pace;
    auto send = [&app = ctx.app](const nlohmann::json& event) { app.emit(updater::kProgressEvent, event.dump()); };
    updater::Progress progress;
    // These callbacks refer to locals of this function and must not be called after
    // download_and_install() has returned. An unknown length is sent as null.
    progress.started = [&](std::optional<std::uint64_t> length) {
        send(
            {{"event", "Started"}, {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
    };
    progress.chunk = [&](std::size_t n) {
        pace.unreported += n;
        const auto now = Clock::now();
        // Bytes held back stay in `unreported` for the next report. With chunks of 4096 bytes at
        // 0, 40 and 120 ms, the first is reported as 4096, the second is held, and the third
        // reports 8192.
        if (now - pace.last < std::chrono::milliseconds(100)) return;
        pace.last = now;
        send({{"event", "Progress"}, {"data", {{"chunkLength", pace.unreported}}}});
        pace.unreported = 0;
    };
    progress.finished = [&] {
        // Sends what the throttle still holds, so the reported lengths add up to all bytes
        // received before Finished goes out.
        if (pace.unreported > 0) send({{"event", "Progress"}, {"data", {{"chunkLength", pace.unreported}}}});
        pace.unreported = 0;
        send({{"event", "Finished"}});
    };
    return reply_status(ctx.services.updater().download_and_install(a.version, progress));
}

// No row states its windows: operation() looks them up by name. A misspelt name therefore gets
// kNoWindow and fails the check below.
constexpr CommandRow kRows[] = {
    operation<app_version>("plugin:app|version", {}, Place::Worker),
    operation<clipboard_write>("plugin:clipboard|write_text", kText, Place::MainLoop),
    operation<clipboard_clear>("plugin:clipboard|clear", {}, Place::MainLoop),
    operation<clipboard_read>("plugin:clipboard|read_text", {}, Place::MainLoop),
    operation<autostart_enable>("plugin:autostart|enable", {}, Place::Worker),
    operation<autostart_disable>("plugin:autostart|disable", {}, Place::Worker),
    operation<autostart_is_enabled>("plugin:autostart|is_enabled", {}, Place::Worker),
    operation<dialog_save>("plugin:dialog|save", kSave, Place::MainLoop),
    operation<dialog_message>("plugin:dialog|message", kMessage, Place::MainLoop),
    operation<event_emit>("plugin:event|emit", kEmit, Place::Worker),
    operation<log_log>("plugin:log|log", kLog, Place::Worker),
    operation<opener_open_url>("plugin:opener|open_url", kUrl, Place::MainLoop),
    operation<process_restart>("plugin:process|restart", {}, Place::Worker),
    // Network work: on the pool, so vault commands are not held up by a download.
    operation<updater_check>("plugin:updater|check", {}, Place::Pool),
    operation<updater_download_and_install>("plugin:updater|download_and_install", kInstall, Place::Pool),
};
static_assert(valid_rows(kRows));

// Every operation built here is one the permission table grants to some window.
constexpr bool rows_granted() {
    for (const auto& r : kRows)
        if (r.windows == kNoWindow || !r.name.starts_with(config::permissions::kPluginPrefix)) return false;
    return true;
}
// Withdrawing a grant from the permission table while its row is still here stops the build, so no
// row is left that nobody may call.
static_assert(rows_granted());

}  // namespace

std::span<const CommandRow> plugin_rows() { return kRows; }

}  // namespace bridge
