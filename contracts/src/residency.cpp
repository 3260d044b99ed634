/*
 * Validates region codes and residency floors and decides whether a residency target meets a
 * floor. enforce_residency_floor validates the floor first. It then admits a local target
 * unconditionally and a firm-LAN target unless the floor is LocalOnly. A hosted region is admitted
 * only when its code is valid, the floor is neither LocalOnly nor FirmLan, and any allowlist names
 * it.
 */
#include "vandrels/contracts/residency.hpp"

#include <algorithm>

namespace vandrels::contracts {

namespace {

constexpr bool is_region_char(char c) { return b::is_ascii_lower(c) || b::is_ascii_digit(c) || c == '-'; }

}  // namespace

std::expected<void, ResidencyError> Region::validate() const {
  if (b::is_blank(value)) return std::unexpected(residency_error::EmptyRegion{});
  // Every allowed character is ASCII, so checking bytes refuses every non-ASCII letter too.
  if (b::trim(value).size() != value.size() || !std::ranges::all_of(value, is_region_char))
    return std::unexpected(residency_error::InvalidRegionCode{value});
  return {};
}

std::expected<void, ResidencyError> ResidencyFloor::validate() const {
  const auto* allowed = std::get_if<residency_floor::AllowedRegions>(this);
  // Floors other than an allowlist have nothing to check.
  if (!allowed) return {};
  if (allowed->value.empty()) return std::unexpected(residency_error::EmptyRegionAllowlist{});
  for (const auto& region : allowed->value) TRYV(region.validate());
  return {};
}

std::expected<void, ResidencyError> enforce_residency_floor(const ResidencyFloor& floor, const ResidencyTarget& target) {
  TRYV(floor.validate());
  if (std::holds_alternative<residency_target::Local>(target)) return {};
  if (std::holds_alternative<residency_target::FirmLan>(target)) {
    if (std::holds_alternative<residency_floor::LocalOnly>(floor)) return std::unexpected(residency_error::FirmLanDenied{});
    return {};
  }
  // Any target that is neither local nor firm LAN is read here as a hosted region.
  const Region& region = std::get<residency_target::HostedRegion>(target).value;
  TRYV(region.validate());
  if (std::holds_alternative<residency_floor::LocalOnly>(floor) || std::holds_alternative<residency_floor::FirmLan>(floor))
    return std::unexpected(residency_error::HostedRegionDenied{});
  if (const auto* allowed = std::get_if<residency_floor::AllowedRegions>(&floor)) {
    // Regions are matched by equality, and the error carries the whole allowlist with the refused
    // region.
    if (std::ranges::find(allowed->value, region) == allowed->value.end())
      return std::unexpected(residency_error::RegionNotAllowed{allowed->value, region});
  }
  return {};
}

}  // namespace vandrels::contracts
