/*
 * Tests restoring a checkpoint into a target folder: the fixture snapshots a small tree, then
 * fills the target with different content, a link and a hidden .vandrels folder before each
 * restore. A restore is expected to build the snapshot in a stage under the store, move the old
 * target to a backup, swap the stage in, carry over the hidden folder and other entries no
 * checkpoint holds, and then remove the stage and the backup. Fault plans from base::fault fail or
 * kill the Nth operation of one kind. The tests require the target to end either exactly as before
 * or restored, and the next plain restore to succeed.
 */
#include "vandrels/versioning/restore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <optional>

#include "stored.hpp"
#include "test_support.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
namespace fault = base::fault;
using fault::Op;
using testing::listing;
using testing::mode_of;
using testing::present;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;

using testing::hash_of;
using testing::State;
using testing::snapshot_full_state;
using testing::snapshot_state;
using testing::state_of;

// Leaves out what no checkpoint holds of the live tree the fixture makes: the hidden folder and
// the root's link.
State without_hidden(State state) {
  std::erase_if(state, [](const auto& entry) { return entry.first.starts_with(".vandrels") || entry.first == "link"; });
  return state;
}

// Unlike without_hidden this keeps the root's link, so it can be compared with a backup that lost
// only its hidden folder.
State without_dot_vandrels(State state) {
  std::erase_if(state, [](const auto& entry) { return entry.first.starts_with(".vandrels"); });
  return state;
}

// The inverse filter: only what lies under the hidden folder, which a restore must carry into the
// new tree.
State only_hidden(State state) {
  std::erase_if(state, [](const auto& entry) { return !entry.first.starts_with(".vandrels"); });
  return state;
}

// A copy-in workspace: the store in the workspace root, the restored folder "source" beside it.
class RestoreTest : public ::testing::Test {
 public:
  // Checkpoint cp-a holds a.txt, two nested files (c.bin with mode 0750 and NUL bytes) and an
  // empty folder. make_live then overwrites the target, so every test starts from a target that
  // differs from the checkpoint.
  void SetUp() override {
    store_.emplace(VersioningStore::initialize(root_.path()).value());
    target_ = root_ / "source";
    write_file(target_ / "a.txt", "alpha");
    write_file(target_ / "docs/b.md", "beta\n");
    write_file(target_ / "docs/deep/c.bin", std::string("\0\1\2", 3), 0750);
    fs::create_directories(target_ / "empty");
    checkpoint_ = testing::take_checkpoint(*store_, target_, "cp-a");
    // The stored snapshot folder on disk; it serves as the expected state, and one test damages it
    // directly.
    snapshot_ = store_->file_tree_snapshot(checkpoint_.file_tree_ref).value();
    make_live();
  }

  // What the target holds before each restore: other content, a link, and the hidden folder
  // with a session's work that a restore must keep.
  void make_live() {
    // Starts from nothing, so what an earlier row or restore left in the target never carries into
    // the next case.
    fs::remove_all(target_);
    write_file(target_ / "a.txt", "changed");
    write_file(target_ / "extra/new.txt", "new", 0600);
    // A relative link at the root; no checkpoint holds it, so a restore keeps it as it keeps the
    // hidden folder.
    fs::create_symlink("a.txt", target_ / "link");
    write_file(target_ / ".vandrels/worktrees/w1/notes.txt", "session work");
  }

  // The stage and the backup live under the store's versioning root, not beside the target, so
  // tests can plant or inspect them by path.
  fs::path stage() const { return store_->versioning_root() / "restore-stage"; }
  fs::path backup() const { return store_->versioning_root() / "restore-backup"; }

  VResult<CheckpointManifest> restore() const { return store_->restore_checkpoint(checkpoint_.id, target_); }

