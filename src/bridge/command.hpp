#pragma once
// The shapes shared by the dispatcher and the command rows: argument kinds, the call as it arrives, replies and
// the row type. Rows are declared per family in src/bridge/<family>_rows.cpp; each row says which windows may
// call it and where it runs, and reads its arguments by name into a struct of its own.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_text.hpp"
#include "runtime/services.hpp"
#include "shell/app_handle.hpp"
#include "vault_crypto/result.hpp"
#include "vault_crypto/secure.hpp"

namespace bridge {

// The JSON text layer as the rows know it.
namespace json = ::json_text;

using Bytes = json::Bytes;
using vault_crypto::SecretText;

enum class Kind : std::uint8_t {
    Text,
    OptText,
    ByteArray,
    OptByteArray,
    U32,
    U64,
    Number,
    Bool,
    Any,
    OptAny,  // absent or null gives none; the shell's own operations only
    StrMap,
    Record,      // a JSON object of a named type, kept as its JSON text after the row's check
    RecordList,  // an array of such objects, kept the same way
};

// A record argument's checked JSON text. Records stay text so that their readers can refuse what a parsed tree
// would hide, such as duplicate members; they may hold plaintexts, so the text is wiped.
struct RecordText {
    SecretText json;
};
struct RecordListText {
    SecretText json;
};
// A record read where it lies in the call's own text, for the rows whose record is a vault's worth of entries: not
// copied again. Valid while the handler runs; a handler that answers later copies what it keeps.
struct RecordView {
    std::string_view json;
};

// Checks a record argument's JSON text (one record, or the whole list for a list kind); answers the complaint
// ("missing field `iv`") or an empty optional when valid.
using RecordCheck = std::optional<std::string> (*)(std::string_view raw);

// One decoded argument on its way into the row's struct.
struct Decoded {
    SecretText text;
    std::optional<SecretText> opt_text;
    Bytes bytes;
    std::optional<Bytes> opt_bytes;
    std::uint64_t u64 = 0;
    double number = 0;
    bool boolean = false;
    nlohmann::json any;
    std::map<std::string, std::string> str_map;
    std::string_view record;  // a record's checked text, in the call's payload
};

using Setter = void (*)(void* target, Decoded& value);

struct ArgSpec {
    std::string_view key;
    Kind kind;
    RecordCheck check = nullptr;
    Setter set = nullptr;
};

namespace detail {

template <typename T>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

template <typename T>
constexpr Kind kind_of() {
    if constexpr (std::is_same_v<T, SecretText> || std::is_same_v<T, std::string>)
        return Kind::Text;
    else if constexpr (std::is_same_v<T, std::optional<SecretText>> || std::is_same_v<T, std::optional<std::string>>)
        return Kind::OptText;
    else if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, vault_crypto::SecretBytes>)
        return Kind::ByteArray;
    else if constexpr (std::is_same_v<T, std::optional<Bytes>>)
        return Kind::OptByteArray;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return Kind::U32;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return Kind::U64;
    else if constexpr (std::is_same_v<T, double>)
        return Kind::Number;
    else if constexpr (std::is_same_v<T, bool>)
        return Kind::Bool;
    else if constexpr (std::is_same_v<T, nlohmann::json>)
        return Kind::Any;
    else if constexpr (std::is_same_v<T, std::optional<nlohmann::json>>)
        return Kind::OptAny;
    else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
        return Kind::StrMap;
    else if constexpr (std::is_same_v<T, RecordText> || std::is_same_v<T, RecordView>)
        return Kind::Record;
    else if constexpr (std::is_same_v<T, RecordListText>)
        return Kind::RecordList;
    else
        static_assert(sizeof(T) == 0, "no argument kind for this member type");
}

template <typename T>
void assign(T& out, Decoded& v) {
    if constexpr (std::is_same_v<T, SecretText>)
        out = std::move(v.text);
    else if constexpr (std::is_same_v<T, std::string>)
        out = v.text.take();
    else if constexpr (std::is_same_v<T, std::optional<SecretText>>)
        out = std::move(v.opt_text);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        out = v.opt_text ? std::optional<std::string>(v.opt_text->take()) : std::nullopt;
    else if constexpr (std::is_same_v<T, Bytes>)
        out = std::move(v.bytes);
    else if constexpr (std::is_same_v<T, vault_crypto::SecretBytes>) {
        out.assign(v.bytes.begin(), v.bytes.end());
        vault_crypto::secure_zero(v.bytes.data(), v.bytes.size());
    } else if constexpr (std::is_same_v<T, std::optional<Bytes>>)
        out = std::move(v.opt_bytes);
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        out = static_cast<std::uint32_t>(v.u64);
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        out = v.u64;
    else if constexpr (std::is_same_v<T, double>)
        out = v.number;
    else if constexpr (std::is_same_v<T, bool>)
        out = v.boolean;
    else if constexpr (std::is_same_v<T, nlohmann::json>)
        out = std::move(v.any);
    else if constexpr (std::is_same_v<T, std::optional<nlohmann::json>>)
        out = v.any.is_null() ? std::nullopt : std::optional<nlohmann::json>(std::move(v.any));
    else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
        out = std::move(v.str_map);
    else if constexpr (std::is_same_v<T, RecordText> || std::is_same_v<T, RecordListText>)
        out.json = SecretText(v.record);
    else if constexpr (std::is_same_v<T, RecordView>)
        out.json = v.record;
}

}  // namespace detail

