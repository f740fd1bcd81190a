#pragma once
// How corvane-proxy reaches the desktop program: the data directory by the program's own rule, and one
// connection to the socket in it.
#include <filesystem>
#include <optional>
#include <string>

namespace corvane_proxy::ipc {

// The data directory, or none when the environment names no per-user place.
std::optional<std::filesystem::path> client_root();

// Connects once to `corvane.sock` in `data_dir`; the descriptor, or -1 with `error` set.
int connect(const std::filesystem::path& data_dir, std::string& error);

}  // namespace corvane_proxy::ipc
