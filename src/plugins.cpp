/*
 * Answers the built-in plugin commands that pages send. call() takes a command through fixed
 * steps: is the name known, may this window use it, is there a row for it, do the arguments
 * decode; only then does the row's handler run. Handlers either reply at once or move the reply
 * into a platform call that answers later. The row table ties each name to its argument list and
 * handler, and a compile-time check holds it against the permission table. Two text helpers, for
 * addresses and for page log lines, limit what pages can pass on.
 */
#include "plugins.hpp"

#include <cctype>
#include <cstdio>
#include <span>

#include "autostart.hpp"
#include "bridge/dispatcher.hpp"
#include "log.hpp"
#include "permissions.hpp"
#include "storage_export.hpp"

namespace plugins {
namespace {

using bridge::Args;
using bridge::ArgSpec;
using bridge::Kind;
using bridge::Reply;

// Views and references into call()'s own parameters, valid only until the handler returns. A
// handler that finishes later must move `reply` out and copy whatever else it needs.
struct Call {
    std::string_view name;
    std::string_view payload;
    std::string_view window;
    const config::AppContext& ctx;
    Platform& platform;
    Done& reply;
};

// For key "kind" and command "plugin:dialog|message" the text starts with: invalid args `kind` for
// command `plugin:dialog|message`.
std::string invalid(std::string_view key, std::string_view name, std::string_view complaint) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(complaint);
}

// Success carries no value, so the page gets null.
Reply from_status(const vault_crypto::Status& s) { return s.ok() ? Reply::null() : Reply::error(s.error()); }

void app_version(Call& c, Args&) { c.reply(Reply::string(c.ctx.identity.version)); }

// Once `c.reply` has been moved into the platform call it must not be used again here.
void clipboard_write(Call& c, Args& a) { c.platform.clipboard_write(a.text(0), std::move(c.reply)); }
void clipboard_clear(Call& c, Args&) { c.platform.clipboard_clear(std::move(c.reply)); }
void clipboard_read(Call& c, Args&) { c.platform.clipboard_read(std::move(c.reply)); }

void autostart_enable(Call& c, Args&) { c.reply(from_status(autostart::enable())); }
void autostart_disable(Call& c, Args&) { c.reply(from_status(autostart::disable())); }
void autostart_is_enabled(Call& c, Args&) { c.reply(Reply::boolean(autostart::is_enabled())); }

// [{name, extensions: [..]}] or null.
std::optional<std::string> read_filters(const nlohmann::json& v, std::vector<SaveFilter>& out) {
    // The result is the complaint, so an empty optional means success, and null input leaves `out`
    // empty. After a complaint `out` may already hold the filters before the bad one; dialog_save
    // then drops the whole dialog.
    if (v.is_null()) return std::nullopt;
    if (!v.is_array()) return "expected a sequence of filters";
    for (const auto& f : v) {
        if (!f.is_object()) return "expected a filter object";
        auto name = f.find("name");
        auto exts = f.find("extensions");
        if (name == f.end() || !name->is_string()) return "a filter needs a `name` string";
        if (exts == f.end() || !exts->is_array()) return "a filter needs an `extensions` sequence";
        // An empty `extensions` array is accepted and gives a filter without extensions.
        SaveFilter filter{name->get<std::string>(), {}};
        for (const auto& e : *exts) {
            if (!e.is_string()) return "filter extensions are strings";
            filter.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return std::nullopt;
}

void dialog_save(Call& c, Args& a) {
    // The indexes follow kSave: 0 is `title`, 1 is `defaultPath`.
    SaveDialog options{a.opt_text(0), a.opt_text(1), {}};
    // `filters` is optional and structured: read it from the arguments as a whole.
    nlohmann::json all = nlohmann::json::parse(c.payload.empty() ? std::string_view("{}") : c.payload, nullptr, false);
    // Starts as null, which read_filters takes as "no filters". It stays null when the key is
    // absent or the payload is not an object; the parse above reports bad JSON as a discarded
    // value instead of throwing.
    nlohmann::json filters;
    if (all.is_object())
        if (auto f = all.find("filters"); f != all.end()) filters = *f;
    if (auto complaint = read_filters(filters, options.filters)) {
        c.reply(Reply::error(invalid("filters", c.name, *complaint)));
        return;
    }
    // The reply moves into the callback because `c` may be gone when the user answers. The path is
    // recorded before the page hears of it, so an export sent right after the reply finds it in
    // place.
    c.platform.save_dialog(std::move(options), [reply = std::move(c.reply)](std::optional<std::string> path) {
        // The answer is the one path the next export may write.
        storage::remember_export_path(path);
        reply(path ? Reply::string(*path) : Reply::null());
    });
}

void dialog_message(Call& c, Args& a) {
    // The indexes follow kMessage. Index 2, `kind`, is checked separately below, and Info stands
    // when it is absent.
    MessageDialog options{a.text(0), a.opt_text(1), MessageKind::Info, a.opt_text(3), a.opt_text(4)};
    const auto& kind = a.opt_text(2);
    if (kind) {
        if (*kind == "info") {
            options.kind = MessageKind::Info;
        } else if (*kind == "warning") {
            options.kind = MessageKind::Warning;
        } else if (*kind == "error") {
            options.kind = MessageKind::Error;
        } else {
            c.reply(Reply::error(invalid("kind", c.name, "expected one of `info`, `warning`, `error`")));
            return;
        }
    }
    // Read before `options` is moved away. A dialog that asks answers true or false; one that only
    // informs answers null whatever the button.
    const bool asks = options.asks();
    c.platform.message_dialog(std::move(options), [asks, reply = std::move(c.reply)](bool confirmed) {
        reply(asks ? Reply::boolean(confirmed) : Reply::null());
    });
}

void event_emit(Call& c, Args& a) {
    // The payload may be any JSON value and travels on as its serialized text.
    c.platform.emit_event(a.text(0), a.any(1).dump());
    c.reply(Reply::null());
}

void log_log(Call& c, Args& a) {
    std::uint32_t level = a.u32(0);
    // Checked before the cast below, so that 0 or 6 never becomes a Level.
    if (level < 1 || level > 5) {
        c.reply(Reply::error(invalid(
            "level", c.name,
            "invalid value: integer `" + std::to_string(level) + "`, expected a level from 1 (Error) to 5 (Trace)")));
        return;
    }
    logging::write(static_cast<logging::Level>(level), kPageLogTarget, page_log_line(a.text(1)));
    c.reply(Reply::null());
}

void opener_open_url(Call& c, Args& a) {
    const std::string& url = a.text(0);
    auto scheme = opener_scheme_allowed(url);
    if (!scheme) {
        // The address itself may carry a token: the log names only what kind of address it was.
        logging::warn(kTarget, "opener refused an address that is not http, https, mailto or tel");
        c.reply(Reply::error("plugin:opener|open_url: only http, https, mailto and tel addresses are opened"));
        return;
    }
    // Only an address that passed the scheme check gets here, and it is handed on as the page
    // wrote it.
    c.platform.open_url(url, std::move(c.reply));
}

void process_restart(Call& c, Args&) {
    logging::info(kTarget, "restarting");
    c.platform.restart(std::move(c.reply));
}

using Run = void (*)(Call&, Args&);

// `args` does not own its elements; it points at the constant arrays below, which live as long as
// the program.
struct PluginRow {
    std::string_view name;
    std::span<const ArgSpec> args;
    Run run;
};

// The position in these arrays is the index the handlers use, as in a.text(0). Reordering or
// inserting an entry means changing the handler as well.
constexpr ArgSpec kText[] = {{"text", Kind::Text}};
constexpr ArgSpec kSave[] = {{"title", Kind::OptText}, {"defaultPath", Kind::OptText}};
constexpr ArgSpec kMessage[] = {{"message", Kind::Text},
                                {"title", Kind::OptText},
                                {"kind", Kind::OptText},
                                {"okLabel", Kind::OptText},
                                {"cancelLabel", Kind::OptText}};
constexpr ArgSpec kEmit[] = {{"event", Kind::Text}, {"payload", Kind::Any}};
constexpr ArgSpec kLog[] = {{"level", Kind::U32}, {"message", Kind::Text}};
constexpr ArgSpec kUrl[] = {{"url", Kind::Text}};

constexpr PluginRow kRows[] = {
    {"plugin:app|version", {}, app_version},
    {"plugin:clipboard|write_text", kText, clipboard_write},
    {"plugin:clipboard|clear", {}, clipboard_clear},
    {"plugin:clipboard|read_text", {}, clipboard_read},
    {"plugin:autostart|enable", {}, autostart_enable},
    {"plugin:autostart|disable", {}, autostart_disable},
    {"plugin:autostart|is_enabled", {}, autostart_is_enabled},
    {"plugin:dialog|save", kSave, dialog_save},
    {"plugin:dialog|message", kMessage, dialog_message},
    {"plugin:event|emit", kEmit, event_emit},
    {"plugin:log|log", kLog, log_log},
    {"plugin:opener|open_url", kUrl, opener_open_url},
    {"plugin:process|restart", {}, process_restart},
};

// Every operation built here is one the permission table grants to some window.
constexpr bool rows_granted() {
    // A name the permission table does not know counts as Grant::None, so a misspelt row fails the
    // build as well.
    for (const auto& r : kRows) {
        if (config::permissions::grant_of(r.name).value_or(config::permissions::Grant::None) ==
            config::permissions::Grant::None)
            return false;
    }
    return true;
}
static_assert(rows_granted());

// The pointer leads into the constant table and stays valid; null means there is no such row.
const PluginRow* find_row(std::string_view name) {
    for (const auto& r : kRows)
        if (r.name == name) return &r;
    return nullptr;
}

}  // namespace

// Returns the scheme in lower case, so "HTTPS" comes back as "https", or nothing when the address
// is refused.
std::optional<std::string> opener_scheme_allowed(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        auto ch = static_cast<unsigned char>(url[i]);
        // The first character must be a letter; digits, "+", "-" and "." are accepted after it.
        bool ok = std::isalpha(ch) || (i > 0 && (std::isdigit(ch) || ch == '+' || ch == '-' || ch == '.'));
        if (!ok) return std::nullopt;
        scheme += static_cast<char>(std::tolower(ch));
    }
    // The whole address is checked, not just the scheme, so a line break further on refuses it.
    // Comparing as unsigned lets the bytes of non-ASCII characters through.
    for (char ch : url)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        // A web address needs a host.
        if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') return std::nullopt;
        return scheme;
    }
    if (scheme == "mailto" || scheme == "tel") {
        if (rest.empty()) return std::nullopt;
        return scheme;
    }
    return std::nullopt;
}

