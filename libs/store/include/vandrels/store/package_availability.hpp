#pragma once
// What the user may do about an installed package: nothing, update to an offered version, or
// nothing because the organisation's policy stands in the way. Versions are ordered by their
// release precedence (base::Semver); an offer that does not read as a version takes no part.

#include <optional>
#include <string>
#include <variant>

#include "vandrels/store/packages.hpp"

namespace vandrels::store {

namespace package_availability {
struct Installed {
  friend bool operator==(const Installed&, const Installed&) = default;
};
struct UpdateAvailable {
  std::string version;
  friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
struct Blocked {
  std::optional<std::string> reason;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct PinnedWithoutVersion {
  friend bool operator==(const PinnedWithoutVersion&, const PinnedWithoutVersion&) = default;
};
struct PinnedMismatch {
  std::string pinned_version;
  std::string installed_version;
  friend bool operator==(const PinnedMismatch&, const PinnedMismatch&) = default;
};
}  // namespace package_availability

using PackageAvailability =
    std::variant<package_availability::Installed, package_availability::UpdateAvailable, package_availability::Blocked,
                 package_availability::PinnedWithoutVersion, package_availability::PinnedMismatch>;

// The offer an update would move to: among the offers that read as versions, lie above the
// installed version, are not skipped and, under a pin, are the pinned version, the highest (of
// equal ones the later). None under a block, under a pin without a version, or when the
// installed version itself does not read as a version.
std::optional<std::string> eligible_update_offer(const InstalledPackageState& state);

// A block outranks everything; a pin that differs from the installed version outranks the
// offers; otherwise the eligible offer, if any.
PackageAvailability resolve_package_availability(const InstalledPackageState& state);

}  // namespace vandrels::store
