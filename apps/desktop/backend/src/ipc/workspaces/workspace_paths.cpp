#include "ipc/workspaces/workspace_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "ipc/errors.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

bool is_segment_char(char c) { return base::is_ascii_alnum(c) || c == '_' || c == '-'; }

// How a refused name or path appears in a debug line: quoted, so that any byte shows.
std::string shown(std::string_view text) { return base::quote_json(base::utf8_lossy(text)); }

// Steps shared by both source checks: the lexical rules, then the entry itself without
// following a final link, then canonicalisation.
std::expected<fs::path, IpcErrorDto> canonical_user_path(const fs::path& path) {
  // The system would see only the part before a NUL byte, not the path that was checked.
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos) return std::unexpected(forbidden("path holds a NUL byte: " + shown(text)));
  if (!path.is_absolute()) return std::unexpected(forbidden("path is not absolute: " + shown(text)));
  if (base::has_parent_component(path)) return std::unexpected(forbidden("path has a \"..\" component: " + shown(text)));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(not_found("path cannot be read: " + shown(text) + ": " + std::generic_category().message(errno)));
  if (S_ISLNK(st.st_mode)) return std::unexpected(forbidden("path is a symbolic link: " + shown(text)));
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(not_found("path cannot be resolved: " + shown(text) + ": " + ec.message()));
  return canonical;
}

}  // namespace

std::expected<std::string, IpcErrorDto> safe_workspace_segment(std::string_view text) {
  auto refused = [&](const std::string& why) { return std::unexpected(forbidden("workspace id " + shown(text) + " " + why)); };
  if (text.empty()) return refused("is empty");
  if (text.size() > kMaxWorkspaceIdBytes) return refused("is longer than " + std::to_string(kMaxWorkspaceIdBytes) + " bytes");
  if (text == "." || text == "..") return refused("names no folder of its own");
  for (char c : text)
    if (!is_segment_char(c)) return refused("holds a character other than ASCII letters, digits, \"_\" and \"-\"");
  return std::string(text);
}

std::expected<void, IpcErrorDto> validate_workspace_path(std::string_view relative_path, const base::RelativePathRules& rules) {
  if (!base::check_relative_path(relative_path, rules)) return std::unexpected(IpcErrorDto::forbidden());
  return {};
}

std::expected<fs::path, IpcErrorDto> validate_stable_source_path(const fs::path& path) { return canonical_user_path(path); }

std::expected<fs::path, IpcErrorDto> validate_import_source(const fs::path& path) {
  fs::path canonical = TRY(canonical_user_path(path));
  std::error_code ec;
  if (!fs::is_directory(canonical, ec)) return std::unexpected(not_found("path is not a folder: " + shown(path.native())));
  return canonical;
}

}  // namespace vandrels::desktop::ipc
