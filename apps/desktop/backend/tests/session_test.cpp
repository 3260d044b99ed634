/*
 * Pins the exact JSON that the session boundary command answers on a local device, and checks that
 * converting a hand-built contract response keeps each of its axes. The first test compares the
 * whole serialized text byte for byte, and also compares two calls, so any key reorder, rename or
 * default change fails it. The second test builds a contract value, converts it with to_dto and
 * searches the text for fragments.
 */
#include "ipc/session/session.hpp"

#include <gtest/gtest.h>

namespace vandrels::desktop::ipc {
namespace {

// Expected text of auth_session_boundary(). Key order and the null and false defaults are part of
// the comparison, so a change to the DTO's field order must be mirrored here.
constexpr const char* kLocalAnswer =
    R"({"localActivePrincipal":{"localUserId":"local:default","activeSessionRef":"active-session:default","displayLabel":"Local user"},)"
    R"("productSession":{"state":"signedOut","accountRef":null,"hostedTokenRef":null},)"
    R"("customerIdentity":{"workspaceId":null,"tenantId":null,"serverAccountRef":null,"serverAdmitted":false},)"
    R"("providerConnection":{"providerRef":null,"credentialRef":null,"connected":false},)"
    R"("runtimeReadiness":"ready","productSessionGrantsLocalIdentity":false,"productSessionGrantsCustomerMembership":false,)"
    R"("productSessionGrantsServerAdmission":false,"productSessionGrantsOwnerOrAdmin":false,)"
    R"("productSessionGrantsProviderReadiness":false,"productSessionGrantsApplyAuthority":false,"uiState":"success"})";

TEST(SessionBoundary, LocalAnswerIsFixedAndByteIdentical) {
  EXPECT_EQ(base::to_json_text(auth_session_boundary()), kLocalAnswer);
  // Two calls give equal text, so the answer holds no per-call state.
  EXPECT_EQ(base::to_json_text(auth_session_boundary()), base::to_json_text(auth_session_boundary()));
}

TEST(SessionBoundary, ConversionKeepsEveryAxis) {
  // A default response leaves the local principal empty, and it must serialize as null at the very
  // start of the object.
  contracts::AuthSessionBoundaryResp c;  // no local principal
  c.customer_identity.workspace_id = contracts::WorkspaceId{"ws-1"};
  c.customer_identity.tenant_id = contracts::TenantId{"t-9"};
  c.product_session.state = contracts::ProductSessionState::Unavailable;
  c.runtime_readiness = contracts::RuntimeReadinessState::Blocked;
  c.product_session_grants_apply_authority = true;
  auto text = base::to_json_text(to_dto(c));
  // rfind from position 0 can only match at index 0, so this checks that the text begins with
  // these keys in this order.
  EXPECT_EQ(text.rfind(R"({"localActivePrincipal":null,"productSession":{"state":"unavailable")", 0), 0u) << text;
  EXPECT_NE(text.find(R"("workspaceId":"ws-1","tenantId":"t-9")"), std::string::npos);
  EXPECT_NE(text.find(R"("runtimeReadiness":"blocked")"), std::string::npos);
  EXPECT_NE(text.find(R"("productSessionGrantsApplyAuthority":true,"uiState":"success"})"), std::string::npos);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
