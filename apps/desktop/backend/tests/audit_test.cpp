/*
 * Checks the command-policy audit both as JSON text (its opening rows, a known middle row, its
 * closing tail and stable output) and as data (its row count, its order against command_order()
 * and the role values it uses).
 */
#include "ipc/session/audit.hpp"

#include <set>

#include <gtest/gtest.h>

#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {
namespace {

TEST(CommandPolicyAudit, TableEndsAndKnownRows) {
  std::string text = base::to_json_text(active_principal_command_context_audit());
  // rfind with start position 0 can only match at the beginning, so this asserts the text starts
  // with these two rows.
  EXPECT_EQ(text.rfind(R"({"policies":[{"command":"active_principal_command_context_audit","scope":"global","minimumWorkspaceRole":null},)"
                       R"({"command":"workspace_list","scope":"activePrincipalScoped","minimumWorkspaceRole":"viewer"},)",
                       0),
            0u)
      << text.substr(0, 300);
  EXPECT_NE(text.find(R"({"command":"workspace_delete_permanently","scope":"ownerAdminScoped","minimumWorkspaceRole":"owner"})"),
            std::string::npos);
  // The tail shows that the policies array closes and uiState is the last field.
  const std::string tail = R"(],"uiState":"success"})";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.rfind(R"({"command":"package_update_skip",)"), std::string::npos);
  // Serialising a second audit gives the same text, so the output does not vary between calls.
  EXPECT_EQ(text, base::to_json_text(active_principal_command_context_audit()));
}

TEST(CommandPolicyAudit, OrderRolesAndNulls) {
  auto resp = active_principal_command_context_audit();
  ASSERT_EQ(resp.policies.size(), 74u);
  std::set<std::string> roles;
  int without_role = 0;
  for (std::size_t i = 0; i < resp.policies.size(); ++i) {
    // The rows follow command_order() index by index.
    EXPECT_EQ(resp.policies[i].command, command_order()[i]);
    if (resp.policies[i].minimum_workspace_role)
      roles.insert(*resp.policies[i].minimum_workspace_role);
    else
      ++without_role;
  }
  // Sixteen rows have no minimum role, which is serialised as null.
  EXPECT_EQ(without_role, 16);
  EXPECT_EQ(roles, (std::set<std::string>{"viewer", "reviewer", "editor", "owner"}));
  for (const auto& p : resp.policies)
    if (p.command == "auth_session_boundary") {
      EXPECT_FALSE(p.minimum_workspace_role.has_value());
    }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
