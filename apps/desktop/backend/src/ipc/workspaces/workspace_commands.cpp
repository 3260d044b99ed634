/*
 * Registers the workspace commands on the command registry and implements the three whose work is
 * done here: listing, reading one workspace and creating one. Each registration gives a command
 * name, the call arguments it needs (runtime, request, application), a description and a lambda
 * that forwards to a handler. Listing turns every stored row into a DTO, so one unreadable row
 * cannot sink the whole list. The end-of-life commands share a notify lambda that runs only after
 * the operation's result passed TRY, so a failed operation pushes no event. Creation pushes its
 * event through answer_created_workspace before the answer is built.
 */
#include "ipc/workspaces/workspace_commands.hpp"

#include <utility>

#include "ipc/areas.hpp"
#include "ipc/events.hpp"
#include "ipc/workspaces/workspace_adopt.hpp"
#include "ipc/workspaces/workspace_adoption.hpp"
#include "ipc/workspaces/workspace_browse.hpp"
#include "ipc/workspaces/workspace_lifecycle.hpp"
#include "ipc/workspaces/workspace_templates.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace {

// Prefers the error's internal message and falls back to the error's debug form when that message
// is empty.
std::string problem_text(const IpcErrorDto& error) {
  const std::string& message = error.internal_message();
  return message.empty() ? debug_form(error) : message;
}

// What can still be shown of a row that does not load: its columns, and whatever of the
// payload reads at all.
WorkspaceDto unavailable_workspace(const WorkspaceRow& row, const IpcErrorDto& error) {
  WorkspaceDto dto;
  dto.workspace_id = row.workspace_id;
  dto.display_name = row.display_name;
  dto.state = row.state;
  // A payload that does not parse leaves the path, checkpoint and source mode at their defaults;
  // the row's own columns above are still filled.
  if (auto payload = base::from_stored_text<WorkspacePayload>(row.payload_json)) {
    dto.managed_path = payload->managed_path;
    dto.initial_checkpoint_id = payload->initial_checkpoint_id;
    dto.source_mode = payload->source_mode;
  }
  dto.problem = problem_text(error);
  return dto;
}

}  // namespace

