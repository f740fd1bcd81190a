#pragma once
// Helpers of the shell's own operations (the "plugin:" rows of the command bridge): the opener's allow-list and
// the page log's line format.
#include <optional>
#include <string>
#include <string_view>

namespace plugins {

inline constexpr std::string_view kTarget = "corvane_desktop_lib::plugins";
inline constexpr std::string_view kPageLogTarget = "corvane_desktop_lib::webview";

// The opener's allow-list: only http:, https:, mailto: and tel: addresses; file: and custom schemes can start
// local programs. Answers the lower-cased scheme when allowed.
std::optional<std::string> opener_scheme_allowed(std::string_view url);

// A page's log message as one log line: control characters escaped, length capped.
std::string page_log_line(std::string_view message);

}  // namespace plugins
