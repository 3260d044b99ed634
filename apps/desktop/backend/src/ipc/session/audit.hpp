/*
 * Declares the wire types the audit returns, each paired with a describe function that gives
 * b::record or b::enumeration the type's wire name and its field or value names; the audit
 * function fills one policy DTO per catalogue entry.
 */
#pragma once
// The command-policy audit: every command's scope and lowest workspace role, reported (the
// dispatcher enforces none of it).

#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// audit.cpp fills this by casting the contract scope value, so reordering or inserting enumerators
// here changes which scope a command reports.
enum class ActivePrincipalCommandScopeDto : std::uint8_t {
  Global,
  ActivePrincipalScoped,
  TeamAccountScoped,
  OwnerAdminScoped,
  DeveloperAdminScoped,
};
// Names appear in the enumerators' declaration order and must be kept in step with it.
constexpr auto describe(b::Tag<ActivePrincipalCommandScopeDto>) {
  return b::enumeration<ActivePrincipalCommandScopeDto>("ActivePrincipalCommandScopeDto", "Global", "ActivePrincipalScoped",
                                                        "TeamAccountScoped", "OwnerAdminScoped", "DeveloperAdminScoped");
}

struct ActivePrincipalCommandPolicyDto {
  std::string command;
  ActivePrincipalCommandScopeDto scope = ActivePrincipalCommandScopeDto::Global;
  // Empty when the policy sets no lowest role; otherwise viewer, reviewer, editor or owner.
  std::optional<std::string> minimum_workspace_role;
};
constexpr auto describe(b::Tag<ActivePrincipalCommandPolicyDto>) {
  using T = ActivePrincipalCommandPolicyDto;
  return b::record<T>("ActivePrincipalCommandPolicyDto", b::field("command", &T::command), b::field("scope", &T::scope),
                      b::field("minimum_workspace_role", &T::minimum_workspace_role));
}

struct ActivePrincipalCommandContextAuditResp {
  std::vector<ActivePrincipalCommandPolicyDto> policies;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<ActivePrincipalCommandContextAuditResp>) {
  using T = ActivePrincipalCommandContextAuditResp;
  return b::record<T>("ActivePrincipalCommandContextAuditResp", b::field("policies", &T::policies), b::field("ui_state", &T::ui_state));
}

ActivePrincipalCommandContextAuditResp active_principal_command_context_audit();

}  // namespace vandrels::desktop::ipc
