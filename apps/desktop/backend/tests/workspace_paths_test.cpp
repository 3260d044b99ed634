// The path rules on real folders, links and files.
#include "ipc/workspaces/workspace_paths.hpp"

#include <gtest/gtest.h>

#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Every result is reduced to one of three outcomes, so each table row can state what it expects as
// a single value.
enum class Kind { Ok, Forbidden, NotFound };

template <class T>
Kind kind_of(const std::expected<T, IpcErrorDto>& r) {
  // A value counts as Ok no matter what it holds; each test compares the value itself separately
  // where it matters.
  if (r) return Kind::Ok;
  if (r.error().template is<ipc_error::Forbidden>()) return Kind::Forbidden;
  if (r.error().template is<ipc_error::NotFound>()) return Kind::NotFound;
  // Any error kind other than Forbidden or NotFound records a non-fatal failure here. The function
  // still returns Ok, so the caller's own EXPECT_EQ also fails unless that row expected Ok.
  ADD_FAILURE() << "unexpected error " << debug_form(r.error());
  return Kind::Ok;
}

TEST(WorkspaceSegment, AcceptsAsciiWordsUpTo64BytesUnchanged) {
  // max is exactly kMaxWorkspaceIdBytes bytes of 'a'. The table accepts it and refuses the same
  // text plus one byte, so both sides of the limit are checked.
  const std::string max(kMaxWorkspaceIdBytes, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  // Only ASCII letters, digits, '-' and '_' pass. A dot, either slash, a space, non-ASCII bytes
  // and an embedded NUL are each refused. The NUL case is built with an explicit length of 3 so
  // the constructor keeps the bytes after the NUL.
  const Case cases[] = {
      {"Client-42_matter", true},
      {max, true},
      {max + "a", false},  // refused before anything is made from it
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a.b", false},
      {"a b", false},
      {" a", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = safe_workspace_segment(c.text);
    EXPECT_EQ(kind_of(r), c.ok ? Kind::Ok : Kind::Forbidden) << "'" << c.text << "'";
    // An accepted segment must come back byte for byte; there is no trimming or case folding.
    if (r) {
      EXPECT_EQ(*r, c.text);
    }
  }
}

TEST(WorkspaceRelativePath, RefusesWhatCouldLeaveTheWorkspace) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Read the rows in pairs. "./docs/a.txt" and "docs//a.txt" pass, but "./" and "." alone are
  // refused. ".vandrels" and ".git" are refused as the first component, while ".vandrelsx" passes.
  // A ".." component is refused wherever it stands, while "..a" is an ordinary name.
  const Case cases[] = {
      {"docs/a.txt", true},   {"./docs/a.txt", true}, {"docs//a.txt", true},
      {"docs/", true},        {"a/./b", true},        {".vandrelsx/a", true},
      {".vandrels", false},   {"..a/b", true},        {"", false},
      {".", false},           {"a\\b", false},        {".vandrels/versioning", false},
      {"/etc/passwd", false}, {"../x", false},        {"a/../b", false},
      {"a/..", false},        {".git/config", false}, {"./", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(validate_workspace_path(c.text)), c.ok ? Kind::Ok : Kind::Forbidden) << c.text;
}

TEST(SourcePaths, FolderAndStableSourceChecks) {
  // Builds a real folder with a child, a plain file, and one symlink pointing at each, all under a
  // temporary directory.
  TempDir temp;
  const fs::path real = temp / "real";
  fs::create_directories(real / "inner");
  testing::write_file(temp / "file.txt", "x");
  fs::create_directory_symlink(real, temp / "link-to-real");
  fs::create_symlink(temp / "file.txt", temp / "link-to-file");

  struct Case {
    fs::path path;
    Kind folder;
    Kind stable;
    fs::path canonical;  // for the accepted ones
  };
  // The two checks differ only on files: validate_import_source wants a folder, so a file gives
  // NotFound, while validate_stable_source_path accepts it. A relative path, "." or a ".."
  // component is Forbidden even when the target exists, as in real/../real.
  const Case cases[] = {
      {real, Kind::Ok, Kind::Ok, real},
      // A link among the parents is resolved; only the last entry must not be one.
      {temp / "link-to-real" / "inner", Kind::Ok, Kind::Ok, real / "inner"},
      {temp / "link-to-real", Kind::Forbidden, Kind::Forbidden, {}},
      {temp / "link-to-file", Kind::Forbidden, Kind::Forbidden, {}},
      {temp / "file.txt", Kind::NotFound, Kind::Ok, temp / "file.txt"},
      {temp / "missing", Kind::NotFound, Kind::NotFound, {}},
      {"relative/path", Kind::Forbidden, Kind::Forbidden, {}},
      {".", Kind::Forbidden, Kind::Forbidden, {}},
      {real / ".." / "real", Kind::Forbidden, Kind::Forbidden, {}},
      // The system would only see the part before the NUL byte.
      {fs::path(real.string() + std::string("\0/x", 3)), Kind::Forbidden, Kind::Forbidden, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto folder = validate_import_source(c.path);
    auto stable = validate_stable_source_path(c.path);
    EXPECT_EQ(kind_of(folder), c.folder);
    EXPECT_EQ(kind_of(stable), c.stable);
    // The canonical column is compared only for accepted paths; refused rows leave it empty.
    if (folder) {
      EXPECT_EQ(*folder, c.canonical);
    }
    if (stable) {
      EXPECT_EQ(*stable, c.canonical);
    }
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
