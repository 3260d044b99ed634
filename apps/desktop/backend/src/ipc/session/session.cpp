/*
 * Copies the contract's session boundary into its IPC mirror field by field, and serves the local
 * default boundary built from fixed ids for the local user.
 */
#include "ipc/session/session.hpp"

#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {

AuthSessionBoundaryResp to_dto(const contracts::AuthSessionBoundaryResp& c) {
  AuthSessionBoundaryResp r;
  // The principal is optional: when the contract has none, the DTO keeps std::nullopt and no
  // principal is sent.
  if (c.local_active_principal)
    r.local_active_principal = AuthLocalActivePrincipalDto{c.local_active_principal->local_user_id,
                                                           c.local_active_principal->active_session_ref,
                                                           c.local_active_principal->display_label};
  // The state cast here and the readiness cast below go by numeric value, so each DTO enum must
  // keep the contract enum's order.
  r.product_session = AuthProductSessionDto{static_cast<AuthProductSessionStateDto>(c.product_session.state),
                                            c.product_session.account_ref, c.product_session.hosted_token_ref};
  const auto& ci = c.customer_identity;
  // Workspace and tenant ids go out as their display() text; an absent id stays absent instead of
  // becoming an empty string.
  r.customer_identity.workspace_id = ci.workspace_id ? std::optional(ci.workspace_id->display()) : std::nullopt;
  r.customer_identity.tenant_id = ci.tenant_id ? std::optional(ci.tenant_id->display()) : std::nullopt;
  r.customer_identity.server_account_ref = ci.server_account_ref;
  r.customer_identity.server_admitted = ci.server_admitted;
  r.provider_connection = AuthProviderConnectionDto{c.provider_connection.provider_ref, c.provider_connection.credential_ref,
                                                    c.provider_connection.connected};
  r.runtime_readiness = static_cast<AuthRuntimeReadinessStateDto>(c.runtime_readiness);
  // The six grant flags pass through unchanged, so the caller sees exactly the grants the contract
  // reports.
  r.product_session_grants_local_identity = c.product_session_grants_local_identity;
  r.product_session_grants_customer_membership = c.product_session_grants_customer_membership;
  r.product_session_grants_server_admission = c.product_session_grants_server_admission;
  r.product_session_grants_owner_or_admin = c.product_session_grants_owner_or_admin;
  r.product_session_grants_provider_readiness = c.product_session_grants_provider_readiness;
  r.product_session_grants_apply_authority = c.product_session_grants_apply_authority;
  r.ui_state = static_cast<UiStateDto>(c.ui_state);
  return r;
}

AuthSessionBoundaryResp auth_session_boundary() {
  // Fixed user id, session reference and label; every other field comes from the contract's
  // free_local factory.
  return to_dto(contracts::AuthSessionBoundaryResp::free_local("local:default", "active-session:default", "Local user"));
}

}  // namespace vandrels::desktop::ipc