  // The target holds the snapshot and the hidden folder it had; no stage or backup remains.
  void expect_restored(const State& hidden, bool leftovers_gone = true) const {
    // The target still holds the hidden folder and the link here, so equality with the manifest's
    // ref means those do not count toward the tree hash.
    EXPECT_EQ(hash_of(target_), checkpoint_.file_tree_ref);
    EXPECT_EQ(without_hidden(state_of(target_)), snapshot_state(snapshot_));
    EXPECT_EQ(only_hidden(state_of(target_)), hidden);
    // The checkpoint's mode bits must survive the copy, not only the bytes.
    EXPECT_EQ(mode_of(target_ / "docs/deep/c.bin"), 0750u);
    // Callers pass false where a failed backup removal may leave a leftover; then the link and the
    // leftovers are not checked.
    if (leftovers_gone) {
      // The link came with the live tree, as the hidden folder did.
      EXPECT_EQ(fs::is_symlink(target_ / "link"), !hidden.empty());
      EXPECT_FALSE(present(stage()));
      EXPECT_FALSE(present(backup()));
    }
  }

  TempDir root_;
  std::optional<VersioningStore> store_;
  fs::path target_;
  fs::path snapshot_;
  CheckpointManifest checkpoint_;
};

// The default path: a live target with changed, extra and hidden content is replaced by cp-a.
TEST_F(RestoreTest, ReplacesTheTreeAndKeepsTheHiddenFolder) {
  const State hidden = only_hidden(state_of(target_));
  ASSERT_FALSE(hidden.empty());
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error().display();
  // The returned manifest is the one the checkpoint was created with.
  EXPECT_EQ(*restored, checkpoint_);
  expect_restored(hidden);
  EXPECT_EQ(fs::read_symlink(target_ / "link"), "a.txt");
  // extra held only a file, and live files the checkpoint lacks are dropped, so the folder goes
  // with it.
  EXPECT_FALSE(present(target_ / "extra"));
  EXPECT_TRUE(fs::is_directory(target_ / "empty"));
}

