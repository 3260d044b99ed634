/*
 * Turns a package request into one staged Review packet. The request's ids are checked as path
 * segments, then the workspace and catalog entry are loaded and the workspace's installed state is
 * read, being seeded on first use. The organisation policy and the action then decide the target
 * version. A proposal, change group, evidence and checks are built into a producer output,
 * validated into a contract packet, turned into its persisted payload and upserted as a staged
 * row. package_install and package_rollback only choose the action; the verify runs the same
 * lookups up to the catalog entry and writes nothing.
 */
#include "ipc/customize/package_lifecycle.hpp"

#include <algorithm>
#include <utility>

#include "ipc/customize/installed_state.hpp"
#include "ipc/data/review_packets_table.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/package_packet.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/store/package_availability.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;
using Action = c::PackageLifecycleAction;

namespace {

// Default block text, used only when a Blocked policy carries no reason of its own.
constexpr std::string_view kBlockedByPolicy = "Blocked by your organization's Workflow Library.";
constexpr std::string_view kPinnedWithoutVersion =
    "Your organization approves this by exact version, but no version is set. Ask an admin to complete the approval.";

// Per action, the change group's title prefix and the verb placed inside its summary sentence.
struct ActionTexts {
  std::string_view group_title;
  std::string_view verb;
};

ActionTexts texts_of(Action action) {
  switch (action) {
    case Action::Install: return {"Review package install", "install"};
    case Action::Switch: return {"Review package switch", "switch"};
    case Action::Upgrade: return {"Review package update", "update"};
    case Action::Rollback: return {"Review package rollback", "rollback"};
  }
  // Reached only for a value outside the four enumerators, which is then labelled as an install.
  return {"Review package install", "install"};
}

// Keeps only major, minor and patch of the parsed version; a text parse_semver refuses returns its
// error unchanged.
std::expected<c::Semver, IpcErrorDto> version_of(std::string_view text) {
  SemverDto v = TRY(parse_semver(text));
  return c::Semver{v.major, v.minor, v.patch};
}

// What the organisation's policy allows at all: a block, or a pin that names no version,
// refuses every staging of the package.
std::expected<void, IpcErrorDto> check_policy(const store::InstalledPackageState* state) {
  // A package with no stored state, or a stored state without a policy, is not restricted here.
  if (!state || !state->org_policy) return {};
  const store::OrgCatalogPolicy& policy = *state->org_policy;
  if (policy.policy == store::OrgCatalogPolicyKind::Blocked) {
    // The policy's own reason is preferred when present; otherwise the default text is used.
    return std::unexpected(gate_blocked(policy.reason.value_or(std::string(kBlockedByPolicy))));
  }
  // A Pinned policy that names a version passes this check; only a pin without a version refuses.
  if (policy.policy == store::OrgCatalogPolicyKind::Pinned && !policy.pinned_version) {
    return std::unexpected(gate_blocked(kPinnedWithoutVersion));
  }
  return {};
}

// The version the change moves to.
std::expected<c::Semver, IpcErrorDto> target_version_for(Action action, const CustomizeCatalogEntryDto& entry,
                                                         const store::InstalledPackageState* state) {
  switch (action) {
    case Action::Install:
    case Action::Switch: {
      auto version = catalog_ref_field(entry, "version");
      // Install and switch take the catalog entry's version; an entry without a version field
      // stages 1.0.0, and an unparsable one fails the staging.
      return version ? version_of(*version) : c::Semver{1, 0, 0};
    }
    case Action::Upgrade: {
      // A package that is not installed has no state, so it has no offer and is GateBlocked; the
      // message ends empty when the entry has no package_id field.
      auto offer = state ? store::eligible_update_offer(*state) : std::nullopt;
      if (!offer) return std::unexpected(gate_blocked("no eligible update offer for " + catalog_ref_field(entry, "package_id").value_or("")));
      return version_of(*offer);
    }
    case Action::Rollback:
      // Rollback needs a recorded rollback version, so a package with no stored state can never be
      // rolled back.
      if (!state || !state->rollback_version) {
        return std::unexpected(gate_blocked("no rollback version recorded for " + catalog_ref_field(entry, "package_id").value_or("")));
      }
      return version_of(*state->rollback_version);
  }
  return std::unexpected(gate_blocked("unknown package lifecycle action"));
}

// Linear search on package_id; the pointer points into `states`, so it is valid only while that
// vector lives unchanged.
const store::InstalledPackageState* find_state(const std::vector<store::InstalledPackageState>& states,
                                               std::string_view package_id) {
  auto found = std::ranges::find(states, package_id, &store::InstalledPackageState::package_id);
  return found == states.end() ? nullptr : &*found;
}

c::ChangeGroup change_group(Action action, const std::string& package_id, const CustomizeCatalogEntryDto& entry) {
  const ActionTexts texts = texts_of(action);
  c::ChangeGroup group;
  // The id depends only on the action's store text, so every packet of one action carries the same
  // group id.
  group.id = "group-package-" + package_lifecycle_action_to_store(action);
  group.targets = {c::change_target::Artifact{package_id}};
  group.title = std::string(texts.group_title) + ": " + entry.title;
  group.summary = "Stage a Review packet to " + std::string(texts.verb) + " " + entry.title +
                  ". Apply remains the only mutation path.";
  group.change_count = 1;
  group.kind = c::ChangeGroupKind::Artifacts;
  return group;
}

// Both checks are fixed entries reported as Passed; nothing is evaluated here.
std::vector<c::CheckResult> staging_checks() {
  return {
      c::CheckResult{"catalog projection", "Package action resolved from local Customize catalog projection",
                     c::CheckStatus::Passed},
      c::CheckResult{"review packet required", "No package lifecycle mutation happens before Review packet Apply",
                     c::CheckStatus::Passed},
  };
}

// Groups and checks are converted one by one in packet order; the proposal arrives already
// converted by the caller.
PersistedReviewPacketPayload payload_of(const c::ReviewPacket& packet, PersistedProposal proposal) {
  PersistedReviewPacketPayload payload;
  payload.base_checkpoint_id = packet.base_checkpoint_id;
  payload.proposal = std::move(proposal);
  for (const auto& group : packet.grouped_changes) payload.grouped_changes.push_back(PersistedChangeGroup::from_contract(group));
  for (const auto& check : packet.checks) payload.checks.push_back(PersistedCheckResult::from_contract(check));
  return payload;
}

}  // namespace

