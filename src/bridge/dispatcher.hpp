#pragma once
// The command bridge, the one way in for every page call: program commands and the shell's own operations
// ("plugin:<plugin>|<operation>") alike. It finds the row by its exact name, checks the calling window and
// sends the call where the row runs (the command worker, the asynchronous pool or the shell's main loop); there
// the arguments are read and the handler answers once. No GTK here: the shell, the headless runner and the
// tests all use this, so they thread commands the same way.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/memory.hpp"
#include "bridge/command.hpp"
#include "runtime/services.hpp"
#include "shell/app_handle.hpp"

namespace bridge {

// "Command {} not found", the text a caller answers when dispatch() returns false.
std::string not_found_text(std::string_view name);

// Every row of the table, in table order.
std::span<const CommandRow* const> all_commands();
const CommandRow* find_command(std::string_view name);

// The window bit of a label; labels other than "main" and "spotlight" admit nothing.
Windows window_bit(std::string_view label);

class AsyncPool;

class Dispatcher {
  public:
    // `services`: the process state the handlers reach through their context. `settle`: the quiet time after a
    // large call before the worker trims the heap.
    Dispatcher(app::AppHandle& app, runtime::Services& services, std::chrono::milliseconds settle = memory::kSettle);
    // With process state of its own (tests and tools that need no other owner).
    explicit Dispatcher(app::AppHandle& app, std::chrono::milliseconds settle = memory::kSettle);
    Dispatcher(app::AppHandle& app, runtime::ServicesOptions options,
               std::chrono::milliseconds settle = memory::kSettle);
    ~Dispatcher();  // stops
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Answers false when nothing has this name (nothing runs, `reply` is not called). Otherwise answers true and
    // calls `reply` exactly once, on whichever thread the row ran, possibly before returning.
    bool dispatch(Call call, ReplyFn reply);

    // Synchronous convenience for tests and tools; an unknown name answers the not-found text as an error.
    Reply call(std::string_view name, std::string_view payload, std::string_view window = "main",
               std::vector<BytesArg> bytes = {});

    runtime::Services& services() { return services_; }

    // Stops the pool (queued calls are dropped, running ones finish), then the worker (queued calls run first).
    // Calls dispatched afterwards are dropped unanswered. Idempotent.
    void stop();

  private:
    void execute(const CommandRow& row, Call& call, const ReplyFn& reply);
    void submit_to_worker(std::function<void()> task);
    void worker_loop();
    void note_size(std::size_t bytes);

    app::AppHandle& app_;
    std::unique_ptr<runtime::Services> own_services_;
    runtime::Services& services_;
    std::unique_ptr<AsyncPool> pool_;
    std::size_t stop_id_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    memory::Settle settle_;
    unsigned burst_listener_ = 0;
    std::thread worker_;
};

}  // namespace bridge