// Each case sets up a different starting point; hidden_kept says whether the live hidden folder
// should still be there afterwards.
TEST_F(RestoreTest, StartingPoints) {
  struct Case {
    const char* name;
    std::function<void(RestoreTest&)> arrange;
    bool hidden_kept;
  };
  // In the last case the old tree exists only as the backup; the restore must move it back before
  // restoring, which is how its hidden folder survives.
  const Case cases[] = {
      {"the target does not exist", [](RestoreTest& t) { fs::remove_all(t.target_); }, false},
      {"the target already holds the checkpoint",
       [](RestoreTest& t) {
         fs::remove_all(t.target_);
         ASSERT_TRUE(t.restore());
       },
       false},
      {"a stage left by an earlier restore",
       [](RestoreTest& t) { write_file(t.stage() / "junk/old.txt", "left over"); }, true},
      {"a backup left while the target exists",
       [](RestoreTest& t) { write_file(t.backup() / "old.txt", "left over"); }, true},
      {"a backup whose target is missing goes back first",
       [](RestoreTest& t) { fs::rename(t.target_, t.backup()); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_live();
    fs::remove_all(stage());
    fs::remove_all(backup());
    // Taken before arrange, because arrange may delete or move the target.
    const State hidden = only_hidden(state_of(target_));
    c.arrange(*this);
    struct stat before {};
    // Records the inode so a swap can be told from refilling the old folder; had_target is false
    // when arrange removed the target.
    const bool had_target = ::lstat(target_.c_str(), &before) == 0;
    auto restored = restore();
    ASSERT_TRUE(restored) << restored.error().display();
    expect_restored(c.hidden_kept ? hidden : State{});
    struct stat after {};
    ASSERT_EQ(::lstat(target_.c_str(), &after), 0);
    // A new folder is swapped in, never the old one refilled.
    if (had_target) {
      EXPECT_NE(before.st_ino, after.st_ino);
    }
  }
}

// Manifests planted by hand each break one rule; every refusal must leave the whole workspace
// root, store included, unchanged.
TEST_F(RestoreTest, RefusalsLeaveEverythingAsItWas) {
  // Writes the manifest straight to the checkpoints folder, skipping the checks that
  // create_checkpoint would make.
  auto plant = [&](const std::string& id, const std::string& file_tree_ref, const std::string& agent_memory_ref) {
    detail::StoredCheckpointManifest m;
    m.id = id;
    m.originating_device = "device-test";
    m.device_sequence = 9;
    m.file_tree_ref = file_tree_ref;
    m.structured_state_ref = "s";
    m.agent_memory_ref = agent_memory_ref;
    m.thread_context_ref = "t";
    m.schema_version = 4;
    m.audit_refs = {"audit"};
    ASSERT_TRUE(write_json_atomic(store_->layout().checkpoints / id / "manifest.json", m));
  };
  // An agent memory ref of only spaces counts as missing.
  plant("cp-blank", checkpoint_.file_tree_ref, "  ");
  // A well-formed ref for which no snapshot folder exists.
  plant("cp-gone", "vtree-sha1-0000000000000000000000000000000000000000", "m");
  // A ref that would lead out of the file_trees folder.
  plant("cp-escape", "..", "m");
  struct Case {
    const char* id;
    VersioningErrorKind kind;
    std::string message;
  };
  // cp-unknown has no manifest at all, so reading manifest.json fails as Io before any layout
  // check.
  const Case cases[] = {
      {"cp-unknown", VersioningErrorKind::Io, "manifest.json"},
      {"cp-blank", VersioningErrorKind::InvalidLayout, "checkpoint cp-blank missing composite agent memory ref"},
      {"cp-gone", VersioningErrorKind::InvalidLayout,
       "missing file tree snapshot: " +
           (store_->layout().file_trees / "vtree-sha1-0000000000000000000000000000000000000000").string()},
      {"cp-escape", VersioningErrorKind::InvalidLayout, "invalid file tree ref: .."},
  };
  // The whole root, not only the target, so a stage or backup created by a refused restore would
  // also be caught.
  const State before = state_of(root_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto restored = store_->restore_checkpoint(CheckpointId(c.id), target_);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind, c.kind);
    EXPECT_THAT(restored.error().message, HasSubstr(c.message));
    EXPECT_EQ(state_of(root_.path()), before);
  }
}

TEST_F(RestoreTest, DamagedSnapshotLeavesTheTargetUntouched) {
  const State before = state_of(target_);
  const std::string before_hash = hash_of(target_);
  const fs::path removed = snapshot_ / "docs/b.md";
  // With one file moved out of the snapshot, the staged copy hashes differently from the manifest;
  // this is caught after staging and before the target is touched.
  fs::rename(removed, root_ / "aside");
  struct Case {
    const char* name;
    std::vector<fault::Rule> faults;
    VersioningErrorKind kind;
    std::string message;
    bool stage_left;
  };
  // The second case fails the first removal with EIO, so the stage that should be cleared after
  // the mismatch stays behind.
  const Case cases[] = {
      {"the stage is cleared", {}, VersioningErrorKind::InvalidLayout, "staged restore hash did not match manifest", false},
      {"clearing the stage fails", {{Op::remove, 1, EIO}}, VersioningErrorKind::Io, "Input/output error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(stage());
    VResult<CheckpointManifest> restored;
    {
      // The plan is active only inside this block, so the checks below run without injected
      // faults; an empty rule list injects nothing.
      fault::ScopedPlan plan(c.faults);
      restored = restore();
    }
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind, c.kind);
    EXPECT_THAT(restored.error().message, HasSubstr(c.message));
    EXPECT_EQ(state_of(target_), before);
    EXPECT_EQ(hash_of(target_), before_hash);
    EXPECT_EQ(present(stage()), c.stage_left);
    EXPECT_FALSE(present(backup()));
  }
}

// Each way a restore can fail, by the fault that causes it, and what it leaves. A clean restore
// afterwards must always succeed and keep the hidden folder.
TEST_F(RestoreTest, FailureTable) {
  enum class Target { Unchanged, Absent, Restored };
  // OldTree is the whole old target left as the backup; OldTreeWithoutHidden is that backup with
  // its hidden folder still in the stage; Leftover is a backup or discard folder that remains
  // after success.
  enum class Backup { Absent, OldTree, OldTreeWithoutHidden, Leftover };
  struct Row {
    const char* name;
    std::function<void(RestoreTest&)> arrange;
    std::vector<fault::Rule> faults;
    std::string message;  // empty: the restore succeeds
    Target target;
    bool stage_left;
    Backup backup;
  };
  auto no_target = [](RestoreTest& t) { fs::remove_all(t.target_); };
  // Rename ordinals follow the restore's steps as the rows name them: 1 moves the hidden folder
  // aside into the stage, 2 moves the target to the backup, 3 swaps the stage in, 4 puts the
  // backup back, and 5 returns the hidden folder. With no target, rename 1 is already the swap.
  const Row rows[] = {
      {"an old stage cannot be cleared", [](RestoreTest& t) { write_file(t.stage() / "junk/x.txt", "x"); },
       {{Op::remove, 1, EIO}}, "remove ", Target::Unchanged, true, Backup::Absent},
      {"a folder of the copy", {}, {{Op::mkdir, 2, ENOSPC}}, "No space left on device", Target::Unchanged, true,
       Backup::Absent},
      {"a file of the copy", {}, {{Op::write, 2, ENOSPC}}, "No space left on device", Target::Unchanged, true,
       Backup::Absent},
      {"hashing the copy", {}, {{Op::read, 1, EIO}}, "Input/output error", Target::Unchanged, true, Backup::Absent},
      {"an old backup cannot be removed", [](RestoreTest& t) { write_file(t.backup() / "old/x.txt", "x"); },
       {{Op::remove, 1, EIO}}, "Input/output error", Target::Unchanged, true, Backup::Leftover},
      {"moving the hidden folder aside", {}, {{Op::rename, 1, EXDEV}}, "Invalid cross-device link", Target::Unchanged,
       true, Backup::Absent},
      {"moving the target to the backup", {}, {{Op::rename, 2, EXDEV}}, "Invalid cross-device link",
       Target::Unchanged, true, Backup::Absent},
      {"the swap fails, the old tree is put back", {}, {{Op::rename, 3, EIO}}, "Input/output error",
       Target::Unchanged, true, Backup::Absent},
      {"the swap and the put-back fail", {}, {{Op::rename, 3, EIO}, {Op::rename, 4, EROFS}}, "Read-only file system",
       Target::Absent, true, Backup::OldTree},
      {"the swap, the put-back and the hidden folder's return fail", {},
       {{Op::rename, 3, EIO}, {Op::rename, 4, EROFS}, {Op::rename, 5, EIO}}, "Read-only file system",
       Target::Absent, true, Backup::OldTreeWithoutHidden},
      {"the swap fails with no old target", no_target, {{Op::rename, 1, EIO}}, "Input/output error", Target::Absent,
       true, Backup::Absent},
      {"only removing the backup fails", {}, {{Op::remove, 2, EIO}}, "", Target::Restored, false, Backup::Leftover},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make_live();
    if (row.arrange) row.arrange(*this);
    // False only for the no_target row, whose expected state is then empty.
    const bool had_target = present(target_);
    const State before = had_target ? state_of(target_) : State{};
    const std::string before_hash = had_target ? hash_of(target_) : "";
    VResult<CheckpointManifest> restored;
    ::testing::internal::CaptureStderr();
    {
      fault::ScopedPlan plan(row.faults);
      restored = restore();
      // Every planned fault must fire, so the ordinals in a row really match the operations the
      // restore makes.
      EXPECT_EQ(plan.injected(), row.faults.size());
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (row.message.empty()) {
      ASSERT_TRUE(restored) << restored.error().display();
    } else {
      ASSERT_FALSE(restored);
      // Every failing row expects an Io error.
      EXPECT_EQ(restored.error().kind, VersioningErrorKind::Io);
      EXPECT_THAT(restored.error().message, HasSubstr(row.message));
    }
    switch (row.target) {
      case Target::Unchanged:
        EXPECT_EQ(state_of(target_), before);
        EXPECT_EQ(hash_of(target_), before_hash);
        break;
      case Target::Absent: EXPECT_FALSE(present(target_)); break;
      case Target::Restored:
        // false because in this row the backup removal failed, so leftovers are expected.
        expect_restored(only_hidden(before), false);
        EXPECT_THAT(said, HasSubstr(backup().string()));
        break;
    }
    EXPECT_EQ(present(stage()), row.stage_left);
    switch (row.backup) {
      case Backup::Absent: EXPECT_FALSE(present(backup())); break;
      case Backup::OldTree: EXPECT_EQ(state_of(backup()), before); break;
      case Backup::OldTreeWithoutHidden:
        EXPECT_EQ(state_of(backup()), without_dot_vandrels(before));
        EXPECT_EQ(hash_of(backup()), before_hash);
        EXPECT_EQ(only_hidden(state_of(stage())), only_hidden(before));
        break;
      case Backup::Leftover:
        // The leftover may be found under either name.
        EXPECT_TRUE(present(backup()) || present(store_->versioning_root() / kRestoreDiscardName));
        break;
    }
    // With no faults, the next restore must clear whatever the row left and keep the original
    // hidden folder, including one stranded in the stage.
    auto again = restore();
    ASSERT_TRUE(again) << again.error().display();
    expect_restored(only_hidden(before));
  }
}

// Fails every operation of every kind a restore makes, one at a time: a failed restore leaves
// the target exactly as it was, a successful one leaves the checkpoint, and the next restore
// cleans up after either.
TEST_F(RestoreTest, EverySingleFaultLeavesTheOldTreeOrTheNewOne) {
  for (Op op : {Op::mkdir, Op::write, Op::rename, Op::remove, Op::read}) {
    make_live();
    std::uint64_t count = 0;
    {
      // A plan with no rules only counts operations, giving how many of this kind a full restore
      // makes.
      fault::ScopedPlan counting;
      ASSERT_TRUE(restore());
      count = counting.count(op);
    }
    EXPECT_GT(count, 0u) << fault::op_name(op);
    // Fails each occurrence in turn, from the first to the last counted.
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(fmt::format("{} #{}", fault::op_name(op), n));
      make_live();
      const State before = state_of(target_);
      VResult<CheckpointManifest> restored;
      ::testing::internal::CaptureStderr();
      {
        fault::ScopedPlan plan({{op, n, EIO}});
        restored = restore();
        EXPECT_EQ(plan.injected(), 1u);
      }
      (void)::testing::internal::GetCapturedStderr();
      // Some faults, such as failing to remove the backup, still end in success; then the target
      // must be fully restored.
      if (restored) {
        expect_restored(only_hidden(before), false);
      } else {
        EXPECT_EQ(state_of(target_), before);
      }
      auto again = restore();
      ASSERT_TRUE(again) << again.error().display();
      expect_restored(only_hidden(before));
    }
  }
}

// A stage holding its own hidden folder while the target has one too is refused, since the staged
// one would have nowhere to go; nothing is changed.
TEST_F(RestoreTest, HiddenFolderLeftInTheStageIsNeverDeleted) {
  write_file(stage() / ".vandrels/worktrees/lost/notes.txt", "kept aside");
  const State before_target = state_of(target_);
  const State before_stage = state_of(stage());
  auto restored = restore();
  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error().message, HasSubstr("no place to go back to"));
  EXPECT_EQ(state_of(target_), before_target);
  EXPECT_EQ(state_of(stage()), before_stage);

  // With the target's own hidden folder gone, the one in the stage goes back to it.
  fs::remove_all(target_ / ".vandrels");
  // Once the target's hidden folder is gone, the restore returns the staged one to the target.
  ASSERT_TRUE(restore());
  EXPECT_EQ(testing::read_file(target_ / ".vandrels/worktrees/lost/notes.txt"), "kept aside");
}

