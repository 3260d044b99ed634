/*
 * Builds the runtime event record and pushes it to the page as JSON, or does nothing when no
 * listener has mounted the event name.
 */
#include "ipc/events.hpp"

namespace vandrels::desktop::ipc {

void emit_workspace_runtime_event(const webview::App& app, std::string_view kind, std::optional<std::string> workspace_id,
                                  std::optional<std::string> run_id, std::string_view detail) {
  WorkspaceRuntimeEvent event{std::string(kind), std::move(workspace_id), std::move(run_id), std::string(detail)};
  if (!app.event_mounted(kWorkspaceRuntimeEventName)) return;
  app.emit(kWorkspaceRuntimeEventName, base::to_json(event));
}

}  // namespace vandrels::desktop::ipc
