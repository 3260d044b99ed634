/*
 * Checks check_relative_path, which either accepts a path or returns the first rule it breaks as a
 * PathRefusal, along with the helpers that split paths, spot reserved names and ".." components,
 * and test whether one path lies below another. Each RelativePathRules flag either relaxes a
 * default refusal or adds a new one. The two table tests feed every row through the same loop,
 * expecting either acceptance or one exact refusal.
 */
#include "vandrels/base/path_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::base {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using R = PathRefusal;

// The option sets the callers use, each named after what it lets through or holds back.
constexpr RelativePathRules kDefault{};
// The empty text, "." and "./" are accepted as the top of a tree.
constexpr RelativePathRules kRoot{.allow_root = true};
constexpr RelativePathRules kName{.require_name = true};
// Only single separators between real names: no "//", no "." and no trailing "/".
constexpr RelativePathRules kPlain{.plain_components = true};
constexpr RelativePathRules kPlainRoot{.allow_root = true, .plain_components = true};
// A path of only whitespace counts as empty.
constexpr RelativePathRules kBlank{.blank_is_empty = true};
// A ":" as second byte is refused as absolute, so "C:x" is refused here though accepted by
// default.
constexpr RelativePathRules kDrive{.refuse_drive_prefix = true};
// A leading "/" is no refusal, yet "..", reserved names and the other rules still apply.
constexpr RelativePathRules kAbsolute{.allow_absolute = true};
constexpr RelativePathRules kBackslash{.allow_backslash = true};
constexpr RelativePathRules kRepository{.allow_repository = true};
constexpr RelativePathRules kAppFolder{.allow_app_folder = true};
// Turns on the name-length, total-length and depth limits; the default accepts the over-long and
// over-deep rows below.
constexpr RelativePathRules kBounded{.bounded = true};

// Joins piece to itself times times; zero gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// One table row: the text, the option set and the refusal expected, if any.
struct Case {
  std::string_view path;
  RelativePathRules rules;
  std::optional<PathRefusal> refusal;  // nothing: accepted
};