// Plants in the live tree everything no checkpoint holds, and two such entries where the
// checkpoint holds a file or a folder at that very path (those give way).
void plant_unkept(const fs::path& target) {
  // A dangling link, a link to a folder and a fifo, none of which a checkpoint holds.
  fs::create_directories(target / "docs");
  fs::create_symlink("nowhere", target / "docs/dangling");
  fs::create_symlink("docs", target / "linkdir");
  ASSERT_EQ(::mkfifo((target / "pipe").c_str(), 0640), 0);
  // A nested store under extra, so extra is kept although its file is not.
  write_file(target / "extra/.vandrels/store.txt", "a nested store");
  // Folders with no files, one with mode 0700, and a folder holding only a link.
  fs::create_directories(target / "made/empty/deeper");
  fs::permissions(target / "made", fs::perms(0700));
  fs::create_directories(target / "onlylinks");
  fs::create_symlink("../a.txt", target / "onlylinks/l");
  // A link where the checkpoint holds a file, and a fifo where it holds a folder; both give way to
  // the checkpoint.
  fs::create_symlink("a.txt", target / "docs/b.md");
  ASSERT_EQ(::mkfifo((target / "empty").c_str(), 0600), 0);
}

// The live tree's entries that a restore must carry over: all but the two that give way, the
// files and the folders that only held files.
State kept_of(const State& live) {
  State kept;
  for (const auto& [rel, value] : live) {
    // Skips the two paths that give way, the live files a.txt and extra/new.txt, and docs, whose
    // entry comes from the snapshot.
    if (rel == "docs/b.md" || rel == "empty" || rel == "a.txt" || rel == "extra/new.txt" || rel == "docs") continue;
    kept.emplace(rel, value);
  }
  return kept;
}

