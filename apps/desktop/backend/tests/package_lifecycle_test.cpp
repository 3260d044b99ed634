// Package install, update, rollback and verify staged on a real Workspace Store, read back as
// the Review packet modules read them.
#include "ipc/customize/package_lifecycle.hpp"

#include <gtest/gtest.h>

#include "customize_test_support.hpp"
#include "ipc/customize/installed_state.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::CustomizeFixture;
namespace c = contracts;

// True only when the result is an error holding the alternative Alt. A success, or an error of
// another kind, gives false.
template <class Alt, class T>
bool fails_with(const std::expected<T, IpcErrorDto>& result) {
  return !result && std::holds_alternative<Alt>(result.error());
}

constexpr const char* kTeamwork = "pack.pm-teamwork.starter";
constexpr const char* kConcierge = "pack.concierge.deadline-cockpit";

// Wrappers that fix the workspace to "ws1" unless told otherwise, and read back what staging wrote
// to the review_packets table.
class PackageLifecycleTest : public CustomizeFixture {
 protected:
  // An absent action stands for a plain install, as the action-text cases show.
  std::expected<PackageResp, IpcErrorDto> install(const std::string& package, std::optional<std::string> action = {},
                                                  const std::string& ws = "ws1") {
    return package_install(runtime(), {ws, package, std::move(action)});
  }
  std::expected<PackageResp, IpcErrorDto> rollback(const std::string& package, std::optional<std::string> action = {}) {
    return package_rollback(runtime(), {"ws1", package, std::move(action)});
  }
  // Each row comes back as one string with columns joined by '|' and NULLs shown as <null>.
  // Ordering by id makes the rows comparable across calls.
  std::vector<std::string> packet_rows() {
    return rows("SELECT review_packet_id, status, source_kind, created_at, updated_at, schema_version, thread_id, "
                "base_checkpoint_id FROM review_packets WHERE workspace_id = ?1 ORDER BY review_packet_id",
                "ws1");
  }
  // Expects exactly one row. .at(0) throws when there is none, and .value() throws if the stored
  // JSON does not parse.
  PersistedReviewPacketPayload payload_of(const std::string& packet_id) {
    auto text = rows("SELECT payload_json FROM review_packets WHERE review_packet_id = ?1", packet_id);
    EXPECT_EQ(text.size(), 1u);
    return parse_review_packet_payload(text.at(0)).value();
  }
  PersistedPackageLifecycleProposal proposal_of(const std::string& packet_id) {
    // std::get throws if the stored proposal is of a different kind.
    return std::get<PersistedPackageLifecycleProposal>(payload_of(packet_id).proposal);
  }
  std::expected<PackageResp, IpcErrorDto> package_verify_for(const std::string& package) {
    return verify_package_lifecycle_candidate(runtime(), {"ws1", package, {}});
  }
  // For example, id_of("install", kTeamwork) is "packet-cc28-package-install-" followed by
  // short_stable_key("ws1:pack.pm-teamwork.starter"). The id depends only on action slug,
  // workspace and package, so restaging the same action reaches the same row.
  static std::string id_of(const char* slug, const std::string& package, const std::string& ws = "ws1") {
    return std::string("packet-cc28-package-") + slug + "-" + base::short_stable_key(ws + ":" + package);
  }
};

