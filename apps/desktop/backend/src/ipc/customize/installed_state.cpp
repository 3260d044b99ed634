/*
 * Seeds a workspace's installed-package state from a JSON text compiled into the application,
 * reads that state back from the local store and turns each package into a display record. Seeding
 * runs once per workspace: inside one immediate transaction it writes the seed's four lists only
 * while the workspace has no installed packages. Both public read paths, the list and the skip,
 * seed before they read, so the first request against a workspace fills its tables. Each stored
 * state is resolved to an availability variant, which is then reduced to one of three labels plus
 * a sentence of detail.
 */
#include "ipc/customize/installed_state.hpp"

#include <algorithm>
#include <utility>

#include "ipc/customize/package_lifecycle.hpp"
#include "ipc/data/installed_packages_table.hpp"
#include "ipc/data/org_catalog_policies_table.hpp"
#include "ipc/data/package_skipped_versions_table.hpp"
#include "ipc/data/package_update_offers_table.hpp"
#include "ipc/data/store_job.hpp"
#include "ipc/helpers.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/store/package_availability.hpp"

namespace vandrels::desktop::ipc {

namespace {

// `write_seed` consumes four arrays of this seed: installed, update_offers, skipped_versions and
// org_catalog_policies. A null `rollback_version` or `review_packet_id` is parsed into the seed
// type's field for that member. Each policy text, here "pinned", must be a known store policy
// kind, or the whole seed fails.
constexpr std::string_view kInstalledStateSeed = R"json({
  "schema_version": 1,
  "sample_data_only": true,
  "generated_from": "CC-29 installed-state seed over expected/customize/catalog.index.json",
  "projection": "Seeded once per workspace into the local store tables installed_packages, package_update_offers, package_skipped_versions, and org_catalog_policies. Customize reads Installed / Update available / Blocked from these rows; installs and updates still stage Review packets (CC-28). Seeding never runs a package lifecycle action.",
  "installed": [
    {
      "package_id": "skill-grounded-story-extraction",
      "catalog_entry_id": "skill.grounded-story-extraction.v1",
      "installed_version": "1.0.0",
      "rollback_version": null,
      "installed_via": "bundled-sample",
      "review_packet_id": null
    },
    {
      "package_id": "vandrel-transcript-to-stories",
      "catalog_entry_id": "vandrel.transcript-to-user-stories.v1",
      "installed_version": "1.0.0",
      "rollback_version": "0.9.0",
      "installed_via": "bundled-sample",
      "review_packet_id": null
    },
    {
      "package_id": "pack.concierge.deadline-cockpit",
      "catalog_entry_id": "pack.concierge-shared.bundle.v1",
      "installed_version": "1.0.0",
      "rollback_version": "0.9.2",
      "installed_via": "review-packet-apply-sample",
      "review_packet_id": null
    },
    {
      "package_id": "pack.pm-teamwork.starter",
      "catalog_entry_id": "pack.pm-teamwork.bundle.v1",
      "installed_version": "1.0.0",
      "rollback_version": null,
      "installed_via": "review-packet-apply-sample",
      "review_packet_id": null
    }
  ],
  "update_offers": [
    {"package_id": "vandrel-transcript-to-stories", "offered_version": "1.1.0", "channel": "bundled"},
    {"package_id": "pack.concierge.deadline-cockpit", "offered_version": "1.0.1", "channel": "shared_with_you"},
    {"package_id": "pack.pm-teamwork.starter", "offered_version": "1.1.0", "channel": "org_approved"}
  ],
  "skipped_versions": [
    {"package_id": "pack.concierge.deadline-cockpit", "skipped_version": "1.0.1"}
  ],
  "org_catalog_policies": [
    {
      "package_id": "pack.pm-teamwork.starter",
      "policy": "pinned",
      "pinned_version": "1.1.0",
      "reason": "Your organization approves exactly 1.1.0 of this pack."
    }
  ]
})json";

