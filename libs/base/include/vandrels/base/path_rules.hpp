#pragma once
// The rule for relative paths that come from outside (a request, a stored packet, an archive
// entry, a snapshot being compared) before anything joins them to a root, and the test of whether
// one path lies within another.
//
// By default a path is refused when it is empty or names the root itself (".", "./"), is
// absolute, holds a backslash or a NUL byte, or has a component that is "..", ".git" or
// ".vandrels". The two reserved names are compared without regard to ASCII case: a copy on a
// case-insensitive file system, or a peer working on one, treats ".Git" as the repository. Names
// that merely begin with them (".github", ".gitignore", ".vandrelsx") are ordinary names.
// Repeated "/", a trailing "/" and "." components are accepted ("./a", "a//b", "a/").
//
// Callers whose input needs a looser or stricter rule say so with the named options below; they
// map the refusal to their own error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vandrels::base {

inline constexpr std::string_view kRepositoryFolderName = ".git";
inline constexpr std::string_view kAppFolderName = ".vandrels";

// The bounds of a path from outside where a caller asks for them (`bounded`): the whole text, one
// name, and the number of names (empty and "." components are not names). Paths past these are
// refused before anything is joined to a root, so no write ever builds a tree deeper or longer
// than a later walk or removal is able to handle.
inline constexpr std::size_t kMaxInputPathBytes = 4096;
inline constexpr std::size_t kMaxInputNameBytes = 255;
inline constexpr std::size_t kMaxInputPathDepth = 64;

// Why a path was refused: the first rule it breaks, in this order (components from the left).
enum class PathRefusal : std::uint8_t {
  empty,      // the empty text (or white space alone, where blank_is_empty)
  absolute,   // begins with "/" (or a drive prefix, where refuse_drive_prefix)
  backslash,  // a "\" anywhere
  nul,        // a NUL byte anywhere
  root,       // names the root itself: only empty and "." components, as in "." or "./"
  parent,     // a ".." component
  not_plain,  // an empty or "." component, where plain_components
  reserved,   // a ".git" or ".vandrels" component, in any ASCII case
  no_name,    // ends in "/" or "/.", where require_name
  too_long,   // over kMaxInputPathBytes, or a name over kMaxInputNameBytes, where bounded
  too_deep,   // over kMaxInputPathDepth names, where bounded
};

struct RelativePathRules {
  bool allow_root = false;           // the empty text and "." name the root itself (a tree's top)
  bool require_name = false;         // the last component names an entry: "a/" and "a/." are refused
  bool plain_components = false;     // every component a plain name: "a//b", "./a", "a/" are refused
  bool blank_is_empty = false;       // white space alone counts as the empty text
  bool refuse_drive_prefix = false;  // a ":" as second byte ("C:x") reads as a drive elsewhere
  bool allow_absolute = false;       // a leading "/" is an ordinary character (texts never opened)
  bool allow_backslash = false;      // a "\" is an ordinary character of a name
  bool allow_repository = false;     // ".git" components (a snapshot holds the repository's files)
  bool allow_app_folder = false;     // ".vandrels" components (paths the app plans there itself)
  bool bounded = false;              // the length and depth bounds above (paths that lead to writes)
};

// Accepts the path or answers the first rule it breaks.
std::expected<void, PathRefusal> check_relative_path(std::string_view path, const RelativePathRules& rules = {});

// A short text for a refusal, for error messages and logs ("'..' component").
std::string_view path_refusal_text(PathRefusal refusal);

// The pieces between "/" separators, empty ones included: "a//b/" is "a", "", "b", "".
std::vector<std::string_view> path_components(std::string_view path);

// Whether one component is ".git" or ".vandrels", in any ASCII case.
bool is_reserved_name(std::string_view name);

// True when a component of the path is "..".
bool has_parent_component(const std::filesystem::path& path);

// The part of path below root ("" for root itself), compared by whole components, so "/a/bc"
// is not below "/a/b"; nothing when path does not lie within root. Both are taken as given:
// canonicalise first where links matter. A trailing separator of root, and empty components
// of the rest, change nothing.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether path equals root or lies below it, by the same comparison.
inline bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  return path_below(path, root).has_value();
}

}  // namespace vandrels::base
