#pragma once
// Starting desktop programs that live on by themselves: an editor, a file manager, a terminal.
// No shell is involved; the program gets exactly the arguments and environment given.
//
// What is started is usually a launcher (gio open, xdg-open, a terminal's client or wrapper
// script) that hands the real application off and exits, so the launcher is waited for, briefly,
// and its failure is the launch's failure. It runs in a session of its own, so neither it nor what
// it starts ends with us. Its standard error goes to an unnamed temporary file rather than a pipe:
// the application inherits that descriptor, and a pipe would break under it (SIGPIPE) once we
// stopped reading. A launcher still running when the wait is over is taken to be the application
// itself: it is left running, and a thread of ours reaps it when it ends.

#include <chrono>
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
  // The launcher ran and ended unsuccessfully: how, and what it wrote on its standard error
  // (trimmed, at most max_launcher_output_bytes).
  std::optional<base::ExitStatus> exit_status{};
  std::string output{};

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

// How long a launcher is given to hand its application off and exit.
inline constexpr std::chrono::milliseconds launcher_wait{3000};
inline constexpr std::size_t max_launcher_output_bytes = 2048;

// Starts the command in a session of its own and waits up to `wait` for it to end. An exit with
// a status other than 0 is LaunchFailed with that status and the program's own words; a program
// still running then is left running and answers success.
Result<void> launch_detached(const LaunchCommand& command, const base::Env& env,
                             std::chrono::milliseconds wait = launcher_wait);

}  // namespace vandrels::platform
