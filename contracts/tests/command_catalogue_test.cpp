/*
 * Tests the IPC command catalogue. The policy list from all_ipc_command_policies lines up index by
 * index with both the command enum values and all_ipc_commands. Each policy pairs a scope with an
 * optional minimum workspace role. Wire names round-trip exactly through ipc_command_from_name and
 * JSON. Policies have fixed JSON and debug text. Asking for the policy of a command value past the
 * table ends the process.
 */
#include "vandrels/contracts/command_catalogue.hpp"

#include <set>

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

TEST(CommandCatalogue, PoliciesFollowRegistryOrder) {
  const auto policies = all_ipc_command_policies();
  // There are 74 entries, so enum codes run 0 to 73; the death test below forges 74 as the first
  // value with no rule.
  ASSERT_EQ(policies.size(), 74u);
  for (std::size_t i = 0; i < policies.size(); ++i) {
    // The enum value equals the position, so the codes are dense from zero with no gaps.
    EXPECT_EQ(static_cast<std::size_t>(policies[i].command), i);
    EXPECT_EQ(policies[i], ipc_command_policy(all_ipc_commands()[i]));
  }
  EXPECT_EQ(name(policies.front().command), "active_principal_command_context_audit");
  EXPECT_EQ(policies.front().scope, IpcCommandScope::Global);
  EXPECT_EQ(policies.front().minimum_workspace_role, std::nullopt);
  EXPECT_EQ(name(policies.back().command), "package_update_skip");
  EXPECT_EQ(policies.back().scope, IpcCommandScope::DeveloperAdminScoped);
  EXPECT_EQ(policies.back().minimum_workspace_role, Role::Editor);
  // Pins an entry in the middle, so a reorder shows up even when the first and last entries stay
  // put.
  EXPECT_EQ(name(all_ipc_commands()[46]), "vandrel_registry_get");
  // A fresh list on every call, equal every time.
  EXPECT_EQ(all_ipc_command_policies(), policies);
}

// Neither field implies the other: Global appears with Viewer and with no role,
// DeveloperAdminScoped with Viewer and with no role, and ActivePrincipalScoped with Editor and
// with no role.
TEST(CommandCatalogue, ScopeAndRoleAreIndependent) {
  struct Case {
    const char* wire;
    IpcCommandScope scope;
    std::optional<Role> role;
  };
  const Case cases[] = {
      {"tabular_create_grid", IpcCommandScope::ActivePrincipalScoped, Role::Editor},
      {"customize_installed_state_list", IpcCommandScope::Global, Role::Viewer},
      {"presence_list", IpcCommandScope::DeveloperAdminScoped, Role::Viewer},
      {"auth_session_boundary", IpcCommandScope::ActivePrincipalScoped, std::nullopt},
      {"workspace_list_archives", IpcCommandScope::TeamAccountScoped, Role::Viewer},
      {"workspace_delete_permanently", IpcCommandScope::OwnerAdminScoped, Role::Owner},
      {"harness_auth_status", IpcCommandScope::DeveloperAdminScoped, std::nullopt},
      {"update_status", IpcCommandScope::Global, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto command = ipc_command_from_name(c.wire);
    ASSERT_TRUE(command) << c.wire;
    const auto policy = ipc_command_policy(*command);
    EXPECT_EQ(policy.scope, c.scope) << c.wire;
    EXPECT_EQ(policy.minimum_workspace_role, c.role) << c.wire;
  }
}

// OwnerAdminScoped scope and the Owner role each occur on exactly one command, and Reviewer on
// exactly four; any new use must update these sets.
TEST(CommandCatalogue, SingularPolicies) {
  std::set<std::string_view> owner_admin, owner, reviewer;
  for (const auto& policy : all_ipc_command_policies()) {
    if (policy.scope == IpcCommandScope::OwnerAdminScoped) owner_admin.insert(name(policy.command));
    if (policy.minimum_workspace_role == Role::Owner) owner.insert(name(policy.command));
    if (policy.minimum_workspace_role == Role::Reviewer) reviewer.insert(name(policy.command));
  }
  EXPECT_EQ(owner_admin, std::set<std::string_view>{"workspace_delete_permanently"});
  EXPECT_EQ(owner, std::set<std::string_view>{"workspace_delete_permanently"});
  EXPECT_EQ(reviewer, (std::set<std::string_view>{"review_packet_apply", "review_packet_apply_selected",
                                                  "review_packet_discard", "review_packet_transition"}));
}

TEST(CommandCatalogue, LookupByWireNameIsExact) {
  for (IpcCommand command : all_ipc_commands()) {
    EXPECT_EQ(ipc_command_from_name(name(command)), command);
    EXPECT_EQ(b::to_json_text(command), "\"" + std::string(name(command)) + "\"");
  }
  // Case changes, leading or trailing spaces, truncation, a hyphen for the underscore and the
  // empty string all miss, so lookup neither trims nor folds.
  for (const char* near_miss : {"Workspace_list", "workspace_list ", " workspace_list", "workspace_lis", "workspace-list", ""})
    EXPECT_EQ(ipc_command_from_name(near_miss), std::nullopt) << '"' << near_miss << '"';
  // An out-of-range value yields an empty name instead of failing, unlike ipc_command_policy
  // below.
  EXPECT_EQ(name(static_cast<IpcCommand>(200)), "");
}

TEST(CommandCatalogue, PolicyRecordForms) {
  const auto policy = ipc_command_policy(IpcCommand::WorkspaceDeletePermanently);
  EXPECT_EQ(b::to_json_text(policy),
            R"({"command":"workspace_delete_permanently","scope":"ownerAdminScoped","minimumWorkspaceRole":"owner"})");
  EXPECT_EQ(b::debug_string(ipc_command_policy(IpcCommand::ActivePrincipalCommandContextAudit)),
            "IpcCommandPolicy { command: ActivePrincipalCommandContextAudit, scope: Global, minimum_workspace_role: None }");
  const char* scopes[] = {"\"global\"", "\"activePrincipalScoped\"", "\"teamAccountScoped\"", "\"ownerAdminScoped\"",
                          "\"developerAdminScoped\""};
  // Scope codes 0 to 4 map, in declaration order, to the camelCase strings listed in scopes.
  for (std::uint8_t code = 0; code < 5; ++code)
    EXPECT_EQ(b::to_json_text(static_cast<IpcCommandScope>(code)), scopes[code]);
}

TEST(CommandCatalogueDeathTest, ForgedCommandEndsTheProcess) {
  // Code 74 is one past the last command, so no authority rule exists and the call aborts with
  // this message.
  EXPECT_DEATH(ipc_command_policy(static_cast<IpcCommand>(74)), "every IpcCommand must have an ID-16 authority rule");
}

}  // namespace
}  // namespace vandrels::contracts
