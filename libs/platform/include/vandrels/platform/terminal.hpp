#pragma once
// A terminal window: x-terminal-emulator, else gnome-terminal, konsole, xterm, whichever is found
// first on PATH. The command run inside it is an argument vector handed to the terminal, never a
// shell line.

#include <filesystem>
#include <string>
#include <vector>

#include "vandrels/platform/launch.hpp"

namespace vandrels::platform {

// A terminal whose shell starts in `folder` (absolute).
Result<LaunchCommand> terminal_in_folder_command(const std::filesystem::path& folder, const base::Env& env);
Result<void> open_terminal_in(const std::filesystem::path& folder, const base::Env& env);

// A terminal running `command` (program and its arguments). A program name beginning with "-"
// is refused: the terminal would read it as one of its own options.
Result<LaunchCommand> terminal_running_command(const std::vector<std::string>& command, const base::Env& env);
Result<void> run_in_terminal(const std::vector<std::string>& command, const base::Env& env);

}  // namespace vandrels::platform
