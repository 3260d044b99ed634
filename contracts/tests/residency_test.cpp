/*
 * Table-driven tests pin the exact outcome of region-code validation and of enforcing a residency
 * floor against a target, comparing each result as one string: "ok" on success, otherwise the
 * error's debug form. The rows fix precedence: a hosted target's own region is validated before
 * the floor is consulted, and an allow-list is checked for emptiness and for bad entries before
 * the target is looked at. Each row carries its own expected string, so a changed message or a
 * changed order fails just that row, labelled by its input.
 */
#include "vandrels/contracts/residency.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

namespace f = residency_floor;
namespace t = residency_target;

// Success and every error collapse into a single string, so each table compares one value, and the
// error text carries the offending region so a mismatch is visible in the failure output.
std::string outcome(const std::expected<void, ResidencyError>& r) { return r ? std::string("ok") : b::debug_string(r.error()); }

TEST(RegionValidate, Codes) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // Blank counts as empty even when the blank is the ideographic space U+3000, but a code is never
  // trimmed: a leading space or a trailing newline makes it invalid rather than empty. Upper case,
  // underscore, dot, inner space and non-ASCII letters are rejected, while a lone hyphen passes.
  const Case cases[] = {
      {"eu-central-1", "ok"},
      {"de", "ok"},
      {"-", "ok"},
      {"", "EmptyRegion"},
      {"   ", "EmptyRegion"},
      {"\u3000", "EmptyRegion"},
      {"EU-central-1", R"(InvalidRegionCode { region: "EU-central-1" })"},
      {" eu", R"(InvalidRegionCode { region: " eu" })"},
      {"eu\n", R"(InvalidRegionCode { region: "eu\n" })"},
      {"eu_west", R"(InvalidRegionCode { region: "eu_west" })"},
      {"eu.west", R"(InvalidRegionCode { region: "eu.west" })"},
      {"m\u00fcnchen", "InvalidRegionCode { region: \"m\u00fcnchen\" }"},
      {"eu west", R"(InvalidRegionCode { region: "eu west" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(Region{c.code}.validate()), c.expected) << c.code;
}

TEST(EnforceResidencyFloor, FloorsAndTargets) {
  // Shared two-entry allow-list; its listed order reappears unchanged in the RegionNotAllowed
  // message of the unlisted-region row.
  const ResidencyFloor two = f::AllowedRegions{{Region{"eu-central-1"}, Region{"eu-west-1"}}};
  struct Case {
    const char* name;
    ResidencyFloor floor;
    ResidencyTarget target;
    const char* expected;
  };
  const Case cases[] = {
      {"local stays local", f::LocalOnly{}, t::Local{}, "ok"},
      {"no firm network under local only", f::LocalOnly{}, t::FirmLan{}, "FirmLanDenied"},
      {"no hosted region under local only", f::LocalOnly{}, t::HostedRegion{Region{"eu-west-1"}}, "HostedRegionDenied"},
      {"an invalid region fails with its own error first", f::LocalOnly{}, t::HostedRegion{Region{"EU"}},
       R"(InvalidRegionCode { region: "EU" })"},
      {"firm network allowed", f::FirmLan{}, t::FirmLan{}, "ok"},
      {"no hosted region on the firm network", f::FirmLan{}, t::HostedRegion{Region{"de"}}, "HostedRegionDenied"},
      {"empty allow-list even for local", f::AllowedRegions{}, t::Local{}, "EmptyRegionAllowlist"},
      {"an invalid listed region", f::AllowedRegions{{Region{"eu-west-1"}, Region{"bad_one"}}}, t::Local{},
       R"(InvalidRegionCode { region: "bad_one" })"},
      {"listed region", two, t::HostedRegion{Region{"eu-west-1"}}, "ok"},
      {"allow-list admits the firm network", two, t::FirmLan{}, "ok"},
      {"unlisted region", two, t::HostedRegion{Region{"us-east-1"}},
       R"(RegionNotAllowed { required: [Region("eu-central-1"), Region("eu-west-1")], actual: Region("us-east-1") })"},
      {"unrestricted", f::Unrestricted{}, t::HostedRegion{Region{"ap-south-2"}}, "ok"},
      {"unrestricted still validates the region", f::Unrestricted{}, t::HostedRegion{Region{""}}, "EmptyRegion"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(enforce_residency_floor(c.floor, c.target)), c.expected) << c.name;
}

TEST(ResidencyFloor, ValidateAndDebugForms) {
  EXPECT_TRUE(ResidencyFloor(f::Unrestricted{}).validate());
  EXPECT_EQ(outcome(ResidencyFloor(f::AllowedRegions{}).validate()), "EmptyRegionAllowlist");
  EXPECT_EQ(b::debug_string(ResidencyFloor(f::AllowedRegions{{Region{"de"}}})), R"(AllowedRegions([Region("de")]))");
  EXPECT_EQ(b::debug_string(ResidencyTarget(t::HostedRegion{Region{"de"}})), R"(HostedRegion(Region("de")))");
}

}  // namespace
}  // namespace vandrels::contracts
