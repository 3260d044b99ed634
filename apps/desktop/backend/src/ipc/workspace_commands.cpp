/*
 * Serves the workspace list, get and create commands. Each loads rows through the workspace record
 * reader and turns records into the command view with to_dto. A row that fails to load is still
 * listed, built from its own columns with the reason in problem. Creation announces the changed
 * list through the app only when one is given. register_workspace_commands binds each handler to
 * its command name, argument set and description.
 */
#include "vandrels/desktop/ipc/workspace_commands.hpp"

#include <utility>

#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/events.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace {

// The error's internal message is used when it has one; otherwise its debug form fills problem.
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
  // The payload is parsed here without the path checks that made the row fail, so a managed path
  // that no longer validates can still be shown. When even parsing fails, path, initial checkpoint
  // and source mode keep their defaults: empty text and CopyIn.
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
  // Only a failure to list the rows fails the whole command; a row that fails to load below does
  // not.
  std::vector<WorkspaceRow> rows = TRY(list_workspace_rows(runtime));
  WorkspaceListResp resp;
  resp.workspaces.reserve(rows.size());
  for (const WorkspaceRow& row : rows) {
    auto record = workspace_record_from_row(row, runtime.store_root());
    // Each row yields exactly one entry, loaded or unavailable, so the listing keeps the order and
    // count of the rows.
    resp.workspaces.push_back(record ? to_dto(std::move(*record)) : unavailable_workspace(row, record.error()));
  }
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<WorkspaceGetResp, IpcErrorDto> workspace_get(AppRuntime& runtime, const WorkspaceGetReq& req) {
  auto record = get_workspace(runtime, req.workspace_id);
  WorkspaceGetResp resp;
  if (!record) {
    // Only NotFound becomes an answer with no workspace and uiState Idle. Any other error, such as
    // a payload that does not validate, is returned to the caller.
    if (!record.error().is<ipc_error::NotFound>()) return std::unexpected(std::move(record).error());
    resp.ui_state = UiStateDto::Idle;
    return resp;
  }
  resp.workspace = to_dto(std::move(*record));
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<WorkspaceCreateResp, IpcErrorDto> workspace_create(const webview::App* app, AppRuntime& runtime,
                                                                 const WorkspaceCreateReq& req) {
  // A request without a source mode creates a copy-in workspace.
  auto mode = req.source_mode.value_or(WorkspaceSourceModeDto::CopyIn);
  WorkspaceRecord record = TRY(create_workspace_with_source_mode(runtime, req.workspace_id, req.display_name,
                                                                 std::filesystem::path(req.source_path), mode));
  // Without an app no event is emitted, but the workspace is created all the same.
  if (app != nullptr)
    emit_workspace_runtime_event(*app, kWorkspaceListChanged, record.workspace_id, std::nullopt, kWorkspaceCreatedDetail);
  WorkspaceCreateResp resp;
  resp.workspace = to_dto(std::move(record));
  resp.ui_state = UiStateDto::Success;
  return resp;
}

void register_workspace_commands(CommandRegistry& registry) {
  registry.add_without_request<WorkspaceListResp>(
      "workspace_list", {Arg::Runtime},
      "REAL: lists every workspace row in id order; a row that does not load is listed with its problem.",
      [](const Call& call) { return workspace_list(call.runtime()); });
  registry.add<WorkspaceGetReq, WorkspaceGetResp>(
      "workspace_get", {Arg::Runtime, Arg::Req}, "REAL: reads one workspace; a missing one answers null with uiState idle.",
      [](const Call& call, WorkspaceGetReq req) { return workspace_get(call.runtime(), req); });
  registry.add<WorkspaceCreateReq, WorkspaceCreateResp>(
      "workspace_create", {Arg::App, Arg::Runtime, Arg::Req},
      "REAL: copies or clones a folder into a new managed workspace with its initial checkpoint and save point.",
      [](const Call& call, WorkspaceCreateReq req) { return workspace_create(call.app().get(), call.runtime(), req); });
}

}  // namespace vandrels::desktop::ipc