std::expected<std::string, IpcErrorDto> safe_package_segment(std::string_view text) {
  const bool allowed = std::ranges::all_of(text, [](char ch) {
    return base::is_ascii_alpha(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_';
  });
  // all_of is true for an empty text, and "." and ".." contain only allowed characters, so these
  // three cases need the explicit tests; "my.pack_2" passes while "a/b" fails on '/'.
  if (text.empty() || text == "." || text == ".." || !allowed) {
    return std::unexpected(forbidden("unsafe package id " + std::string(text)));
  }
  return std::string(text);
}

std::vector<c::PackKind> package_affected_members(const CustomizeCatalogEntryDto& entry) {
  std::vector<std::string> badges;
  // Lower-casing makes the substring tests below ignore case, e.g. badges {"Connector Kit",
  // "Workflow"} give [vandrel, connector].
  for (const auto& badge : entry.badges) badges.push_back(base::to_lower(badge));
  auto any_contains = [&](std::string_view word) {
    return std::ranges::any_of(badges, [&](const std::string& badge) { return badge.find(word) != std::string::npos; });
  };
  std::vector<c::PackKind> members;
  if (any_contains("workflow") || any_contains("vandrel")) members.push_back(c::PackKind::Vandrel);
  if (any_contains("connector")) members.push_back(c::PackKind::Connector);
  if (any_contains("compliance")) members.push_back(c::PackKind::Compliance);
  // Each kind is pushed at most once, so the result holds one to three kinds, or exactly
  // [vertical].
  if (members.empty()) members.push_back(c::PackKind::Vertical);
  return members;
}

std::string package_lifecycle_changelog(Action action, const CustomizeCatalogEntryDto& entry, const c::Semver& target) {
  const std::string v = c::display(target);
  switch (action) {
    case Action::Install: return "Review initial package capability staging for " + entry.title + " " + v + ".";
    case Action::Switch: return "Review switching active package capability set to " + entry.title + " " + v + ".";
    case Action::Upgrade: return "Review package update to " + entry.title + " " + v + ".";
    case Action::Rollback: return "Review rollback of " + entry.title + " to " + v + ".";
  }
  // Reached only for a value outside the four enumerators; the changelog is then empty.
  return {};
}

std::string package_packet_id(Action action, std::string_view workspace_id, std::string_view package_id) {
  // Only action, workspace and package feed the id, so staging the same action again for the same
  // package and workspace targets the same packet row.
  return "packet-cc28-package-" + package_lifecycle_action_to_store(action) + "-" +
         base::short_stable_key(std::string(workspace_id) + ":" + std::string(package_id));
}

std::expected<PackageResp, IpcErrorDto> stage_package_lifecycle_review_packet(AppRuntime& runtime, const PackageReq& req,
                                                                              Action action) {
  // Both ids are checked before any store read, so an unsafe id touches nothing.
  TRYV(safe_workspace_segment(req.workspace_id));
  TRYV(safe_package_segment(req.package_id));
  // An unknown workspace fails here, before seeding, which needs the workspace row to exist.
  const WorkspaceRecord record = TRY(get_workspace(runtime, req.workspace_id));
  const CustomizeCatalogEntryDto entry = TRY(customize_catalog_package_entry(req.package_id));

  // May write the seed first, so a staging that fails later can still leave the workspace seeded.
  const auto states = TRY(seeded_installed_package_states(runtime, record.workspace_id));
  const store::InstalledPackageState* state = find_state(states, req.package_id);
  // Policy is checked before the target version, so a blocked package reports the policy rather
  // than a missing offer or rollback version.
  TRYV(check_policy(state));

  c::PackageLifecycleProposal proposal;
  proposal.action = action;
  proposal.package_id = req.package_id;
  proposal.target_version = TRY(target_version_for(action, entry, state));
  // Set only for an installed package; an unparsable installed version fails the staging.
  if (state) proposal.previous_version = TRY(version_of(state->installed_version));
  // Without a content_hash_ref the value is "sha256:" plus a stable key of the package id alone,
  // the same for every action and version.
  proposal.content_hash = catalog_ref_field(entry, "content_hash_ref").value_or("sha256:" + base::short_stable_key(req.package_id));
  proposal.publisher = catalog_ref_field(entry, "publisher_ref").value_or(entry.publisher);
  // Verified only when a guard keyed publisher_verified is true; a missing guard counts as
  // unverified.
  const bool verified = std::ranges::any_of(entry.guards, [](const CustomizeCatalogGuardDto& guard) {
    return guard.key == "publisher_verified" && guard.value;
  });
  proposal.publisher_verification = verified ? c::PublisherVerification(c::publisher_verification::Verified{})
                                             : c::PublisherVerification(c::publisher_verification::Unverified{});
  proposal.affected_members = package_affected_members(entry);
  proposal.capability_requirements = entry.capabilities;
  proposal.retention_requirements = {"local-first review before Apply"};
  proposal.changelog = package_lifecycle_changelog(action, entry, proposal.target_version);

  c::PacketProducerOutput output;
  output.id = c::PacketId(package_packet_id(action, record.workspace_id, req.package_id));
  output.grouped_changes = {change_group(action, req.package_id, entry)};
  output.evidence = {c::EvidenceRef{c::CitationId("customize-catalog"), entry.id}};
  output.checks = staging_checks();
  output.base_checkpoint_id = record.current_checkpoint_id;
  output.created_at = TRY(current_unix_millis());
  output.audit_ref = "audit-cc28-package-" + base::short_stable_key(req.package_id);
  output.source = c::packet_source::Package{action, req.package_id, proposal.content_hash};
  output.proposal = c::proposal::PackageLifecycle{std::move(proposal)};

  // The contract builder checks the assembled output; its error is mapped to an IPC error and no
  // row is written.
  auto packet = c::packet_from_producer_output(std::move(output));
  if (!packet) return std::unexpected(review_packet_error_to_ipc(packet.error()));
  PersistedProposal stored = TRY(PersistedProposal::from_contract(packet->proposal));

  StagedReviewPacketRow row;
  row.review_packet_id = packet->id.text();
  row.workspace_id = record.workspace_id;
  row.source_kind = "workspace_package";
  row.status = "ready_for_review";
  row.created_at = row.updated_at = TRY(current_unix_millis());
  row.payload_json = write_review_packet_payload(payload_of(*packet, std::move(stored)));
  TRYV(upsert_staged_review_packet(runtime, row));
  return PackageResp{req.package_id, row.review_packet_id, UiStateDto::NeedsReview};
}

std::expected<PackageResp, IpcErrorDto> package_install(AppRuntime& runtime, const PackageReq& req) {
  Action action = Action::Install;
  // The named text is parsed first; a valid Switch or Rollback is then refused with that text
  // quoted in the message.
  if (req.lifecycle_action) {
    action = TRY(package_lifecycle_action_from_store(*req.lifecycle_action));
    if (action != Action::Install && action != Action::Upgrade) {
      return std::unexpected(gate_blocked("package_install stages only install or update, not " + *req.lifecycle_action));
    }
  }
  return stage_package_lifecycle_review_packet(runtime, req, action);
}

std::expected<PackageResp, IpcErrorDto> package_rollback(AppRuntime& runtime, const PackageReq& req) {
  return stage_package_lifecycle_review_packet(runtime, req, Action::Rollback);
}

// Runs the staging's first four lookups only and reads neither installed state nor policy, so a
// candidate it accepts can still be GateBlocked when it is staged.
std::expected<PackageResp, IpcErrorDto> verify_package_lifecycle_candidate(AppRuntime& runtime, const PackageReq& req) {
  TRYV(safe_workspace_segment(req.workspace_id));
  TRYV(safe_package_segment(req.package_id));
  TRYV(get_workspace(runtime, req.workspace_id));
  TRYV(customize_catalog_package_entry(req.package_id));
  return PackageResp{req.package_id, std::nullopt, UiStateDto::Success};
}

}  // namespace vandrels::desktop::ipc
