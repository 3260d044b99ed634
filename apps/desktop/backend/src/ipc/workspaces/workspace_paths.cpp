#include "ipc/workspaces/workspace_paths.hpp"

#include <sys/stat.h>

#include <system_error>

#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

bool is_segment_char(char c) { return base::is_ascii_alnum(c) || c == '_' || c == '-'; }

// Steps shared by both source checks: the lexical rules, then the entry itself without
// following a final link, then canonicalisation.
std::expected<fs::path, IpcErrorDto> canonical_user_path(const fs::path& path) {
  // The system would see only the part before a NUL byte, not the path that was checked.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(IpcErrorDto::forbidden());
  if (!path.is_absolute() || base::has_parent_component(path)) return std::unexpected(IpcErrorDto::forbidden());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IpcErrorDto::not_found());
  if (S_ISLNK(st.st_mode)) return std::unexpected(IpcErrorDto::forbidden());
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(IpcErrorDto::not_found());
  return canonical;
}

}  // namespace

std::expected<std::string, IpcErrorDto> safe_workspace_segment(std::string_view text) {
  if (text.empty() || text.size() > kMaxWorkspaceIdBytes) return std::unexpected(IpcErrorDto::forbidden());
  if (text == "." || text == "..") return std::unexpected(IpcErrorDto::forbidden());
  for (char c : text)
    if (!is_segment_char(c)) return std::unexpected(IpcErrorDto::forbidden());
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
  if (!fs::is_directory(canonical, ec)) return std::unexpected(IpcErrorDto::not_found());
  return canonical;
}

}  // namespace vandrels::desktop::ipc
