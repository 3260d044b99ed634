#pragma once
// The end of a workspace's life: archive (files kept, recoverable), recover, the listing of its
// archive records, reclaim (the managed copy's disk space given back, still recoverable) and
// permanent delete. Each takes the workspace's claim, so none of them runs while a save point,
// a restore or a Review-packet apply works on the same workspace.
//
// Removals only ever reach folders the workspace-root rule gives for the id: the root under
// "<store root>/workspaces" and its managed copy "source". A stored payload that names any
// other folder is refused, and the user's own folder of an in-place workspace (with its
// ".git") is never renamed, removed or written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/contracts/workspace_archive.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::webview {
class App;
}

namespace vandrels::desktop::ipc {

inline constexpr std::string_view kWorkspaceArchivedDetail = "Workspace archived";
inline constexpr std::string_view kWorkspaceRecoveredDetail = "Workspace recovered";
inline constexpr std::string_view kWorkspaceReclaimedDetail = "Workspace reclaimed";
inline constexpr std::string_view kWorkspaceDeletedDetail = "Workspace deleted";

inline constexpr std::string_view kNoRecoveryPointText =
    "This workspace has no recovery point yet, so it can't be archived safely. Save a checkpoint first.";
inline constexpr std::string_view kWorkOnlyHereText =
    "This workspace has work that exists only here (unsaved or unpushed). Push or hand it off first, or use Remove "
    "(which keeps a recoverable copy) instead of deleting permanently.";
inline constexpr std::string_view kBookkeepingOutsideStoreText = "refusing to remove a bookkeeping root outside the store";

// The advisory warnings in their fixed order: changes not yet captured, a work state that could
// not be observed (shown as "notFinished"), commits not pushed to an upstream.
enum class ArchiveWarningDto : std::uint8_t { UncapturedChanges, NotFinished, UnpushedWork };
constexpr auto describe(b::Tag<ArchiveWarningDto>) {
  return b::enumeration<ArchiveWarningDto>("ArchiveWarningDto", "UncapturedChanges", "NotFinished", "UnpushedWork")
      .rule(b::Rename::CamelCase)
      .with_doc(
          "A non-blocking close-out warning in plain-language terms: a heads-up that the user may proceed past. Its variants are "
          "uncaptured changes, not finished and unpushed work.");
}

struct WorkspaceArchiveReq {
  std::string workspace_id;
  std::optional<std::string> label;
};
constexpr auto describe(b::Tag<WorkspaceArchiveReq>) {
  using R = WorkspaceArchiveReq;
  return b::record<R>("WorkspaceArchiveReq", b::field("workspace_id", &R::workspace_id),
                      b::field("label", &R::label, b::kDefault));
}

struct WorkspaceRecoverReq {
  std::string workspace_id;
};
constexpr auto describe(b::Tag<WorkspaceRecoverReq>) {
  return b::record<WorkspaceRecoverReq>("WorkspaceRecoverReq", b::field("workspace_id", &WorkspaceRecoverReq::workspace_id));
}

struct WorkspaceListArchivesReq {
  std::string workspace_id;
};
constexpr auto describe(b::Tag<WorkspaceListArchivesReq>) {
  return b::record<WorkspaceListArchivesReq>("WorkspaceListArchivesReq",
                                             b::field("workspace_id", &WorkspaceListArchivesReq::workspace_id));
}

struct WorkspaceReclaimReq {
  std::string workspace_id;
  std::optional<std::string> label;
};
constexpr auto describe(b::Tag<WorkspaceReclaimReq>) {
  using R = WorkspaceReclaimReq;
  return b::record<R>("WorkspaceReclaimReq", b::field("workspace_id", &R::workspace_id),
                      b::field("label", &R::label, b::kDefault));
}

struct WorkspaceDeletePermanentlyReq {
  std::string workspace_id;
};
constexpr auto describe(b::Tag<WorkspaceDeletePermanentlyReq>) {
  return b::record<WorkspaceDeletePermanentlyReq>("WorkspaceDeletePermanentlyReq",
                                                  b::field("workspace_id", &WorkspaceDeletePermanentlyReq::workspace_id));
}

struct WorkspaceArchiveResp {
  std::string archive_id;
  std::vector<ArchiveWarningDto> warnings;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const WorkspaceArchiveResp&, const WorkspaceArchiveResp&) = default;
};
constexpr auto describe(b::Tag<WorkspaceArchiveResp>) {
  using R = WorkspaceArchiveResp;
  return b::record<R>("WorkspaceArchiveResp", b::field("archive_id", &R::archive_id), b::field("warnings", &R::warnings),
                      b::field("ui_state", &R::ui_state));
}

