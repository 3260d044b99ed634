#pragma once
// The checks that keep identifiers and paths from commands, stored payloads and proposals away
// from places they must not reach. Each refusal is a bare Forbidden or NotFound, so a caller can
// tell the kinds apart but learns nothing about the file system beyond that.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vandrels/base/path_rules.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// Workspace ids become folder names and key columns; longer ones are refused outright.
inline constexpr std::size_t kMaxWorkspaceIdBytes = 64;

// A workspace id that becomes one folder name: 1 to 64 bytes of ASCII letters, digits, "_" and
// "-". Answers the text unchanged, or Forbidden.
std::expected<std::string, IpcErrorDto> safe_workspace_segment(std::string_view text);

// A path relative to a workspace's files, by the path rule of base::check_relative_path
// (options as the caller needs; by default bounded in length and depth, since such paths lead
// to writes): Forbidden when the rule refuses it.
std::expected<void, IpcErrorDto> validate_workspace_path(std::string_view relative_path,
                                                         const base::RelativePathRules& rules = {.bounded = true});

// An absolute path the user chose, which need not be a folder: Forbidden when relative, with a
// ".." component, or itself a symbolic link; NotFound when missing or not canonicalisable.
// Answers the canonical path (links in the parent folders resolved).
std::expected<std::filesystem::path, IpcErrorDto> validate_stable_source_path(const std::filesystem::path& path);

// The same for a folder: a path that is no folder is NotFound too.
std::expected<std::filesystem::path, IpcErrorDto> validate_import_source(const std::filesystem::path& path);
inline std::expected<std::filesystem::path, IpcErrorDto> validate_quick_start_parent(const std::filesystem::path& path) {
  return validate_import_source(path);
}

}  // namespace vandrels::desktop::ipc