// Keeps a page's message on one log line: line breaks become visible escapes and tabs stay.
std::string page_log_line(std::string_view message) {
    constexpr std::size_t kMax = 16 * 1024;
    std::string out;
    out.reserve(std::min(message.size(), kMax) + 16);
    // The limit counts input bytes, so the result can be longer: one control byte becomes four
    // characters. A message of 20000 bytes keeps its first 16384 and gets the mark; one of exactly
    // 16384 does not.
    for (char ch : message.substr(0, kMax)) {
        auto u = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += '\t';
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            // Byte 0x1b becomes the text \x1b, four characters and a terminator, which fits in
            // `buf`.
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += ch;
        }
    }
    if (message.size() > kMax) out += " [cut]";
    return out;
}

void call(std::string_view name, std::string_view payload, std::string_view window, const config::AppContext& ctx,
          Platform& platform, Done reply) {
    // Comes before the permission test, so an unknown name is answered as not found and not as a
    // refusal.
    if (!config::permissions::known(name)) {
        reply(Reply::error(bridge::not_found_text(name)));
        return;
    }
    // The permission test precedes the row lookup and the decoding, so a window without the grant
    // gets no further. The refusal goes to the log as well as to the page.
    if (!config::permissions::allowed(name, window)) {
        logging::warn(kTarget, config::permissions::refusal_text(name, window));
        reply(Reply::error(config::permissions::refusal_text(name, window)));
        return;
    }
    const PluginRow* row = find_row(name);
    if (row == nullptr) {
        // Granted, but not part of this build.
        reply(Reply::error(bridge::not_found_text(name)));
        return;
    }
    // Dresses the row in the type decode_args expects; the handler is run from `row` below, so
    // this one carries none.
    bridge::CommandRow shape{row->name, row->args, nullptr};
    auto args = bridge::decode_args(shape, payload);
    if (!args.ok()) {
        reply(Reply::error(args.error()));
        return;
    }
    // `c.reply` refers to the local `reply`, so a handler that moves it empties this one. Nothing
    // below may reply again.
    Call c{row->name, payload, window, ctx, platform, reply};
    row->run(c, args.value());
}

}  // namespace plugins
