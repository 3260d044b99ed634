/*
 * Picks the first terminal emulator found on PATH and builds the argument vector that starts it
 * either in a folder or running a given command. Each builder has a wrapper that hands the command
 * to launch_detached. The Terminal enum doubles as the index into terminal_names, so both lists
 * must keep the same order.
 */
#include "vandrels/platform/terminal.hpp"

#include <cerrno>
#include <fmt/core.h>
#include <fmt/format.h>

namespace vandrels::platform {

namespace {

enum class Terminal : std::uint8_t { Alternative, Gnome, Konsole, Xterm };

struct TerminalProgram {
  Terminal terminal;
  std::filesystem::path program;
};

constexpr std::string_view terminal_names[] = {"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"};

Result<TerminalProgram> find_terminal(const base::Env& env) {
  for (std::size_t i = 0; i < std::size(terminal_names); ++i) {
    std::string_view name[] = {terminal_names[i]};
    // Each name is searched alone so that the index tells which one matched; the cast maps index 0
    // to Alternative through 3 to Xterm.
    if (auto program = find_first_program(name, env)) return TerminalProgram{static_cast<Terminal>(i), *program};
  }
  return std::unexpected(PlatformError{
      PlatformError::Kind::NotInstalled,
      fmt::format("no terminal found on PATH (tried {})", fmt::join(terminal_names, ", ")), ENOENT});
}

PlatformError invalid(std::string message) {
  return PlatformError{PlatformError::Kind::InvalidArgument, std::move(message), EINVAL};
}

}  // namespace

Result<LaunchCommand> terminal_in_folder_command(const std::filesystem::path& folder, const base::Env& env) {
  if (!folder.is_absolute()) return std::unexpected(invalid(fmt::format("not an absolute path: {}", folder.string())));
  auto found = TRY(find_terminal(env));
  // Every terminal starts its shell in its own working folder; the two that take a folder option
  // get it as well, since they may hand the window to an already running server.
  LaunchCommand command{found.program, {}, folder};
  // x-terminal-emulator and xterm get no arguments and rely on the working folder alone.
  switch (found.terminal) {
    // gnome-terminal takes the folder joined to its option in one argument, while konsole takes it
    // as a separate argument.
    case Terminal::Gnome: command.args = {"--working-directory=" + folder.string()}; break;
    case Terminal::Konsole: command.args = {"--workdir", folder.string()}; break;
    case Terminal::Alternative:
    case Terminal::Xterm: break;
  }
  return command;
}

Result<void> open_terminal_in(const std::filesystem::path& folder, const base::Env& env) {
  auto command = TRY(terminal_in_folder_command(folder, env));
  return launch_detached(command, env);
}

Result<LaunchCommand> terminal_running_command(const std::vector<std::string>& command, const base::Env& env) {
  // An empty vector or an empty program name is refused before PATH is searched.
  if (command.empty() || command.front().empty()) return std::unexpected(invalid("empty terminal command"));
  if (command.front().starts_with('-'))
    return std::unexpected(invalid(fmt::format("terminal command may not begin with '-': {}", command.front())));
  auto found = TRY(find_terminal(env));
  LaunchCommand launch{found.program, {}};
  // gnome-terminal takes the command after "--"; the others after "-e", as separate arguments.
  launch.args.push_back(found.terminal == Terminal::Gnome ? "--" : "-e");
  // The arguments are copied unchanged, so running {"vim", "a b"} in xterm gives -e, vim, "a b" as
  // three arguments.
  launch.args.insert(launch.args.end(), command.begin(), command.end());
  return launch;
}

Result<void> run_in_terminal(const std::vector<std::string>& command, const base::Env& env) {
  auto launch = TRY(terminal_running_command(command, env));
  return launch_detached(launch, env);
}

}  // namespace vandrels::platform