TEST_F(PackageLifecycleTest, InstallOfTheTeamworkPackStatesTheInstalledAndTheCatalogVersion) {
  auto staged = install(kTeamwork);
  ASSERT_TRUE(staged) << debug_form(staged.error());
  const std::string id = id_of("install", kTeamwork);
  EXPECT_EQ(*staged, (PackageResp{kTeamwork, id, UiStateDto::NeedsReview}));

  const WorkspaceRecord ws = get_workspace(runtime(), "ws1").value();
  PersistedReviewPacketPayload payload = payload_of(id);
  // The packet is based on the workspace's checkpoint at the time of staging.
  EXPECT_EQ(payload.base_checkpoint_id, ws.current_checkpoint_id);
  PersistedPackageLifecycleProposal expected;
  expected.action = "install";
  expected.package_id = kTeamwork;
  expected.target_version = "1.0.0";
  // Installed and target versions are both 1.0.0, because the workspace already has 1.0.0 recorded
  // for this pack.
  expected.previous_version = "1.0.0";
  expected.publisher = "publisher.vandrelsapp.first-party";
  expected.publisher_verification = {"verified", std::nullopt};
  expected.content_hash = "sha256:cc26-teamwork-starter";
  expected.affected_members = {"vandrel"};
  expected.capability_requirements = {"Workflow Pack", "Verified publisher", "Approved by your organization"};
  expected.retention_requirements = {"local-first review before Apply"};
  expected.changelog = "Review initial package capability staging for Teamwork starter Workflow Pack 1.0.0.";
  EXPECT_EQ(std::get<PersistedPackageLifecycleProposal>(payload.proposal), expected);
  EXPECT_EQ(payload.grouped_changes,
            (std::vector<PersistedChangeGroup>{{"group-package-install", "Review package install: Teamwork starter Workflow Pack",
                                                "Stage a Review packet to install Teamwork starter Workflow Pack. Apply remains "
                                                "the only mutation path.",
                                                1,
                                                {"artifact:pack.pm-teamwork.starter"}}}));
  EXPECT_EQ(payload.checks,
            (std::vector<PersistedCheckResult>{
                {"catalog projection", "passed", "Package action resolved from local Customize catalog projection"},
                {"review packet required", "passed", "No package lifecycle mutation happens before Review packet Apply"}}));
  EXPECT_TRUE(payload.conflicts.empty() && payload.approvals.empty() && !payload.last_apply);

  auto row = packet_rows();
  ASSERT_EQ(row.size(), 1u);
  // Status ready_for_review, source kind workspace_package, then the two timestamps, which are not
  // checked.
  EXPECT_TRUE(row[0].starts_with(id + "|ready_for_review|workspace_package|")) << row[0];
  // Schema version 4, with thread_id and base_checkpoint_id columns NULL.
  EXPECT_TRUE(row[0].ends_with("|4|<null>|<null>")) << row[0];

  // Staging reads the installed state but changes none of it.
  auto listed = list_customize_installed_state(runtime(), {"ws1"});
  ASSERT_TRUE(listed);
  // The second listed state still shows 1.0.0 after staging.
  EXPECT_EQ(listed->states.at(1).installed_version, "1.0.0");
}

TEST_F(PackageLifecycleTest, UpdateMovesToTheEligibleOfferAndRollbackToTheRecordedVersion) {
  // The capitalised "Upgrade" is accepted, and its slug is "upgrade".
  auto update = install(kTeamwork, "Upgrade");
  ASSERT_TRUE(update) << debug_form(update.error());
  EXPECT_EQ(update->review_packet_id, id_of("upgrade", kTeamwork));
  auto p = proposal_of(id_of("upgrade", kTeamwork));
  EXPECT_EQ(p.action, "upgrade");
  EXPECT_EQ(p.previous_version, "1.0.0");
  EXPECT_EQ(p.target_version, "1.1.0");  // the pinned offer, not the catalog's 1.0.0
  EXPECT_EQ(p.changelog, "Review package update to Teamwork starter Workflow Pack 1.1.0.");
  EXPECT_EQ(payload_of(id_of("upgrade", kTeamwork)).grouped_changes.at(0).id, "group-package-upgrade");

  auto back = rollback(kConcierge);
  ASSERT_TRUE(back) << debug_form(back.error());
  auto r = proposal_of(id_of("rollback", kConcierge));
  EXPECT_EQ(r.previous_version, "1.0.0");
  // Rollback goes from the concierge pack's 1.0.0 down to its recorded 0.9.2.
  EXPECT_EQ(r.target_version, "0.9.2");
  EXPECT_EQ(r.changelog, "Review rollback of Shared workflow handoff to 0.9.2.");
  EXPECT_EQ(r.publisher, "publisher.verified-concierge");
  // The concierge content hash is derived from the package id through short_stable_key.
  EXPECT_EQ(r.content_hash, "sha256:" + base::short_stable_key(kConcierge));

  // No rollback version recorded; the concierge offer is skipped: nothing to stage.
  EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(rollback(kTeamwork)));
  EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(install(kConcierge, "update")));
  // Only the upgrade and the concierge rollback wrote packets; both refusals left no rows.
  EXPECT_EQ(packet_rows().size(), 2u);
}

