#pragma once
// Release versions as three unsigned 32-bit numbers. The text form is the three numbers joined
// by dots; the parser is deliberately narrow (no pre-release or build suffixes), because
// versions are compared and stored as these three numbers only.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vandrels::base {

struct Semver {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  friend auto operator<=>(const Semver&, const Semver&) = default;
};

// "0.12.3": decimal, no padding, major first.
std::string to_string(const Semver& version);

// Why the text was refused; callers that answer the page report a refusal without text.
struct SemverError {
  std::string message;
};

// Exactly three "."-separated parts, each an optional single "+" and one or more ASCII digits
// (leading zeros allowed) with a value of at most 4294967295.
std::expected<Semver, SemverError> parse_semver(std::string_view text);

}  // namespace vandrels::base
