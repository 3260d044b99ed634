#pragma once
// Semantic versions with pre-release and build parts, ordered by precedence. Release feeds may
// offer pre-releases ("0.4.0-beta.2"), which the narrow three-number version of the base library
// does not read.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "self_update/error.hpp"

namespace vandrels::desktop::self_update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Each identifier is a number or a text; an empty list is a release.
  std::vector<std::variant<std::uint64_t, std::string>> pre_release;
  std::string build;  // kept for display, ignored by the order

  // Precedence: build parts do not count, so "1.0.0+a" and "1.0.0+b" are equal.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// The strict text form: no leading "v", no leading zeros in numbers, no empty identifiers.
std::expected<Version, UpdateError> parse_version(std::string_view text);

}  // namespace vandrels::desktop::self_update
