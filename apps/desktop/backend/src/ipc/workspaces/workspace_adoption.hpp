#pragma once
// Looking at an existing folder before adopting it: where it really is, whether an active
// workspace already manages it, and its git state, read through libgit2 so that a hostile
// repository configuration runs nothing. The preview answers what adopting would do and writes
// nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/contracts/workspace_adoption.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

struct AdoptionObservation {
  std::filesystem::path source_path;  // canonical
  contracts::RepoState repo;          // `has_workspace_marker` there: an active workspace manages the folder
  std::optional<WorkspaceRecord> existing_workspace;
  bool has_workspace_marker = false;  // the folder holds a ".vandrel" directory
};

enum class WorkspaceAdoptionDecisionDto : std::uint8_t { ReadySafeCopy, ReadyUseInPlace, Reopen, Blocked };
constexpr auto describe(b::Tag<WorkspaceAdoptionDecisionDto>) {
  return b::enumeration<WorkspaceAdoptionDecisionDto>("WorkspaceAdoptionDecisionDto", "ReadySafeCopy", "ReadyUseInPlace",
                                                      "Reopen", "Blocked")
      .rule(b::Rename::KebabCase);
}

enum class WorkspaceAdoptionBlockedReasonDto : std::uint8_t { DirtyWorktree, DetachedHead, UnbornHead, OperationInProgress };
constexpr auto describe(b::Tag<WorkspaceAdoptionBlockedReasonDto>) {
  return b::enumeration<WorkspaceAdoptionBlockedReasonDto>("WorkspaceAdoptionBlockedReasonDto", "DirtyWorktree",
                                                           "DetachedHead", "UnbornHead", "OperationInProgress")
      .rule(b::Rename::KebabCase);
}

struct WorkspaceAdoptionPreviewReq {
  std::string source_path;
  WorkspaceSourceModeDto source_mode = WorkspaceSourceModeDto::CopyIn;
  friend bool operator==(const WorkspaceAdoptionPreviewReq&, const WorkspaceAdoptionPreviewReq&) = default;
};
constexpr auto describe(b::Tag<WorkspaceAdoptionPreviewReq>) {
  using R = WorkspaceAdoptionPreviewReq;
  return b::record<R>("WorkspaceAdoptionPreviewReq", b::field("source_path", &R::source_path),
                      b::field("source_mode", &R::source_mode));
}

struct WorkspaceAdoptionPreviewResp {
  WorkspaceAdoptionDecisionDto decision = WorkspaceAdoptionDecisionDto::ReadySafeCopy;
  std::optional<WorkspaceAdoptionBlockedReasonDto> blocked_reason;
  bool is_git = false;
  bool has_workspace_marker = false;
  std::uint32_t quarantined_connection_count = 0;
  std::optional<std::string> reopen_workspace_id;
  std::optional<std::string> reopen_display_name;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const WorkspaceAdoptionPreviewResp&, const WorkspaceAdoptionPreviewResp&) = default;
};
constexpr auto describe(b::Tag<WorkspaceAdoptionPreviewResp>) {
  using R = WorkspaceAdoptionPreviewResp;
  return b::record<R>("WorkspaceAdoptionPreviewResp", b::field("decision", &R::decision),
                      b::field("blocked_reason", &R::blocked_reason), b::field("is_git", &R::is_git),
                      b::field("has_workspace_marker", &R::has_workspace_marker),
                      b::field("quarantined_connection_count", &R::quarantined_connection_count),
                      b::field("reopen_workspace_id", &R::reopen_workspace_id),
                      b::field("reopen_display_name", &R::reopen_display_name), b::field("ui_state", &R::ui_state));
}

// The placeholder branch that only selects the in-place plan in a preview.
inline constexpr std::string_view kPreviewPlaceholderBranch = "vandrels/workspace";

// Validates the folder (Forbidden / NotFound as for an import source, Forbidden when it and the
// store root overlap), finds the first active workspace (in id order) that manages it, and reads
// its git state. Starts no process.
std::expected<AdoptionObservation, IpcErrorDto> observe_adoption_source(AppRuntime& runtime, const std::string& source_path);

std::expected<WorkspaceAdoptionPreviewResp, IpcErrorDto> preview_workspace_adoption(AppRuntime& runtime,
                                                                                    const WorkspaceAdoptionPreviewReq& req);

}  // namespace vandrels::desktop::ipc
