/*
 * Parses and prints three-part numeric versions of the form major.minor.patch. parse_semver splits
 * the text on dots, requires exactly three parts, then converts each with parse_part to a 32-bit
 * number; TRY returns the first part's error.
 */
#include "vandrels/base/semver.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::base {
namespace {

std::expected<std::uint32_t, SemverError> parse_part(std::string_view part) {
  // One leading '+' is allowed: "+7" parses as 7, while "+" alone counts as empty.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::unexpected(SemverError{"empty version number"});
  std::uint64_t value = 0;
  for (char c : part) {
    if (!is_ascii_digit(c)) {
      return std::unexpected(SemverError{"version number with a character other than a digit"});
    }
    // Checked per digit, so any run of leading zeros is fine and no run of digits can wrap.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(SemverError{"version number above 4294967295"});
    }
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string to_string(const Semver& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

std::expected<Semver, SemverError> parse_semver(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (count == parts.size()) return std::unexpected(SemverError{"more than three parts"});
    // Without a dot, npos as length takes the rest. Empty parts, as in "1..2" or "1.2.", are kept
    // here and rejected by parse_part.
    parts[count++] = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != parts.size()) return std::unexpected(SemverError{"fewer than three parts"});
  Semver version;
  version.major = TRY(parse_part(parts[0]));
  version.minor = TRY(parse_part(parts[1]));
  version.patch = TRY(parse_part(parts[2]));
  return version;
}

}  // namespace vandrels::base
