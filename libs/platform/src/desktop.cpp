/*
 * Builds file URIs and the commands that open a path with the desktop's default handler or show an
 * item in the file manager. reveal_in_file_manager first asks the FileManager1 service through
 * gdbus, via show_items. Only when that call answers a reason does it fall back to opening the
 * parent folder with the default handler, joining both reasons into any error. Each entry point
 * refuses a relative path first.
 */
#include "vandrels/platform/desktop.hpp"

#include <array>
#include <cerrno>
#include <fmt/core.h>

#include "vandrels/base/text.hpp"

namespace vandrels::platform {

namespace {

constexpr std::string_view file_manager_service = "org.freedesktop.FileManager1";

PlatformError invalid(std::string message) {
  return PlatformError{PlatformError::Kind::InvalidArgument, std::move(message), EINVAL};
}

// The call goes out as GVariant text; file_uri leaves no quote or backslash to escape in it.
std::vector<std::string> show_items_args(const std::filesystem::path& gdbus, const std::filesystem::path& item) {
  // The two arguments after the method are ShowItems' parameters: a one-element array holding the
  // item's URI, and an empty startup id.
  return {gdbus.string(),
          "call",
          "--session",
          "--dest",
          std::string(file_manager_service),
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "--timeout",
          "10",
          fmt::format("['{}']", file_uri(item)),
          "''"};
}

// Answers nothing when the file manager took the request, else why not.
std::optional<std::string> show_items(const std::filesystem::path& item, const base::Env& env) {
  constexpr std::array names = {std::string_view("gdbus")};
  auto gdbus = find_first_program(names, env);
  if (!gdbus) return "gdbus not found on PATH";
  // gdbus's own --timeout of 10 seconds lies inside the 15-second limit given to run_capture, so a
  // stalled service is normally reported by gdbus itself.
  auto ran = base::run_capture({.argv = show_items_args(*gdbus, item),
                                .env = env.entries(),
                                .timeout = std::chrono::seconds(15),
                                .max_output_bytes = 1 << 16});
  if (!ran) return ran.error().message;
  if (!ran->status.success())
    return fmt::format("{} ShowItems ended with {}: {}", file_manager_service, ran->status.describe(),
                       base::trim(ran->err));
  return std::nullopt;
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute_path) {
  std::string uri = "file://";
  for (unsigned char c : absolute_path.native()) {
    if (base::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
      uri.push_back(static_cast<char>(c));
    else
      uri += fmt::format("%{:02X}", c);
  }
  return uri;
}

Result<LaunchCommand> default_handler_command(const std::filesystem::path& path, const base::Env& env) {
  if (!path.is_absolute()) return std::unexpected(invalid(fmt::format("not an absolute path: {}", path.string())));
  constexpr std::array gio = {std::string_view("gio")};
  // gio is tried first and takes "open" before the path; xdg-open takes the path alone.
  if (auto program = find_first_program(gio, env)) return LaunchCommand{*program, {"open", path.string()}};
  constexpr std::array xdg_open = {std::string_view("xdg-open")};
  if (auto program = find_first_program(xdg_open, env)) return LaunchCommand{*program, {path.string()}};
  return std::unexpected(PlatformError{PlatformError::Kind::NotInstalled,
                                       "no default handler found on PATH (tried gio, xdg-open)", ENOENT});
}

Result<void> open_with_default_handler(const std::filesystem::path& path, const base::Env& env) {
  auto command = TRY(default_handler_command(path, env));
  return launch_detached(command, env);
}

Result<void> reveal_in_file_manager(const std::filesystem::path& item, const base::Env& env) {
  if (!item.is_absolute()) return std::unexpected(invalid(fmt::format("not an absolute path: {}", item.string())));
  auto refused = show_items(item, env);
  if (!refused) return {};
  // For a file, this opens the folder that holds it without selecting it.
  auto opened = open_with_default_handler(item.parent_path(), env);
  if (opened) return {};
  PlatformError error = std::move(opened).error();
  error.message = fmt::format("{}; {}", *refused, error.message);
  // Only a launcher that ran and ended unsuccessfully carries exit_status and output, so only then
  // is the ShowItems reason added to the output. Other errors keep just the joined message.
  if (error.exit_status) error.output = error.output.empty() ? *refused : fmt::format("{}; {}", *refused, error.output);
  return std::unexpected(std::move(error));
}

}  // namespace vandrels::platform
