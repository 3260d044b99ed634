/*
 * Tests for comparing two checkpoints. The DiffTest fixture sets up each checkpoint by rebuilding
 * one source folder with exactly the given files and taking a checkpoint of it under an id. The
 * tests then call diff_checkpoints on pairs of ids and check four things: changed files come back
 * in member order with bounded text previews, only regular files count, links are not followed,
 * and each kind of bad input ends the diff with an error.
 */
#include "vandrels/versioning/diff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "stored.hpp"
#include "test_support.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;

// The UTF-8 bytes of U+FFFD, which the previews put in place of each invalid sequence in the cases
// below.
const std::string kFffd = "\xEF\xBF\xBD";

class DiffTest : public ::testing::Test {
 public:
  void SetUp() override { store_.emplace(VersioningStore::initialize(root_.path()).value()); }

  // A checkpoint of exactly these files.
  CheckpointId checkpoint(const std::string& id, const std::map<std::string, std::string>& files) {
    // Clearing the folder first keeps files from the previous checkpoint out of this one.
    fs::remove_all(source_);
    fs::create_directories(source_);
    for (const auto& [path, bytes] : files) write_file(source_ / path, bytes);
    return testing::take_checkpoint(*store_, source_, id).id;
  }

  fs::path snapshot_of(const CheckpointId& id) const {
    return store_->file_tree_snapshot(store_->read_checkpoint_manifest(id).value().file_tree_ref).value();
  }

  // On failure this records a test failure and returns an empty diff, so the calling test keeps
  // running instead of throwing on value().
  CheckpointDiff diff(const std::string& from, const std::string& to) const {
    auto result = store_->diff_checkpoints(CheckpointId(from), CheckpointId(to));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
    return result.value_or(CheckpointDiff{});
  }

  TempDir root_;
  // Built from root_, so it depends on root_ being declared, and therefore constructed, first.
  fs::path source_ = root_ / "source";
  std::optional<VersioningStore> store_;
};

TEST_F(DiffTest, ListsAddedRemovedAndChangedFilesInMemberOrder) {
  checkpoint("from", {{"a.txt", "one"},
                      {"a/b.txt", "nested before"},
                      {"b.txt", "bee"},
                      {"same.txt", "unchanged"},
                      {"gone.txt", "removed"},
                      {"dir/x", "1"},
                      {"\xc3\xa9t\xc3\xa9.txt", "summer"}});
  // "onE" has the same size as "one", so the diff must compare bytes, not just sizes.
  checkpoint("to", {{"a.txt", "onE"},  // same size, one byte differs
                    {"a/b.txt", "nested after"},
                    {"b.txt", "bees"},
                    {"same.txt", "unchanged"},
                    {"new.txt", "added"},
                    {"empty.txt", ""},
                    {"\xc3\xa9t\xc3\xa9.txt", "summer"}});
  const CheckpointDiff d = diff("from", "to");
  EXPECT_EQ(d.from_checkpoint_id, CheckpointId("from"));
  EXPECT_EQ(d.to_checkpoint_id, CheckpointId("to"));
  // "a/b.txt" sorts before "a.txt" because '/' counts as lower than any other byte. The two flags
  // say whether the file exists before and after. "empty.txt" shows that the flags, not the text,
  // mark an added file. Unchanged files such as "same.txt" are not listed.
  const std::vector<FileDiff> expected = {
      {"a/b.txt", "nested before", "nested after", true, true},
      {"a.txt", "one", "onE", true, true},
      {"b.txt", "bee", "bees", true, true},
      {"dir/x", "1", "", true, false},
      {"empty.txt", "", "", false, true},
      {"gone.txt", "removed", "", true, false},
      {"new.txt", "", "added", false, true},
  };
  EXPECT_EQ(d.files, expected);
}

