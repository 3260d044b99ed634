/*
 * Checks a folder as an adoption source and turns what it finds into a preview answer.
 * observe_adoption_source validates the folder, refuses it when it and the store root overlap,
 * scans the active workspace rows for one that manages it, and reads its git state or fills in a
 * fixed state for a plain folder. preview_workspace_adoption hands that state to
 * contracts::plan_adoption and maps the chosen plan variant, and the rest of the observation, onto
 * the response DTO.
 */
#include "ipc/workspaces/workspace_adoption.hpp"

#include <limits>
#include <system_error>
#include <variant>

#include "ipc/errors.hpp"
#include "ipc/workspaces/workspace_git.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// A row manages the folder when its managed path equals the folder after both are lexically
// normalized, so "." and ".." segments and doubled separators do not prevent a match. Otherwise
// the stored payload's source_path is compared byte for byte with the folder's native text. A
// payload that cannot be read counts as no match.
bool manages(const WorkspaceRow& row, const WorkspaceRecord& record, const fs::path& source) {
  if (record.managed_path.lexically_normal() == source.lexically_normal()) return true;
  auto payload = base::from_stored_text<WorkspacePayload>(row.payload_json);
  return payload && payload->source_path && *payload->source_path == source.native();
}

WorkspaceAdoptionBlockedReasonDto blocked_reason_of(contracts::AdoptionGapReason reason) {
  switch (reason) {
    case contracts::AdoptionGapReason::DirtyWorktree: return WorkspaceAdoptionBlockedReasonDto::DirtyWorktree;
    case contracts::AdoptionGapReason::DetachedHead: return WorkspaceAdoptionBlockedReasonDto::DetachedHead;
    case contracts::AdoptionGapReason::UnbornHead: return WorkspaceAdoptionBlockedReasonDto::UnbornHead;
    case contracts::AdoptionGapReason::OperationInProgress: return WorkspaceAdoptionBlockedReasonDto::OperationInProgress;
  }
  // Reached only for a value outside the four named enumerators, which is then reported as
  // DirtyWorktree.
  return WorkspaceAdoptionBlockedReasonDto::DirtyWorktree;
}

}  // namespace

std::expected<AdoptionObservation, IpcErrorDto> observe_adoption_source(AppRuntime& runtime, const std::string& source_path) {
  AdoptionObservation observation;
  observation.source_path = TRY(validate_import_source(fs::path(source_path)));
  const fs::path& source = observation.source_path;
  std::error_code ec;
  fs::path store_root = fs::canonical(runtime.store_root(), ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("canonicalize store root: " + ec.message()));
  // Both directions are refused: a folder inside the store, and a store inside the folder.
  if (base::path_is_within(source, store_root) || base::path_is_within(store_root, source))
    return std::unexpected(forbidden("adoption: the folder " + base::quote_json(path_text(source)) + " and the store overlap"));
  // symlink_status keeps a link named ".vandrel" from counting as the marker. A missing entry or a
  // failed lookup yields a status that is not a directory, so it counts as no marker.
  observation.has_workspace_marker = fs::is_directory(fs::symlink_status(source / ".vandrel", ec));

  std::vector<WorkspaceRow> rows = TRY(list_workspace_rows_in_state(runtime, kWorkspaceStateActive));
  for (const WorkspaceRow& row : rows) {
    auto record = workspace_record_from_row(row, runtime.store_root());
    // Rows whose record cannot be built are skipped rather than failing the whole observation.
    if (!record) continue;
    if (manages(row, *record, source)) {
      observation.existing_workspace = std::move(*record);
      // The first match in the listed order wins, and the rest are not examined.
      break;
    }
  }

  // A folder that is not a repository gets a fixed state: an unborn head, a clean worktree, no
  // operation in progress and no remotes.
  if (!source_is_git_repo(source)) {
    observation.repo.path = path_text(source);
    observation.repo.head = contracts::repo_head::Unborn{};
    observation.repo.is_git = false;
    observation.repo.worktree_clean = true;
    observation.repo.operation_in_progress = std::nullopt;
  } else {
    observation.repo = TRY(observe_repo_state(source));
    observation.repo.remotes = TRY(observe_remotes(source));
  }
  // The repo's flag means that an active workspace manages the folder. It is separate from the
  // observation's flag, which reports the ".vandrel" directory.
  observation.repo.has_workspace_marker = observation.existing_workspace.has_value();
  return observation;
}

std::expected<WorkspaceAdoptionPreviewResp, IpcErrorDto> preview_workspace_adoption(AppRuntime& runtime,
                                                                                    const WorkspaceAdoptionPreviewReq& req) {
  AdoptionObservation observation = TRY(observe_adoption_source(runtime, req.source_path));
  std::optional<std::string> branch;
  // Only the in-place mode passes a branch; copy-in passes none.
  if (req.source_mode == WorkspaceSourceModeDto::ReferenceInPlace) branch = std::string(kPreviewPlaceholderBranch);
  contracts::AdoptionPlan plan = contracts::plan_adoption(observation.repo, branch);

  WorkspaceAdoptionPreviewResp resp;
  if (std::holds_alternative<contracts::adoption_plan::Reopen>(plan)) {
    resp.decision = WorkspaceAdoptionDecisionDto::Reopen;
  } else if (std::holds_alternative<contracts::adoption_plan::SafeCopy>(plan)) {
    resp.decision = WorkspaceAdoptionDecisionDto::ReadySafeCopy;
  } else if (std::holds_alternative<contracts::adoption_plan::UseInPlace>(plan)) {
    resp.decision = WorkspaceAdoptionDecisionDto::ReadyUseInPlace;
  } else {
    resp.decision = WorkspaceAdoptionDecisionDto::Blocked;
    // Every other plan alternative is taken to be a Gap, whose reason is mapped to the DTO's
    // blocked reason.
    resp.blocked_reason = blocked_reason_of(std::get<contracts::adoption_plan::Gap>(plan).reason);
  }
  resp.is_git = observation.repo.is_git;
  resp.has_workspace_marker = observation.has_workspace_marker;
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Each remote is counted as one quarantined connection. The count is clamped to the uint32
  // range, so a size above 4294967295 is reported as 4294967295.
  resp.quarantined_connection_count = static_cast<std::uint32_t>(std::min(observation.repo.remotes.size(), kMax));
  // The reopen fields are filled in whenever a managing workspace was found, whatever decision was
  // made.
  if (observation.existing_workspace) {
    resp.reopen_workspace_id = observation.existing_workspace->workspace_id;
    resp.reopen_display_name = observation.existing_workspace->display_name;
  }
  resp.ui_state = UiStateDto::Success;
  return resp;
}

}  // namespace vandrels::desktop::ipc
