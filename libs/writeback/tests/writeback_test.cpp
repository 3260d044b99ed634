/*
 * Tests a managed-workspace writeback that commits a batch of file writes under a source folder
 * while an apply token guards the batch. The token's lock and done-marker files live in the
 * version store's token folder under the workspace root. Fault plans fail the nth filesystem
 * operation of a chosen kind. The tests then compare trees and hashes taken before and after, to
 * check that a refusal or a failure leaves files, modes and the token as they were. A success must
 * leave the new content and a done marker.
 */
#include "vandrels/writeback/writeback.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <map>

#include "staging.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::writeback {
namespace {

namespace fs = std::filesystem;
namespace fault = base::fault;
using fault::Op;
using ::testing::HasSubstr;

// Gives every temporary folder these tests make the same name prefix.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vandrels-writeback") {}
};
using test_support::mode_of;
using test_support::present;
using test_support::read_file;
using test_support::write_file;

// Every file and link below root with its content (or target) and permission bits. Folders are
// left out: the writeback keeps the ones it made.
std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // Any iteration error ends the walk quietly, so a missing root lists as an empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).string();
    // A link is recorded by its target, without following it, so a write made through a link shows
    // as a changed entry outside, not inside.
    if (it->is_symlink()) out[rel] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = fmt::format("{:o} {}", mode_of(it->path()), read_file(it->path()));
  }
  return out;
}

// Keeps the given order, which the tests that fail the nth operation of a batch depend on. Paths
// are wrapped without validation, so refused paths reach the writeback itself.
std::vector<CanonicalFileWrite> batch(std::initializer_list<std::pair<std::string, std::string>> files) {
  std::vector<CanonicalFileWrite> out;
  for (const auto& [path, bytes] : files) out.push_back({contracts::WorkspaceRelPath(path), bytes});
  return out;
}

// Tells a refusal made before any work apart from a store failure met while working.
bool is_refusal(const ReviewPacketError& error) {
  return std::holds_alternative<contracts::review_packet_error::WritebackRefused>(error);
}

// Answers a placeholder for any other error kind, so a failed EXPECT_EQ prints what went wrong
// instead of throwing from std::get.
std::string store_text(const ReviewPacketError& error) {
  if (auto* store = std::get_if<contracts::review_packet_error::Store>(&error)) return store->value.message;
  return "(not a store failure)";
}

// A managed copy: the workspace root holds "source" and the hidden version store.
class WritebackTest : public ::testing::Test {
 public:
  // The root comes from TempDir; only source must exist before a batch runs.
  void SetUp() override { fs::create_directories(source_); }

  // Each token has a ".lock" file while its batch runs and a ".done" marker once it has finished,
  // both named by token_key.
  fs::path token_dir() const { return root_ / ".vandrels/versioning/writeback_tokens"; }
  fs::path done_marker() const { return token_dir() / (token_key(token_) + ".done"); }
  fs::path lock_file() const { return token_dir() / (token_key(token_) + ".lock"); }

  // Uses the fixture's token unless another one is passed.
  WritebackResult<std::vector<fs::path>> run(const std::vector<CanonicalFileWrite>& writes,
                                             const ApplyToken* token = nullptr) {
    return writeback_.write_all_and_finish(token ? *token : token_, writes);
  }

  TempDir root_;
  fs::path source_ = root_ / "source";
  // Built from the source folder alone, so its token folder lies under source's parent, the root,
  // as the first test checks.
  ManagedWorkspaceWriteback writeback_{source_};
  ApplyToken token_{"pkt-1", "cp-7", "apply-pkt-1-cp-7"};
};

TEST_F(WritebackTest, WritesNewFilesAndFinishesTheToken) {
  auto written = run(batch({{"a/b/new.txt", "hello"}}));
  ASSERT_TRUE(written) << store_text(written.error());
  EXPECT_EQ(*written, std::vector<fs::path>{source_ / "a/b/new.txt"});
  EXPECT_EQ(read_file(source_ / "a/b/new.txt"), "hello");
  EXPECT_TRUE(present(done_marker()));
  EXPECT_FALSE(present(lock_file()));
  EXPECT_EQ(files_of(source_).size(), 1u);  // no staged file left
  EXPECT_EQ(writeback_.token_dir_path(), token_dir());
}

