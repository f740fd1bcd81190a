#pragma once
// Small helpers shared by the GTK shell's parts.
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Runs `f` on the main loop (at once when already on it), at the main loop's `priority` (G_PRIORITY_DEFAULT
// unless given). Exceptions are caught and logged.
void on_main(std::function<void()> f, int priority = 0);

// "CmdOrCtrl+Shift+Space" -> "<Control><Shift>space"; none when it does not parse.
std::optional<std::string> gtk_accelerator(const std::string& accel);

}  // namespace platform
