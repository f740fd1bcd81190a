#pragma once
// The command bridge: finds a command by its exact name, reads its arguments in declared order, runs its
// handler and answers once. No GTK here: the shell, the headless runner and the tests all call this.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "bridge/command.hpp"

namespace bridge {

using ReplyFn = std::function<void(Reply)>;

// "Command {} not found", the text a caller answers when dispatch() returns false.
std::string not_found_text(std::string_view name);

// Every row of the table, in table order.
std::span<const CommandRow* const> all_commands();
const CommandRow* find_command(std::string_view name);

// Reads the row's arguments from the payload; the error is the whole "invalid args ..." text.
vault_crypto::Result<Args> decode_args(const CommandRow& row, std::string_view payload);

class Dispatcher {
  public:
    explicit Dispatcher(app::AppHandle& app) : app_(app) {}

    // Answers false when no command has this name (nothing runs, `reply` is not called). Otherwise answers
    // true and calls `reply` exactly once: before returning for synchronous commands, later from a worker
    // for the asynchronous ones.
    bool dispatch(std::string_view name, std::string_view payload, std::string_view window, ReplyFn reply);

    // Synchronous convenience for tests and tools; an unknown name answers the not-found text as an error.
    // Asynchronous commands are waited for.
    Reply call(std::string_view name, std::string_view payload, std::string_view window = "main");

  private:
    app::AppHandle& app_;
};

}  // namespace bridge