TEST_F(WritebackTest, TokenIsSingleUse) {
  ASSERT_TRUE(run(batch({{"x.txt", "first"}})));
  // A snapshot of the whole root, token folder included, so that the refused run must add no lock
  // or marker either.
  const auto before = files_of(root_.path());
  auto again = run(batch({{"x.txt", "other content"}, {"y.txt", "new"}}));
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_refusal(again.error()));
  EXPECT_EQ(files_of(root_.path()), before);
  // A finished token refuses each separate call too, not only the whole-batch one.
  auto admitted = writeback_.write(token_, CanonicalWriteRequest{contracts::WorkspaceRelPath("z.txt"), 1});
  ASSERT_FALSE(admitted);
  EXPECT_TRUE(is_refusal(admitted.error()));
  auto finished = writeback_.finish(token_);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(is_refusal(finished.error()));
  // Another token is a fresh start.
  ApplyToken next{"pkt-2", "cp-8", "apply-pkt-2-cp-8"};
  EXPECT_TRUE(run(batch({{"x.txt", "second"}}), &next));
  EXPECT_EQ(read_file(source_ / "x.txt"), "second");
}

TEST_F(WritebackTest, RefusedBatchesMakeNoFolder) {
  // Empty, dot segments, absolute, backslashes, a version-store or .git segment at any depth,
  // trailing slashes, and an embedded NUL, which the three-byte std::string constructor keeps.
  const std::vector<std::string> refused = {
      "",          ".",          "../x",        "a/../x",        "/etc/x",        "a\\b",       "x\\..\\y",
      ".vandrels/versioning/x",  "a/.vandrels/x", ".git/config", "src/.git/hooks/pre-commit", "a/",
      "a/.",       "./",         std::string("x\0y", 3),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(validate_workspace_rel_path(path));
    // A good entry first: the whole batch is refused before anything is made.
    auto written = run(batch({{"ok/fine.txt", "fine"}, {path, "bad"}}));
    ASSERT_FALSE(written);
    EXPECT_TRUE(is_refusal(written.error()));
    // The root still holds only source: no token folder was made either.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.path()), fs::directory_iterator()), 1);  // only source
    EXPECT_TRUE(fs::is_empty(source_));
  }
  // Accepted: a leading "./", a doubled slash, and names that only begin like .git, .vandrels or
  // "..".
  for (const char* path : {"./x", "a//b", ".gitignore", "a/.vandrelsx", "b/.git-keep", "..x"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(validate_workspace_rel_path(path));
  }
  // A token id of whitespace alone is refused like a bad path.
  auto blank = writeback_.write_all_and_finish(ApplyToken{"p", "c", " \t"}, batch({{"x", "x"}}));
  ASSERT_FALSE(blank);
  EXPECT_TRUE(is_refusal(blank.error()));
  auto empty = run({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(is_refusal(empty.error()));
  EXPECT_FALSE(present(token_dir()));
}

TEST_F(WritebackTest, LinksOnTheWayOrAtTheTargetAreRefusedBeforeAnyFolderIsMade) {
  TempDir outside;
  write_file(outside / "victim.txt", "untouched");
  // Three links: a folder link at the top, a file link at a target name, and a folder link nested
  // in a real folder.
  fs::create_symlink(outside.path(), source_ / "escape");
  fs::create_symlink(outside / "victim.txt", source_ / "target.txt");
  write_file(source_ / "real/keep.txt", "keep");
  fs::create_symlink(outside.path(), source_ / "real/inner");
  const auto before_source = files_of(source_);
  const auto before_outside = files_of(outside.path());
  for (const char* path : {"escape/new.txt", "escape/deeper/new.txt", "target.txt", "real/inner/x/y.txt"}) {
    SCOPED_TRACE(path);
    // The good entry comes first, so a folder made for it before the link check would show up as
    // "made".
    auto written = run(batch({{"made/first.txt", "first"}, {path, "through a link"}}));
    ASSERT_FALSE(written);
    EXPECT_TRUE(is_refusal(written.error()));
    EXPECT_EQ(files_of(source_), before_source);
    EXPECT_EQ(files_of(outside.path()), before_outside);
    EXPECT_FALSE(present(source_ / "made"));
    // "deeper" would appear outside if the missing folders of "escape/deeper" had been made
    // through the link.
    EXPECT_FALSE(present(outside / "deeper"));
    EXPECT_FALSE(present(token_dir()));
  }
}

TEST_F(WritebackTest, ThirdRenameFailingPutsBackTheFirstTwo) {
  write_file(source_ / "replaced.txt", "old replaced", 0640);
  write_file(source_ / "third.txt", "old third");
  const auto before = files_of(source_);
  const std::string before_hash = versioning::hash_tree(source_).value();
  {
    // Fails only the third rename, with EIO; the expected text shows that the failure comes from
    // committing a write.
    fault::ScopedPlan plan({{Op::rename, 3, EIO}});
    auto written = run(batch({{"created/new.txt", "brand new"}, {"replaced.txt", "new replaced"}, {"third.txt", "new third"}}));
    ASSERT_FALSE(written);
    EXPECT_EQ(store_text(written.error()), "commit canonical write: Input/output error");
    EXPECT_EQ(plan.injected(), 1u);
  }
  EXPECT_EQ(files_of(source_), before);  // no staged file either
  EXPECT_EQ(versioning::hash_tree(source_).value(), before_hash);
  // The restored file keeps its mode as well as its content.
  EXPECT_EQ(mode_of(source_ / "replaced.txt"), 0640u);
  EXPECT_FALSE(present(done_marker()));
  EXPECT_FALSE(present(lock_file()));
  // The token was not used up.
  EXPECT_TRUE(run(batch({{"third.txt", "after all"}})));
}

TEST_F(WritebackTest, WritingOneFileTwice) {
  write_file(source_ / "x.txt", "original");
  // "./x.txt" names the same file; each path comes back as given, and the last content wins.
  auto written = run(batch({{"x.txt", "first"}, {"./x.txt", "second"}}));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (std::vector<fs::path>{source_ / "x.txt", source_ / "./x.txt"}));
  EXPECT_EQ(read_file(source_ / "x.txt"), "second");

  // When the second content cannot be staged, the file goes back to what it held before the
  // batch, not to the batch's first content. Writes: the lock file, then one per content.
  write_file(source_ / "y.txt", "before the batch");
  ApplyToken next{"pkt-2", "cp-8", "apply-pkt-2-cp-8"};
  // With the lock as write #1 and the first content as #2, write #3 is the staging of "second".
  fault::ScopedPlan plan({{Op::write, 3, ENOSPC}});
  auto failed = run(batch({{"y.txt", "first"}, {"./y.txt", "second"}}), &next);
  ASSERT_FALSE(failed);
  EXPECT_EQ(store_text(failed.error()), "stage canonical write: No space left on device");
  EXPECT_EQ(read_file(source_ / "y.txt"), "before the batch");
  // Only x.txt and y.txt: no staged copy is left behind.
  EXPECT_EQ(files_of(source_).size(), 2u);
}

TEST_F(WritebackTest, PlantedNamesAreNeitherFollowedNorTouched) {
  TempDir outside;
  write_file(outside / "victim.txt", "untouched");
  write_file(source_ / "notes/plan.md", "old plan", 0600);
  // Staged names 0 and 1 are already taken, by a link to the victim and by a user's file; the
  // writeback must neither follow nor remove them.
  fs::create_symlink(outside / "victim.txt", source_ / "notes" / detail::staged_file_name("plan.md", 0));
  write_file(source_ / "notes" / detail::staged_file_name("plan.md", 1), "a user's file");
  write_file(source_ / "notes/plan.vandrels-apply-tmp", "another user's file");
  auto before = files_of(source_);
  ASSERT_TRUE(run(batch({{"notes/plan.md", "new plan"}})));
  EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
  // The only change expected is plan.md's content; it keeps its 0600 mode.
  before["notes/plan.md"] = "600 new plan";
  EXPECT_EQ(files_of(source_), before);
}

TEST_F(WritebackTest, ReplacedFilesKeepTheirMode) {
  struct Case {
    const char* path;
    std::optional<mode_t> existing;
    mode_t expected;
  };
  // umask can only be read by setting it, so the old value is put straight back.
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  const Case cases[] = {
      {"private.txt", 0600, 0600},
      {"script.sh", 0755, 0755},
      {"readonly.txt", 0444, 0444},
      {"setuid.bin", 04755, 0755},
      {"fresh.txt", std::nullopt, static_cast<mode_t>(0666 & ~umask_now)},
  };
  std::vector<CanonicalFileWrite> writes;
  for (const auto& c : cases) {
    if (c.existing) write_file(source_ / c.path, "old", *c.existing);
    writes.push_back({contracts::WorkspaceRelPath(c.path), "new"});
  }
  ASSERT_TRUE(run(writes));
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of(source_ / c.path), c.expected) << c.path;
    EXPECT_EQ(read_file(source_ / c.path), "new") << c.path;
  }
}

