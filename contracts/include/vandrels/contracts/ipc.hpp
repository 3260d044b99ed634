#pragma once
// Contract records that the command layer answers with little more than a conversion: the
// local session boundary.

#include <cstdint>
#include <optional>
#include <string>

#include "vandrels/contracts/ids.hpp"

namespace vandrels::contracts {

struct LocalActivePrincipal {
  std::string local_user_id;
  std::string active_session_ref;
  std::string display_label;
};

enum class ProductSessionState : std::uint8_t { SignedOut, SignedIn, Unavailable };

struct ProductSession {
  ProductSessionState state = ProductSessionState::SignedOut;
  std::optional<std::string> account_ref;
  std::optional<std::string> hosted_token_ref;
};

struct CustomerIdentity {
  std::optional<WorkspaceId> workspace_id;
  std::optional<TenantId> tenant_id;
  std::optional<std::string> server_account_ref;
  bool server_admitted = false;
};

struct ProviderConnection {
  std::optional<std::string> provider_ref;
  std::optional<std::string> credential_ref;
  bool connected = false;
};

enum class RuntimeReadinessState : std::uint8_t { Ready, Degraded, Blocked };

// The five axes of who is acting and what the session may do, kept apart, and the six
// authorities a product session could grant.
struct AuthSessionBoundaryResp {
  std::optional<LocalActivePrincipal> local_active_principal;
  ProductSession product_session;
  CustomerIdentity customer_identity;
  ProviderConnection provider_connection;
  RuntimeReadinessState runtime_readiness = RuntimeReadinessState::Ready;
  bool product_session_grants_local_identity = false;
  bool product_session_grants_customer_membership = false;
  bool product_session_grants_server_admission = false;
  bool product_session_grants_owner_or_admin = false;
  bool product_session_grants_provider_readiness = false;
  bool product_session_grants_apply_authority = false;
  std::uint8_t ui_state = 3;  // the UI-state code: Success

  // The answer of a local installation: this principal, signed out of the product, no
  // customer or provider, a ready runtime, no authority granted by the product session.
  static AuthSessionBoundaryResp free_local(std::string local_user_id, std::string active_session_ref, std::string display_label);
};

}  // namespace vandrels::contracts