TEST_F(RestoreTest, KeepsEverythingNoCheckpointHoldsAtItsPath) {
  make_live();
  plant_unkept(target_);
  const State live = test_support::full_state(target_);
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error().display();
  State expected = snapshot_full_state(snapshot_);
  // std::map::merge leaves keys already present untouched, so snapshot entries win where both
  // sides have a path.
  expected.merge(kept_of(live));
  EXPECT_EQ(test_support::full_state(target_), expected);
  EXPECT_EQ(hash_of(target_), checkpoint_.file_tree_ref);
  EXPECT_FALSE(present(backup()));
  EXPECT_FALSE(present(stage()));
}

// a.txt becomes a folder holding a link; the checkpoint holds a file at a.txt, so keeping the link
// is impossible and the restore must refuse before moving anything.
TEST_F(RestoreTest, RefusesBeforeTheSwapWhatCouldNotBeKept) {
  make_live();
  fs::remove(target_ / "a.txt");
  fs::create_directories(target_ / "a.txt");
  fs::create_symlink("x", target_ / "a.txt/inner");
  const State before = test_support::full_state(target_);
  auto restored = restore();
  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error().message, HasSubstr("restore would drop a.txt/inner: the checkpoint holds a file at a.txt"));
  EXPECT_EQ(test_support::full_state(target_), before);
  EXPECT_FALSE(present(backup()));
}