// Every operation of every kind a batch makes, failed one at a time: a batch that fails leaves
// every file as it was and its token fresh; one that succeeds (the fault hit only the lock's
// removal) has written everything.
TEST_F(WritebackTest, EverySingleFaultRollsBackEverything) {
  write_file(source_ / "docs/readme.md", "old readme", 0600);
  write_file(source_ / "keep.txt", "untouched");
  write_file(source_ / "tool.sh", "old tool", 0755);
  const auto writes = batch({{"docs/readme.md", "new readme"},
                             {"new/deep/file.txt", "created"},
                             {"tool.sh", "new tool"},
                             {"docs/added.md", "added"}});
  const auto before = files_of(source_);
  // Indexed by operation kind, holding how many times a clean run does each kind.
  std::uint64_t counts[fault::kOpCount] = {};
  {
    TempDir scratch;
    fs::create_directories(scratch / "source");
    write_file(scratch / "source/docs/readme.md", "old readme", 0600);
    write_file(scratch / "source/tool.sh", "old tool", 0755);
    // A separate copy with the same replaced files, run under a plan that injects nothing, only to
    // count the operations a successful batch does.
    ManagedWorkspaceWriteback counting_writeback(scratch / "source");
    fault::ScopedPlan counting;
    ASSERT_TRUE(counting_writeback.write_all_and_finish(token_, writes));
    for (Op op : {Op::mkdir, Op::write, Op::rename, Op::remove, Op::read})
      counts[static_cast<int>(op)] = counting.count(op);
  }
  int token_number = 0;
  for (Op op : {Op::mkdir, Op::write, Op::rename, Op::remove, Op::read}) {
    EXPECT_GT(counts[static_cast<int>(op)], 0u) << fault::op_name(op);
    // Every nth operation of this kind, from the first to the last the counting run saw, is failed
    // once.
    for (std::uint64_t n = 1; n <= counts[static_cast<int>(op)]; ++n) {
      SCOPED_TRACE(fmt::format("{} #{}", fault::op_name(op), n));
      // A fresh token and a fresh token folder each time, so the counts match the counting run.
      ApplyToken token{"pkt", "cp", fmt::format("apply-{}", ++token_number)};
      // The token folder is made again in every round, so the mkdir count matches the counting
      // run.
      fs::remove_all(root_ / ".vandrels");
      WritebackResult<std::vector<fs::path>> result;
      {
        fault::ScopedPlan plan({{op, n, EIO}});
        result = run(writes, &token);
        EXPECT_EQ(plan.injected(), 1u);
      }
      // The marker of this round's token, not of the fixture's.
      const fs::path done = token_dir() / (token_key(token) + ".done");
      if (result) {
        EXPECT_TRUE(op == Op::remove) << "only the lock's removal may fail unseen";
        EXPECT_EQ(read_file(source_ / "new/deep/file.txt"), "created");
        EXPECT_TRUE(present(done));
      } else {
        EXPECT_EQ(files_of(source_), before);
        EXPECT_FALSE(present(done));
        EXPECT_FALSE(present(token_dir() / (token_key(token) + ".lock")));
        EXPECT_THAT(store_text(result.error()), HasSubstr("Input/output error"));
      }
      // Back to the starting files for the next round.
      fs::remove_all(source_);
      fs::create_directories(source_);
      write_file(source_ / "docs/readme.md", "old readme", 0600);
      write_file(source_ / "keep.txt", "untouched");
      write_file(source_ / "tool.sh", "old tool", 0755);
    }
  }
}

