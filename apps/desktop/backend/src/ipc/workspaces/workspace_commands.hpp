#pragma once
// The workspace commands of the command surface: "workspace_list" and "workspace_get" (read
// only: no claim, no event, no write) and "workspace_create", which pushes
// "workspace_list_changed" just before its answer.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::desktop::ipc {

struct WorkspaceGetReq {
  std::string workspace_id;
  friend bool operator==(const WorkspaceGetReq&, const WorkspaceGetReq&) = default;
};
constexpr auto describe(b::Tag<WorkspaceGetReq>) {
  return b::record<WorkspaceGetReq>("WorkspaceGetReq", b::field("workspace_id", &WorkspaceGetReq::workspace_id));
}

struct WorkspaceGetResp {
  std::optional<WorkspaceDto> workspace;  // written as null when there is no such workspace
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<WorkspaceGetResp>) {
  return b::record<WorkspaceGetResp>("WorkspaceGetResp", b::field("workspace", &WorkspaceGetResp::workspace),
                                     b::field("ui_state", &WorkspaceGetResp::ui_state));
}

struct WorkspaceListResp {
  std::vector<WorkspaceDto> workspaces;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<WorkspaceListResp>) {
  return b::record<WorkspaceListResp>("WorkspaceListResp", b::field("workspaces", &WorkspaceListResp::workspaces),
                                      b::field("ui_state", &WorkspaceListResp::ui_state));
}

// Every row in workspace-id order. A row that does not load (its managed copy is gone, its
// payload does not read) is still listed, with the row's own values and `problem` set to the
// reason, so one broken workspace never hides the others; only a failing statement fails the list.
std::expected<WorkspaceListResp, IpcErrorDto> workspace_list(AppRuntime& runtime);

// A missing row answers a null workspace with uiState "idle"; a row that does not load is its error.
std::expected<WorkspaceGetResp, IpcErrorDto> workspace_get(AppRuntime& runtime, const WorkspaceGetReq& req);

// Creates the workspace, then pushes "workspace_list_changed" to the application (when there is
// one) before answering.
std::expected<WorkspaceCreateResp, IpcErrorDto> workspace_create(const webview::App* app, AppRuntime& runtime,
                                                                 const WorkspaceCreateReq& req);

}  // namespace vandrels::desktop::ipc
