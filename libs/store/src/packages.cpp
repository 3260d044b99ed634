/*
 * Reads a workspace's installed packages and, for each one, its update offers, skipped versions
 * and org catalog policy, all within one db.transaction call inside one pool job. Also maps each
 * policy kind to and from the text stored in the policy table. Failures in the per-package reads
 * name the package in their message.
 */
#include "vandrels/store/packages.hpp"

#include <array>
#include <utility>

#include "vandrels/store/connection.hpp"
#include "vandrels/store/pool.hpp"

namespace vandrels::store {

namespace {

// The texts stored in org_catalog_policies.policy; both conversion functions search this table, so
// a new kind needs a row here and a larger array size.
constexpr std::array<std::pair<OrgCatalogPolicyKind, std::string_view>, 3> kPolicyTexts = {{
    {OrgCatalogPolicyKind::Allowed, "allowed"},
    {OrgCatalogPolicyKind::Pinned, "pinned"},
    {OrgCatalogPolicyKind::Blocked, "blocked"},
}};

// Names the package in a failure, so the caller's "store error: ..." says which row is bad.
StoreError about_package(StoreError error, std::string_view what, std::string_view package_id) {
  // For example "update offers of package `p1`: " followed by the store's own message.
  error.message = std::string(what) + " of package `" + std::string(package_id) + "`: " + error.message;
  return error;
}

// Binds ?1 to the workspace and ?2 to the package, so every query passed in must use exactly those
// two placeholders.
StoreResult<Statement> prepare_for_package(Connection& db, std::string_view sql, std::string_view workspace_id,
                                           std::string_view package_id) {
  auto statement = TRY(db.prepare(sql));
  TRYV(statement.bind_text(1, workspace_id));
  TRYV(statement.bind_text(2, package_id));
  return statement;
}

// Each row's first column must be TEXT; one value of another class fails the whole read.
StoreResult<std::vector<std::string>> read_versions(Connection& db, std::string_view sql, std::string_view workspace_id,
                                                    std::string_view package_id) {
  auto query = TRY(prepare_for_package(db, sql, workspace_id, package_id));
  std::vector<std::string> versions;
  while (TRY(query.step())) versions.push_back(TRY(query.column_text(0)));
  return versions;
}

// No row means no policy; only the first row is read. A policy text not in the table is a decode
// error quoting that text.
StoreResult<std::optional<OrgCatalogPolicy>> read_policy(Connection& db, std::string_view workspace_id,
                                                         std::string_view package_id) {
  auto query = TRY(prepare_for_package(
      db, "SELECT policy, pinned_version, reason FROM org_catalog_policies WHERE workspace_id = ?1 AND package_id = ?2",
      workspace_id, package_id));
  if (!TRY(query.step())) return std::optional<OrgCatalogPolicy>();
  std::string text = TRY(query.column_text(0));
  auto kind = org_catalog_policy_from_text(text);
  if (!kind) {
    return std::unexpected(StoreError::of_kind(StoreErrorKind::Decode, "unknown policy \"" + text + "\""));
  }
  OrgCatalogPolicy policy;
  policy.policy = *kind;
  policy.pinned_version = TRY(query.column_optional_text(1));
  policy.reason = TRY(query.column_optional_text(2));
  return std::optional<OrgCatalogPolicy>(std::move(policy));
}

// Packages come in package_id order. For each row three more queries run on the same connection
// while the outer statement is still on that row; the package id is read first because those
// queries need it, and the outer row stays readable until the next step.
StoreResult<std::vector<InstalledPackageState>> read_states(Connection& db, std::string_view workspace_id) {
  auto packages = TRY(db.prepare(
      "SELECT workspace_id, package_id, catalog_entry_id, installed_version, rollback_version, installed_via, "
      "review_packet_id FROM installed_packages WHERE workspace_id = ?1 ORDER BY package_id"));
  TRYV(packages.bind_text(1, workspace_id));

  std::vector<InstalledPackageState> states;
  while (TRY(packages.step())) {
    InstalledPackageState state;
    state.package_id = TRY(packages.column_text(1));
    // Stays valid because state is not moved until push_back at the end of the iteration.
    const std::string& package_id = state.package_id;

    auto offers = read_versions(
        db, "SELECT offered_version FROM package_update_offers WHERE workspace_id = ?1 AND package_id = ?2 "
            "ORDER BY offered_at, offered_version",
        workspace_id, package_id);
    if (!offers) return std::unexpected(about_package(std::move(offers).error(), "update offers", package_id));
    state.update_offers = std::move(*offers);

    auto skipped = read_versions(
        db, "SELECT skipped_version FROM package_skipped_versions WHERE workspace_id = ?1 AND package_id = ?2 "
            "ORDER BY skipped_version",
        workspace_id, package_id);
    if (!skipped) return std::unexpected(about_package(std::move(skipped).error(), "skipped versions", package_id));
    state.skipped_versions = std::move(*skipped);

    auto policy = read_policy(db, workspace_id, package_id);
    if (!policy) return std::unexpected(about_package(std::move(policy).error(), "org catalog policy", package_id));
    state.org_policy = std::move(*policy);

    // rollback_version and review_packet_id may be NULL; the other columns must hold TEXT.
    state.workspace_id = TRY(packages.column_text(0));
    state.catalog_entry_id = TRY(packages.column_text(2));
    state.installed_version = TRY(packages.column_text(3));
    state.rollback_version = TRY(packages.column_optional_text(4));
    state.installed_via = TRY(packages.column_text(5));
    state.review_packet_id = TRY(packages.column_optional_text(6));
    states.push_back(std::move(state));
  }
  return states;
}

}  // namespace

// Answers an empty view for a kind that has no entry in the table.
std::string_view org_catalog_policy_text(OrgCatalogPolicyKind kind) {
  for (const auto& [k, text] : kPolicyTexts) {
    if (k == kind) return text;
  }
  return {};
}

// Exact, case-sensitive match: "Blocked" is not recognised.
std::optional<OrgCatalogPolicyKind> org_catalog_policy_from_text(std::string_view text) {
  for (const auto& [kind, t] : kPolicyTexts) {
    if (t == text) return kind;
  }
  return std::nullopt;
}

StoreResult<std::vector<InstalledPackageState>> list_installed_package_states(Pool& pool, std::string_view workspace_id) {
  return pool.run([&](Connection& db) {
    return db.transaction([&](Connection& tx) { return read_states(tx, workspace_id); });
  });
}

}  // namespace vandrels::store
