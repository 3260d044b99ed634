#pragma once
// Looking at a workspace's files without changing them: the bounded file tree, the in-app file
// preview, showing an item in the file manager and opening the workspace in another desktop
// application. None of these takes the workspace claim, writes a row or pushes an event.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrels/base/process.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::base {
class TaskPool;
}

namespace vandrels::desktop::ipc {

class AppRuntime;

inline constexpr std::uint16_t kFileTreeDefaultDepth = 4;
inline constexpr std::uint16_t kFileTreeMaxDepth = 8;
inline constexpr std::uint16_t kFileTreeDefaultEntries = 96;
inline constexpr std::uint16_t kFileTreeMaxEntries = 256;
inline constexpr std::size_t kPreviewReadBytes = 524289;
inline constexpr std::size_t kPreviewKeptBytes = 524288;
inline constexpr std::size_t kTextPreviewReadBytes = 65540;
inline constexpr std::size_t kTextPreviewKeptBytes = 65536;

// ---- DTOs ----

enum class FileTreeNodeKindDto : std::uint8_t { Directory, File };
constexpr auto describe(b::Tag<FileTreeNodeKindDto>) {
  return b::enumeration<FileTreeNodeKindDto>("FileTreeNodeKindDto", "Directory", "File").rule(b::Rename::CamelCase);
}

struct FileTreeNodeDto {
  std::string name;
  std::string path;  // relative to the tree's root, "/" between components; "" for the root
  FileTreeNodeKindDto kind = FileTreeNodeKindDto::File;
  std::vector<FileTreeNodeDto> children;
  friend bool operator==(const FileTreeNodeDto&, const FileTreeNodeDto&) = default;
};
constexpr auto describe(b::Tag<FileTreeNodeDto>) {
  using N = FileTreeNodeDto;
  return b::record<N>("FileTreeNodeDto", b::field("name", &N::name), b::field("path", &N::path), b::field("kind", &N::kind),
                      b::field("children", &N::children));
}

struct WorkspaceFileTreeReq {
  std::string workspace_id;
  std::optional<std::uint16_t> max_depth;
  std::optional<std::uint16_t> max_entries;
};
constexpr auto describe(b::Tag<WorkspaceFileTreeReq>) {
  using R = WorkspaceFileTreeReq;
  return b::record<R>("WorkspaceFileTreeReq", b::field("workspace_id", &R::workspace_id),
                      b::field("max_depth", &R::max_depth, b::kDefault), b::field("max_entries", &R::max_entries, b::kDefault));
}

struct WorkspaceFileTreeResp {
  FileTreeNodeDto root;
  bool truncated = false;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<WorkspaceFileTreeResp>) {
  using R = WorkspaceFileTreeResp;
  return b::record<R>("WorkspaceFileTreeResp", b::field("root", &R::root), b::field("truncated", &R::truncated),
                      b::field("ui_state", &R::ui_state));
}

struct WorkspaceReadFileReq {
  std::string workspace_id;
  std::string path;
};
constexpr auto describe(b::Tag<WorkspaceReadFileReq>) {
  using R = WorkspaceReadFileReq;
  return b::record<R>("WorkspaceReadFileReq", b::field("workspace_id", &R::workspace_id), b::field("path", &R::path));
}

enum class WorkspaceReadFileKindDto : std::uint8_t { Text, Binary };
constexpr auto describe(b::Tag<WorkspaceReadFileKindDto>) {
  return b::enumeration<WorkspaceReadFileKindDto>("WorkspaceReadFileKindDto", "Text", "Binary").rule(b::Rename::CamelCase);
}

struct WorkspaceReadFileResp {
  std::string path;
  std::string name;
  WorkspaceReadFileKindDto kind = WorkspaceReadFileKindDto::Binary;
  std::optional<std::string> text;  // written as null for a binary file
  double size_bytes = 0;
  bool truncated = false;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<WorkspaceReadFileResp>) {
  using R = WorkspaceReadFileResp;
  return b::record<R>("WorkspaceReadFileResp", b::field("path", &R::path), b::field("name", &R::name), b::field("kind", &R::kind),
                      b::field("text", &R::text), b::field("size_bytes", &R::size_bytes), b::field("truncated", &R::truncated),
                      b::field("ui_state", &R::ui_state));
}

struct WorkspaceRevealPathReq {
  std::string workspace_id;
  std::string path;
};
constexpr auto describe(b::Tag<WorkspaceRevealPathReq>) {
  using R = WorkspaceRevealPathReq;
  return b::record<R>("WorkspaceRevealPathReq", b::field("workspace_id", &R::workspace_id), b::field("path", &R::path));
}

struct WorkspaceOpenExternalReq {
  std::string workspace_id;
  std::string app;
};
constexpr auto describe(b::Tag<WorkspaceOpenExternalReq>) {
  using R = WorkspaceOpenExternalReq;
  return b::record<R>("WorkspaceOpenExternalReq", b::field("workspace_id", &R::workspace_id), b::field("app", &R::app));
}

// ---- the tree walk ----

// One shown entry of one listed directory.
struct FileTreeEntry {
  std::filesystem::path full_path;  // the listed directory joined with the raw name
  std::string name;                 // the raw name with invalid UTF-8 replaced by U+FFFD
  bool is_directory = false;
};
// Directories first, then names by bytes, then full paths component by component.
bool file_tree_entry_less(const FileTreeEntry& a, const FileTreeEntry& b);

// Whether a listed entry is shown: a directory or regular file by its own (unfollowed) type,
// never "node_modules", ".git" or ".vandrels" (where session worktrees live), the last two in any
// ASCII case, as the path rule refuses them.
bool projectable_file_tree_name(std::string_view raw_name);

struct SortedEntries {
  std::vector<FileTreeEntry> entries;
  bool truncated = false;  // the directory had more than `limit` shown entries
};
// The `limit` smallest shown entries of a directory, sorted; at most limit + 1 are held at once.
// Without follow_link a directory that is itself a symbolic link is not listed.
std::expected<SortedEntries, IpcErrorDto> sorted_file_tree_entries(const std::filesystem::path& directory, std::size_t limit,
                                                                   bool follow_link = false);

// Whether the directory has at least one shown entry.
std::expected<bool, IpcErrorDto> directory_has_entries(const std::filesystem::path& directory, bool follow_link = false);

struct FileTreeWalk {
  FileTreeNodeDto node;
  bool truncated = false;
};
// Depth first, pre-order, one shared budget for every node below the root. Only the root (depth
// 0) may be a symbolic link.
std::expected<FileTreeWalk, IpcErrorDto> file_tree_node(const std::filesystem::path& tree_root, const std::filesystem::path& node_path,
                                                        std::string relative_path, std::uint16_t depth, std::uint16_t max_depth,
                                                        std::size_t& budget);

// ---- preview ----

// The canonical path of an existing entry inside the workspace named by a workspace-relative
// path (trimmed; refused with forbidden by the path rule, which here takes a backslash as part of
// a name; missing notFound; a link leading out forbidden). The empty path is the root itself.
std::expected<std::filesystem::path, IpcErrorDto> resolve_workspace_reveal_path(const std::filesystem::path& managed_path,
                                                                                std::string_view requested);

// The preview of one regular file. The file is opened from the canonical root's descriptor
// without following any link and without blocking, and what was opened is checked again, so a
// file swapped for a link or a FIFO after the resolution is refused rather than followed or
// waited on.
std::expected<WorkspaceReadFileResp, IpcErrorDto> read_workspace_file_preview(const std::filesystem::path& managed_path,
                                                                              std::string_view requested);

// The longest prefix of at most 65536 bytes that ends on a character boundary.
std::string bounded_text_preview(std::string_view text);
// The first 65540 bytes of a file as text (invalid UTF-8 replaced), cut as above; nothing when
// the file cannot be opened or read. FIFOs and devices are not read.
std::optional<std::string> read_bounded_text_preview(const std::filesystem::path& path);

// ---- commands ----

// `blocking` runs the walk; without one the walk runs on the calling task.
std::expected<WorkspaceFileTreeResp, IpcErrorDto> workspace_file_tree(AppRuntime& runtime, const WorkspaceFileTreeReq& req,
                                                                      base::TaskPool* blocking);
std::expected<WorkspaceReadFileResp, IpcErrorDto> workspace_read_file(AppRuntime& runtime, const WorkspaceReadFileReq& req);
// The desktop programs are looked up on the environment's PATH and started detached.
std::expected<EmptyResp, IpcErrorDto> workspace_reveal_path(AppRuntime& runtime, const WorkspaceRevealPathReq& req,
                                                            const base::Env& env);
std::expected<EmptyResp, IpcErrorDto> workspace_open_external(AppRuntime& runtime, const WorkspaceOpenExternalReq& req,
                                                              const base::Env& env);

}  // namespace vandrels::desktop::ipc
