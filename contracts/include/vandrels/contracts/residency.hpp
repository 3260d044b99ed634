#pragma once
// Where a run's data may be processed: a floor names the least restrictive place allowed, a
// target is the place a dispatch asks for.

#include <expected>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

struct ResidencyError;

// A hosted region code: lower-case ASCII letters, digits and "-", nothing else.
struct Region : TextId<Region> {
  using TextId::TextId;
  std::expected<void, ResidencyError> validate() const;
};
constexpr auto describe(b::Tag<Region>) { return b::newtype<Region>("Region", &Region::value); }

namespace residency_error {
VANDRELS_UNIT_ALT(EmptyRegion)
struct InvalidRegionCode {
  std::string region;  // exactly as supplied
  friend bool operator==(const InvalidRegionCode&, const InvalidRegionCode&) = default;
};
constexpr auto describe(b::Tag<InvalidRegionCode>) {
  return b::record<InvalidRegionCode>("InvalidRegionCode", b::field("region", &InvalidRegionCode::region));
}
VANDRELS_UNIT_ALT(EmptyRegionAllowlist)
struct RegionNotAllowed {
  std::vector<Region> required;
  Region actual;
  friend bool operator==(const RegionNotAllowed&, const RegionNotAllowed&) = default;
};
constexpr auto describe(b::Tag<RegionNotAllowed>) {
  return b::record<RegionNotAllowed>("RegionNotAllowed", b::field("required", &RegionNotAllowed::required),
                                     b::field("actual", &RegionNotAllowed::actual));
}
VANDRELS_UNIT_ALT(HostedRegionDenied)
VANDRELS_UNIT_ALT(FirmLanDenied)
}  // namespace residency_error

struct ResidencyError
    : std::variant<residency_error::EmptyRegion, residency_error::InvalidRegionCode, residency_error::EmptyRegionAllowlist,
                   residency_error::RegionNotAllowed, residency_error::HostedRegionDenied, residency_error::FirmLanDenied> {
  using variant::variant;
};
constexpr auto describe(b::Tag<ResidencyError>) {
  namespace e = residency_error;
  return b::variant_of<ResidencyError, e::EmptyRegion, e::InvalidRegionCode, e::EmptyRegionAllowlist, e::RegionNotAllowed,
                       e::HostedRegionDenied, e::FirmLanDenied>("ResidencyError", "EmptyRegion", "InvalidRegionCode",
                                                                "EmptyRegionAllowlist", "RegionNotAllowed",
                                                                "HostedRegionDenied", "FirmLanDenied");
}

namespace residency_floor {
VANDRELS_UNIT_ALT(LocalOnly)
VANDRELS_UNIT_ALT(FirmLan)
VANDRELS_TUPLE_ALT(AllowedRegions, std::vector<Region>)
VANDRELS_UNIT_ALT(Unrestricted)
}  // namespace residency_floor

// LocalOnly: nothing leaves the machine. FirmLan: the firm's network, no hosted region.
// AllowedRegions: the firm's network and exactly the listed regions (never an empty list).
// Unrestricted: everywhere.
struct ResidencyFloor : std::variant<residency_floor::LocalOnly, residency_floor::FirmLan, residency_floor::AllowedRegions,
                                     residency_floor::Unrestricted> {
  using variant::variant;
  std::expected<void, ResidencyError> validate() const;
};
constexpr auto describe(b::Tag<ResidencyFloor>) {
  namespace f = residency_floor;
  return b::variant_of<ResidencyFloor, f::LocalOnly, f::FirmLan, f::AllowedRegions, f::Unrestricted>(
      "ResidencyFloor", "LocalOnly", "FirmLan", "AllowedRegions", "Unrestricted");
}

namespace residency_target {
VANDRELS_UNIT_ALT(Local)
VANDRELS_UNIT_ALT(FirmLan)
VANDRELS_TUPLE_ALT(HostedRegion, Region)
}  // namespace residency_target

struct ResidencyTarget : std::variant<residency_target::Local, residency_target::FirmLan, residency_target::HostedRegion> {
  using variant::variant;
};
constexpr auto describe(b::Tag<ResidencyTarget>) {
  namespace t = residency_target;
  return b::variant_of<ResidencyTarget, t::Local, t::FirmLan, t::HostedRegion>("ResidencyTarget", "Local", "FirmLan",
                                                                              "HostedRegion");
}

// Checks the floor first (an empty allow-list fails even for a local target), then the target.
std::expected<void, ResidencyError> enforce_residency_floor(const ResidencyFloor& floor, const ResidencyTarget& target);

}  // namespace vandrels::contracts