std::expected<WorkspaceListResp, IpcErrorDto> workspace_list(AppRuntime& runtime) {
  // Only a failing row query fails the whole list. Per-row load errors are handled inside the
  // loop.
  std::vector<WorkspaceRow> rows = TRY(list_workspace_rows(runtime));
  WorkspaceListResp resp;
  // One DTO is pushed per row, so the answer has exactly as many entries as there are rows, in the
  // order the rows came back.
  resp.workspaces.reserve(rows.size());
  for (const WorkspaceRow& row : rows) {
    auto record = workspace_record_from_row(row, runtime.store_root());
    // A loaded record becomes a full DTO. A failed one becomes a partial DTO carrying the load
    // error as its problem.
    resp.workspaces.push_back(record ? to_dto(std::move(*record)) : unavailable_workspace(row, record.error()));
  }
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<WorkspaceGetResp, IpcErrorDto> workspace_get(AppRuntime& runtime, const WorkspaceGetReq& req) {
  auto record = get_workspace(runtime, req.workspace_id);
  WorkspaceGetResp resp;
  if (!record) {
    // Only NotFound becomes an empty answer; any other error, such as a row whose record does not
    // load, is returned as the command's error.
    if (!record.error().is<ipc_error::NotFound>()) return std::unexpected(std::move(record).error());
    // The workspace field stays empty (null) here, and the idle state tells the caller nothing was
    // found.
    resp.ui_state = UiStateDto::Idle;
    return resp;
  }
  resp.workspace = to_dto(std::move(*record));
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<WorkspaceCreateResp, IpcErrorDto> workspace_create(const webview::App* app, AppRuntime& runtime,
                                                                 const WorkspaceCreateReq& req) {
  // When the request gives no source mode, the workspace is a copy-in. A ReferenceInPlace request
  // is refused by the creation itself, because in-place workspaces come only through adoption.
  auto mode = req.source_mode.value_or(WorkspaceSourceModeDto::CopyIn);
  WorkspaceRecord record = TRY(create_workspace_with_source_mode(runtime, req.workspace_id, req.display_name,
                                                                 std::filesystem::path(req.source_path), mode));
  // Creation must succeed before this point, so the list-changed event is only ever sent for a
  // workspace whose row was written.
  return answer_created_workspace(app, std::move(record));
}

void register_workspace_commands(CommandRegistry& registry) {
  registry.add_without_request<WorkspaceListResp>(
      "workspace_list", {Arg::Runtime},
      "REAL: lists every workspace row in id order; a row that does not load is listed with its problem.",
      [](const Call& call) { return workspace_list(call.runtime()); });
  // A missing workspace is not an error for this command. See workspace_get.
  registry.add<WorkspaceGetReq, WorkspaceGetResp>(
      "workspace_get", {Arg::Runtime, Arg::Req}, "REAL: reads one workspace; a missing one answers null with uiState idle.",
      [](const Call& call, WorkspaceGetReq req) { return workspace_get(call.runtime(), req); });
  registry.add<WorkspaceCreateReq, WorkspaceCreateResp>(
      "workspace_create", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: copies or clones a folder into a new managed workspace with its initial checkpoint and save point.",
      [](const Call& call, WorkspaceCreateReq req) { return workspace_create(call.app().get(), call.runtime(), req); });

  // Quick start and the ways to start.
  registry.add_without_request<WorkspaceStartFromListResp>(
      "workspace_start_from_list", {Arg::Runtime},
      "REAL: the fixed ways to start a workspace: three built-in starters and an existing folder.",
      [](const Call&) { return workspace_start_from_list(); });
  // The start-from-list command just above ignores its call entirely, because the list of starters
  // is fixed.
  registry.add<WorkspaceCreateQuickStartReq, WorkspaceCreateResp>(
      "workspace_create_quick_start", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: writes a built-in starter into a new project folder and registers it as a copy-in workspace.",
      [](const Call& call, WorkspaceCreateQuickStartReq req) {
        return workspace_create_quick_start(call.app().get(), call.runtime(), req);
      });

  // Adopting an existing folder.
  registry.add<WorkspaceAdoptionPreviewReq, WorkspaceAdoptionPreviewResp>(
      "workspace_adoption_preview", {Arg::Runtime, Arg::Req},
      "REAL: says what adopting an existing folder would do; reads the folder through libgit2 and writes nothing.",
      [](const Call& call, WorkspaceAdoptionPreviewReq req) { return preview_workspace_adoption(call.runtime(), req); });
  // The adoption preview above writes nothing. This command is the one that changes state, and it
  // needs the application as well as the runtime.
  registry.add<WorkspaceAdoptReq, WorkspaceAdoptResp>(
      "workspace_adopt", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: adopts an existing folder as a safe copy or in place on a dedicated branch, or reopens its workspace.",
      [](const Call& call, WorkspaceAdoptReq req) { return adopt_workspace(call.app().get(), call.runtime(), req); });

  // Browsing the files and opening them elsewhere.
  registry.add<WorkspaceFileTreeReq, WorkspaceFileTreeResp>(
      "workspace_file_tree", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: the workspace's files as a bounded tree (directories first, byte order), walked on the blocking pool.",
      [](const Call& call, WorkspaceFileTreeReq req) {
        // Without an application there are no task pools. The tree handler then receives a null
        // pool instead of the blocking one.
        std::shared_ptr<base::TaskPools> pools = call.app() ? call.app()->state<base::TaskPools>() : nullptr;
        return workspace_file_tree(call.runtime(), req, pools ? &pools->blocking : nullptr);
      });
  registry.add<WorkspaceReadFileReq, WorkspaceReadFileResp>(
      "workspace_read_file", {Arg::Runtime, Arg::Req}, "REAL: a preview of one file of the workspace (at most 512 KiB of text).",
      [](const Call& call, WorkspaceReadFileReq req) { return workspace_read_file(call.runtime(), req); });
  registry.add<WorkspaceRevealPathReq, EmptyResp>(
      "workspace_reveal_path", {Arg::Runtime, Arg::Req}, "REAL: shows a file or folder of the workspace in the file manager.",
      [](const Call& call, WorkspaceRevealPathReq req) { return workspace_reveal_path(call.runtime(), req, base::Env::current()); });
  registry.add<WorkspaceOpenExternalReq, EmptyResp>(
      "workspace_open_external", {Arg::Runtime, Arg::Req},
      "REAL: opens the workspace folder in one application of the allow-list, detached.",
      [](const Call& call, WorkspaceOpenExternalReq req) {
        return workspace_open_external(call.runtime(), req, base::Env::current());
      });

  // The end of a workspace's life, and its way back.
  // Each command pushes its one event only after its operation succeeded.
  auto notify = [](const Call& call, const std::string& workspace_id, std::string_view detail) {
    // A call without an application still succeeds; it simply sends no event.
    if (call.app()) emit_workspace_runtime_event(*call.app(), kWorkspaceListChanged, workspace_id, std::nullopt, detail);
  };
  registry.add<WorkspaceArchiveReq, WorkspaceArchiveResp>(
      "workspace_archive", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: archives a workspace at its current checkpoint, keeping its files; local-only work is reported as warnings.",
      [notify](const Call& call, WorkspaceArchiveReq req) -> std::expected<WorkspaceArchiveResp, IpcErrorDto> {
        // TRY returns the archive error at once, so the notify on the next line runs only after a
        // successful archive.
        WorkspaceArchiveResp resp = TRY(archive_workspace(call.runtime(), req.workspace_id, req.label));
        notify(call, req.workspace_id, kWorkspaceArchivedDetail);
        return resp;
      });
  registry.add<WorkspaceRecoverReq, EmptyResp>(
      "workspace_recover", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: makes an archived workspace active again, re-creating its files from the archive when they are gone.",
      [notify](const Call& call, WorkspaceRecoverReq req) -> std::expected<EmptyResp, IpcErrorDto> {
        // Recover yields no value, so TRYV only forwards a failure.
        TRYV(recover_workspace(call.runtime(), req.workspace_id));
        notify(call, req.workspace_id, kWorkspaceRecoveredDetail);
        // The empty response still carries a success state for the interface.
        return EmptyResp{UiStateDto::Success};
      });
  // Listing archive ids only reads, so it has no notify and needs no application.
  registry.add<WorkspaceListArchivesReq, WorkspaceListArchivesResp>(
      "workspace_list_archives", {Arg::Runtime, Arg::Req}, "REAL: the ids of a workspace's archive records, in byte order.",
      [](const Call& call, WorkspaceListArchivesReq req) { return list_workspace_archives(call.runtime(), req.workspace_id); });
  registry.add<WorkspaceReclaimReq, WorkspaceReclaimResp>(
      "workspace_reclaim", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: archives a managed copy under a fresh checkpoint and removes it; for an in-place workspace only stops managing "
      "the folder.",
      [notify](const Call& call, WorkspaceReclaimReq req) -> std::expected<WorkspaceReclaimResp, IpcErrorDto> {
        // As with archive, a failed reclaim returns before any event is pushed.
        WorkspaceReclaimResp resp = TRY(reclaim_workspace(call.runtime(), req.workspace_id, req.label));
        notify(call, req.workspace_id, kWorkspaceReclaimedDetail);
        return resp;
      });
  registry.add<WorkspaceDeletePermanentlyReq, WorkspaceDeletePermanentlyResp>(
      "workspace_delete_permanently", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: removes a workspace and its recovery data; refused while a managed copy holds work that exists only here.",
      [notify](const Call& call,
               WorkspaceDeletePermanentlyReq req) -> std::expected<WorkspaceDeletePermanentlyResp, IpcErrorDto> {
        // A refused or failed delete returns here, so no event claims the workspace is gone.
        WorkspaceDeletePermanentlyResp resp = TRY(delete_workspace_permanently(call.runtime(), req.workspace_id));
        notify(call, req.workspace_id, kWorkspaceDeletedDetail);
        return resp;
      });
}

}  // namespace vandrels::desktop::ipc