TEST_F(DiffTest, SameTreeGivesNothing) {
  checkpoint("one", {{"a.txt", "x"}, {"d/b.txt", "y"}});
  checkpoint("two", {{"a.txt", "x"}, {"d/b.txt", "y"}});
  // A diff against itself, and a diff in either direction against a checkpoint of the same files,
  // is empty.
  EXPECT_TRUE(diff("one", "one").files.empty());
  EXPECT_TRUE(diff("one", "two").files.empty());
  EXPECT_TRUE(diff("two", "one").files.empty());
}

TEST_F(DiffTest, OnlyRegularFilesCountAndLinksAreNotFollowed) {
  write_file(root_ / "outside.txt", "secret");
  checkpoint("from", {{"x", "a file"}, {"secret.txt", "plain"}});
  // "x" goes from a file to a folder. This should appear as the file "x" removed and "x/y" added.
  checkpoint("to", {{"x/y", "now a folder"}, {"other.txt", "o"}});
  // A link planted in a snapshot: it must not show the file it points at.
  fs::create_symlink(root_ / "outside.txt", snapshot_of(CheckpointId("to")) / "secret.txt");
  // The planted link is not a regular file, so "secret.txt" reads as removed, and "secret" from
  // outside.txt never shows up.
  const std::vector<FileDiff> expected = {
      {"other.txt", "", "o", false, true},
      {"secret.txt", "plain", "", true, false},
      {"x", "a file", "", true, false},
      {"x/y", "", "now a folder", false, true},
  };
  EXPECT_EQ(diff("from", "to").files, expected);
}

