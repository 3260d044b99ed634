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
  if (!path.is_absolute() || has_parent_component(path)) return std::unexpected(IpcErrorDto::forbidden());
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

std::expected<void, IpcErrorDto> validate_workspace_path(std::string_view relative_path) {
  auto refuse = [] { return std::unexpected(IpcErrorDto::forbidden()); };
  if (relative_path.empty() || relative_path == ".") return refuse();
  if (relative_path.find('\\') != std::string_view::npos) return refuse();
  if (relative_path.starts_with(".vandrels/")) return refuse();
  if (relative_path.front() == '/') return refuse();
  fs::path path{std::string(relative_path)};
  if (path.has_root_name() || path.has_root_directory() || has_parent_component(path)) return refuse();
  return {};
}

std::expected<fs::path, IpcErrorDto> validate_stable_source_path(const fs::path& path) { return canonical_user_path(path); }

std::expected<fs::path, IpcErrorDto> validate_import_source(const fs::path& path) {
  fs::path canonical = TRY(canonical_user_path(path));
  std::error_code ec;
  if (!fs::is_directory(canonical, ec)) return std::unexpected(IpcErrorDto::not_found());
  return canonical;
}

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    // A trailing separator is an empty last component; it names the same folder.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  return true;
}

}  // namespace vandrels::desktop::ipc
