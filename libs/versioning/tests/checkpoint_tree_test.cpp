// A checkpoint told which files were written since an earlier one reads only those, and names
// the same tree a checkpoint reading everything would; when it cannot vouch for the rest it
// reads everything.

#include "checkpoint_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "test_support.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
namespace fault = base::fault;
using testing::hash_of;
using testing::TempDir;
using testing::write_file;

TEST(CheckpointAfterWrites, NamesTheTreeAFullReadWouldAndReadsOnlyTheWrittenFiles) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& source, const fs::path& versioning_root)> change;
    std::vector<std::string> written;
    // Files opened by the second checkpoint; none given where the whole tree is looked at (how
    // many of its files the stat cache vouches for then depends on the clock).
    std::optional<std::uint64_t> reads;
  };
  const Case cases[] = {
      {"one file edited", [](const fs::path& s, const fs::path&) { write_file(s / "docs/b.txt", "beta, edited"); }, {"docs/b.txt"}, 1},
      {"a new file in a new folder", [](const fs::path& s, const fs::path&) { write_file(s / "new/deeper/n.txt", "n"); },
       {"new/deeper/n.txt"}, 1},
      {"two written, the same path named twice",
       [](const fs::path& s, const fs::path&) {
         write_file(s / "a.txt", "A");
         write_file(s / "z.txt", "Z");
       },
       {"a.txt", "z.txt", "a.txt"}, 2},
      {"a file removed", [](const fs::path& s, const fs::path&) { fs::remove(s / "a.txt"); }, {"a.txt"}, 0},
      {"a file that became a link", [](const fs::path& s, const fs::path&) {
         fs::remove(s / "a.txt");
         fs::create_symlink("docs/b.txt", s / "a.txt");
       }, {"a.txt"}, 0},
      {"written but unchanged", [](const fs::path& s, const fs::path&) { write_file(s / "a.txt", "alpha"); }, {"a.txt"}, 1},
      // Cases that need the whole tree.
      {"a path that became a folder", [](const fs::path& s, const fs::path&) {
         fs::remove(s / "a.txt");
         write_file(s / "a.txt/inner", "i");
       }, {"a.txt"}, std::nullopt},
      {"a path that is not a plain name", [](const fs::path& s, const fs::path&) { write_file(s / "a.txt", "x"); }, {"./a.txt"}, std::nullopt},
      {"the cache is gone", [](const fs::path& s, const fs::path& v) {
         fs::remove(v / "stat_cache");
         write_file(s / "a.txt", "w");
       }, {"a.txt"}, 3},
      {"a path into our own folder", [](const fs::path& s, const fs::path&) { write_file(s / "a.txt", "y"); }, {".vandrels/x", "a.txt"}, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir root;
    TempDir source;
    const VersioningStore store = VersioningStore::initialize(root.path()).value();
    write_file(source / "a.txt", "alpha");
    write_file(source / "docs/b.txt", "beta");
    write_file(source / "docs/c.txt", "gamma");
    fs::create_directories(source / "empty/inner");
    const CheckpointManifest pre = testing::take_checkpoint(store, source.path(), "pre");
    c.change(source.path(), store.versioning_root());

    CheckpointInput in = testing::checkpoint_input(store, source.path(), "post");
    in.pre = CheckpointId("pre");
    in.written_since_pre = c.written;
    fault::ScopedPlan plan;
    const CheckpointManifest post = testing::take_checkpoint(store, std::move(in));
    if (c.reads) {
      EXPECT_EQ(plan.count(fault::Op::read), *c.reads) << c.name;
    }
    EXPECT_EQ(post.file_tree_ref, hash_of(source.path())) << c.name;
    const fs::path snapshot = store.file_tree_snapshot(post.file_tree_ref).value();
    EXPECT_EQ(hash_of(snapshot), post.file_tree_ref) << c.name;
    EXPECT_TRUE(fs::is_directory(snapshot / "empty/inner")) << c.name;

    // And the one after it, reading everything, agrees and finds nothing new to read.
    const CheckpointManifest full = testing::take_checkpoint(store, source.path(), "full");
    EXPECT_EQ(full.file_tree_ref, post.file_tree_ref) << c.name;
  }
}

}  // namespace
}  // namespace vandrels::versioning
