#pragma once
// The one typed event the backend pushes: a list the page shows has changed.

#include <optional>
#include <string>
#include <string_view>

#include "vandrels/base/record.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::desktop::ipc {

inline constexpr std::string_view kWorkspaceRuntimeEventName = "workspaceRuntimeEvent";
inline constexpr std::string_view kWorkspaceListChanged = "workspace_list_changed";
inline constexpr std::string_view kHarnessRunsChanged = "harness_runs_changed";

struct WorkspaceRuntimeEvent {
  std::string kind;
  std::optional<std::string> workspace_id;
  std::optional<std::string> run_id;
  std::string detail;
};
constexpr auto describe(base::Tag<WorkspaceRuntimeEvent>) {
  namespace b = vandrels::base;
  return b::record<WorkspaceRuntimeEvent>("WorkspaceRuntimeEvent", b::field("kind", &WorkspaceRuntimeEvent::kind),
                                          b::field("workspace_id", &WorkspaceRuntimeEvent::workspace_id),
                                          b::field("run_id", &WorkspaceRuntimeEvent::run_id),
                                          b::field("detail", &WorkspaceRuntimeEvent::detail));
}

// Pushes the event to every window and listener of the application. Never fails towards the
// caller: an unmounted name or an undeliverable event is dropped.
void emit_workspace_runtime_event(const webview::App& app, std::string_view kind, std::optional<std::string> workspace_id,
                                  std::optional<std::string> run_id, std::string_view detail);

}  // namespace vandrels::desktop::ipc
