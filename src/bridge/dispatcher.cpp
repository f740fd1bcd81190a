/*
 * Runs named page calls. dispatch() looks the name up in a table of rows built once, refuses
 * windows the row does not admit, and queues execute() on the worker thread, the pool or the main
 * loop. There the row's handler runs, with decode_into() turning the JSON payload and the byte
 * arrays beside it into typed arguments, and the Reply goes back through a wrapper that lets one
 * answer pass. One mutex guards the worker's queue, its stop flag and the timer for trimming
 * memory after large calls; the pool has its own lock. Shutdown ends the pool before the worker,
 * and both before any services the dispatcher owns.
 */
#include "bridge/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "base/log.hpp"
#include "permissions.hpp"

namespace bridge {
namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::bridge";

// Holds pointers into the arrays behind the row spans, not copies, so those arrays must live as
// long as the program uses the table.
struct Table {
    std::vector<const CommandRow*> rows;    // table order
    std::vector<const CommandRow*> sorted;  // by name, for lookup
};

const Table& table() {
    // A function-local static is built on first use, with other threads waiting until it is done.
    // Nothing changes it afterwards, so lookups need no lock.
    static const Table built = [] {
        Table t;
        for (auto family : {storage_rows(), crypto_rows(), secure_rows(), link_rows(), pairing_rows(), spotlight_rows(),
                            sync_rows(), backup_rows(), net_rows(), shell_rows(), plugin_rows()})
            for (const auto& row : family) t.rows.push_back(&row);
        t.sorted = t.rows;
        // find_command() searches this with a binary search, so both must order names by the same
        // comparison.
        std::sort(t.sorted.begin(), t.sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
        return t;
    }();
    return built;
}

std::string_view expected_for(Kind kind) {
    switch (kind) {
        case Kind::Text:
        case Kind::OptText:
            return "a string";
        case Kind::ByteArray:
        case Kind::OptByteArray:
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
        case Kind::OptAny:
            return "any value";
        case Kind::StrMap:
            return "a map";
        case Kind::Record:
            return "a map";
        case Kind::RecordList:
            return "a sequence";
    }
    // Reached only by a kind the switch does not list.
    return "a value";
}

std::string wrong_type(std::string_view raw, Kind kind) {
    return "invalid type: " + json::describe(raw) + ", expected " + std::string(expected_for(kind));
}

// Decodes one present, non-null value (or null for the kinds that take it). Returns the complaint on failure.
std::optional<std::string> decode_one(const ArgSpec& arg, std::string_view raw, Decoded& out) {
    switch (arg.kind) {
        case Kind::Text:
        case Kind::OptText: {
            auto s = json::read_string(raw);
            // A leading quote means the type was right and only the content failed to decode, so
            // the complaint is about the string. For a number or an object it is about the type.
            if (!s) return raw.starts_with('"') ? "invalid unicode in string" : wrong_type(raw, arg.kind);
            if (arg.kind == Kind::Text)
                out.text = SecretText(std::move(*s));
            else
                out.opt_text = SecretText(std::move(*s));
            return std::nullopt;
        }
        case Kind::ByteArray:
        case Kind::OptByteArray: {
            std::string complaint;
            auto b = json::read_bytes(raw, complaint);
            if (!b) return complaint;
            if (arg.kind == Kind::ByteArray)
                out.bytes = std::move(*b);
            else
                out.opt_bytes = std::move(*b);
            return std::nullopt;
        }
        case Kind::U32:
        case Kind::U64: {
            const auto cls = json::classify_number(raw);
            // Splits wrong type from wrong value. A fraction or a non-number is an invalid type;
            // an integer that is negative or too large is an invalid value. For U32, 4294967295
            // passes and 4294967296 is answered with "invalid value".
            if (cls == json::NumberClass::NotANumber || cls == json::NumberClass::Float)
                return wrong_type(raw, arg.kind);
            auto v = json::read_u64(raw);
            if (cls == json::NumberClass::Negative || !v || (arg.kind == Kind::U32 && *v > 0xFFFFFFFFull))
                return "invalid value: " + json::describe(raw) + ", expected " + std::string(expected_for(arg.kind));
            out.u64 = *v;
            return std::nullopt;
        }
        case Kind::Number: {
            auto v = json::read_number(raw);
            if (!v) return wrong_type(raw, arg.kind);
            out.number = *v;
            return std::nullopt;
        }
        case Kind::Bool: {
            auto v = json::read_bool(raw);
            if (!v) return wrong_type(raw, arg.kind);
            out.boolean = *v;
            return std::nullopt;
        }
        case Kind::StrMap: {
            if (!raw.starts_with('{')) return wrong_type(raw, arg.kind);
            auto members = json::scan_members(raw);
            if (!members) return members.error();
            // Filled locally and moved out only when every member was a string, so a bad member
            // leaves `out` untouched. A repeated key keeps its last value.
            std::map<std::string, std::string> m;
            for (auto& mem : *members) {
                auto s = json::read_string(mem.value);
                if (!s) return wrong_type(mem.value, Kind::Text);
                m[std::move(mem.key)] = std::move(*s);
            }
            out.str_map = std::move(m);
            return std::nullopt;
        }
        case Kind::Any:
        case Kind::OptAny: {
            // The last argument turns exceptions off: a failed parse comes back as a discarded
            // value, which is answered as a complaint instead of being thrown.
            nlohmann::json v = nlohmann::json::parse(raw, nullptr, false);
            if (v.is_discarded()) return "invalid unicode in string";
            out.any = std::move(v);
            return std::nullopt;
        }
        case Kind::Record:
        case Kind::RecordList: {
            // A row's own check replaces the bracket test. Without one only the first character is
            // looked at, and what is inside is left to whoever reads the record.
            if (arg.check != nullptr) {
                if (auto c = arg.check(raw)) return c;
            } else if (!raw.starts_with(arg.kind == Kind::Record ? '{' : '[')) {
                return wrong_type(raw, arg.kind);
            }
            // Copied by the row's own member, if it keeps one: a view needs none.
            out.record = raw;
            return std::nullopt;
        }
    }
    return "unknown argument kind";
}

// Kinds for which decode_into() accepts a missing key or a null.
bool optional_kind(Kind k) { return k == Kind::OptText || k == Kind::OptByteArray || k == Kind::OptAny; }

// The last entry with the key wins, matching the rule for repeated JSON keys. The pointer goes
// into call.bytes and is good only until that vector changes size.
BytesArg* find_bytes(Call& call, std::string_view key) {
    BytesArg* found = nullptr;
    for (auto& b : call.bytes)
        if (b.key == key) found = &b;
    return found;
}

}  // namespace

// A small fixed pool for the asynchronous commands: requests may take minutes and must not hold the command
// worker. Owned by the dispatcher; stop() joins its threads.
class AsyncPool {
  public:
    explicit AsyncPool(int n) {
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~AsyncPool() { stop(); }
    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }
    // Drops the queued calls, lets the running ones finish and joins the threads.
    void stop() {
        // Queued tasks are swapped out under the lock but destroyed when stop() returns, so the
        // destructors of the calls they hold never run with mu_ held.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            dropped.swap(tasks_);
        }
        cv_.notify_all();
        // Must not be reached from a pool thread, which cannot join itself. A second stop() finds
        // no joinable thread and does nothing here.
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

