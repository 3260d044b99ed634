/*
 * Checks, on in-memory states without any database, how resolve_package_availability ranks policy
 * against offers and how it orders version strings. It also checks which offer
 * eligible_update_offer picks when a pin is in force. state_of fixes the package's identity
 * fields, so each case varies only the installed version, the offers, the skipped versions and the
 * org policy.
 */
#include "vandrels/store/package_availability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vandrels/base/record.hpp"

namespace vandrels::store {
namespace {

namespace a = package_availability;

// The workspace, package, catalog entry and installed_via values are fixed; the resolver's answers
// here depend only on the four parameters.
InstalledPackageState state_of(std::string installed, std::vector<std::string> offers, std::vector<std::string> skipped = {},
                               std::optional<OrgCatalogPolicy> policy = std::nullopt) {
  InstalledPackageState state;
  state.workspace_id = "w1";
  state.package_id = "pack.one";
  state.catalog_entry_id = "entry.one";
  state.installed_version = std::move(installed);
  state.installed_via = "seed";
  state.update_offers = std::move(offers);
  state.skipped_versions = std::move(skipped);
  state.org_policy = std::move(policy);
  return state;
}

// A Pinned policy with an optional version. The third field, which a Blocked policy carries as its
// reason, is left empty.
OrgCatalogPolicy pinned(std::optional<std::string> version) { return {OrgCatalogPolicyKind::Pinned, std::move(version), std::nullopt}; }

TEST(PackageAvailability, PrecedenceAndVersionOrder) {
  struct Case {
    const char* name;
    InstalledPackageState state;
    PackageAvailability expected;
  };
  // Precedence as the cases show it: Blocked first; then a pin, which is reported as having no
  // version, as a mismatch, or as Installed when it equals the installed version; then the best
  // offer that is readable, above the installed version and not skipped. Versions compare by
  // number per part, so 1.10.0 is above 1.9.0. "1.0.0-beta" and the two-part "1.2" are not
  // readable. "1.02.0" equals "1.2.0", and the later of equal offers wins. An unreadable installed
  // version yields Installed.
  const Case cases[] = {
      {"no offers", state_of("1.0.0", {}), a::Installed{}},
      {"one offer above", state_of("1.0.0", {"1.1.0"}), a::UpdateAvailable{"1.1.0"}},
      {"block outranks offers", state_of("1.0.0", {"2.0.0"}, {}, OrgCatalogPolicy{OrgCatalogPolicyKind::Blocked, {}, "No."}),
       a::Blocked{"No."}},
      {"block without reason", state_of("1.0.0", {}, {}, OrgCatalogPolicy{OrgCatalogPolicyKind::Blocked, {}, {}}),
       a::Blocked{std::nullopt}},
      {"allowed is no restriction", state_of("1.0.0", {"1.2.0"}, {}, OrgCatalogPolicy{OrgCatalogPolicyKind::Allowed, {}, {}}),
       a::UpdateAvailable{"1.2.0"}},
      {"pin without version", state_of("1.0.0", {"1.1.0"}, {}, pinned(std::nullopt)), a::PinnedWithoutVersion{}},
      {"pin other than installed", state_of("1.0.0", {"1.1.0"}, {}, pinned("1.1.0")), a::PinnedMismatch{"1.1.0", "1.0.0"}},
      {"pin equal to installed, offer at and above", state_of("1.0.0", {"1.0.0", "1.5.0"}, {}, pinned("1.0.0")), a::Installed{}},
      {"numeric parts compare as numbers", state_of("1.0.0", {"1.10.0", "1.9.0"}), a::UpdateAvailable{"1.10.0"}},
      {"numeric parts, other order", state_of("1.0.0", {"1.9.0", "1.10.0"}), a::UpdateAvailable{"1.10.0"}},
      {"pre-release does not read and ranks below its release", state_of("0.9.0", {"1.0.0", "1.0.0-beta"}),
       a::UpdateAvailable{"1.0.0"}},
      {"pre-release first", state_of("0.9.0", {"1.0.0-beta", "1.0.0"}), a::UpdateAvailable{"1.0.0"}},
      {"an unreadable offer alone is no update", state_of("0.9.0", {"1.0.0-beta", "1.2"}), a::Installed{}},
      {"an offer below the installed version is no update", state_of("1.0.0", {"0.9.0"}), a::Installed{}},
      {"below and above", state_of("1.0.0", {"0.9.0", "1.0.1"}), a::UpdateAvailable{"1.0.1"}},
      {"equal offer", state_of("1.0.0", {"1.0.0"}), a::Installed{}},
      {"skipped offer", state_of("1.0.0", {"1.0.1"}, {"1.0.1"}), a::Installed{}},
      {"skipped best falls back to the next", state_of("1.0.0", {"1.2.0", "1.1.0"}, {"1.2.0"}), a::UpdateAvailable{"1.1.0"}},
      {"equal versions: the later wins", state_of("1.0.0", {"1.02.0", "1.2.0"}), a::UpdateAvailable{"1.2.0"}},
      {"unreadable installed version", state_of("one", {"1.0.0"}), a::Installed{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_package_availability(c.state), c.expected) << c.name;
  }
}

TEST(PackageAvailability, AnUpdateUnderAPinGoesToThePinnedVersionOnly) {
  // The availability reports the mismatch; the update that reconciles it moves to the pin.
  EXPECT_EQ(eligible_update_offer(state_of("1.0.0", {"1.1.0", "1.2.0"}, {}, pinned("1.1.0"))), "1.1.0");
  // No offer matches the pin 1.1.0, so there is nothing to update to.
  EXPECT_EQ(eligible_update_offer(state_of("1.0.0", {"1.2.0"}, {}, pinned("1.1.0"))), std::nullopt);
  // A pin without a version and a block, below, both leave no eligible offer at all.
  EXPECT_EQ(eligible_update_offer(state_of("1.0.0", {"1.1.0"}, {}, pinned(std::nullopt))), std::nullopt);
  EXPECT_EQ(eligible_update_offer(state_of("1.0.0", {"1.1.0"}, {}, OrgCatalogPolicy{OrgCatalogPolicyKind::Blocked, {}, {}})),
            std::nullopt);
}

}  // namespace
}  // namespace vandrels::store
