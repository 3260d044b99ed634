#pragma once
// Adopting an existing folder: a safe copy under the store root, or the folder itself on a
// dedicated branch, or reopening the workspace that already manages it. The import runtime here
// does the file and git work; nothing it does in the user's folder runs a program named by that
// folder's own configuration (the in-place work goes through libgit2, and the only git processes
// run inside the app's own copy with pinned configuration).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/contracts/workspace_adoption.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::desktop::ipc {

enum class WorkspaceReopenResolutionDto : std::uint8_t { OpenExisting, DuplicateAsNew };
constexpr auto describe(b::Tag<WorkspaceReopenResolutionDto>) {
  return b::enumeration<WorkspaceReopenResolutionDto>("WorkspaceReopenResolutionDto", "OpenExisting", "DuplicateAsNew")
      .rule(b::Rename::KebabCase);
}

enum class WorkspaceAdoptOutcomeDto : std::uint8_t { CreatedSafeCopy, AdoptedInPlace, Reopened };
constexpr auto describe(b::Tag<WorkspaceAdoptOutcomeDto>) {
  return b::enumeration<WorkspaceAdoptOutcomeDto>("WorkspaceAdoptOutcomeDto", "CreatedSafeCopy", "AdoptedInPlace", "Reopened")
      .rule(b::Rename::KebabCase);
}

struct WorkspaceAdoptReq {
  std::string workspace_id;
  std::string display_name;
  std::string source_path;
  WorkspaceSourceModeDto source_mode = WorkspaceSourceModeDto::CopyIn;
  std::optional<WorkspaceReopenResolutionDto> reopen;
  friend bool operator==(const WorkspaceAdoptReq&, const WorkspaceAdoptReq&) = default;
};
constexpr auto describe(b::Tag<WorkspaceAdoptReq>) {
  using R = WorkspaceAdoptReq;
  return b::record<R>("WorkspaceAdoptReq", b::field("workspace_id", &R::workspace_id),
                      b::field("display_name", &R::display_name), b::field("source_path", &R::source_path),
                      b::field("source_mode", &R::source_mode), b::field("reopen", &R::reopen, b::kDefault | b::kSkipIfNone));
}

struct WorkspaceAdoptResp {
  WorkspaceDto workspace;
  WorkspaceAdoptOutcomeDto outcome = WorkspaceAdoptOutcomeDto::CreatedSafeCopy;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<WorkspaceAdoptResp>) {
  using R = WorkspaceAdoptResp;
  return b::record<R>("WorkspaceAdoptResp", b::field("workspace", &R::workspace), b::field("outcome", &R::outcome),
                      b::field("ui_state", &R::ui_state));
}

// ---- import runtime ----

// The push URL given to a safe copy's "origin": no transport git knows, so a push from the copy
// can never reach the user's folder.
inline constexpr std::string_view kDisabledPushUrl = "no-push://disabled";

struct WorkspaceImportRequest {
  std::string workspace_id;
  std::filesystem::path source;
  std::optional<std::filesystem::path> destination;
  contracts::AdoptionPlan plan;
};

// What an in-place import did in the user's folder, so a later failure can take it back.
struct InPlaceChanges {
  std::filesystem::path folder;
  bool initialised_repository = false;  // ".git" was made by the import
  std::optional<std::string> previous_head;  // the symbolic target (or commit id) HEAD had
  std::optional<std::string> created_branch;  // full ref name
  std::vector<std::filesystem::path> created_paths;  // scaffold entries made, in creation order
  std::optional<std::string> previous_gitignore;  // content before the append; unset: no file
  bool gitignore_written = false;
};

struct WorkspaceImportReport {
  std::filesystem::path folder;
  std::vector<std::string> scaffold_paths;  // the eight scaffold paths, relative
  std::vector<std::string> ignore_entries;
  std::vector<std::string> git_commands;  // the git commands run, in order
  std::optional<std::string> origin_url;
  std::optional<std::string> branch;
  bool in_place = false;
  InPlaceChanges changes;  // only for an in-place import
};

// A failure of the import runtime: its text, in the forms the adopt command maps to user texts.
struct WorkspaceImportError {
  std::string text;
};

std::string adoption_branch_name(std::string_view workspace_id);

// The branch rule of use in place: not blank, no leading "-", no ".." or "//", no trailing "/"
// or ".lock", no white space or any of `*:?[\^~`.
bool safe_adoption_branch(std::string_view branch);

std::expected<WorkspaceImportReport, WorkspaceImportError> apply_workspace_import(WorkspaceImportRequest request);

// Takes back what an in-place import did; best effort, errors are not reported.
void undo_in_place_import(const InPlaceChanges& changes);

// Writes the scaffold below root without following any link: a link where a scaffold entry
// goes is refused. Existing settings files are never read or changed.
std::expected<void, WorkspaceImportError> materialize_vandrel_dir(const std::filesystem::path& root,
                                                                  std::string_view workspace_id, InPlaceChanges* changes);

std::string workspace_import_error_message(const WorkspaceImportError& error);

// ---- the command ----

std::expected<WorkspaceAdoptResp, IpcErrorDto> adopt_workspace(const webview::App* app, AppRuntime& runtime,
                                                               const WorkspaceAdoptReq& req);

}  // namespace vandrels::desktop::ipc
