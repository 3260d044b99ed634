/*
 * Checks relative paths taken from input against the switches in RelativePathRules and names the
 * refusal. It also splits paths on '/', finds ".." in filesystem paths, and expresses a path
 * relative to a root. check_relative_path runs whole-string tests first, then per-component tests,
 * then size limits, so the first rule that fails decides the PathRefusal returned.
 */
#include "vandrels/base/path_rules.hpp"

#include <algorithm>
#include <vector>

#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::base {

namespace {

// Empty parts, from "a//b" or a trailing slash, and "." parts add no directory level.
bool is_placeholder(std::string_view part) { return part.empty() || part == "."; }

// Reserved folder names match regardless of ASCII case. They are refused unless the matching allow
// flag is set.
bool refused_name(std::string_view part, const RelativePathRules& rules) {
  if (equals_ignore_ascii_case(part, kRepositoryFolderName)) return !rules.allow_repository;
  if (equals_ignore_ascii_case(part, kAppFolderName)) return !rules.allow_app_folder;
  return false;
}

std::expected<void, PathRefusal> check_component(std::string_view part, const RelativePathRules& rules) {
  // ".." is refused under every rule set.
  if (part == "..") return std::unexpected(PathRefusal::parent);
  if (rules.plain_components && is_placeholder(part)) return std::unexpected(PathRefusal::not_plain);
  if (refused_name(part, rules)) return std::unexpected(PathRefusal::reserved);
  return {};
}

}  // namespace

std::expected<void, PathRefusal> check_relative_path(std::string_view path, const RelativePathRules& rules) {
  using Answer = std::expected<void, PathRefusal>;
  auto refuse = [](PathRefusal why) -> Answer { return std::unexpected(why); };
  // The empty string names the root, accepted only with allow_root.
  if (path.empty()) return rules.allow_root ? Answer() : refuse(PathRefusal::empty);
  if (rules.blank_is_empty && is_blank(path)) return refuse(PathRefusal::empty);
  if (!rules.allow_absolute && path.front() == '/') return refuse(PathRefusal::absolute);
  // Any path whose second character is ':' counts as absolute, for example "c:foo".
  if (rules.refuse_drive_prefix && path.size() >= 2 && path[1] == ':') return refuse(PathRefusal::absolute);
  if (!rules.allow_backslash && path.find('\\') != std::string_view::npos) return refuse(PathRefusal::backslash);
  if (path.find('\0') != std::string_view::npos) return refuse(PathRefusal::nul);
  const std::vector<std::string_view> parts = path_components(path);
  // For example ".", "./" and "a/.."? No: ".." is not a placeholder; only paths made of "" and "."
  // parts, such as "./", land here.
  if (std::ranges::all_of(parts, is_placeholder))
    return rules.allow_root ? Answer() : refuse(PathRefusal::root);
  for (std::string_view part : parts) TRYV(check_component(part, rules));
  // "a/" ends in an empty part and so has no name.
  if (rules.require_name && is_placeholder(parts.back())) return refuse(PathRefusal::no_name);
  if (rules.bounded) {
    if (path.size() > kMaxInputPathBytes) return refuse(PathRefusal::too_long);
    if (std::ranges::any_of(parts, [](std::string_view part) { return part.size() > kMaxInputNameBytes; }))
      return refuse(PathRefusal::too_long);
    // Depth counts only real names, so "a/./b" has depth 2.
    if (std::ranges::count_if(parts, [](std::string_view part) { return !is_placeholder(part); }) >
        static_cast<std::ptrdiff_t>(kMaxInputPathDepth))
      return refuse(PathRefusal::too_deep);
  }
  return {};
}

std::string_view path_refusal_text(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::empty: return "empty path";
    case PathRefusal::absolute: return "absolute path";
    case PathRefusal::backslash: return "backslash in path";
    case PathRefusal::nul: return "NUL byte in path";
    case PathRefusal::root: return "path names the root itself";
    case PathRefusal::parent: return "'..' component";
    case PathRefusal::not_plain: return "empty or '.' component";
    case PathRefusal::reserved: return "'.git' or '.vandrels' component";
    case PathRefusal::no_name: return "path ends without a name";
    case PathRefusal::too_long: return "path longer than 4096 bytes or a name longer than 255 bytes";
    case PathRefusal::too_deep: return "path deeper than 64 names";
  }
  return "refused path";
}

// Every slash splits, so "a//b/" gives "a", "", "b", "". The result always has at least one part,
// which check_relative_path relies on when it reads parts.back().
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool is_reserved_name(std::string_view name) { return refused_name(name, RelativePathRules{}); }

bool has_parent_component(const std::filesystem::path& path) {
  return std::ranges::any_of(path, [](const std::filesystem::path& part) { return part == ".."; });
}

// Matches root element by element, not as a string prefix, so "/ab" is not below "/a". For
// "/a/b/c" under "/a" the result is "b/c", and a path equal to root gives an empty path. Empty
// elements of the rest are dropped.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // With root "/a/", its final empty element is skipped, so "/a/b" still matches.
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator names the same folder
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

}  // namespace vandrels::base
