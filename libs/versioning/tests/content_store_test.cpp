// Snapshots share unchanged content: each content is stored once, read-only, and a snapshot is a
// tree of links to it, built from the checkpoint's file list when it is first read. Nothing
// written through the live tree or a restored tree reaches it.

#include "content_store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
using testing::hash_of;
using testing::TempDir;
using testing::write_file;

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Bytes on disk below root, each file counted once however many links it has, as du counts.
std::uint64_t disk_use(const fs::path& root) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const struct stat st = stat_of(entry.path());
    if (seen.insert({st.st_dev, st.st_ino}).second) bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

class ContentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.emplace(VersioningStore::initialize(root_.path()).value()); }

  fs::path snapshot_of(const CheckpointManifest& m) const { return store_->file_tree_snapshot(m.file_tree_ref).value(); }
  fs::path list_of(const std::string& ref) const { return store_->versioning_root() / "objects" / "file_lists" / ref; }
  fs::path folder_of(const std::string& ref) const { return store_->layout().file_trees / ref; }
  // Names left in the folder of snapshots (a temporary of a failed build among them).
  std::vector<std::string> snapshot_folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(store_->layout().file_trees)) names.push_back(e.path().filename());
    return names;
  }

  TempDir root_;
  TempDir source_;
  std::optional<VersioningStore> store_;
};

TEST_F(ContentStoreTest, SnapshotsLinkReadOnlyContentAndRestoresCopyItOut) {
  struct File {
    const char* path;
    const char* content;
    fs::perms mode;
  };
  const File files[] = {
      {"a.txt", "alpha", fs::perms(0644)},       {"tool.sh", "#!/bin/sh\n", fs::perms(0755)},
      {"docs/secret", "s", fs::perms(0600)},     {"docs/frozen.txt", "alpha", fs::perms(0444)},
      {"docs/deep/empty", "", fs::perms(0640)},
  };
  for (const File& f : files) {
    write_file(source_ / f.path, f.content);
    fs::permissions(source_ / f.path, f.mode);
  }
  const CheckpointManifest first = testing::take_checkpoint(*store_, source_.path(), "cp-1");
  const fs::path snapshot = snapshot_of(first);
  const detail::ContentStore contents(store_->versioning_root());
  for (const File& f : files) {
    const struct stat st = stat_of(snapshot / f.path);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f.path;
    EXPECT_EQ(st.st_mode & 0222, 0u) << f.path << " is writable";
    const detail::BlobId blob = detail::blob_id_of_bytes(f.content, std::strlen(f.content)).value();
    const struct stat object = stat_of(contents.path_of(blob));
    EXPECT_EQ(object.st_ino, st.st_ino) << f.path << " is no link to its stored content";
    EXPECT_EQ(snapshot_file_mode(snapshot, f.path, st.st_mode & 07777).value(), static_cast<std::uint32_t>(f.mode)) << f.path;
  }
  // "alpha" twice in the tree is stored once.
  EXPECT_EQ(stat_of(snapshot / "a.txt").st_ino, stat_of(snapshot / "docs/frozen.txt").st_ino);

  // Writing through the live tree, in place, leaves the stored content alone.
  write_file(source_ / "a.txt", "ALPHA");
  EXPECT_EQ(hash_of(snapshot), first.file_tree_ref);

  // A restore copies out: the same bytes and modes, no file shared with the store.
  const fs::path target = root_ / "restored";
  ASSERT_TRUE(store_->restore_checkpoint(CheckpointId("cp-1"), target));
  for (const File& f : files) {
    const struct stat st = stat_of(target / f.path);
    EXPECT_EQ(testing::read_file(target / f.path), f.content) << f.path;
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(f.mode)) << f.path;
    EXPECT_EQ(st.st_nlink, 1u) << f.path << " is linked to the store";
  }
  write_file(target / "tool.sh", "changed after the restore");
  EXPECT_EQ(hash_of(snapshot), first.file_tree_ref);

  // In place too.
  ASSERT_TRUE(store_->restore_checkpoint_in_place(CheckpointId("cp-1"), source_.path()));
  EXPECT_EQ(testing::read_file(source_ / "a.txt"), "alpha");
  EXPECT_EQ(stat_of(source_ / "a.txt").st_nlink, 1u);
  EXPECT_EQ(stat_of(source_ / "a.txt").st_mode & 07777, 0644u);
  EXPECT_EQ(hash_of(source_.path()), first.file_tree_ref);
}