TEST_F(WritebackTest, FailuresThatNeedNoFault) {
  // A folder where a file is to be written, and a file where a folder is needed.
  fs::create_directories(source_ / "a-folder");
  write_file(source_ / "blocker", "a file where a folder is needed");
  struct Case {
    const char* path;
    std::string message;
  };
  const Case cases[] = {
      {"a-folder", "read canonical file before writeback: Is a directory"},
      {"blocker/x.txt", "create canonical write parent: Not a directory"},
  };
  const auto before = files_of(source_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // first.txt is written before the bad entry and must be rolled back.
    auto written = run(batch({{"first.txt", "rolled back"}, {c.path, "x"}}));
    ASSERT_FALSE(written);
    EXPECT_EQ(store_text(written.error()), c.message);
    EXPECT_EQ(files_of(source_), before);
  }
}

TEST_F(WritebackTest, LockLeftBehindRefusesTheToken) {
  // A lock file left behind by an earlier run makes the token look busy.
  fs::create_directories(token_dir());
  write_file(lock_file(), "");
  auto written = run(batch({{"x.txt", "x"}}));
  ASSERT_FALSE(written);
  EXPECT_TRUE(is_refusal(written.error()));
  // The refusal leaves the lock in place; only removing it by hand frees the token.
  EXPECT_TRUE(present(lock_file()));
  EXPECT_FALSE(present(source_ / "x.txt"));
  fs::remove(lock_file());
  EXPECT_TRUE(run(batch({{"x.txt", "x"}})));
}