struct WorkspaceListArchivesResp {
  std::vector<std::string> archive_ids;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const WorkspaceListArchivesResp&, const WorkspaceListArchivesResp&) = default;
};
constexpr auto describe(b::Tag<WorkspaceListArchivesResp>) {
  using R = WorkspaceListArchivesResp;
  return b::record<R>("WorkspaceListArchivesResp", b::field("archive_ids", &R::archive_ids), b::field("ui_state", &R::ui_state));
}

struct WorkspaceReclaimResp {
  std::string archive_id;  // empty for an in-place workspace
  std::vector<ArchiveWarningDto> warnings;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const WorkspaceReclaimResp&, const WorkspaceReclaimResp&) = default;
};
constexpr auto describe(b::Tag<WorkspaceReclaimResp>) {
  using R = WorkspaceReclaimResp;
  return b::record<R>("WorkspaceReclaimResp", b::field("archive_id", &R::archive_id), b::field("warnings", &R::warnings),
                      b::field("ui_state", &R::ui_state));
}

struct WorkspaceDeletePermanentlyResp {
  std::vector<ArchiveWarningDto> warnings;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const WorkspaceDeletePermanentlyResp&, const WorkspaceDeletePermanentlyResp&) = default;
};
constexpr auto describe(b::Tag<WorkspaceDeletePermanentlyResp>) {
  using R = WorkspaceDeletePermanentlyResp;
  return b::record<R>("WorkspaceDeletePermanentlyResp", b::field("warnings", &R::warnings), b::field("ui_state", &R::ui_state));
}

// What the archive gate is told about a workspace. The recovery point is the record's current
// checkpoint as a complete manifest in its version store. Changes are uncaptured, for every kind
// of workspace, when the live tree at the managed path hashes to another file-tree reference than
// that checkpoint's (a managed path that is gone has none); in a repository also when git has
// changes not committed. The git flags come from reading the repository at the managed path (no
// git process runs). A tree or a repository that cannot be read leaves the work state unknown.
contracts::ArchiveObservation observe_archive_state(AppRuntime& runtime, const WorkspaceRecord& record);

// ---- runtime operations (the commands add the event) ----
//
// Reclaim of a managed copy answers Conflict when the copy no longer is the recovery checkpoint
// it just captured by the time it would be removed: the copy stays, the row stays active (its
// current checkpoint the one captured, so the later change shows as uncaptured).

std::expected<WorkspaceArchiveResp, IpcErrorDto> archive_workspace(AppRuntime& runtime, std::string_view workspace_id,
                                                                   const std::optional<std::string>& label);
std::expected<void, IpcErrorDto> recover_workspace(AppRuntime& runtime, std::string_view workspace_id);
std::expected<WorkspaceListArchivesResp, IpcErrorDto> list_workspace_archives(AppRuntime& runtime, std::string_view workspace_id);
std::expected<WorkspaceReclaimResp, IpcErrorDto> reclaim_workspace(AppRuntime& runtime, std::string_view workspace_id,
                                                                   const std::optional<std::string>& label);
std::expected<WorkspaceDeletePermanentlyResp, IpcErrorDto> delete_workspace_permanently(AppRuntime& runtime,
                                                                                       std::string_view workspace_id);

// Removes an in-place workspace's bookkeeping root; refused (kBookkeepingOutsideStoreText) when
// the root is not below the store root, is the user's folder or holds it.
std::expected<void, IpcErrorDto> remove_in_place_bookkeeping_root(const std::filesystem::path& root,
                                                                  const WorkspaceRecord& record,
                                                                  const std::filesystem::path& store_root);

}  // namespace vandrels::desktop::ipc
