#pragma once
// Opening a workspace folder in one of a fixed set of desktop applications. Each application id
// maps to the Linux executables that provide it; nothing from a request ever names a program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vandrels/platform/launch.hpp"

namespace vandrels::platform {

enum class ExternalApp : std::uint8_t { Cursor, VsCode, Xcode, Devin, Android, Terminal, Antigravity, Finder };

// "cursor", "vscode", "xcode", "devin", "android", "terminal", "antigravity", "finder": compared
// exactly (case-sensitive) after white space around the id is removed.
std::optional<ExternalApp> external_app_from_id(std::string_view id);
std::string_view external_app_id(ExternalApp app);
std::string_view external_app_name(ExternalApp app);  // "Visual Studio Code"

// The program and arguments that open `folder` (absolute) in `app`. An application with no
// executable on PATH (Xcode always) is NotInstalled, with its name and what was looked for.
Result<LaunchCommand> external_app_command(ExternalApp app, const std::filesystem::path& folder, const base::Env& env);
Result<void> open_folder_in(ExternalApp app, const std::filesystem::path& folder, const base::Env& env);

}  // namespace vandrels::platform
