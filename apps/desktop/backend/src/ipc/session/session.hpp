/*
 * Declares the IPC shapes of the session boundary, each with a describe function that hands
 * b::record or b::enumeration the wire name of the type and of every field or value.
 * AuthSessionBoundaryResp nests the principal, product session, customer identity and provider
 * connection records beside a readiness state and six grant flags. to_dto fills it from the
 * contract type, and auth_session_boundary returns the local default through to_dto.
 */
#pragma once
// The local session boundary: who is acting and what the session may do.

#include <optional>
#include <string>

#include "vandrels/base/record.hpp"
#include "vandrels/contracts/ipc.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// Who is acting on this device: a local user id, the active session's reference and the label
// shown for them; present only when the contract names a principal.
struct AuthLocalActivePrincipalDto {
  std::string local_user_id;
  std::string active_session_ref;
  std::string display_label;
};
constexpr auto describe(b::Tag<AuthLocalActivePrincipalDto>) {
  using T = AuthLocalActivePrincipalDto;
  return b::record<T>("AuthLocalActivePrincipalDto", b::field("local_user_id", &T::local_user_id),
                      b::field("active_session_ref", &T::active_session_ref), b::field("display_label", &T::display_label));
}

// session.cpp casts the contract state into this enum by value, so its order must match the
// contract's.
enum class AuthProductSessionStateDto : std::uint8_t { SignedOut, SignedIn, Unavailable };
constexpr auto describe(b::Tag<AuthProductSessionStateDto>) {
  return b::enumeration<AuthProductSessionStateDto>("AuthProductSessionStateDto", "SignedOut", "SignedIn", "Unavailable");
}

// Both references are optional and are copied from the contract as they are, whatever the state.
struct AuthProductSessionDto {
  AuthProductSessionStateDto state = AuthProductSessionStateDto::SignedOut;
  std::optional<std::string> account_ref;
  std::optional<std::string> hosted_token_ref;
};
constexpr auto describe(b::Tag<AuthProductSessionDto>) {
  using T = AuthProductSessionDto;
  return b::record<T>("AuthProductSessionDto", b::field("state", &T::state), b::field("account_ref", &T::account_ref),
                      b::field("hosted_token_ref", &T::hosted_token_ref));
}

struct AuthCustomerIdentityDto {
  // Holds the contract workspace id rendered through display(); absent when the contract has none.
  std::optional<std::string> workspace_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> server_account_ref;
  // Starts false, so a default-built DTO reports no server admission.
  bool server_admitted = false;
};
constexpr auto describe(b::Tag<AuthCustomerIdentityDto>) {
  using T = AuthCustomerIdentityDto;
  return b::record<T>("AuthCustomerIdentityDto", b::field("workspace_id", &T::workspace_id), b::field("tenant_id", &T::tenant_id),
                      b::field("server_account_ref", &T::server_account_ref), b::field("server_admitted", &T::server_admitted));
}

struct AuthProviderConnectionDto {
  std::optional<std::string> provider_ref;
  std::optional<std::string> credential_ref;
  // Starts false; to_dto overwrites it with the contract's flag.
  bool connected = false;
};
constexpr auto describe(b::Tag<AuthProviderConnectionDto>) {
  using T = AuthProviderConnectionDto;
  return b::record<T>("AuthProviderConnectionDto", b::field("provider_ref", &T::provider_ref),
                      b::field("credential_ref", &T::credential_ref), b::field("connected", &T::connected));
}

// Filled by a by-value cast from the contract readiness, so the order must match.
enum class AuthRuntimeReadinessStateDto : std::uint8_t { Ready, Degraded, Blocked };
constexpr auto describe(b::Tag<AuthRuntimeReadinessStateDto>) {
  return b::enumeration<AuthRuntimeReadinessStateDto>("AuthRuntimeReadinessStateDto", "Ready", "Degraded", "Blocked");
}

struct AuthSessionBoundaryResp {
  std::optional<AuthLocalActivePrincipalDto> local_active_principal;
  AuthProductSessionDto product_session;
  AuthCustomerIdentityDto customer_identity;
  AuthProviderConnectionDto provider_connection;
  AuthRuntimeReadinessStateDto runtime_readiness = AuthRuntimeReadinessStateDto::Ready;
  // Each grant flag starts false and is overwritten by to_dto with the contract's value, so a
  // default-built response grants nothing.
  bool product_session_grants_local_identity = false;
  bool product_session_grants_customer_membership = false;
  bool product_session_grants_server_admission = false;
  bool product_session_grants_owner_or_admin = false;
  bool product_session_grants_provider_readiness = false;
  bool product_session_grants_apply_authority = false;
  // to_dto replaces this default with the contract's ui_state, cast by value.
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<AuthSessionBoundaryResp>) {
  using T = AuthSessionBoundaryResp;
  return b::record<T>("AuthSessionBoundaryResp", b::field("local_active_principal", &T::local_active_principal),
                      b::field("product_session", &T::product_session), b::field("customer_identity", &T::customer_identity),
                      b::field("provider_connection", &T::provider_connection), b::field("runtime_readiness", &T::runtime_readiness),
                      b::field("product_session_grants_local_identity", &T::product_session_grants_local_identity),
                      b::field("product_session_grants_customer_membership", &T::product_session_grants_customer_membership),
                      b::field("product_session_grants_server_admission", &T::product_session_grants_server_admission),
                      b::field("product_session_grants_owner_or_admin", &T::product_session_grants_owner_or_admin),
                      b::field("product_session_grants_provider_readiness", &T::product_session_grants_provider_readiness),
                      b::field("product_session_grants_apply_authority", &T::product_session_grants_apply_authority),
                      b::field("ui_state", &T::ui_state));
}

AuthSessionBoundaryResp to_dto(const contracts::AuthSessionBoundaryResp& boundary);
AuthSessionBoundaryResp auth_session_boundary();

}  // namespace vandrels::desktop::ipc