// One argument, read by its key into the member `M` of the row's argument struct; the kind follows the member's
// type (`SecretText` and `std::string` are text, `RecordText` a record, and so on).
template <auto M>
constexpr ArgSpec arg(std::string_view key, RecordCheck check = nullptr) {
    using Info = detail::MemberOf<decltype(M)>;
    return ArgSpec{key, detail::kind_of<typename Info::Type>(), check,
                   [](void* target, Decoded& v) { detail::assign(static_cast<typename Info::Class*>(target)->*M, v); }};
}

// An argument read and checked but not kept: the rows of subsystems not built yet.
constexpr ArgSpec unread(std::string_view key, Kind kind, RecordCheck check = nullptr) {
    return ArgSpec{key, kind, check, nullptr};
}

// A byte argument carried beside the JSON arguments (the page's typed arrays), by key.
struct BytesArg {
    std::string key;
    Bytes value;
};

// One page call as the shell hands it to the bridge.
struct Call {
    std::string name;
    SecretText payload;  // the JSON argument object (empty means {}); may hold a password
    std::vector<BytesArg> bytes;
    std::string window;  // label of the calling window, known natively
};

// A command's answer: compact JSON text on success, an error text on failure. A byte result travels beside the
// JSON: the whole result (`bytes_key` empty) or the member `bytes_key` appended to the JSON object.
struct Reply {
    bool ok = true;
    std::string text = "null";
    std::optional<Bytes> bytes;
    std::string_view bytes_key;
    bool later = false;  // the handler answers through Context::answer

    static Reply value(std::string json_text) { return Reply{true, std::move(json_text), {}, {}, false}; }
    static Reply null() { return Reply{}; }
    static Reply boolean(bool b) { return value(b ? "true" : "false"); }
    static Reply string(std::string_view s) { return value(json::quote(s)); }
    static Reply error(std::string text) { return Reply{false, std::move(text), {}, {}, false}; }
    static Reply binary(Bytes b) { return Reply{true, {}, std::move(b), {}, false}; }
    // A JSON object (its text) plus one byte member written after its other members.
    static Reply object_with_bytes(std::string object_json, std::string_view key, Bytes b) {
        return Reply{true, std::move(object_json), std::move(b), key, false};
    }
    static Reply deferred() { return Reply{true, {}, {}, {}, true}; }

    // The reply as JSON text, byte values written as arrays of numbers (the headless runner's line format).
    std::string json_text() const;
};

using ReplyFn = std::function<void(Reply)>;

// What a handler knows of its call besides the arguments.
struct Context {
    std::string_view command;
    std::string_view window;  // label of the calling window, from the web view that sent the call
    app::AppHandle& app;
    // The program's process state: the browser link and the other libraries' objects.
    runtime::Services& services;
    // For handlers that answer later (dialogs): called exactly once after the handler returned Reply::deferred().
    ReplyFn answer;
};

// Windows a row admits, by label.
enum Windows : std::uint8_t {
    kNoWindow = 0,
    kMain = 1,
    kSpotlight = 2,
    kBothWindows = kMain | kSpotlight,
};

// Where a row runs: the command worker (one at a time, in arrival order), the asynchronous pool (requests that
// may take minutes) or the shell's main loop (dialogs, the clipboard).
enum class Place : std::uint8_t { Worker, Pool, MainLoop };