// The process killed at every rename and every removal a restore makes: settling the leftovers
// then leaves either the old tree exactly or the restored one with everything kept, and the
// next restore finishes.
TEST_F(RestoreTest, AKillAnywhereLosesNothingOnceTheLeftoversAreSettled) {
  auto arrange = [&] {
    fs::remove_all(stage());
    fs::remove_all(backup());
    make_live();
    plant_unkept(target_);
  };
  for (Op op : {Op::rename, Op::remove}) {
    arrange();
    const State live = test_support::full_state(target_);
    State restored_state = snapshot_full_state(snapshot_);
    restored_state.merge(kept_of(live));
    std::uint64_t count = 0;
    {
      fault::ScopedPlan counting;
      ASSERT_TRUE(restore());
      count = counting.count(op);
    }
    ASSERT_GT(count, 0u);
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(fmt::format("killed at {} #{}", fault::op_name(op), n));
      arrange();
      // The kill rule ends the child at the Nth operation; run_in_child returns -1 for a killed
      // child.
      const int code = testing::run_in_child([&] {
        fault::ScopedPlan plan({{.op = op, .nth = n, .kill = true}});
        return restore() ? 0 : 1;
      });
      EXPECT_EQ(code, -1) << "the child was not killed";
      ::testing::internal::CaptureStderr();
      // Run in the parent against what the killed child left behind.
      auto settled = store_->settle_restore_leftovers(target_);
      (void)::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(settled) << settled.error().display();
      const State now = test_support::full_state(target_);
      EXPECT_TRUE(now == live || now == restored_state) << "neither the old tree nor the restored one";
      EXPECT_FALSE(present(stage()));
      EXPECT_FALSE(present(backup()));
      EXPECT_FALSE(present(store_->versioning_root() / kRestoreDiscardName));
      auto again = restore();
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(test_support::full_state(target_), restored_state);
    }
  }
}