// The seed's writes, on the seeding transaction's connection; `now` stamps every row.
StoreJobResult<void> write_seed(store::Connection& tx, std::string_view workspace_id, const InstalledStateSeed& seed,
                                std::string_view now) {
  // Installed rows are written first, then offers, skips and policies, all on the transaction's
  // connection. A failing write returns its error out of the transaction callback.
  for (const auto& row : seed.installed) {
    TRYV(upsert_installed_package(tx, workspace_id,
                                  InstalledPackageRow{row.package_id, row.catalog_entry_id, row.installed_version,
                                                      row.rollback_version, row.installed_via, row.review_packet_id},
                                  now));
  }
  for (const auto& offer : seed.update_offers) {
    TRYV(record_package_update_offer(tx, workspace_id, offer.package_id, offer.offered_version, offer.channel, now));
  }
  for (const auto& skip : seed.skipped_versions) {
    TRYV(skip_package_version(tx, workspace_id, skip.package_id, skip.skipped_version, now));
  }
  for (const auto& policy : seed.org_catalog_policies) {
    // An unrecognised policy word yields an Internal error rather than skipping the row, so a seed
    // with a bad policy writes nothing further.
    auto kind = store::org_catalog_policy_from_text(policy.policy);
    if (!kind) return std::unexpected(IpcErrorDto::internal("installed-state seed has unknown org policy " + policy.policy));
    TRYV(set_org_catalog_policy(tx, workspace_id, policy.package_id,
                                store::OrgCatalogPolicy{*kind, policy.pinned_version, policy.reason}, now));
  }
  return {};
}

// Builds the user-facing sentence for each availability alternative. `std::visit` needs an
// overload for every alternative, so adding a variant alternative without adding a case here stops
// the build. For example, `UpdateAvailable` with version "1.1.0" gives "Update available: 1.1.0.
// Updating stages a Review packet before anything changes."
std::string availability_detail(const store::PackageAvailability& availability, const std::string& installed_version) {
  namespace a = store::package_availability;
  struct Detail {
    // This is a reference to the caller's string; the `Detail` object lives only for the
    // `std::visit` call, so the reference stays valid.
    const std::string& installed;
    std::string operator()(const a::Installed&) const { return "Installed " + installed + " in this workspace."; }
    std::string operator()(const a::UpdateAvailable& u) const {
      return "Update available: " + u.version + ". Updating stages a Review packet before anything changes.";
    }
    std::string operator()(const a::Blocked& b) const {
      // A `Blocked` with no reason falls back to the generic organization message.
      return b.reason.value_or("Blocked by your organization's Workflow Library.");
    }
    std::string operator()(const a::PinnedWithoutVersion&) const {
      return "Your organization approves this by exact version, but no version is set. Ask an admin to complete the "
             "approval.";
    }
    std::string operator()(const a::PinnedMismatch& p) const {
      return "Your organization approves exactly " + p.pinned_version + "; this workspace has " + p.installed_version +
             ". Reconciling stages a Review packet.";
    }
  };
  return std::visit(Detail{installed_version}, availability);
}

std::expected<std::vector<store::InstalledPackageState>, IpcErrorDto> read_states(AppRuntime& runtime,
                                                                                  std::string_view workspace_id) {
  auto states = store::list_installed_package_states(runtime.pool(), workspace_id);
  // Store errors are converted through their contract form into the IPC error shape.
  if (!states) return std::unexpected(map_store_error(states.error().to_contract()));
  return std::move(*states);
}

// Returns the first state with that package id, as a pointer into `states`; it is nullptr when
// none matches and is valid only while `states` lives.
const store::InstalledPackageState* find_state(const std::vector<store::InstalledPackageState>& states,
                                               std::string_view package_id) {
  for (const auto& state : states)
    if (state.package_id == package_id) return &state;
  return nullptr;
}

}  // namespace

std::string_view installed_state_seed_text() { return kInstalledStateSeed; }

std::expected<InstalledStateSeed, IpcErrorDto> customize_installed_state_seed(std::string_view text) {
  auto seed = base::from_stored_text<InstalledStateSeed>(text);
  // Parse failures become Internal errors, because the seed text is compiled in and not user
  // input.
  if (!seed) return std::unexpected(IpcErrorDto::internal("parse installed-state seed: " + seed.error().message));
  return std::move(*seed);
}

std::expected<void, IpcErrorDto> seed_installed_package_state(AppRuntime& runtime, std::string_view workspace_id,
                                                              std::string_view seed_text) {
  return run_store_job(runtime, [&](store::Connection& connection) -> StoreJobResult<void> {
    return connection.immediate_transaction([&](store::Connection& tx) -> StoreJobResult<void> {
      // The emptiness check and the writes share one transaction, so the count reflects the state
      // the writes apply to. If any installed row already exists, seeding is skipped entirely,
      // even when every other table is empty. The seed is parsed only after this check passes.
      if (TRY(count_installed_packages(tx, workspace_id)) > 0) return {};
      InstalledStateSeed seed = TRY(customize_installed_state_seed(seed_text));
      // One timestamp, in Unix milliseconds as decimal text, stamps every seeded row.
      const std::string now = std::to_string(TRY(current_unix_millis()));
      return write_seed(tx, workspace_id, seed, now);
    });
  });
}