// Ten checkpoints of a tree, one file changed before each, take little more room than the tree.
TEST_F(ContentStoreTest, TenCheckpointsWithOneChangeEachStayNearTheTreesSize) {
  constexpr int kFiles = 400;
  const std::string body(20 * 1024, 'x');
  for (int i = 0; i < kFiles; ++i)
    write_file(source_ / fmt::format("d{}/f{}.txt", i / 40, i), fmt::format("{}{}", i, body));
  const std::uint64_t tree = disk_use(source_.path());
  for (int i = 0; i < 10; ++i) {
    const int edited = i * 7;
    write_file(source_ / fmt::format("d{}/f{}.txt", edited / 40, edited), fmt::format("edit {}{}", i, body));
    testing::take_checkpoint(*store_, source_.path(), "cp-" + std::to_string(i));
  }
  const std::uint64_t stored = disk_use(root_ / ".vandrels");
  EXPECT_LT(static_cast<double>(stored), 1.2 * static_cast<double>(tree)) << stored << " bytes for a tree of " << tree;
  // Every one of them restores to its own tree.
  const fs::path target = root_ / "restored";
  ASSERT_TRUE(store_->restore_checkpoint(CheckpointId("cp-4"), target));
  EXPECT_EQ(testing::read_file(target / "d0/f28.txt"), "edit 4" + body);
  EXPECT_EQ(testing::read_file(target / "d0/f35.txt"), "35" + body);
  EXPECT_EQ(testing::hash_of(target), testing::hash_of(store_->file_tree_snapshot(
                                         store_->read_checkpoint_manifest(CheckpointId("cp-4")).value().file_tree_ref).value()));
}

// A large file is copied into the store before it is hashed: a content already stored keeps its
// one object and the copy leaves nothing behind, a new one is stored whole.
TEST_F(ContentStoreTest, LargeFilesAreStoredOnceAndLeaveNoCopiesBehind) {
  const std::string big(detail::kSmallFileBytes + 4096, 'B');
  const std::string other = std::string(detail::kSmallFileBytes * 2, 'O') + "tail";
  write_file(source_ / "big.bin", big);
  testing::take_checkpoint(*store_, source_.path(), "cp-1");
  // The same content under a new path, and the old path touched: neither is vouched for.
  write_file(source_ / "docs/big-again.bin", big);
  write_file(source_ / "big.bin", big);
  write_file(source_ / "other.bin", other);
  const CheckpointManifest second = testing::take_checkpoint(*store_, source_.path(), "cp-2");

  const detail::ContentStore contents(store_->versioning_root());
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(contents.root()))
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  EXPECT_EQ(names.size(), 2u) << "stored objects: " << ::testing::PrintToString(names);
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with(".tmp-")) << name;
  EXPECT_TRUE(contents.has(detail::blob_id_of_bytes(big.data(), big.size()).value()));
  EXPECT_TRUE(contents.has(detail::blob_id_of_bytes(other.data(), other.size()).value()));

  const fs::path target = root_ / "restored";
  ASSERT_TRUE(store_->restore_checkpoint(CheckpointId("cp-2"), target));
  EXPECT_EQ(testing::read_file(target / "docs/big-again.bin"), big);
  EXPECT_EQ(testing::read_file(target / "other.bin"), other);
  EXPECT_EQ(hash_of(target), second.file_tree_ref);
}