  private:
    void run() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // Stopping is tested before the queue, so no waiting task starts once the flag is
                // set. Dispatcher::worker_loop() does the opposite and empties its queue first.
                if (stopping_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // An exception leaving a thread's function would end the whole process; caught here,
            // it costs one task and the thread goes on.
            try {
                task();
            } catch (const std::exception& e) {
                logging::error(kTarget, std::string("async command failed: ") + e.what());
            } catch (...) {
                logging::error(kTarget, "async command failed");
            }
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

namespace {

// The refusal a window outside the row's windows gets before anything of the call is read.
std::string refusal_text(const CommandRow& row, std::string_view window) {
    // dispatch() words the refusal of a plugin operation without a row through the same function,
    // so a page sees one text for both cases.
    if (row.name.starts_with(config::permissions::kPluginPrefix))
        return config::permissions::refusal_text(row.name, window);
    return std::string(row.name) + " is not allowed from this window";
}

bool is_plugin(std::string_view name) { return name.starts_with(config::permissions::kPluginPrefix); }

}  // namespace

// Gives one of three shapes: the text as it is without bytes, the bytes alone when the key is
// empty, or the text's object with the bytes added as its last member.
std::string Reply::json_text() const {
    if (!bytes) return text;
    json::Writer w;
    w.reserve(bytes->size() * 4 + text.size() + bytes_key.size() + 8);
    if (bytes_key.empty()) {
        w.bytes(*bytes);
        return w.take();
    }
    // `text` is the object without its byte member: append the member before the closing brace.
    std::string out = w.take();
    // With text {"a":1} and key b, this leaves {"a":1 and the lines below add a comma, "b":, the
    // bytes and the closing brace. With {} only the opening brace is left, so the size test skips
    // the comma.
    out.append(text, 0, text.empty() ? 0 : text.size() - 1);
    if (out.size() > 1) out += ',';
    out += json::quote(bytes_key);
    out += ':';
    json::Writer b;
    b.bytes(*bytes);
    out += b.text();
    out += '}';
    return out;
}

// Lets a row exist before its handler does: the name is found and the window checked as usual, and
// the answer is an error.
Reply not_available(const Context& ctx, NoArgs&) {
    return Reply::error(std::string(ctx.command) + " is not available yet");
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::span<const CommandRow* const> all_commands() { return table().rows; }

const CommandRow* find_command(std::string_view name) {
    // A quick way out before the search, but also a rule for the table: a row without the plugin
    // prefix must have a name of 8 to 32 characters, or it can never be found.
    if (!is_plugin(name) && (name.size() < 8 || name.size() > 32)) return nullptr;
    const auto& sorted = table().sorted;
    auto it =
        std::lower_bound(sorted.begin(), sorted.end(), name, [](auto* r, std::string_view n) { return r->name < n; });
    // lower_bound gives the first name not less than the one asked for, which may be a different
    // name or the end.
    if (it == sorted.end() || (*it)->name != name) return nullptr;
    return *it;
}

Windows window_bit(std::string_view label) {
    if (label == "main") return kMain;
    if (label == "spotlight") return kSpotlight;
    return kNoWindow;
}

// Returns the complaint about the first bad argument in row order, or nothing on success. Members
// the row does not name are ignored. Arguments are set one at a time, so after a complaint
// `target` may already hold the earlier ones and should not be used.
std::optional<std::string> decode_into(const CommandRow& row, Call& call, void* target) {
    // The payload of a row without arguments is not even scanned, so malformed JSON passes here.
    if (row.args.empty()) return std::nullopt;
    auto fail = [&](std::string_view key, const std::string& complaint) {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(row.name) + "`: " + complaint;
    };
    // An empty payload counts as an empty object, so a row with only optional arguments accepts
    // it. A payload that cannot be scanned is reported under the row's first key, as no argument
    // has been reached yet.
    auto members = json::scan_members(call.payload.empty() ? std::string_view("{}") : call.payload.view());
    if (!members.ok()) return fail(row.args.front().key, members.error());
    for (const auto& arg : row.args) {
        Decoded value;
        // A carried array takes precedence: the JSON member with the same key is then not looked
        // at.
        BytesArg* carried =
            arg.kind == Kind::ByteArray || arg.kind == Kind::OptByteArray ? find_bytes(call, arg.key) : nullptr;
        if (carried != nullptr) {
            // Typed arrays travel beside the JSON. Only a read that fills a struct takes them (a vault file is not
            // copied again); a read for a refusal leaves the call as it is.
            if (target != nullptr && arg.kind == Kind::ByteArray) value.bytes = std::move(carried->value);
            if (target != nullptr && arg.kind == Kind::OptByteArray) value.opt_bytes = std::move(carried->value);
        } else {
            // The last occurrence of a repeated key wins, as with any JSON object reader.
            const json::Member* found = nullptr;
            for (const auto& m : *members)
                if (m.key == arg.key) found = &m;
            // Null counts as absent, except for Any, which takes null as a value. An absent Text
            // is a missing key and a null one an invalid type, while an absent or null OptText is
            // accepted.
            if (found == nullptr || (json::is_null(found->value) && arg.kind != Kind::Any)) {
                if (!optional_kind(arg.kind)) {
                    if (found == nullptr)
                        return fail(arg.key, "command " + std::string(row.name) + " missing required key " +
                                                 std::string(arg.key));
                    return fail(arg.key, wrong_type(found->value, arg.kind));
                }
            } else if (auto complaint = decode_one(arg, found->value, value)) {
                return fail(arg.key, *complaint);
            }
        }
        // Also called for an absent optional argument, with a Decoded left at its defaults.
        if (target != nullptr && arg.set != nullptr) arg.set(target, value);
    }
    return std::nullopt;
}

Dispatcher::Dispatcher(app::AppHandle& app, runtime::Services& services, std::chrono::milliseconds settle)
    : app_(app), services_(services), pool_(std::make_unique<AsyncPool>(4)), settle_(settle) {
    // Started in the body, once all the members that the thread reads are constructed. The two
    // registrations below capture `this`, so the destructor has to withdraw them.
    worker_ = std::thread([this] { worker_loop(); });
    stop_id_ = services_.add_stoppable("command pool and worker", [this] { stop(); });
    burst_listener_ = memory::set_burst_listener([this](std::size_t bytes) { note_size(bytes); });
}

Dispatcher::Dispatcher(app::AppHandle& app, std::chrono::milliseconds settle)
    : Dispatcher(app, runtime::ServicesOptions{}, settle) {}

// own_services_ must stay declared before services_: members are initialised in declaration order,
// and the reference binds to the object the pointer owns.
Dispatcher::Dispatcher(app::AppHandle& app, runtime::ServicesOptions options, std::chrono::milliseconds settle)
    : app_(app),
      own_services_(std::make_unique<runtime::Services>(std::move(options))),
      services_(*own_services_),
      pool_(std::make_unique<AsyncPool>(4)),
      settle_(settle) {
    worker_ = std::thread([this] { worker_loop(); });
    stop_id_ = services_.add_stoppable("command pool and worker", [this] { stop(); });
    burst_listener_ = memory::set_burst_listener([this](std::size_t bytes) { note_size(bytes); });
}

Dispatcher::~Dispatcher() {
    // The listener calls note_size() on this object, so it goes first.
    memory::clear_burst_listener(burst_listener_);
    // Before the process state it serves: a running call may still reach it.
    stop();
    services_.remove_stoppable(stop_id_);
    // Services passed in by a caller are left running; own_services_ is null then.
    if (own_services_) own_services_->stop();
}

// The worker still accepts calls while the pool's running tasks finish, because stopping_ is set
// only after the pool is joined. Must not be called from the worker or a pool thread, as it joins
// them.
void Dispatcher::stop() {
    pool_->stop();
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void Dispatcher::submit_to_worker(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        // Tested under the lock that guards the queue, so a task is either queued before the stop,
        // and then run, or dropped.
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

// Called after each answered call and by the burst listener, from whatever thread that is. It
// takes mu_, so the caller must not hold it.
void Dispatcher::note_size(std::size_t bytes) {
    if (bytes < memory::kLargeCall) return;
    {
        std::lock_guard lock(mu_);
        settle_.note(bytes, memory::Clock::now());
    }
    // Wakes an idle worker so that it sees the new due time; it is the only thread waiting on this
    // variable.
    cv_.notify_one();
}

void Dispatcher::worker_loop() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            const auto ready = [this] { return stopping_ || !queue_.empty(); };
            // Idle with a trim pending: wait for work until it is due, then trim (off the main loop) and have the
            // pages' engines collect the copies they were handed.
            // A trim may also be asked for from outside a call (the link's frames), waking an idle worker.
            while (!ready()) {
                if (!settle_.due()) {
                    cv_.wait(lock, [&] { return ready() || settle_.due().has_value(); });
                    continue;
                }
                if (cv_.wait_until(lock, *settle_.due(), ready)) break;
                // More large calls may have been noted during the wait, so the timer is asked
                // again with the present time.
                if (settle_.take_due(memory::Clock::now())) {
                    // Released so that calls can be queued during the trim, and taken again before
                    // ready() reads the shared state.
                    lock.unlock();
                    memory::trim();
                    // Captures the app handle, not `this`, so the posted closure does not depend
                    // on the dispatcher still existing.
                    app_.run_on_main([&app = app_] { app.collect_page_garbage(); });
                    lock.lock();
                }
            }
            // The loop above ends only when there is work or a stop, so an empty queue means stop.
            // Tasks queued before the stop are run first.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            logging::error(kTarget, std::string("command task failed: ") + e.what());
        }
    }
}

void Dispatcher::execute(const CommandRow& row, Call& call, const ReplyFn& reply) {
    // Measured before the handler takes the byte arguments.
    std::size_t sent = call.payload.size();
    for (const auto& b : call.bytes) sent += b.value.size();
    Reply r;
    try {
        if ((row.windows & window_bit(call.window)) == 0) {
            // Only rows with their own refusal get here: their arguments are read first, then refused.
            auto complaint = decode_into(row, call, nullptr);
            r = Reply::error(complaint ? std::move(*complaint) : std::string(row.refusal));
        } else {
            Context ctx{row.name, call.window, app_, services_, reply};
            r = row.run(row, ctx, call);
        }
    } catch (const std::exception& e) {
        // Handlers answer their failures as texts; an exception here is a defect, never a crash of the shell.
        logging::error(kTarget, std::string(row.name) + " threw: " + e.what());
        r = Reply::error(std::string(row.name) + " failed unexpectedly");
    }
    // The handler answers later through the reply in its context, so nothing is sent or measured
    // here.
    if (r.later) return;
    // A call that moved megabytes either way hands them back once the program has been quiet a while.
    note_size(row.leaves_garbage ? memory::kLargeCall
                                 : std::max(sent, r.text.size() + (r.bytes ? r.bytes->size() : 0)));
    reply(std::move(r));
}

bool Dispatcher::dispatch(Call call, ReplyFn reply) {
    const CommandRow* row = find_command(call.name);
    if (row == nullptr) {
        if (!is_plugin(call.name) || !config::permissions::known(call.name)) return false;
        // An operation of the shell's table that this program does not build: refused, or not found when granted.
        if (!config::permissions::allowed(call.name, call.window)) {
            auto text = config::permissions::refusal_text(call.name, call.window);
            logging::warn(kTarget, text);
            reply(Reply::error(std::move(text)));
        } else {
            reply(Reply::error(not_found_text(call.name)));
        }
        return true;
    }
    // Refused on the calling thread. A row with its own refusal text goes on to execute(), which
    // reads the arguments first.
    if ((row->windows & window_bit(call.window)) == 0 && row->refusal.empty()) {
        auto text = refusal_text(*row, call.window);
        logging::warn(kTarget, text);
        reply(Reply::error(std::move(text)));
        return true;
    }
    // One answer, whichever way the handler ends.
    auto once = [reply = std::move(reply), done = std::make_shared<std::atomic<bool>>(false)](Reply r) {
        if (!done->exchange(true)) reply(std::move(r));
    };
    // std::function needs a copyable closure; the shared pointer lets it be copied without copying
    // the payload.
    auto task = [this, row, call = std::make_shared<Call>(std::move(call)), once]() mutable {
        execute(*row, *call, once);
    };
    switch (row->place) {
        case Place::Worker:
            submit_to_worker(std::move(task));
            break;
        case Place::Pool:
            pool_->submit(std::move(task));
            break;
        case Place::MainLoop:
            // stop() does not wait for tasks posted here, and the closure holds `this`, so the
            // dispatcher must outlive them.
            app_.run_on_main(std::move(task));
            break;
    }
    return true;
}

// Blocks until the reply comes, which is why the promise can be a captured local. Needs a running
// dispatcher, since a dropped call never sets the promise, and must not call a Worker row from the
// worker, which would wait for itself.
Reply Dispatcher::call(std::string_view name, std::string_view payload, std::string_view window,
                       std::vector<BytesArg> bytes) {
    std::promise<Reply> done;
    auto fut = done.get_future();
    Call c{std::string(name), SecretText(std::string(payload)), std::move(bytes), std::string(window)};
    if (!dispatch(std::move(c), [&done](Reply r) { done.set_value(std::move(r)); }))
        return Reply::error(not_found_text(name));
    return fut.get();
}

}  // namespace bridge