TEST_F(PackageLifecycleTest, ActionTextsOfInstallAndRollback) {
  struct Case {
    std::optional<std::string> action;
    const char* slug;  // nullptr: GateBlocked
  };
  // Only lower-case or first-letter-capital forms of install, update and upgrade are accepted, and
  // update maps to the upgrade slug. All-caps, empty, rollback and other words are refused.
  const Case cases[] = {
      {std::nullopt, "install"}, {"install", "install"}, {"Install", "install"}, {"update", "upgrade"},
      {"Update", "upgrade"},     {"upgrade", "upgrade"}, {"Upgrade", "upgrade"}, {"switch", nullptr},
      {"rollback", nullptr},     {"INSTALL", nullptr},   {"", nullptr},          {"uninstall", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.value_or("<none>"));
    auto staged = install(kTeamwork, c.action);
    if (!c.slug) {
      EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(staged));
      // Refused before the workspace id is looked at.
      EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(install(kTeamwork, c.action, "a/b")));
      continue;
    }
    ASSERT_TRUE(staged) << debug_form(staged.error());
    EXPECT_EQ(staged->review_packet_id, id_of(c.slug, kTeamwork));
  }
  // Rollback ignores the action text: any value still stages the rollback packet under the
  // rollback id.
  for (const char* ignored : {"install", "nonsense"}) {
    auto staged = rollback(kConcierge, ignored);
    ASSERT_TRUE(staged) << ignored;
    EXPECT_EQ(staged->review_packet_id, id_of("rollback", kConcierge));
  }
}

TEST_F(PackageLifecycleTest, RefusedIdsWriteNothing) {
  // Ids containing a separator or a space, dot names and the empty id are Forbidden, for both
  // staging and verify.
  for (const char* unsafe : {"a/b", "a\\b", "a b", "..", ".", ""}) {
    EXPECT_TRUE(fails_with<ipc_error::Forbidden>(install(unsafe))) << unsafe;
    EXPECT_TRUE(fails_with<ipc_error::Forbidden>(package_verify_for(unsafe))) << unsafe;
  }
  // Well-formed ids that name no package in the catalog are NotFound.
  for (const char* missing : {"skill-grounded-story-extraction", "connector.calendar-preview.local", "pack.none"}) {
    EXPECT_TRUE(fails_with<ipc_error::NotFound>(install(missing))) << missing;
  }
  // A malformed workspace id is Forbidden, while a well-formed unknown one is NotFound.
  EXPECT_TRUE(fails_with<ipc_error::Forbidden>(install(kTeamwork, {}, "ws 1")));
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(install(kTeamwork, {}, "ws-none")));
  // None of the refused calls above wrote a packet row.
  EXPECT_TRUE(packet_rows().empty());
}

TEST_F(PackageLifecycleTest, VerifyChecksWithoutWriting) {
  // Verify succeeds for the teamwork pack with action "rollback", although staging that rollback
  // is GateBlocked in the update test.
  auto verified = verify_package_lifecycle_candidate(runtime(), {"ws1", kTeamwork, "rollback"});
  ASSERT_TRUE(verified) << debug_form(verified.error());
  // A verify answer carries no review packet id and reports success, not needsReview.
  EXPECT_EQ(*verified, (PackageResp{kTeamwork, std::nullopt, UiStateDto::Success}));
  EXPECT_EQ(base::to_json_text(*verified), R"({"packageId":"pack.pm-teamwork.starter","reviewPacketId":null,"uiState":"success"})");
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(verify_package_lifecycle_candidate(runtime(), {"ws1", "skill-grounded-story-extraction", {}})));
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(verify_package_lifecycle_candidate(runtime(), {"ws-none", kTeamwork, {}})));
  EXPECT_TRUE(packet_rows().empty());
  // Verify leaves both the packet table and the package table empty.
  EXPECT_TRUE(package_rows().empty());
}

TEST_F(PackageLifecycleTest, APackageThePolicyBlocksIsNotStaged) {
  ASSERT_TRUE(list_customize_installed_state(runtime(), {"ws1"}));
  // Adds a blocked policy for the concierge pack and clears the teamwork pack's pinned version.
  // After that, every action on either pack is GateBlocked.
  exec("INSERT INTO org_catalog_policies VALUES ('ws1', 'pack.concierge.deadline-cockpit', 'blocked', NULL, "
       "'Not for this office.', 't', 't', 4, '{}');"
       "UPDATE org_catalog_policies SET pinned_version = NULL WHERE package_id = 'pack.pm-teamwork.starter';");
  for (const auto& staged : {install(kConcierge), install(kConcierge, "upgrade"), rollback(kConcierge), install(kTeamwork),
                             rollback(kTeamwork)}) {
    EXPECT_TRUE(fails_with<ipc_error::GateBlocked>(staged));
  }
  EXPECT_TRUE(packet_rows().empty());
}