// Where a path breaks two rules, an absolute refusal wins over a backslash, while between ".." and
// a reserved name the earlier component decides, as "../.git" and ".git/.." show.
TEST(RelativePathRule, Table) {
  const Case cases[] = {
      // Ordinary names, with the spellings that still name the same entry.
      {"docs/a.txt", kDefault, {}},
      {"./docs/a.txt", kDefault, {}},
      {"docs//a.txt", kDefault, {}},
      {"docs/", kDefault, {}},
      {"a/./b", kDefault, {}},
      {"a b/c", kDefault, {}},
      {" a", kDefault, {}},
      {"   ", kDefault, {}},
      {"caf\xC3\xA9/x", kDefault, {}},
      {"...", kDefault, {}},
      {"..a/b", kDefault, {}},
      {"a/x..y/b", kDefault, {}},
      {"C:x", kDefault, {}},
      {"a:b", kDefault, {}},
      // Names that only begin or end like a reserved one.
      {".github/workflows/ci.yml", kDefault, {}},
      {".gitignore", kDefault, {}},
      {"b/.git-keep", kDefault, {}},
      {"x.git", kDefault, {}},
      {".vandrelsx/a", kDefault, {}},
      {"a/.vandrelsx", kDefault, {}},
      {"a/b.vandrels", kDefault, {}},
      {".G\xC4\xB0T/x", kDefault, {}},  // only ASCII letters fold: a dotted capital I is another name
      // Empty, or the root itself.
      {"", kDefault, R::empty},
      {".", kDefault, R::root},
      {"./", kDefault, R::root},
      {".//.", kDefault, R::root},
      // Absolute.
      {"/etc/passwd", kDefault, R::absolute},
      {"/", kDefault, R::absolute},
      {"//x", kDefault, R::absolute},
      // Backslash and NUL anywhere.
      {"a\\b", kDefault, R::backslash},
      {"x\\..\\y", kDefault, R::backslash},
      {"\\", kDefault, R::backslash},
      {"a\0b"sv, kDefault, R::nul},
      {"a/\0"sv, kDefault, R::nul},
      // "..", wherever it stands.
      {"..", kDefault, R::parent},
      {"../x", kDefault, R::parent},
      {"a/../b", kDefault, R::parent},
      {"a/..", kDefault, R::parent},
      {"a/../", kDefault, R::parent},
      // The repository and the app's own folder, as any component and in any ASCII case.
      {".git", kDefault, R::reserved},
      {".git/config", kDefault, R::reserved},
      {"a/.git", kDefault, R::reserved},
      {"src/.git/hooks/pre-commit", kDefault, R::reserved},
      {".Git/config", kDefault, R::reserved},
      {"a/.GIT/", kDefault, R::reserved},
      {".vandrels", kDefault, R::reserved},
      {".vandrels/versioning/x", kDefault, R::reserved},
      {"a/.vandrels/x", kDefault, R::reserved},
      {".VANDRELS/x", kDefault, R::reserved},
      {"docs/.Vandrels", kDefault, R::reserved},
      // The first rule broken is the one answered.
      {"/a\\b", kDefault, R::absolute},
      {"a\\..", kDefault, R::backslash},
      {"../.git", kDefault, R::parent},
      {".git/..", kDefault, R::reserved},
      // allow_root: the empty text and "." name the top of a tree; the rest is unchanged.
      {"", kRoot, {}},
      {".", kRoot, {}},
      {"./", kRoot, {}},
      {"docs", kRoot, {}},
      {"/", kRoot, R::absolute},
      {"..", kRoot, R::parent},
      {".git", kRoot, R::reserved},
      // require_name: the path must end in a name.
      {"a", kName, {}},
      {"./x", kName, {}},
      {"a//b", kName, {}},
      {"a/./b", kName, {}},
      {"a/", kName, R::no_name},
      {"a/.", kName, R::no_name},
      {"a//", kName, R::no_name},
      {"./", kName, R::root},
      {".", kName, R::root},
      {"a/.git/", kName, R::reserved},
      // plain_components: nothing but names between single separators.
      {"a b/c", kPlain, {}},
      {"a.b/..c", kPlain, {}},
      {"a//b", kPlain, R::not_plain},
      {"./a", kPlain, R::not_plain},
      {"a/", kPlain, R::not_plain},
      {"a/.", kPlain, R::not_plain},
      {".", kPlain, R::root},
      {"a/../b", kPlain, R::parent},
      {".", kPlainRoot, {}},
      {"", kPlainRoot, {}},
      {"a/./b", kPlainRoot, R::not_plain},
      // blank_is_empty.
      {"   ", kBlank, R::empty},
      {"\t\n", kBlank, R::empty},
      {" a", kBlank, {}},
      // refuse_drive_prefix: a ":" as second byte.
      {"C:x", kDrive, R::absolute},
      {"c:", kDrive, R::absolute},
      {"x:", kDrive, R::absolute},
      {"ab:c", kDrive, {}},
      {":", kDrive, {}},
      // allow_absolute: a leading "/" is just a character.
      {"/abs/path", kAbsolute, {}},
      {"/../x", kAbsolute, R::parent},
      {"/.git/x", kAbsolute, R::reserved},
      // allow_backslash: a "\" is part of a name, never a separator.
      {"docs\\readme.md", kBackslash, {}},
      {"a\\..\\b", kBackslash, {}},
      {"a\\b/../c", kBackslash, R::parent},
      // allow_repository and allow_app_folder each let one reserved name through, in any case.
      {".git/config", kRepository, {}},
      {"a/.Git/index", kRepository, {}},
      {".vandrels/x", kRepository, R::reserved},
      {".vandrels/worktrees/t", kAppFolder, {}},
      {".VANDRELS/x", kAppFolder, {}},
      {".git/x", kAppFolder, R::reserved},
      {"../x", kAppFolder, R::parent},
  };
  for (const Case& c : cases) {
    auto checked = check_relative_path(c.path, c.rules);
    SCOPED_TRACE(testing::PrintToString(std::string(c.path)));
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.refusal);
    } else {
      // The unexpected refusal is printed as its integer value.
      EXPECT_TRUE(checked) << "refused with " << static_cast<int>(checked.error());
    }
  }
}

