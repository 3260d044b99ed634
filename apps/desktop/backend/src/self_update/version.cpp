/*
 * Parses and orders semantic versions. parse_version strips the build part after the first '+',
 * then the pre-release part after the first '-' of what remains. It then requires exactly three
 * dot-separated numbers, checking every piece with all_digits, identifier_chars, number and split.
 * operator<=> compares the three numbers, then release against pre-release, then identifiers
 * pairwise, then how many there are.
 */
#include "self_update/version.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>

#include "vandrels/base/text.hpp"

namespace vandrels::desktop::self_update {

namespace {

// Empty input counts as not all digits, so number("") fails.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!base::is_ascii_digit(c)) return false;
  return !s.empty();
}

// Empty identifiers are refused, which rejects "1.0.0-" and "1.0.0-a..b".
bool identifier_chars(std::string_view s) {
  for (char c : s)
    if (!base::is_ascii_alnum(c) && c != '-') return false;
  return !s.empty();
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes but "01" is refused; digit strings too large for 64 bits fail in from_chars.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept: "1..2" gives "1", "", "2", and "" gives one empty piece, so "1.0.0+" is
// refused.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    // Index 0 is the number alternative and 1 the text, so numbers rank below texts.
    if (x.index() != y.index()) return x.index() <=> y.index();  // numbers rank below texts
    if (auto c = x <=> y; c != 0) return c;
  }
  // With an equal shared prefix the longer list wins: "1.0.0-alpha" < "1.0.0-alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::expected<Version, UpdateError> parse_version(std::string_view text) {
  auto refuse = [&] { return std::unexpected(UpdateError{"`" + std::string(text) + "` is not a semantic version"}); };
  Version v;
  std::string_view rest = text;
  // '+' is handled first, so a hyphen inside the build part, as in "1.0.0+x-y", is not read as a
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!identifier_chars(id)) return refuse();
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first '-' splits; later hyphens stay inside identifiers, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return refuse();
      // An all-digit identifier must be a valid number, so "01" is refused while "0a1" is kept as
      // text.
      if (all_digits(id)) {
        auto n = number(id);
        if (!n) return refuse();
        v.pre_release.emplace_back(*n);
      } else {
        v.pre_release.emplace_back(std::string(id));
      }
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return refuse();
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return refuse();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace vandrels::desktop::self_update