// Stores made before contents were shared hold snapshots of copies: checkpoints reuse them and
// restores take each file's own mode from them.
TEST_F(ContentStoreTest, ASnapshotOfCopiesStillServes) {
  write_file(source_ / "run.sh", "echo\n");
  fs::permissions(source_ / "run.sh", fs::perms(0750));
  write_file(source_ / "a.txt", "a");
  const std::string ref = hash_of(source_.path());
  ASSERT_TRUE(copy_dir_recursive(source_.path(), store_->layout().file_trees / ref));
  const CheckpointManifest manifest = testing::take_checkpoint(*store_, source_.path(), "cp-1");
  EXPECT_EQ(manifest.file_tree_ref, ref);
  EXPECT_FALSE(fs::exists(store_->layout().file_trees / ref / ".vandrels"));
  const fs::path target = root_ / "restored";
  ASSERT_TRUE(store_->restore_checkpoint(CheckpointId("cp-1"), target));
  EXPECT_EQ(stat_of(target / "run.sh").st_mode & 07777, 0750u);
  EXPECT_EQ(stat_of(target / "a.txt").st_mode & 07777, stat_of(source_ / "a.txt").st_mode & 07777);
}

TEST_F(ContentStoreTest, ADamagedFileOfModesRefusesTheRestoreBeforeTouchingTheTarget) {
  write_file(source_ / "run.sh", "echo\n");
  fs::permissions(source_ / "run.sh", fs::perms(0755));
  const CheckpointManifest manifest = testing::take_checkpoint(*store_, source_.path(), "cp-1");
  const fs::path modes = snapshot_of(manifest) / ".vandrels";
  fs::permissions(modes, fs::perms(0644));
  write_file(modes, "garbage");
  write_file(root_ / "target/mine.txt", "mine");
  auto restored = store_->restore_checkpoint(CheckpointId("cp-1"), root_ / "target");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, "damaged file modes in snapshot: " + modes.string());
  EXPECT_EQ(testing::read_file(root_ / "target/mine.txt"), "mine");
}

// A checkpoint writes the tree's file list and no folder; the folder of links is built the first
// time something reads the snapshot, and then serves every later reader as it stands.
TEST_F(ContentStoreTest, ACheckpointKeepsAFileListAndTheSnapshotIsBuiltWhenRead) {
  write_file(source_ / "a.txt", "alpha");
  write_file(source_ / "docs/deep/b.md", "beta");
  fs::permissions(source_ / "docs/deep/b.md", fs::perms(0600));
  fs::create_directories(source_ / "empty/inner");
  const CheckpointManifest first = testing::take_checkpoint(*store_, source_.path(), "cp-1");
  EXPECT_TRUE(fs::is_regular_file(list_of(first.file_tree_ref)));
  EXPECT_FALSE(fs::exists(folder_of(first.file_tree_ref)));

  const fs::path snapshot = snapshot_of(first);
  EXPECT_EQ(snapshot, folder_of(first.file_tree_ref));
  EXPECT_EQ(hash_of(snapshot), first.file_tree_ref);
  EXPECT_TRUE(fs::is_directory(snapshot / "empty/inner"));
  EXPECT_EQ(snapshot_file_mode(snapshot, "docs/deep/b.md", 0).value(), 0600u);
  EXPECT_EQ(snapshot_folder_names(), std::vector<std::string>{first.file_tree_ref});
  const ino_t built = stat_of(snapshot).st_ino;
  EXPECT_EQ(stat_of(snapshot_of(first)).st_ino, built);

  // A diff and a restore read the folders of both checkpoints.
  write_file(source_ / "a.txt", "ALPHA");
  const CheckpointManifest second = testing::take_checkpoint(*store_, source_.path(), "cp-2");
  EXPECT_FALSE(fs::exists(folder_of(second.file_tree_ref)));
  const CheckpointDiff diff = store_->diff_checkpoints(CheckpointId("cp-1"), CheckpointId("cp-2")).value();
  ASSERT_EQ(diff.files.size(), 1u);
  EXPECT_EQ(diff.files[0].path, "a.txt");
  const fs::path target = root_ / "restored";
  ASSERT_TRUE(store_->restore_checkpoint(CheckpointId("cp-1"), target));
  EXPECT_EQ(hash_of(target), first.file_tree_ref);
  EXPECT_EQ(stat_of(target / "docs/deep/b.md").st_mode & 07777, 0600u);
}

