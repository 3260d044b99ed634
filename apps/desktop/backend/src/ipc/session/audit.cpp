/*
 * Turns each catalogue command policy into a DTO with the command name, its scope and any lowest
 * workspace role as lowercase text; the response is always marked Success.
 */
#include "ipc/session/audit.hpp"

#include "vandrels/contracts/command_catalogue.hpp"
#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {

namespace {

// A role outside the four listed values falls through the switch and is reported as owner.
std::string role_text(contracts::Role role) {
  switch (role) {
    case contracts::Role::Viewer: return "viewer";
    case contracts::Role::Reviewer: return "reviewer";
    case contracts::Role::Editor: return "editor";
    case contracts::Role::Owner: return "owner";
  }
  return "owner";
}

}  // namespace

ActivePrincipalCommandContextAuditResp active_principal_command_context_audit() {
  ActivePrincipalCommandContextAuditResp resp;
  for (const auto& policy : contracts::all_ipc_command_policies()) {
    ActivePrincipalCommandPolicyDto dto;
    dto.command = std::string(contracts::name(policy.command));
    // Casts by numeric value, so the DTO scope enum must list its scopes in the contract's order.
    dto.scope = static_cast<ActivePrincipalCommandScopeDto>(policy.scope);
    if (policy.minimum_workspace_role) dto.minimum_workspace_role = role_text(*policy.minimum_workspace_role);
    resp.policies.push_back(std::move(dto));
  }
  resp.ui_state = UiStateDto::Success;
  return resp;
}

}  // namespace vandrels::desktop::ipc