// Copies the stored fields and then collapses availability into three labels. `UpdateAvailable`
// becomes "update-available" and also sets `update_offer`. `Installed` becomes "installed".
// `Blocked`, `PinnedWithoutVersion` and `PinnedMismatch` all become "blocked", and only
// `availability_detail` tells them apart. `update_offer` and `org_policy` stay unset when they do
// not apply.
CustomizePackageStateDto customize_installed_state_dto(const store::InstalledPackageState& state) {
  const store::PackageAvailability availability = store::resolve_package_availability(state);
  CustomizePackageStateDto out;
  out.package_id = state.package_id;
  out.catalog_entry_id = state.catalog_entry_id;
  out.installed_version = state.installed_version;
  out.rollback_version = state.rollback_version;
  out.installed_via = state.installed_via;
  out.review_packet_id = state.review_packet_id;
  out.update_offers = state.update_offers;
  out.skipped_versions = state.skipped_versions;
  if (state.org_policy) {
    out.org_policy = CustomizeOrgPolicyDto{std::string(store::org_catalog_policy_text(state.org_policy->policy)),
                                           state.org_policy->pinned_version, state.org_policy->reason};
  }
  if (const auto* update = std::get_if<store::package_availability::UpdateAvailable>(&availability)) {
    out.availability = "update-available";
    out.update_offer = update->version;
  } else if (std::holds_alternative<store::package_availability::Installed>(availability)) {
    out.availability = "installed";
  } else {
    out.availability = "blocked";
  }
  out.availability_detail = availability_detail(availability, state.installed_version);
  return out;
}

std::expected<std::vector<store::InstalledPackageState>, IpcErrorDto> seeded_installed_package_states(
    AppRuntime& runtime, std::string_view workspace_id) {
  // Seeding comes before the read, so a fresh workspace's first read returns the seed rows.
  TRYV(seed_installed_package_state(runtime, workspace_id));
  return read_states(runtime, workspace_id);
}

std::expected<CustomizeInstalledStateListResp, IpcErrorDto> list_customize_installed_state(
    AppRuntime& runtime, const CustomizeInstalledStateListReq& req) {
  // The id is validated as a safe segment before the workspace lookup uses it.
  TRYV(safe_workspace_segment(req.workspace_id));
  TRYV(get_workspace(runtime, req.workspace_id));
  CustomizeInstalledStateListResp resp;
  for (const auto& state : TRY(seeded_installed_package_states(runtime, req.workspace_id))) {
    resp.states.push_back(customize_installed_state_dto(state));
  }
  // A workspace with no installed packages answers Idle rather than Success.
  resp.ui_state = resp.states.empty() ? UiStateDto::Idle : UiStateDto::Success;
  return resp;
}

// Every check runs before any write: the ids must be safe segments, the workspace must exist, the
// package must be installed and the version must be among its offers. For example, a package
// offered only "1.1.0" answers NotFound for "1.2.0" and records nothing. The check looks only at
// `update_offers`, so a version that is already skipped but still offered passes it.
std::expected<PackageUpdateSkipResp, IpcErrorDto> skip_package_update_offer(AppRuntime& runtime,
                                                                            const PackageUpdateSkipReq& req) {
  TRYV(safe_workspace_segment(req.workspace_id));
  TRYV(safe_package_segment(req.package_id));
  TRYV(get_workspace(runtime, req.workspace_id));
  const auto before = TRY(seeded_installed_package_states(runtime, req.workspace_id));
  const store::InstalledPackageState* state = find_state(before, req.package_id);
  if (!state) return std::unexpected(not_found("package " + req.package_id + " is not installed"));
  if (std::ranges::find(state->update_offers, req.version) == state->update_offers.end()) {
    return std::unexpected(not_found("version " + req.version + " is not offered for " + req.package_id));
  }
  const std::string now = std::to_string(TRY(current_unix_millis()));
  TRYV(skip_package_version(runtime, req.workspace_id, req.package_id, req.version, now));
  // This second read does not seed again, because the earlier read already did. It returns the
  // state after the skip, whose availability can differ from the state before it.
  const auto after = TRY(read_states(runtime, req.workspace_id));
  state = find_state(after, req.package_id);
  if (!state) return std::unexpected(not_found("package " + req.package_id + " is no longer installed"));
  return PackageUpdateSkipResp{customize_installed_state_dto(*state), UiStateDto::Success};
}

}  // namespace vandrels::desktop::ipc