TEST_F(PackageLifecycleTest, RestagingReplacesAnOpenPacketInPlaceButNeverASettledOne) {
  ASSERT_TRUE(install(kTeamwork));
  const std::string id = id_of("install", kTeamwork);
  // An approval hangs off the packet: a restage that deleted the row would take it along.
  exec("INSERT INTO approvals SELECT 'a1', review_packet_id, workspace_id, 'me', 'review', 'approve', 't', 4, '{}' "
       "FROM review_packets");
  // Marks the packet approved and resets both timestamps, so the restage below has to overwrite
  // them.
  exec("UPDATE review_packets SET status = 'approved', created_at = '0', updated_at = '0'");
  ASSERT_TRUE(install(kTeamwork));
  auto restaged = packet_rows();
  ASSERT_EQ(restaged.size(), 1u);
  // The restage keeps the same id and reopens the packet as ready_for_review, updating the row in
  // place.
  EXPECT_TRUE(restaged[0].starts_with(id + "|ready_for_review|")) << restaged[0];
  // The approval still refers to the packet, which shows the row was not deleted and reinserted.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM approvals WHERE review_packet_id = ?1", id), std::vector<std::string>{"1"});

  ASSERT_TRUE(rollback(kConcierge));
  // A different action on a different package adds a second row rather than replacing the first.
  EXPECT_EQ(packet_rows().size(), 2u);

  // Once a packet is applied, partially applied or discarded, restaging it is a Conflict, and
  // every row and the stored payload stay exactly as they were.
  for (const char* settled : {"applied", "partially_applied", "discarded"}) {
    exec(std::string("UPDATE review_packets SET status = '") + settled + "' WHERE review_packet_id = '" + id + "'");
    const auto before = packet_rows();
    const auto payload = rows("SELECT payload_json FROM review_packets WHERE review_packet_id = ?1", id);
    EXPECT_TRUE(fails_with<ipc_error::Conflict>(install(kTeamwork))) << settled;
    EXPECT_EQ(packet_rows(), before);
    EXPECT_EQ(rows("SELECT payload_json FROM review_packets WHERE review_packet_id = ?1", id), payload);
  }
}

TEST_F(PackageLifecycleTest, StoredProposalReadsBackAsTheContract) {
  ASSERT_TRUE(install(kTeamwork, "upgrade"));
  // to_contract turns the stored strings back into typed values: "1.1.0" becomes Semver{1, 1, 0},
  // and "vandrel" becomes PackKind::Vandrel.
  auto proposal = PersistedProposal(proposal_of(id_of("upgrade", kTeamwork))).to_contract();
  ASSERT_TRUE(proposal) << debug_form(proposal.error());
  const auto& lifecycle = std::get<c::proposal::PackageLifecycle>(*proposal).value;
  EXPECT_EQ(lifecycle.action, c::PackageLifecycleAction::Upgrade);
  EXPECT_EQ(lifecycle.target_version, (c::Semver{1, 1, 0}));
  EXPECT_EQ(lifecycle.previous_version, (c::Semver{1, 0, 0}));
  EXPECT_EQ(lifecycle.affected_members, std::vector<c::PackKind>{c::PackKind::Vandrel});
}

TEST(PackageLifecycleHelpers, AffectedMembersFollowTheBadges) {
  struct Case {
    std::vector<std::string> badges;
    std::vector<c::PackKind> members;
  };
  using K = c::PackKind;
  // Matching ignores case, as "COMPLIANCE kit" shows. Members come out in the fixed order Vandrel,
  // Connector, Compliance whatever the badge order. No matching badge, or no badges at all, gives
  // Vertical alone.
  const Case cases[] = {
      {{"Workflow Pack", "Calendar Connector"}, {K::Vandrel, K::Connector}},
      {{"Plain"}, {K::Vertical}},
      {{}, {K::Vertical}},
      {{"COMPLIANCE kit"}, {K::Compliance}},
      {{"compliance", "connector", "vandrel"}, {K::Vandrel, K::Connector, K::Compliance}},
  };
  for (const auto& cs : cases) {
    CustomizeCatalogEntryDto entry;
    entry.badges = cs.badges;
    EXPECT_EQ(package_affected_members(entry), cs.members);
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