// The limit is 65536 bytes. A character that would cross the limit becomes one replacement. For
// example, 65535 'a's followed by a two-byte character keep only its first byte at offset 65535,
// and that byte turns into a single U+FFFD.
TEST(BoundedLossyTextPreview, CutsAt64KibAndReplacesInvalidSequences) {
  const std::string a65535(65535, 'a');
  const std::string a65534(65534, 'a');
  const std::string a65533(65533, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::string preview;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"exactly the limit", std::string(65536, 'z'), std::string(65536, 'z')},
      {"longer than the limit", std::string(70000, 'z'), std::string(65536, 'z')},
      {"two-byte character ends at the limit", a65534 + "\xc3\xa9" + "tail", a65534 + "\xc3\xa9"},
      {"two-byte character cut by the limit", a65535 + "\xc3\xa9", a65535 + kFffd},
      {"three-byte character ends at the limit", a65533 + "\xe2\x82\xac", a65533 + "\xe2\x82\xac"},
      {"three-byte character cut by the limit", a65534 + "\xe2\x82\xac", a65534 + kFffd},
      {"a stray byte", "a\xff" "b", "a" + kFffd + "b"},
      {"a truncated sequence is one replacement", "a\xe2\x82" "b", "a" + kFffd + "b"},
      {"an overlong form is two", "\xc0\x80", kFffd + kFffd},
      {"a surrogate is three", "\xed\xa0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(bounded_lossy_text_preview(c.bytes), c.preview) << c.name;
}

TEST_F(DiffTest, PreviewsAreBoundedOnBothSides) {
  // 65535 + 2 + 4463 = 70000 bytes. The two-byte character straddles offset 65536, so the preview
  // ends in one replacement.
  const std::string big = std::string(65535, 'a') + "\xc3\xa9" + std::string(4463, 'b');  // 70000 bytes
  checkpoint("from", {{"big.txt", big}, {"bin.dat", "ok\xff"}});
  checkpoint("to", {{"big.txt", big + "!"}});
  const CheckpointDiff d = diff("from", "to");
  ASSERT_EQ(d.files.size(), 2u);
  EXPECT_EQ(d.files[0].before, std::string(65535, 'a') + kFffd);
  // The appended "!" lies beyond the limit, so both previews are equal. The file is still listed,
  // which shows the comparison uses the whole content, not the previews.
  EXPECT_EQ(d.files[0].after, d.files[0].before);
  // "bin.dat" exists only in "from". Its 0xff byte is replaced in the preview.
  EXPECT_EQ(d.files[1], (FileDiff{"bin.dat", "ok" + kFffd, "", true, false}));
}

TEST_F(DiffTest, FailuresEndTheDiff) {
  checkpoint("good", {{"a.txt", "a"}});
  checkpoint("odd-names", {{"\xff.txt", "not UTF-8"}});
  checkpoint("backslash", {{"a\\b.txt", "backslash"}});
  checkpoint("deleted", {{"d.txt", "will go"}});
  // The "deleted" manifest now names a tree that has no snapshot.
  testing::forget_snapshot(*store_, store_->read_checkpoint_manifest(CheckpointId("deleted")).value().file_tree_ref);
  {
    // A manifest written by hand whose tree ref climbs out of the store. The diff must refuse the
    // ref before using it as a path.
    detail::StoredCheckpointManifest m;
    m.id = "escape";
    m.originating_device = "device-test";
    m.device_sequence = 99;
    m.file_tree_ref = "../../x";
    m.structured_state_ref = m.agent_memory_ref = m.thread_context_ref = "r";
    m.schema_version = 4;
    m.audit_refs = {"audit"};
    ASSERT_TRUE(write_json_atomic(store_->layout().checkpoints / "escape" / "manifest.json", m));
  }
  // Computed before the cases so the expected message can name the exact snapshot path.
  const fs::path deleted_dir =
      store_->layout().file_trees / store_->read_checkpoint_manifest(CheckpointId("deleted")).value().file_tree_ref;
  struct Case {
    const char* from;
    const char* to;
    VersioningErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"missing", "good", VersioningErrorKind::Io, "manifest.json"},
      {"good", "missing", VersioningErrorKind::Io, "manifest.json"},
      {"escape", "good", VersioningErrorKind::InvalidLayout, "invalid file tree ref: ../../x"},
      {"good", "deleted", VersioningErrorKind::InvalidLayout, "missing file tree snapshot: " + deleted_dir.string()},
      {"good", "odd-names", VersioningErrorKind::InvalidLayout, "workspace path is not utf-8"},
      {"backslash", "good", VersioningErrorKind::InvalidLayout,
       "invalid workspace-relative path in file tree: a\\b.txt"},
  };
  // Substring matches, because the full messages can also carry paths or prefixes that vary.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    auto result = store_->diff_checkpoints(CheckpointId(c.from), CheckpointId(c.to));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_THAT(result.error().message, HasSubstr(c.message));
  }
}

// Many files compared on several threads still come back in member order, and a file that
// differs only deep inside is found.
TEST_F(DiffTest, LargeTreesKeepTheirOrder) {
  std::map<std::string, std::string> from, to;
  std::vector<std::string> changed;
  // Every 37th file changes (i = 0, 37, …, 370, so 11 files). Each change flips one byte at offset
  // 8500 of a body that is 9000 + i bytes long, so sizes stay equal and the difference lies deep
  // inside.
  for (int i = 0; i < 400; ++i) {
    const std::string path = fmt::format("d{}/f{}.txt", i % 7, i);
    const std::string body(9000 + i, 'q');
    from[path] = body;
    to[path] = body;
    if (i % 37 == 0) {
      to[path][8500] = 'Q';
      changed.push_back(path);
    }
  }
  checkpoint("from", from);
  checkpoint("to", to);
  // Sorts the expected paths the same way as member order, with '/' counted as 0 so it sorts below
  // every other byte.
  std::sort(changed.begin(), changed.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return (x == '/' ? 0 : x) < (y == '/' ? 0 : y); });
  });
  std::vector<std::string> listed;
  for (const auto& f : diff("from", "to").files) listed.push_back(f.path);
  EXPECT_EQ(listed, changed);
}

}  // namespace
}  // namespace vandrels::versioning
