#include "bridge/dispatcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "log.hpp"

namespace bridge {
namespace {

constexpr std::string_view kSpotlightPrefix = "spotlight_";

struct Table {
    std::vector<const CommandRow*> rows;    // table order
    std::vector<const CommandRow*> sorted;  // by name, for lookup
};

const Table& table() {
    static const Table t = [] {
        Table t;
        for (auto family : {storage_rows(), crypto_rows(), secure_rows(), exchange_rows(), spotlight_rows(),
                            link_rows(), sync_rows(), backup_rows(), shell_rows()})
            for (const auto& row : family) t.rows.push_back(&row);
        t.sorted = t.rows;
        std::sort(t.sorted.begin(), t.sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
        return t;
    }();
    return t;
}

std::string_view expected_for(Kind kind) {
    switch (kind) {
        case Kind::Text:
        case Kind::OptText:
            return "a string";
        case Kind::Bytes:
        case Kind::OptBytes:
            return "a sequence";
        case Kind::U32:
            return "u32";
        case Kind::U64:
            return "u64";
        case Kind::Number:
            return "f64";
        case Kind::Bool:
            return "a boolean";
        case Kind::Any:
            return "any value";
        case Kind::StrMap:
            return "a map";
        case Kind::Record:
            return "a map";
        case Kind::RecordList:
            return "a sequence";
    }
    return "a value";
}

std::string wrong_type(std::string_view raw, Kind kind) {
    return "invalid type: " + json::describe(raw) + ", expected " + std::string(expected_for(kind));
}

// Decodes one present, non-null value (or null for the kinds that take it). Returns the complaint on failure.
std::optional<std::string> decode_one(const ArgSpec& arg, std::string_view raw, Args& out) {
    switch (arg.kind) {
        case Kind::Text:
        case Kind::OptText: {
            auto s = json::read_string(raw);
            if (!s) return raw.starts_with('"') ? "invalid unicode in string" : wrong_type(raw, arg.kind);
            if (arg.kind == Kind::Text)
                out.push(std::move(*s));
            else
                out.push(std::optional<std::string>(std::move(*s)));
            return std::nullopt;
        }
        case Kind::Bytes:
        case Kind::OptBytes: {
            std::string complaint;
            auto b = json::read_bytes(raw, complaint);
            if (!b) return complaint;
            if (arg.kind == Kind::Bytes)
                out.push(std::move(*b));
            else
                out.push(std::optional<Bytes>(std::move(*b)));
            return std::nullopt;
        }
        case Kind::U32:
        case Kind::U64: {
            const auto cls = json::classify_number(raw);
            if (cls == json::NumberClass::NotANumber || cls == json::NumberClass::Float)
                return wrong_type(raw, arg.kind);
            auto v = json::read_u64(raw);
            if (cls == json::NumberClass::Negative || !v || (arg.kind == Kind::U32 && *v > 0xFFFFFFFFull))
                return "invalid value: " + json::describe(raw) + ", expected " + std::string(expected_for(arg.kind));
            if (arg.kind == Kind::U32)
                out.push(static_cast<std::uint32_t>(*v));
            else
                out.push(*v);
            return std::nullopt;
        }
        case Kind::Number: {
            auto v = json::read_number(raw);
            if (!v) return wrong_type(raw, arg.kind);
            out.push(*v);
            return std::nullopt;
        }
        case Kind::Bool: {
            auto v = json::read_bool(raw);
            if (!v) return wrong_type(raw, arg.kind);
            out.push(*v);
            return std::nullopt;
        }
        case Kind::StrMap: {
            if (!raw.starts_with('{')) return wrong_type(raw, arg.kind);
            auto members = json::scan_members(raw);
            if (!members) return members.error();
            std::map<std::string, std::string> m;
            for (auto& mem : *members) {
                auto s = json::read_string(mem.value);
                if (!s) return wrong_type(mem.value, Kind::Text);
                m[std::move(mem.key)] = std::move(*s);
            }
            out.push(std::move(m));
            return std::nullopt;
        }
        case Kind::Any: {
            nlohmann::json v = nlohmann::json::parse(raw, nullptr, false);
            if (v.is_discarded()) return "invalid unicode in string";
            out.push(std::move(v));
            return std::nullopt;
        }
        case Kind::Record:
        case Kind::RecordList: {
            if (arg.check != nullptr) {
                if (auto c = arg.check(raw)) return c;
            } else if (!raw.starts_with(arg.kind == Kind::Record ? '{' : '[')) {
                return wrong_type(raw, arg.kind);
            }
            out.push(std::string(raw));
            return std::nullopt;
        }
    }
    return "unknown argument kind";
}

bool optional_kind(Kind k) { return k == Kind::OptText || k == Kind::OptBytes; }

// A small fixed pool for the asynchronous commands: requests may take minutes and must not hold the command
// worker.
class AsyncPool {
  public:
    static AsyncPool& instance() {
        // Never destroyed: its threads wait on it until the process ends.
        static AsyncPool* pool = new AsyncPool(4);
        return *pool;
    }
    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(mu_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

  private:
    explicit AsyncPool(int n) {
        for (int i = 0; i < n; ++i) std::thread([this] { run(); }).detach();
    }
    [[noreturn]] void run() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            try {
                task();
            } catch (const std::exception& e) {
                logging::error("corvane_desktop_lib::bridge", std::string("async command failed: ") + e.what());
            } catch (...) {
                logging::error("corvane_desktop_lib::bridge", "async command failed");
            }
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

Reply run_row(const CommandRow& row, std::string_view payload, std::string_view window, app::AppHandle& app) {
    auto args = decode_args(row, payload);
    if (!args.ok()) return Reply::error(args.error());
    Context ctx{row.name, window, app};
    try {
        return row.handler(ctx, args.value());
    } catch (const std::exception& e) {
        // Handlers answer their failures as texts; an exception here is a defect, never a crash of the shell.
        logging::error("corvane_desktop_lib::bridge", std::string(row.name) + " threw: " + e.what());
        return Reply::error(std::string(row.name) + " failed unexpectedly");
    }
}

}  // namespace

Args::~Args() {
    for (auto& v : values_) {
        if (auto* s = std::get_if<std::string>(&v)) {
            std::fill(s->begin(), s->end(), '\0');
        } else if (auto* o = std::get_if<std::optional<std::string>>(&v); o && o->has_value()) {
            std::fill((*o)->begin(), (*o)->end(), '\0');
        }
    }
}

Reply not_available(const Context& ctx, Args&) {
    return Reply::error(std::string(ctx.command) + " is not available yet");
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::span<const CommandRow* const> all_commands() { return table().rows; }

const CommandRow* find_command(std::string_view name) {
    if (name.size() < 8 || name.size() > 32) return nullptr;
    const auto& sorted = table().sorted;
    auto it =
        std::lower_bound(sorted.begin(), sorted.end(), name, [](auto* r, std::string_view n) { return r->name < n; });
    if (it == sorted.end() || (*it)->name != name) return nullptr;
    return *it;
}

vault_crypto::Result<Args> decode_args(const CommandRow& row, std::string_view payload) {
    Args args;
    if (row.args.empty()) return args;
    auto fail = [&](std::string_view key, const std::string& complaint) {
        return vault_crypto::err("invalid args `" + std::string(key) + "` for command `" + std::string(row.name) +
                                 "`: " + complaint);
    };
    auto members = json::scan_members(payload.empty() ? std::string_view("{}") : payload);
    if (!members.ok()) return fail(row.args.front().key, members.error());
    for (const auto& arg : row.args) {
        // The last occurrence of a repeated key wins, as with any JSON object reader.
        const json::Member* found = nullptr;
        for (const auto& m : *members)
            if (m.key == arg.key) found = &m;
        if (found == nullptr || (json::is_null(found->value) && arg.kind != Kind::Any)) {
            if (optional_kind(arg.kind)) {
                if (arg.kind == Kind::OptText)
                    args.push(std::optional<std::string>());
                else
                    args.push(std::optional<Bytes>());
                continue;
            }
            if (found == nullptr)
                return fail(arg.key,
                            "command " + std::string(row.name) + " missing required key " + std::string(arg.key));
            return fail(arg.key, wrong_type(found->value, arg.kind));
        }
        if (auto complaint = decode_one(arg, found->value, args)) return fail(arg.key, *complaint);
    }
    return args;
}

bool Dispatcher::dispatch(std::string_view name, std::string_view payload, std::string_view window, ReplyFn reply) {
    const CommandRow* row = find_command(name);
    if (row == nullptr) return false;
    // The panel shows text from outside (imported entries): it reaches only its own commands.
    if (window == "spotlight" && !row->name.starts_with(kSpotlightPrefix)) {
        reply(Reply::error(std::string(row->name) + " is not allowed from this window"));
        return true;
    }
    if (row->async) {
        AsyncPool::instance().submit(
            [row, p = std::string(payload), w = std::string(window), reply = std::move(reply), &app = app_]() mutable {
                Reply r = run_row(*row, p, w, app);
                std::fill(p.begin(), p.end(), '\0');
                reply(std::move(r));
            });
        return true;
    }
    reply(run_row(*row, payload, window, app_));
    return true;
}

Reply Dispatcher::call(std::string_view name, std::string_view payload, std::string_view window) {
    std::promise<Reply> done;
    auto fut = done.get_future();
    if (!dispatch(name, payload, window, [&done](Reply r) { done.set_value(std::move(r)); }))
        return Reply::error(not_found_text(name));
    return fut.get();
}

}  // namespace bridge
