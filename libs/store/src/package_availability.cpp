/*
 * Works out a package's availability from its stored facts. An org policy decides first: blocked,
 * pinned without a version, or pinned to a version other than the installed one. Otherwise the
 * highest eligible update offer is reported, or else the plain installed state.
 */
#include "vandrels/store/package_availability.hpp"

#include <algorithm>

#include "vandrels/base/semver.hpp"

namespace vandrels::store {

namespace a = package_availability;

// Keeps the highest offer that parses, is above the installed version, is not skipped, and matches
// the pin if there is one. With installed 1.2.0, offers 1.3.0 and 2.0.0, and 2.0.0 skipped, the
// answer is "1.3.0". An installed version that does not parse yields no offer.
std::optional<std::string> eligible_update_offer(const InstalledPackageState& state) {
  std::optional<std::string> pin;
  if (state.org_policy) {
    switch (state.org_policy->policy) {
      case OrgCatalogPolicyKind::Blocked: return std::nullopt;
      case OrgCatalogPolicyKind::Pinned:
        if (!state.org_policy->pinned_version) return std::nullopt;
        pin = state.org_policy->pinned_version;
        break;
      case OrgCatalogPolicyKind::Allowed: break;
    }
  }
  auto installed = base::parse_semver(state.installed_version);
  if (!installed) return std::nullopt;

  std::optional<std::string> best_text;
  base::Semver best{};
  for (const std::string& offer : state.update_offers) {
    auto version = base::parse_semver(offer);
    if (!version || *version <= *installed) continue;
    if (std::ranges::find(state.skipped_versions, offer) != state.skipped_versions.end()) continue;
    // The pin is compared as text, not as a version.
    if (pin && offer != *pin) continue;
    // Only a strictly lower version is passed over, so a later offer equal to the best replaces it
    // as the answer text.
    if (best_text && *version < best) continue;
    best = *version;
    best_text = offer;
  }
  return best_text;
}

PackageAvailability resolve_package_availability(const InstalledPackageState& state) {
  if (state.org_policy) {
    const OrgCatalogPolicy& policy = *state.org_policy;
    if (policy.policy == OrgCatalogPolicyKind::Blocked) return a::Blocked{policy.reason};
    if (policy.policy == OrgCatalogPolicyKind::Pinned) {
      if (!policy.pinned_version) return a::PinnedWithoutVersion{};
      // A pin equal to the installed version falls through to the offer check, which only accepts
      // the pin itself; that is not above installed, so the answer is Installed.
      if (*policy.pinned_version != state.installed_version) {
        return a::PinnedMismatch{*policy.pinned_version, state.installed_version};
      }
    }
  }
  if (auto offer = eligible_update_offer(state)) return a::UpdateAvailable{std::move(*offer)};
  return a::Installed{};
}

}  // namespace vandrels::store
