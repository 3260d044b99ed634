#pragma once
// Starting desktop programs that live on by themselves: an editor, a file manager, a terminal.
// No shell is involved; the program gets exactly the arguments and environment given. The launch
// is a double fork (through setsid), so the program runs in a session of its own, is reaped by
// the system rather than by us, and only the start itself is waited for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/process.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::platform {

struct PlatformError {
  enum class Kind : std::uint8_t {
    InvalidArgument,  // a relative path, an empty command
    NotInstalled,     // no program of the table is on PATH
    LaunchFailed,     // the program was found but could not be started, or the service refused
  };
  Kind kind = Kind::LaunchFailed;
  std::string message;  // reads like a system error text: "no terminal found on PATH (tried ...)"
  int code = 0;         // errno when the system reported one

  const std::string& text() const { return message; }
};

template <class T>
using Result = base::Result<T, PlatformError>;

struct LaunchCommand {
  std::filesystem::path program;  // absolute: already looked up on PATH
  std::vector<std::string> args;  // after the program name
  std::optional<std::filesystem::path> cwd{};

  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// The first of `names` that is an executable file in a folder of the environment's PATH (this
// process's PATH when the environment has none).
std::optional<std::filesystem::path> find_first_program(std::span<const std::string_view> names,
                                                        const base::Env& env);

// Starts the command detached and returns once it has been handed to its own session.
Result<void> launch_detached(const LaunchCommand& command, const base::Env& env);

}  // namespace vandrels::platform
