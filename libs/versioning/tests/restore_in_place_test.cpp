#include "vandrels/versioning/restore_in_place.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "test_support.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
namespace fault = base::fault;
using fault::Op;
using testing::State;
using testing::snapshot_state;
using testing::state_of;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;

constexpr Op kAllOps[] = {Op::mkdir, Op::write, Op::rename, Op::remove, Op::read};

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

bool is_temp_file(const std::string& rel) { return fs::path(rel).filename().string().starts_with(kInPlaceTempPrefix); }

State without_temp_files(State state) {
  std::erase_if(state, [](const auto& entry) { return is_temp_file(entry.first); });
  return state;
}

// The signal that ended a child running fn; 0 when it exited.
int signal_ending(const std::function<void()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A workspace used in place: the version store in a bookkeeping folder of its own, the user's
// folder "mine" with its repository beside it, restored where it stands.
class RestoreInPlaceTest : public ::testing::Test {
 public:
  void SetUp() override { prepare(); }

  // Everything afresh: the store, the folder and its checkpoint, and a folder outside.
  void prepare() {
    for (const auto& entry : fs::directory_iterator(root_.path())) fs::remove_all(entry.path());
    store_.emplace(VersioningStore::initialize(root_ / "book").value());
    write_file(folder_ / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(folder_ / ".git/objects/aa", "blob");
    write_file(folder_ / "a.txt", "alpha");
    write_file(folder_ / "tool.sh", "#!/bin/sh\n", 0755);
    write_file(folder_ / "docs/b.md", "beta\n");
    write_file(folder_ / "docs/deep/c.bin", std::string("\0\1\2", 3), 0750);
    fs::create_directories(folder_ / "empty");
    write_file(folder_ / "shadow.txt", "shadow");
    write_file(folder_ / "tree/x.txt", "x");
    write_file(folder_ / "f", "a file");
    write_file(folder_ / "big.bin", big_content());
    checkpoint_ = testing::take_checkpoint(*store_, folder_, "cp-a");
    snapshot_ = store_->file_tree_snapshot(checkpoint_.file_tree_ref).value();
    write_file(root_ / "outside/secret.txt", "secret");
    write_file(root_ / "outside/x.txt", "outside x");
    outside_ = state_of(root_ / "outside");
    make_live();
    expected_ = expected();
  }

  // Large enough to be hashed and copied in pieces, with a byte that changes in the middle.
  static std::string big_content(char middle = 'm') {
    std::string bytes(640 * 1024 + 7, 'b');
    bytes[bytes.size() / 2] = middle;
    return bytes;
  }

  // The folder as the user left it after the checkpoint: edited, added and removed files, a
  // file whose mode changed, links and a FIFO, links where the checkpoint has a file and a
  // folder, a folder where it has a file, a moved repository and our own folders.
  void make_live() {
    fs::remove_all(folder_);
    write_file(folder_ / ".git/HEAD", "ref: refs/heads/other\n");
    write_file(folder_ / ".git/objects/aa", "blob");
    write_file(folder_ / ".git/objects/bb", "newer blob");
    write_file(folder_ / ".vandrels/worktrees/w1/notes.txt", "session work");
    write_file(folder_ / "a.txt", "changed");
    write_file(folder_ / "tool.sh", "#!/bin/sh\n", 0600);
    write_file(folder_ / "docs/b.md", "beta\n");
    write_file(folder_ / "docs/.vandrels/x", "nested");
    write_file(folder_ / "extra/new.txt", "new");
    fs::create_directories(folder_ / "keep");
    fs::create_symlink("../a.txt", folder_ / "keep/link");
    fs::create_symlink("a.txt", folder_ / "l");
    ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink(root_ / "outside/secret.txt", folder_ / "shadow.txt");
    fs::create_directory_symlink(root_ / "outside", folder_ / "tree");
    write_file(folder_ / "f/inner.txt", "inner");
    fs::create_symlink("inner.txt", folder_ / "f/lnk");
    write_file(folder_ / "big.bin", big_content('M'));
    live_ = state_of(folder_);
  }

  static bool at_or_below(const std::string& rel, const std::string& top) {
    return rel == top || rel.starts_with(top + "/");
  }

  // The checkpoint's tree, plus what a restore in place leaves where it is.
  State expected() const {
    State out = snapshot_state(snapshot_);
    std::erase_if(out, [](const auto& entry) { return at_or_below(entry.first, ".git"); });
    for (const auto& [rel, value] : live_)
      if (at_or_below(rel, ".git") || at_or_below(rel, ".vandrels") || at_or_below(rel, "docs/.vandrels") ||
          at_or_below(rel, "keep") || rel == "l" || rel == "pipe")
        out[rel] = value;
    return out;
  }

  // After a restore that stopped part way: every entry is as it was or as the checkpoint has
  // it; only a temporary file may be neither.
  void expect_each_entry_old_or_new(const State& now, bool temp_files_allowed) const {
    const State& want = expected_;
    for (const auto& [rel, value] : now) {
      auto old_value = live_.find(rel);
      auto new_value = want.find(rel);
      const bool old_or_new = (old_value != live_.end() && old_value->second == value) ||
                              (new_value != want.end() && new_value->second == value);
      if (temp_files_allowed && is_temp_file(rel)) continue;
      EXPECT_TRUE(old_or_new) << rel << " holds " << value.substr(0, 60);
    }
    EXPECT_EQ(state_of(root_ / "outside"), outside_);
  }

  VResult<CheckpointManifest> restore() const { return store_->restore_checkpoint_in_place(checkpoint_.id, folder_); }

  std::uint64_t clean_run_count(Op op) {
    make_live();
    std::uint64_t count = 0;
    {
      fault::ScopedPlan counting;
      EXPECT_TRUE(restore());
      count = counting.count(op);
    }
    return count;
  }

  TempDir root_;
  fs::path folder_ = root_ / "mine";
  std::optional<VersioningStore> store_;
  CheckpointManifest checkpoint_;
  fs::path snapshot_;
  State live_;
  State expected_;
  State outside_;
};

TEST_F(RestoreInPlaceTest, RewritesWhatDiffersWhereItStandsAndLeavesTheRestAlone) {
  const ino_t folder = inode_of(folder_);
  const ino_t unchanged = inode_of(folder_ / "docs/b.md");
  auto restored = restore();
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(*restored, checkpoint_);

  EXPECT_EQ(state_of(folder_), expected_);
  EXPECT_EQ(testing::mode_of(folder_ / "tool.sh"), 0755u);
  EXPECT_EQ(testing::mode_of(folder_ / "docs/deep/c.bin"), 0750u);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder_ / "tree")));
  EXPECT_TRUE(fs::is_directory(folder_ / "empty"));
  EXPECT_FALSE(testing::present(folder_ / "extra"));
  // The same folder, and a file that already matched is the same file.
  EXPECT_EQ(inode_of(folder_), folder);
  EXPECT_EQ(inode_of(folder_ / "docs/b.md"), unchanged);
  // Links that stood where the checkpoint has a file or a folder went as links.
  EXPECT_EQ(state_of(root_ / "outside"), outside_);
  // Nothing of the restore is left in the bookkeeping folder besides the store.
  EXPECT_EQ(test_support::entries_of(root_ / "book"), std::vector<std::string>{".vandrels"});

  // Restoring again finds nothing to change.
  const ino_t big = inode_of(folder_ / "big.bin");
  ASSERT_TRUE(restore());
  EXPECT_EQ(state_of(folder_), expected_);
  EXPECT_EQ(inode_of(folder_ / "big.bin"), big);
}

