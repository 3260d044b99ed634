#pragma once
// Log lines: one line on standard error, "<component>: <text>". Debug lines are for tracing a
// refusal or a decision without a debugger; they are written only when the environment variable
// VANDRELS_DEBUG is "1" when the process writes its first debug line (it is read once).

#include <string_view>

namespace vandrels::base {

bool debug_logging_enabled();

// Writes "<component>: <text>\n" in one write when debug logging is enabled; nothing otherwise.
void debug_log(std::string_view component, std::string_view text);

}  // namespace vandrels::base
