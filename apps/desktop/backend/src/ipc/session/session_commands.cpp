// The session boundary and the command-policy audit.

#include "ipc/areas.hpp"
#include "ipc/session/audit.hpp"
#include "ipc/session/session.hpp"

namespace vandrels::desktop::ipc {

// Registers both session commands; neither takes a request body and neither handler ever returns
// an error.
void register_session_commands(CommandRegistry& registry) {
  // The handler ignores the Call and returns the fixed local boundary from auth_session_boundary.
  registry.add_without_request<AuthSessionBoundaryResp>(
      "auth_session_boundary", {Arg::Runtime}, "REAL: reads the local session boundary; its axes stay separate.",
      [](const Call&) -> std::expected<AuthSessionBoundaryResp, IpcErrorDto> { return auth_session_boundary(); });
  // Registered with an empty argument list, unlike the boundary command above.
  registry.add_without_request<ActivePrincipalCommandContextAuditResp>(
      "active_principal_command_context_audit", {}, "REAL: returns the command-policy audit table; it is reported, not enforced.",
      [](const Call&) -> std::expected<ActivePrincipalCommandContextAuditResp, IpcErrorDto> {
        return active_principal_command_context_audit();
      });
}

}  // namespace vandrels::desktop::ipc
