/*
 * Maps each ExternalApp to its id, its display name and the Linux executables tried for it, and
 * builds the command that opens a folder in that app. Lookups index app_table by the enum value,
 * so the rows must stay in enum order. Terminal and Finder are handed to the terminal and
 * default-handler builders. Every other app needs one of its listed executables on PATH, and
 * open_folder_in passes the resulting command to launch_detached.
 */
#include "vandrels/platform/applications.hpp"

#include <cerrno>
#include <fmt/core.h>
#include <fmt/format.h>

#include "vandrels/base/text.hpp"
#include "vandrels/platform/desktop.hpp"
#include "vandrels/platform/terminal.hpp"

namespace vandrels::platform {

namespace {

struct AppRow {
  ExternalApp app;
  std::string_view id;
  std::string_view name;
  std::span<const std::string_view> executables;  // tried in order; none: not made for Linux
};

constexpr std::string_view cursor[] = {"cursor"};
constexpr std::string_view vscode[] = {"code"};
constexpr std::string_view devin[] = {"devin"};
constexpr std::string_view android[] = {"android-studio", "studio", "studio.sh"};
constexpr std::string_view antigravity[] = {"antigravity"};

// Terminal and Finder have no executable of their own: they go to the terminal and the default
// handler of the desktop.
constexpr AppRow app_table[] = {
    {ExternalApp::Cursor, "cursor", "Cursor", cursor},
    {ExternalApp::VsCode, "vscode", "Visual Studio Code", vscode},
    {ExternalApp::Xcode, "xcode", "Xcode", {}},
    {ExternalApp::Devin, "devin", "Devin Desktop", devin},
    {ExternalApp::Android, "android", "Android Studio", android},
    {ExternalApp::Terminal, "terminal", "Terminal", {}},
    {ExternalApp::Antigravity, "antigravity", "Antigravity", antigravity},
    {ExternalApp::Finder, "finder", "Finder", {}},
};

// Indexes by the enumerator's value (Cursor is 0, Finder is 7), matching the row positions, so
// reordering the enum or the table alone returns the wrong row.
const AppRow& row(ExternalApp app) { return app_table[static_cast<std::size_t>(app)]; }

}  // namespace

std::optional<ExternalApp> external_app_from_id(std::string_view id) {
  // Only white space around the id is removed; case and inner spaces must match, so "VSCode" and
  // "vs code" find nothing.
  std::string_view trimmed = base::trim(id);
  for (const AppRow& r : app_table)
    if (r.id == trimmed) return r.app;
  return std::nullopt;
}

std::string_view external_app_id(ExternalApp app) { return row(app).id; }
std::string_view external_app_name(ExternalApp app) { return row(app).name; }

Result<LaunchCommand> external_app_command(ExternalApp app, const std::filesystem::path& folder, const base::Env& env) {
  // This check comes before the Terminal and Finder branches, so every app refuses a relative
  // folder with InvalidArgument and EINVAL.
  if (!folder.is_absolute())
    return std::unexpected(PlatformError{PlatformError::Kind::InvalidArgument,
                                         fmt::format("not an absolute path: {}", folder.string()), EINVAL});
  if (app == ExternalApp::Terminal) return terminal_in_folder_command(folder, env);
  if (app == ExternalApp::Finder) return default_handler_command(folder, env);
  const AppRow& r = row(app);
  // Xcode's row lists no executables, so it fails here without PATH being searched.
  if (r.executables.empty())
    return std::unexpected(PlatformError{PlatformError::Kind::NotInstalled,
                                         fmt::format("{} is not available on Linux", r.name), ENOENT});
  auto program = find_first_program(r.executables, env);
  if (!program)
    return std::unexpected(PlatformError{
        PlatformError::Kind::NotInstalled,
        fmt::format("{} is not installed (looked for {} on PATH)", r.name, fmt::join(r.executables, ", ")), ENOENT});
  // The folder is the only argument, and no working folder is set.
  return LaunchCommand{*program, {folder.string()}};
}

Result<void> open_folder_in(ExternalApp app, const std::filesystem::path& folder, const base::Env& env) {
  auto command = TRY(external_app_command(app, folder, env));
  return launch_detached(command, env);
}

}  // namespace vandrels::platform