struct CommandRow;
using Runner = Reply (*)(const CommandRow& row, Context& ctx, Call& call);

struct CommandRow {
    std::string_view name;
    std::span<const ArgSpec> args;
    Runner run = nullptr;
    Windows windows = kMain;
    Place place = Place::Worker;
    // The answer to a window outside `windows`, given after the arguments were read; empty means the bridge's
    // own refusal, given before.
    std::string_view refusal = {};
    // Where the result carries bytes: "" for the whole result, a member name, or none.
    std::optional<std::string_view> bytes_result = std::nullopt;
    // The call leaves the pages a vault's worth of garbage (a lock drops the opened entries), whatever its size.
    bool leaves_garbage = false;
};

// Reads the row's arguments from the call into `target`; answers the whole "invalid args ..." text on failure.
// Byte arguments are moved out of the call when `target` is given.
std::optional<std::string> decode_into(const CommandRow& row, Call& call, void* target);

namespace detail {

template <typename A>
A args_of(Reply (*)(const Context&, A&));

template <auto F>
Reply run_row(const CommandRow& row, Context& ctx, Call& call) {
    using A = decltype(args_of(F));
    A args{};
    if (auto complaint = decode_into(row, call, &args)) return Reply::error(std::move(*complaint));
    return F(ctx, args);
}

}  // namespace detail

struct NoArgs {};

// Rows admit the vault window unless they say otherwise: the panel shows text from outside (imported entries) and
// reaches only its own commands.
struct RowOptions {
    Windows windows = kMain;
    Place place = Place::Worker;
    std::string_view refusal = {};
    std::optional<std::string_view> bytes_result = std::nullopt;
    bool leaves_garbage = false;
};

// A row whose handler `F` takes its arguments as a struct filled from `args`.
template <auto F>
constexpr CommandRow command(std::string_view name, std::span<const ArgSpec> args, RowOptions o = {}) {
    return CommandRow{name, args, &detail::run_row<F>, o.windows, o.place, o.refusal, o.bytes_result, o.leaves_garbage};
}

// Maps a handler's result to a reply, writing a value with `write`.
template <typename T, typename W>
Reply reply_with(vault_crypto::Result<T>&& r, W&& write) {
    if (!r.ok()) return Reply::error(r.error());
    json::Writer w;
    write(w, r.value());
    return Reply::value(w.take());
}

inline Reply reply_status(const vault_crypto::Status& s) { return s.ok() ? Reply::null() : Reply::error(s.error()); }

// The answer of a row whose subsystem is not built yet.
Reply not_available(const Context& ctx, NoArgs&);

// Program commands: snake_case, 8 to 32 bytes. Shell operations: "plugin:<plugin>|<operation>".
constexpr bool valid_command_name(std::string_view n) {
    if (n.starts_with("plugin:")) {
        auto bar = n.find('|');
        return bar != std::string_view::npos && bar > 7 && bar + 1 < n.size() &&
               n.find('|', bar + 1) == std::string_view::npos;
    }
    if (n.size() < 8 || n.size() > 32) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

template <std::size_t N>
constexpr bool valid_rows(const CommandRow (&rows)[N]) {
    for (const auto& r : rows) {
        if (!valid_command_name(r.name)) return false;
        // Only the pool's rows may keep their own refusal text: it is given after the arguments are read.
        if (!r.refusal.empty() && r.windows == kBothWindows) return false;
    }
    return true;
}

// Every row of a family carries the family's prefix, so a handler is one hop from its name.
template <std::size_t N>
constexpr bool rows_prefixed(const CommandRow (&rows)[N], std::string_view prefix) {
    for (const auto& r : rows)
        if (!r.name.starts_with(prefix)) return false;
    return true;
}

// Family tables, one per src/bridge/<family>_rows.cpp.
std::span<const CommandRow> storage_rows();
std::span<const CommandRow> crypto_rows();
std::span<const CommandRow> secure_rows();
std::span<const CommandRow> link_rows();
std::span<const CommandRow> pairing_rows();
std::span<const CommandRow> spotlight_rows();
std::span<const CommandRow> sync_rows();
std::span<const CommandRow> backup_rows();
std::span<const CommandRow> net_rows();
std::span<const CommandRow> shell_rows();
std::span<const CommandRow> plugin_rows();

}  // namespace bridge