// A 256 MiB file with a few bytes of data: its snapshot and its restored copy take no more room
// than it does.
TEST_F(RestoreTest, SparseFilesStaySparseInSnapshotsAndRestores) {
  // 1 << 28 bytes is 256 MiB; only the first four bytes hold data.
  static constexpr off_t kSize = off_t{1} << 28;
  const fs::path sparse = target_ / "disk.img";
  write_file(sparse, "head");
  ASSERT_EQ(::truncate(sparse.c_str(), kSize), 0);
  const CheckpointManifest sparse_checkpoint = testing::take_checkpoint(*store_, target_, "cp-sparse");
  auto blocks_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_size, kSize) << path;
    // st_blocks counts 512-byte units, so this is the space the file really takes.
    return st.st_blocks * 512;
  };
  // Under 16 MiB (16 << 20) shows the holes were not filled with zeros in the snapshot.
  EXPECT_LT(blocks_of(store_->file_tree_snapshot(sparse_checkpoint.file_tree_ref).value() / "disk.img"), 16 << 20);
  fs::remove_all(target_);
  ASSERT_TRUE(store_->restore_checkpoint(sparse_checkpoint.id, target_));
  EXPECT_LT(blocks_of(sparse), 16 << 20);
  EXPECT_EQ(hash_of(target_), sparse_checkpoint.file_tree_ref);
}

TEST_F(RestoreTest, TargetOnAnotherFileSystemStaysUnchanged) {
  struct stat here {}, there {};
  // Skips where /dev/shm is missing or on the same device as the workspace.
  if (::stat("/dev/shm", &there) != 0 || ::stat(root_.path().c_str(), &here) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const test_support::TempDir elsewhere("vandrels-restore", "/dev/shm");
  const fs::path& other = elsewhere.path();
  for (bool with_hidden : {false, true}) {
    SCOPED_TRACE(with_hidden ? "with a hidden folder" : "without a hidden folder");
    const fs::path target = other / "source";
    fs::remove_all(target);
    write_file(target / "mine.txt", "stays");
    if (with_hidden) write_file(target / ".vandrels/worktrees/w/x", "kept");
    const State before = state_of(target);
    auto restored = store_->restore_checkpoint(checkpoint_.id, target);
    ASSERT_FALSE(restored);
    // The restore refuses with EXDEV and leaves the target as it was, with or without a hidden
    // folder.
    EXPECT_EQ(restored.error().code, EXDEV);
    EXPECT_EQ(state_of(target), before);
  }
}

}  // namespace
}  // namespace vandrels::versioning
