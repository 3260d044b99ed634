/*
 * Writes debug lines to stderr only when VANDRELS_DEBUG is exactly "1". The variable is read once
 * and cached. Each line is formatted as "component: text".
 */
#include "vandrels/base/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vandrels::base {

bool debug_logging_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("VANDRELS_DEBUG");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

void debug_log(std::string_view component, std::string_view text) {
  if (!debug_logging_enabled()) return;
  std::string line;
  // The extra 3 covers ": " and the trailing newline.
  line.reserve(component.size() + text.size() + 3);
  line.append(component).append(": ").append(text).push_back('\n');
  // One call, so lines from several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vandrels::base