TEST(RelativePathRule, BoundsOfLengthAndDepth) {
  // 63 copies of "d/" plus "x" make 64 names, the deepest accepted; one more "d/" makes 65 and is
  // too deep.
  const std::string deepest = repeated("d/", 63) + "x";
  // 255 bytes is the longest single name accepted; a 256-byte name inside a path is refused as too
  // long.
  const std::string longest_name(255, 'n');
  struct Bound {
    std::string path;
    RelativePathRules rules;
    std::optional<PathRefusal> refusal;
  };
  // In the 4096-byte row every name is 63 or 64 bytes, so only the total is at its limit; one more
  // byte makes 4097 and is refused, as is a single 4097-byte name.
  const Bound cases[] = {
      {deepest, kBounded, {}},
      {"d/" + deepest, kBounded, R::too_deep},
      {repeated("d/", 600) + "x", kBounded, R::too_deep},
      {repeated("d/", 600) + "x", kDefault, {}},  // unbounded unless asked for
      {"./" + repeated("d//./", 63) + "x", kBounded, {}},  // placeholders are no names
      {longest_name, kBounded, {}},
      {"a/" + longest_name + "n/b", kBounded, R::too_long},
      {repeated(std::string(63, 'a') + "/", 63) + std::string(64, 'a'), kBounded, {}},  // 4096 bytes, 64 names
      {repeated(std::string(63, 'a') + "/", 63) + std::string(65, 'a'), kBounded, R::too_long},
      {repeated("a", 4097), kBounded, R::too_long},
      {repeated("a", 4097), kDefault, {}},
      {"../" + repeated("d/", 70), kBounded, R::parent},  // the earlier rules still come first
  };
  for (const Bound& c : cases) {
    // Only the first 40 bytes and the length are traced, since some paths run to thousands of
    // bytes.
    SCOPED_TRACE(c.path.substr(0, 40) + " (" + std::to_string(c.path.size()) + " bytes)");
    auto checked = check_relative_path(c.path, c.rules);
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.refusal);
    } else {
      EXPECT_TRUE(checked) << "refused with " << static_cast<int>(checked.error());
    }
  }
}

// All eleven refusals must have distinct, non-empty texts, so a listed refusal sharing or lacking
// text fails here.
TEST(RelativePathRule, EveryRefusalHasItsOwnText) {
  const PathRefusal all[] = {R::empty,     R::absolute, R::backslash, R::nul,      R::root,    R::parent,
                             R::not_plain, R::reserved, R::no_name,   R::too_long, R::too_deep};
  std::set<std::string_view> texts;
  for (PathRefusal refusal : all) texts.insert(path_refusal_text(refusal));
  EXPECT_EQ(texts.size(), std::size(all));
  EXPECT_FALSE(texts.contains(""));
}

// Splitting is on "/" only and keeps empty pieces: "a//b/" gives four pieces, two of them empty, a
// leading "/" gives an empty first piece, the empty text gives one empty piece, and a backslash
// stays inside its piece.
TEST(RelativePathRule, ComponentsKeepEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(path_components("a//b/"), (V{"a", "", "b", ""}));
  EXPECT_EQ(path_components("/x"), (V{"", "x"}));
  EXPECT_EQ(path_components(""), (V{""}));
  EXPECT_EQ(path_components("a\\b"), (V{"a\\b"}));
}

// Only a whole name equal to .git or .vandrels, ignoring ASCII case, is reserved; a longer name, a
// trailing space or a path that contains one is not.
TEST(RelativePathRule, ReservedNamesAreWholeNamesInAnyAsciiCase) {
  const std::pair<std::string_view, bool> cases[] = {
      {".git", true},       {".GIT", true},        {".gIt", true},    {".vandrels", true}, {".Vandrels", true},
      {".github", false},   {".gitignore", false}, {"git", false},    {".git ", false},    {"a/.git", false},
      {".vandrel", false},  {"vandrels", false},   {"", false},
  };
  for (const auto& [name, reserved] : cases) EXPECT_EQ(is_reserved_name(name), reserved) << name;
}

// Only a component that is exactly ".." counts, in absolute paths as well; ".." inside a longer
// name does not.
TEST(RelativePathRule, ParentComponentsOfAnyPath) {
  const std::pair<const char*, bool> cases[] = {
      {"/a/../b", true}, {"/a/..", true}, {"..", true},         {"a/b", false},
      {"/a/..b", false}, {"/a/b..", false}, {"/a/./b", false}, {"", false},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(has_parent_component(path), parent) << path;
}

// path_below gives the rest of path under root: empty when the two are equal, nothing when root is
// not a leading run of whole components, and path_is_within must agree with whether a rest exists.
TEST(PathContainment, IsByWholeComponents) {
  struct Containment {
    const char* path;
    const char* root;
    std::optional<fs::path> below;
  };
  const Containment cases[] = {
      {"/a/b", "/a/b", fs::path()},
      {"/a/b/c", "/a/b", fs::path("c")},
      {"/a/b/c/d/", "/a/b", fs::path("c/d")},
      {"/a/b//c", "/a/b", fs::path("c")},
      {"/a/b/c", "/a/b/", fs::path("c")},
      {"/a/bc", "/a/b", std::nullopt},
      {"/a", "/a/b", std::nullopt},
      {"/x/b", "/a/b", std::nullopt},
      {"a/b", "/a", std::nullopt},
      {"/a/../b", "/a", fs::path("../b")},  // lexical: a ".." is just a component here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.root);
    EXPECT_EQ(path_below(c.path, c.root), c.below);
    EXPECT_EQ(path_is_within(c.path, c.root), c.below.has_value());
  }
}

}  // namespace
}  // namespace vandrels::base