TEST_F(RestoreInPlaceTest, RefusalsComeBeforeTheFolderIsTouched) {
  struct Case {
    const char* name;
    std::function<void(RestoreInPlaceTest&)> arrange;
    std::string checkpoint;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown checkpoint", [](RestoreInPlaceTest&) {}, "cp-none", "cp-none"},
      {"damaged snapshot", [](RestoreInPlaceTest& t) { fs::remove(t.snapshot_ / "docs/b.md"); }, "cp-a",
       "file tree snapshot hash did not match manifest"},
      {"changed snapshot", [](RestoreInPlaceTest& t) { write_file(t.snapshot_ / "a.txt", "alphA"); }, "cp-a",
       "file tree snapshot hash did not match manifest"},
      {"missing snapshot", [](RestoreInPlaceTest& t) { testing::forget_snapshot(*t.store_, t.checkpoint_.file_tree_ref); }, "cp-a", "missing file tree snapshot: "},
      {"missing folder", [](RestoreInPlaceTest& t) { fs::rename(t.folder_, t.root_ / "moved"); }, "cp-a",
       "folder to restore in place is missing: "},
      {"folder replaced by a link",
       [](RestoreInPlaceTest& t) {
         fs::rename(t.folder_, t.root_ / "moved");
         fs::create_directory_symlink(t.root_ / "moved", t.folder_);
       },
       "cp-a", "folder to restore in place is missing: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    c.arrange(*this);
    const State before = state_of(root_.path());
    auto restored = store_->restore_checkpoint_in_place(CheckpointId(c.checkpoint), folder_);
    ASSERT_FALSE(restored);
    EXPECT_THAT(restored.error().display(), HasSubstr(c.message));
    EXPECT_EQ(state_of(root_.path()), before);
  }
}

// Each operation of a clean restore failed in turn: the restore fails, every entry is still
// either as it was or as the checkpoint has it, no temporary file stays, and the next restore
// finishes the job.
TEST_F(RestoreInPlaceTest, AFailureAtAnyStepLeavesWholeFilesAndTheNextRestoreFinishes) {
  for (Op op : kAllOps) {
    const std::uint64_t count = clean_run_count(op);
    EXPECT_GT(count, 0u) << fault::op_name(op);
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(fmt::format("{} #{}", fault::op_name(op), n));
      make_live();
      {
        fault::ScopedPlan plan({{op, n, EIO}});
        auto restored = restore();
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().code, EIO);
        EXPECT_EQ(plan.injected(), 1u);
      }
      const State now = state_of(folder_);
      expect_each_entry_old_or_new(now, false);
      EXPECT_EQ(without_temp_files(now), now);
      ASSERT_TRUE(restore());
      EXPECT_EQ(state_of(folder_), expected_);
    }
  }
}

// The process killed (SIGKILL) at each operation of a clean restore: the files it leaves are
// each whole, old or new, and a restore after it finishes the job and clears what the killed
// one left half done.
TEST_F(RestoreInPlaceTest, AKillAtAnyStepLeavesWholeFilesAndTheNextRestoreFinishes) {
  for (Op op : kAllOps) {
    const std::uint64_t count = clean_run_count(op);
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(fmt::format("killed at {} #{}", fault::op_name(op), n));
      make_live();
      const int signal = signal_ending([&] {
        fault::ScopedPlan plan({{op, n, 0, true}});
        (void)restore();
      });
      ASSERT_EQ(signal, SIGKILL);
      expect_each_entry_old_or_new(state_of(folder_), true);
      ASSERT_TRUE(restore());
      EXPECT_EQ(state_of(folder_), expected_);
    }
  }
}

}  // namespace
}  // namespace vandrels::versioning