// A file list that cannot be believed, or content it names that is gone, fails the reader with
// a clear error and leaves no half-built folder behind; the next reader tries again.
TEST_F(ContentStoreTest, ASnapshotThatCannotBeBuiltIsRefusedWhole) {
  write_file(source_ / "a.txt", "alpha");
  write_file(source_ / "docs/b.md", "beta");
  const CheckpointManifest manifest = testing::take_checkpoint(*store_, source_.path(), "cp-1");
  const std::string ref = manifest.file_tree_ref;
  const std::string list = testing::read_file(list_of(ref));
  const fs::path object = detail::ContentStore(store_->versioning_root()).path_of(detail::blob_id_of_bytes("beta", 4).value());
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;
  };
  const std::string damaged = "damaged file list: " + list_of(ref).string();
  const Case cases[] = {
      {"one byte flipped", [&] { write_file(list_of(ref), list.substr(0, 30) + char(list[30] ^ 1) + list.substr(31)); }, damaged},
      {"cut short", [&] { write_file(list_of(ref), list.substr(0, list.size() - 3)); }, damaged},
      {"empty", [&] { write_file(list_of(ref), ""); }, damaged},
      {"content gone", [&] { fs::rename(object, root_ / "kept"); },
       "stored content missing for docs/b.md: " + object.string()},
      {"no list", [&] { fs::remove(list_of(ref)); }, "missing file tree snapshot: " + folder_of(ref).string()},
  };
  for (const Case& c : cases) {
    write_file(list_of(ref), list);
    c.damage();
    auto snapshot = store_->file_tree_snapshot(ref);
    ASSERT_FALSE(snapshot) << c.name;
    EXPECT_EQ(snapshot.error().kind, VersioningErrorKind::InvalidLayout) << c.name;
    EXPECT_EQ(snapshot.error().message, c.message) << c.name;
    EXPECT_TRUE(snapshot_folder_names().empty()) << c.name;
    auto restored = store_->restore_checkpoint(CheckpointId("cp-1"), root_ / "target");
    EXPECT_FALSE(restored) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "target")) << c.name;
    if (fs::exists(root_ / "kept")) fs::rename(root_ / "kept", object);
  }
  write_file(list_of(ref), list);
  EXPECT_EQ(hash_of(snapshot_of(manifest)), ref);
}

// Two processes reading a snapshot that is not built yet both get the whole tree; one folder
// stays, nothing temporary is left.
TEST_F(ContentStoreTest, TwoProcessesBuildingOneSnapshotBothGetIt) {
  for (int i = 0; i < 400; ++i) write_file(source_ / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), std::to_string(i));
  const CheckpointManifest manifest = testing::take_checkpoint(*store_, source_.path(), "cp-1");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> children;
  for (int n = 0; n < 2; ++n) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char go = 0;
      ::close(ready[1]);
      if (::read(ready[0], &go, 1) != 1) ::_exit(3);
      auto snapshot = store_->file_tree_snapshot(manifest.file_tree_ref);
      if (!snapshot) ::_exit(1);
      ::_exit(testing::hash_of(*snapshot) == manifest.file_tree_ref ? 0 : 2);
    }
    children.push_back(pid);
  }
  ::close(ready[0]);
  ASSERT_EQ(::write(ready[1], "gg", 2), 2);  // both start at once
  ::close(ready[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(snapshot_folder_names(), std::vector<std::string>{manifest.file_tree_ref});
  EXPECT_EQ(hash_of(snapshot_of(manifest)), manifest.file_tree_ref);
}

}  // namespace
}  // namespace vandrels::versioning
