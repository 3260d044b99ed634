#pragma once
// A workspace's installed-package state as the four package tables hold it: each installed
// package with its update offers, skipped versions and organisation policy. Versions stay text;
// nothing here parses or compares them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/store/error.hpp"

namespace vandrels::store {

class Pool;

enum class OrgCatalogPolicyKind : std::uint8_t { Allowed, Pinned, Blocked };
constexpr auto describe(base::Tag<OrgCatalogPolicyKind>) {
  return base::enumeration<OrgCatalogPolicyKind>("OrgCatalogPolicyKind", "Allowed", "Pinned", "Blocked")
      .rule(base::Rename::Lowercase);
}

// The stored texts "allowed", "pinned", "blocked" (exact, lower case).
std::string_view org_catalog_policy_text(OrgCatalogPolicyKind kind);
std::optional<OrgCatalogPolicyKind> org_catalog_policy_from_text(std::string_view text);

struct OrgCatalogPolicy {
  OrgCatalogPolicyKind policy = OrgCatalogPolicyKind::Allowed;
  std::optional<std::string> pinned_version;
  std::optional<std::string> reason;
  friend bool operator==(const OrgCatalogPolicy&, const OrgCatalogPolicy&) = default;
};
constexpr auto describe(base::Tag<OrgCatalogPolicy>) {
  return base::record<OrgCatalogPolicy>("OrgCatalogPolicy", base::field("policy", &OrgCatalogPolicy::policy),
                                        base::field("pinned_version", &OrgCatalogPolicy::pinned_version),
                                        base::field("reason", &OrgCatalogPolicy::reason));
}

struct InstalledPackageState {
  std::string workspace_id;
  std::string package_id;
  std::string catalog_entry_id;
  std::string installed_version;
  std::optional<std::string> rollback_version;
  std::string installed_via;
  std::optional<std::string> review_packet_id;
  std::vector<std::string> update_offers;     // by offered_at, then offered_version
  std::vector<std::string> skipped_versions;  // ascending
  std::optional<OrgCatalogPolicy> org_policy;
  friend bool operator==(const InstalledPackageState&, const InstalledPackageState&) = default;
};
constexpr auto describe(base::Tag<InstalledPackageState>) {
  using S = InstalledPackageState;
  return base::record<S>("InstalledPackageState", base::field("workspace_id", &S::workspace_id),
                         base::field("package_id", &S::package_id), base::field("catalog_entry_id", &S::catalog_entry_id),
                         base::field("installed_version", &S::installed_version),
                         base::field("rollback_version", &S::rollback_version), base::field("installed_via", &S::installed_via),
                         base::field("review_packet_id", &S::review_packet_id), base::field("update_offers", &S::update_offers),
                         base::field("skipped_versions", &S::skipped_versions), base::field("org_policy", &S::org_policy));
}

// Every installed package of the workspace in ascending text order of package id, each with its
// offers, skipped versions and policy. All reads run in one read transaction, so the parts of a
// listing agree with each other even while other writers change the store. A policy row that
// cannot be read as a policy is an error, not "no policy": an unreadable block must never look
// like no restriction. Changes nothing; an unknown workspace gives an empty list.
StoreResult<std::vector<InstalledPackageState>> list_installed_package_states(Pool& pool, std::string_view workspace_id);

}  // namespace vandrels::store