TEST_F(WritebackTest, InPlaceWorkspaceKeepsItsTokensInTheWorkspaceRoot) {
  TempDir user_parent;
  const fs::path user_folder = user_parent / "my-project";
  fs::create_directories(user_folder);
  // The second argument is the workspace root that holds the token store; the user's folder itself
  // gets no store.
  ManagedWorkspaceWriteback in_place(user_folder, root_ / "workspaces/ws-1");
  ASSERT_TRUE(in_place.write_all_and_finish(token_, batch({{"notes.txt", "edited in place"}})));
  EXPECT_EQ(read_file(user_folder / "notes.txt"), "edited in place");
  EXPECT_TRUE(present(root_ / "workspaces/ws-1/.vandrels/versioning/writeback_tokens" / (token_key(token_) + ".done")));
  EXPECT_FALSE(present(user_parent / ".vandrels"));
  EXPECT_FALSE(present(user_folder / ".vandrels"));
}

TEST(TokenKey, ShortAndLongForms) {
  // A joined key of "p:c:" and the id that is at most 48 bytes is hex-encoded whole, giving 96 hex
  // characters.
  const ApplyToken exactly48{"p", "c", std::string(44, 't')};  // "p:c:" and 44 bytes
  const ApplyToken just49{"p", "c", std::string(45, 't')};
  const std::string hex48 = base::to_hex(base::as_bytes(std::string("p:c:") + std::string(44, 't')));
  EXPECT_EQ(token_key(exactly48), hex48);
  EXPECT_EQ(token_key(exactly48).size(), 96u);
  const std::string joined49 = std::string("p:c:") + std::string(45, 't');
  // At 49 bytes or more the key is short_stable_key, a dash, and the first 32 hex characters. The
  // total of 49 implies a 16-character stable key.
  EXPECT_EQ(token_key(just49), base::short_stable_key(joined49) + "-" + base::to_hex(base::as_bytes(joined49)).substr(0, 32));
  EXPECT_EQ(token_key(just49).size(), 49u);
}

}  // namespace
}  // namespace vandrels::writeback
