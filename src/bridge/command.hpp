#pragma once
// The shapes shared by the dispatcher and the command rows: argument kinds, decoded arguments, replies and the
// row type. Rows are declared per family in src/bridge/<family>_rows.cpp.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_handle.hpp"
#include "bridge/json_text.hpp"
#include "vault_crypto/result.hpp"

namespace bridge {

using Bytes = json::Bytes;

enum class Kind : std::uint8_t {
    Text,
    OptText,
    Bytes,
    OptBytes,
    U32,
    U64,
    Number,
    Bool,
    Any,
    StrMap,
    Record,      // a JSON object of a named type, kept as its JSON text after the row's check
    RecordList,  // an array of such objects, kept the same way
};

// Checks a record argument's JSON text (one record, or the whole list for a list kind); answers the complaint
// ("missing field `iv`") or an empty optional when valid. Records stay text so that their readers can refuse
// what a parsed tree would hide, such as duplicate members.
using RecordCheck = std::optional<std::string> (*)(std::string_view raw);

struct ArgSpec {
    std::string_view key;
    Kind kind;
    RecordCheck check = nullptr;
};

using Value =
    std::variant<std::monostate, std::string, std::optional<std::string>, Bytes, std::optional<Bytes>, std::uint32_t,
                 std::uint64_t, double, bool, nlohmann::json, std::map<std::string, std::string>>;

// Decoded arguments, in declared order. String contents are wiped when the arguments are dropped: passwords
// and plaintexts travel as text arguments.
class Args {
  public:
    Args() = default;
    Args(Args&&) = default;
    Args& operator=(Args&&) = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args();

    void push(Value v) { values_.push_back(std::move(v)); }
    std::string& text(std::size_t i) { return std::get<std::string>(values_.at(i)); }
    std::optional<std::string>& opt_text(std::size_t i) { return std::get<std::optional<std::string>>(values_.at(i)); }
    Bytes& bytes(std::size_t i) { return std::get<Bytes>(values_.at(i)); }
    std::optional<Bytes>& opt_bytes(std::size_t i) { return std::get<std::optional<Bytes>>(values_.at(i)); }
    std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(values_.at(i)); }
    std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
    bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
    nlohmann::json& any(std::size_t i) { return std::get<nlohmann::json>(values_.at(i)); }
    // A record or list of records, as checked JSON text.
    std::string& record(std::size_t i) { return std::get<std::string>(values_.at(i)); }
    std::map<std::string, std::string>& str_map(std::size_t i) {
        return std::get<std::map<std::string, std::string>>(values_.at(i));
    }
    std::size_t size() const { return values_.size(); }

  private:
    std::vector<Value> values_;
};

// A command's answer: compact JSON text on success, an error text on failure.
struct Reply {
    bool ok = true;
    std::string text = "null";

    static Reply value(std::string json_text) { return Reply{true, std::move(json_text)}; }
    static Reply null() { return Reply{true, "null"}; }
    static Reply boolean(bool b) { return Reply{true, b ? "true" : "false"}; }
    static Reply string(std::string_view s) { return Reply{true, json::quote(s)}; }
    static Reply error(std::string text) { return Reply{false, std::move(text)}; }
};

// What a handler knows of its call besides the arguments.
struct Context {
    std::string_view command;
    std::string_view window;  // label of the calling window, from the web view that sent the call
    app::AppHandle& app;
};

using Handler = Reply (*)(const Context&, Args&);

struct CommandRow {
    std::string_view name;
    std::span<const ArgSpec> args;
    Handler handler;
    bool async = false;  // runs off the command worker and answers later
};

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
Reply not_available(const Context& ctx, Args&);

constexpr bool valid_command_name(std::string_view n) {
    if (n.size() < 8 || n.size() > 32) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

template <std::size_t N>
constexpr bool valid_rows(const CommandRow (&rows)[N]) {
    for (const auto& r : rows)
        if (!valid_command_name(r.name)) return false;
    return true;
}

// Family tables, one per src/bridge/<family>_rows.cpp.
std::span<const CommandRow> storage_rows();
std::span<const CommandRow> crypto_rows();
std::span<const CommandRow> secure_rows();
std::span<const CommandRow> exchange_rows();
std::span<const CommandRow> spotlight_rows();
std::span<const CommandRow> link_rows();
std::span<const CommandRow> sync_rows();
std::span<const CommandRow> backup_rows();
std::span<const CommandRow> shell_rows();

}  // namespace bridge
