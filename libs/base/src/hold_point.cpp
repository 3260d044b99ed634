/*
 * Freezes the process at a named point when the VANDRELS_HOLD_AT environment variable equals that
 * name. It writes "held at <name>" to stderr and then waits in pause() forever. The variable is
 * read once and cached for the rest of the process.
 */
#include "vandrels/base/hold_point.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vandrels::base::fault {

namespace {

const std::string& held_point_name() {
  static const std::string name = [] {
    const char* value = std::getenv("VANDRELS_HOLD_AT");
    return std::string(value == nullptr ? "" : value);
  }();
  return name;
}

}  // namespace

void hold_point(std::string_view name) noexcept {
  const std::string& wanted = held_point_name();
  if (wanted.empty() || wanted != name) return;
  const std::string line = "held at " + std::string(name) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  for (;;) ::pause();
}

}  // namespace vandrels::base::fault
