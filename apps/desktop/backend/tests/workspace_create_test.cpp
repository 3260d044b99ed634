// Workspace creation on a real store folder: plain folders and git repositories as sources, the
// refusals in their order, and failures after the claim, each of which must leave nothing.
#include "ipc/workspaces/workspace_create.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/clock.hpp"
#include "vandrels/store/connection.hpp"
#include "vandrels/versioning/store.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::git;
using testing::listing;
using testing::make_repo;
using testing::write_file;
namespace fs = std::filesystem;

std::string message_of(const IpcErrorDto& e) { return e.internal_message().empty() ? debug_form(e) : e.internal_message(); }

class WorkspaceCreateTest : public testing::RuntimeFixture {
 protected:
  std::expected<WorkspaceRecord, IpcErrorDto> create(const std::string& id, const fs::path& source,
                                                     WorkspaceSourceModeDto mode = WorkspaceSourceModeDto::CopyIn) {
    return create_workspace_with_source_mode(runtime(), id, "Display " + id, source, mode);
  }

  std::vector<std::string> row_ids() {
    auto rows = list_workspace_rows(runtime());
    EXPECT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& row : rows.value_or(std::vector<WorkspaceRow>{})) ids.push_back(row.workspace_id);
    return ids;
  }

  std::string payload_of(const std::string& id) {
    auto rows = list_workspace_rows(runtime());
    for (const auto& row : rows.value_or(std::vector<WorkspaceRow>{}))
      if (row.workspace_id == id) return row.payload_json;
    return "";
  }

  // Nothing of a failed creation may remain: no root, no leftover, no row.
  void expect_nothing_left() {
    EXPECT_EQ(testing::entries_of(store() / "workspaces"), std::vector<std::string>{});
    EXPECT_EQ(row_ids(), std::vector<std::string>{});
  }

  fs::path plain_source() {
    const fs::path src = in("plain");
    write_file(src / "docs" / "a.txt", "A");
    write_file(src / "run.sh", "#!/bin/sh\n");
    fs::permissions(src / "run.sh", fs::perms::owner_all | fs::perms::group_read);
    return src;
  }
};

TEST_F(WorkspaceCreateTest, CopiesAPlainFolderAndRegistersIt) {
  const fs::path src = plain_source();
  write_file(src / ".env", "hidden");
  write_file(src / ".config" / "tool" / "settings", "s");
  fs::create_directories(src / "empty" / "nested-empty");
  write_file(src / ".vandrels" / "note", "n");
  write_file(src / "deep" / "er" / "node_modules" / "pkg" / "index.js", "x");
  write_file(src / "deep" / "keep.txt", "k");
  write_file(src / "node_modules", "a file of that name");
  fs::create_symlink(src / "docs" / "a.txt", src / "link-to-file");
  fs::create_directory_symlink(src / "docs", src / "deep" / "link-to-dir");
  ASSERT_EQ(::mkfifo((src / "deep" / "pipe").c_str(), 0644), 0);
  const auto before = listing(src);

  auto record = create("ws-1", src);
  ASSERT_TRUE(record) << message_of(record.error());

  const fs::path root = root_of("ws-1");
  const fs::path managed = root / "source";
  EXPECT_EQ(*record, (WorkspaceRecord{"ws-1", "Display ws-1", "active", managed, "ws-1-initial-import", "ws-1-initial-import",
                                      WorkspaceSourceModeDto::CopyIn}));
  const std::map<std::string, std::string> expected = {
      {".config", "dir"},
      {".config/tool", "dir"},
      {".config/tool/settings", "file:s"},
      {".env", "file:hidden"},
      {".vandrels", "dir"},
      {".vandrels/note", "file:n"},
      {"deep", "dir"},
      {"deep/er", "dir"},
      {"deep/keep.txt", "file:k"},
      {"docs", "dir"},
      {"docs/a.txt", "file:A"},
      {"empty", "dir"},
      {"empty/nested-empty", "dir"},
      {"run.sh", "file:#!/bin/sh\n"},
  };
  EXPECT_EQ(listing(managed), expected);
  EXPECT_EQ(fs::status(managed / "run.sh").permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(listing(src), before) << "the user's folder is never written";

  EXPECT_EQ(payload_of("ws-1"),
            R"({"managed_path":")" + managed.string() +
                R"(","initial_checkpoint_id":"ws-1-initial-import","current_checkpoint_id":"ws-1-initial-import",)"
                R"("source_mode":"copy-in","source_path":")" +
                src.string() + R"("})");

  auto versions = versioning::VersioningStore::initialize(root);
  ASSERT_TRUE(versions);
  auto save_point = versions->read_save_point("Imported original source");
  ASSERT_TRUE(save_point) << save_point.error().display();
  EXPECT_EQ(save_point->checkpoint_id.text(), "ws-1-initial-import");
  EXPECT_EQ(save_point->oplog_id.text(), "ws-1-import-oplog");
  EXPECT_EQ(save_point->audit_ref.text(), "ws-1-import-audit");
  EXPECT_EQ(save_point->kind, versioning::OpKind::Import);
  auto manifest = versions->read_checkpoint_manifest(versioning::CheckpointId("ws-1-initial-import"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->originating_device.text(), "device-local-install");
  EXPECT_EQ(manifest->device_sequence, 1u);
  EXPECT_EQ(manifest->structured_state_ref, "structured/initial-import.json");
  EXPECT_EQ(manifest->schema_version, 4u);
  const std::string oplog = testing::read_file(versions->layout().oplog);
  EXPECT_EQ(std::count(oplog.begin(), oplog.end(), '\n'), 1) << oplog;
  EXPECT_NE(oplog.find(R"("kind":"Import")"), std::string::npos) << oplog;
  EXPECT_EQ(*versions->next_device_sequence(versioning::DeviceId("device-local-install")), 2u);
}

TEST_F(WorkspaceCreateTest, ClonesACleanRepositoryAndALinkedWorktree) {
  const fs::path repo = in("repo");
  make_repo(repo, {{"a.txt", "a"}, {".gitignore", "*.log\n"}, {"sub/b.txt", "b"}});
  write_file(repo / "debug.log", "ignored files are not committed work");
  git(repo, {"worktree", "add", "-q", "-b", "side", in("wt").string()});
  const auto before = listing(repo);

  struct Case {
    const char* id;
    fs::path source;
    const char* branch;
  };
  const Case cases[] = {{"repo", repo, "main"}, {"worktree", in("wt"), "side"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto record = create(c.id, c.source);
    ASSERT_TRUE(record) << message_of(record.error());
    const fs::path managed = root_of(c.id) / "source";
    auto files = listing(managed, /*skip_git=*/true);
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {".gitignore", "file:*.log\n"}, {"a.txt", "file:a"}, {"sub", "dir"}, {"sub/b.txt", "file:b"}}));
    EXPECT_TRUE(fs::is_directory(managed / ".git"));
    EXPECT_EQ(git(managed, {"remote", "get-url", "origin"}), c.source.string() + "\n");
    EXPECT_EQ(git(managed, {"rev-parse", "--abbrev-ref", "HEAD"}), std::string(c.branch) + "\n");
    EXPECT_EQ(git(managed, {"status", "--porcelain"}), "");
  }
  EXPECT_EQ(listing(repo), before);
}

TEST_F(WorkspaceCreateTest, RepositoriesWithWorkAtRiskAreRefusedWithTheirGapText) {
  const fs::path merging = in("merging");
  make_repo(merging, {{"a.txt", "base\n"}});
  git(merging, {"checkout", "-q", "-b", "other"});
  write_file(merging / "a.txt", "other\n");
  git(merging, {"commit", "-q", "-am", "other"});
  git(merging, {"checkout", "-q", "main"});
  write_file(merging / "a.txt", "main\n");
  git(merging, {"commit", "-q", "-am", "main"});
  ASSERT_FALSE(testing::git_run(merging, {"merge", "-q", "other"}).status.success());

  const fs::path detached = in("detached");
  make_repo(detached, {{"a.txt", "a"}});
  git(detached, {"checkout", "-q", "--detach"});

  const fs::path dirty = in("dirty");
  make_repo(dirty, {{"a.txt", "a"}});
  write_file(dirty / "untracked.txt", "not committed");

  const fs::path unborn = in("unborn");
  fs::create_directories(unborn);
  git(unborn, {"init", "-q"});
  write_file(unborn / "a.txt", "a");

  struct Case {
    fs::path source;
    std::string text;
  };
  const Case cases[] = {
      {merging,
       "This folder has a git operation in progress (rebase, merge, cherry-pick, or bisect). Finish or abort it first, then keep "
       "a "
       "safe copy."},
      {detached, "This folder's history is not on a branch (detached HEAD). Check out a branch first, then keep a safe copy."},
      {dirty,
       "This folder has uncommitted changes. Commit or stash them first, then keep a safe copy \xE2\x80\x94 a copy captures only "
       "committed work, so importing now would leave those changes behind."},
      {unborn, "This folder has no saved history yet. Make a first commit, then keep a safe copy."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.filename().string());
    auto r = create("ws", c.source);
    ASSERT_FALSE(r);
    EXPECT_EQ(message_of(r.error()), c.text);
    expect_nothing_left();
  }
}

TEST_F(WorkspaceCreateTest, RefusalsComeInOrderAndCreateNothing) {
  const fs::path src = plain_source();
  write_file(in("a-file"), "x");
  fs::create_directory_symlink(src, in("link"));
  fs::create_directories(store() / "workspaces");
  const std::string long_id(kMaxWorkspaceIdBytes + 1, 'w');
  enum class K { Forbidden, NotFound, GateBlocked };
  struct Case {
    const char* name;
    std::string id;
    fs::path source;
    WorkspaceSourceModeDto mode;
    K kind;
  };
  using M = WorkspaceSourceModeDto;
  const Case cases[] = {
      {"relative source", "ws", "in/plain", M::CopyIn, K::Forbidden},
      {"relative source that resolves from here", "ws", src.lexically_relative(fs::current_path()), M::CopyIn, K::Forbidden},
      {"source with ..", "ws", src / ".." / "plain", M::CopyIn, K::Forbidden},
      {"source is a link", "ws", in("link"), M::CopyIn, K::Forbidden},
      {"source is a file", "ws", in("a-file"), M::CopyIn, K::NotFound},
      {"source missing", "ws", in("missing"), M::CopyIn, K::NotFound},
      {"source is the store root", "ws", store(), M::CopyIn, K::Forbidden},
      {"source inside the store root", "ws", store() / "workspaces", M::CopyIn, K::Forbidden},
      {"source holds the store root", "ws", temp_.path(), M::CopyIn, K::Forbidden},
      {"id with a dot", "a.b", src, M::CopyIn, K::Forbidden},
      {"id with a slash", "a/b", src, M::CopyIn, K::Forbidden},
      {"bad source reported before bad id", "a.b", in("missing"), M::CopyIn, K::NotFound},
      {"id longer than 64 bytes", long_id, src, M::CopyIn, K::Forbidden},
      {"in place is for adoption only", "ws", src, M::ReferenceInPlace, K::GateBlocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = create(c.id, c.source, c.mode);
    ASSERT_FALSE(r);
    switch (c.kind) {
      case K::Forbidden:
        EXPECT_TRUE(r.error().is<ipc_error::Forbidden>()) << message_of(r.error());
        break;
      case K::NotFound:
        EXPECT_TRUE(r.error().is<ipc_error::NotFound>()) << message_of(r.error());
        break;
      case K::GateBlocked:
        EXPECT_TRUE(r.error().is<ipc_error::GateBlocked>()) << message_of(r.error());
        break;
    }
    expect_nothing_left();
  }
  // A path through a linked parent folder is fine and is recorded canonically.
  auto through_link = create("through-link", in("link") / "docs");
  ASSERT_TRUE(through_link) << message_of(through_link.error());
  EXPECT_NE(payload_of("through-link").find(R"("source_path":")" + (src / "docs").string() + "\""), std::string::npos);
}

TEST_F(WorkspaceCreateTest, AnIdInUseOrALeftoverFolderConflicts) {
  const fs::path src = plain_source();
  ASSERT_TRUE(create("taken", src));
  const auto first = listing(root_of("taken"));
  const std::string first_payload = payload_of("taken");
  write_file(src / "docs" / "b.txt", "new");

  auto again = create("taken", src);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<ipc_error::Conflict>());
  EXPECT_EQ(listing(root_of("taken")), first);
  EXPECT_EQ(payload_of("taken"), first_payload);

  fs::create_directories(root_of("leftover") / "x");
  auto leftover = create("leftover", src);
  ASSERT_FALSE(leftover);
  EXPECT_TRUE(leftover.error().is<ipc_error::Conflict>());
  EXPECT_TRUE(fs::exists(root_of("leftover") / "x"));
  EXPECT_EQ(row_ids(), std::vector<std::string>{"taken"});
}

TEST_F(WorkspaceCreateTest, FailuresAfterTheClaimLeaveNothingBehind) {
  const fs::path src = plain_source();
  const fs::path repo = in("repo");
  make_repo(repo, {{"a.txt", "content that the clone cannot find"}});
  const std::string blob = git(repo, {"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  const fs::path blob_file = repo / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2);

  struct Case {
    const char* name;
    fs::path source;
    std::function<void()> inject;
    std::function<void()> heal;
    std::string error_prefix;
  };
  std::optional<base::ScopedClockOverride> clock;
  auto sql = [this](const char* text) {
    ASSERT_TRUE(runtime().pool().run([&](store::Connection& c) { return c.execute(text); }));
  };
  const Case cases[] = {
      {"clock before 1970 after the copy", src,
       [&] { clock.emplace(std::chrono::system_clock::time_point(-std::chrono::hours(1))); }, [&] { clock.reset(); },
       "system clock before epoch: "},
      {"the insert fails after checkpoint and save point", src,
       [&] {
         sql("CREATE TRIGGER refuse_workspace BEFORE INSERT ON workspaces BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
       },
       [&] { sql("DROP TRIGGER refuse_workspace"); }, "store error: insert refused"},
      {"the clone fails part way", repo, [&] { fs::rename(blob_file, in("blob")); }, [&] { fs::rename(in("blob"), blob_file); },
       "git clone --local of " + repo.string() + " failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    auto r = create("ws", c.source);
    c.heal();
    ASSERT_FALSE(r);
    EXPECT_TRUE(message_of(r.error()).starts_with(c.error_prefix)) << message_of(r.error());
    expect_nothing_left();
    // The id is free again.
    auto retry = create("ws", c.source);
    ASSERT_TRUE(retry) << message_of(retry.error());
    ASSERT_TRUE(delete_workspace_row(runtime(), "ws"));
    fs::remove_all(root_of("ws"));
  }
}

TEST_F(WorkspaceCreateTest, ARemovalThatFailsPartWayLeavesTheIdFree) {
  const fs::path src = plain_source();
  const fs::path root = root_of("ws");
  ASSERT_TRUE(claim_workspace_root(runtime(), root, "ws"));
  write_file(root / "source" / "a.txt", "a");
  write_file(root / "source" / "b.txt", "b");

  fs::path removing;
  discard_workspace_root(root, [&](const fs::path& path) -> base::Result<void, base::IoError> {
    removing = path;
    fs::remove(path / "source" / "a.txt");
    return std::unexpected(base::IoError{"remove " + path.string() + "/source/b.txt: Input/output error", EIO});
  });
  EXPECT_FALSE(fs::exists(root));
  ASSERT_TRUE(fs::exists(removing / "source" / "b.txt"));

  auto created = create("ws", src);
  ASSERT_TRUE(created) << message_of(created.error());
  // The creation swept what the failed removal left.
  EXPECT_EQ(testing::entries_of(store() / "workspaces"), std::vector<std::string>{"ws"});
}

TEST_F(WorkspaceCreateTest, RacingCreatesOfOneIdHaveExactlyOneWinner) {
  const fs::path src = plain_source();
  constexpr int kRacers = 8;
  std::latch start(kRacers);
  std::atomic<int> won{0}, conflicted{0}, other{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = create_workspace_with_source_mode(runtime(), "contested", "racer " + std::to_string(i), src,
                                                 WorkspaceSourceModeDto::CopyIn);
      if (r)
        ++won;
      else if (r.error().is<ipc_error::Conflict>())
        ++conflicted;
      else
        ++other;
    });
  }
  for (auto& t : racers) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(conflicted.load(), kRacers - 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(row_ids(), std::vector<std::string>{"contested"});
  EXPECT_EQ(listing(root_of("contested") / "source"), listing(src));
}

TEST_F(WorkspaceCreateTest, AHostileRepositoryRunsNothingWhenCreatedFrom) {
  const fs::path repo = in("hostile");
  const fs::path marker = in("marker");
  testing::make_hostile_repo(repo, marker);

  auto record = create("hostile", repo);
  ASSERT_TRUE(record) << message_of(record.error());
  EXPECT_EQ(testing::read_file(root_of("hostile") / "source" / "a.txt"), "hello\n");
  EXPECT_FALSE(fs::exists(marker));

  // The fixture is really hostile: the command line runs its program on a plain status.
  testing::git_run(repo, {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

// Permission checks apply only to a process that is not root, so each copy runs in a child that
// gave root up; it writes what the copy answered to a file the test reads.
TEST(CopySourceTree, FailuresNameTheFailingStep) {
  testing::TempDir temp;
  const fs::path t = temp.path();
  fs::permissions(t, fs::perms::all);
  write_file(t / "file-src" / "ok.txt", "ok");
  write_file(t / "file-src" / "secret.txt", "no");
  fs::permissions(t / "file-src" / "secret.txt", fs::perms::none);
  write_file(t / "dir-src" / "locked" / "x.txt", "x");
  fs::permissions(t / "dir-src" / "locked", fs::perms::none);
  fs::create_directories(t / "out");
  fs::permissions(t / "out", fs::perms::all);
  fs::create_directories(t / "read-only");
  fs::permissions(t / "read-only",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  for (const char* d : {"file-src", "dir-src"}) fs::permissions(t / d, fs::perms::all);

  struct Case {
    const char* name;
    fs::path source;
    fs::path destination;
    const char* prefix;
  };
  const Case cases[] = {
      {"unreadable file", t / "file-src", t / "out" / "a", "copy source file: "},
      {"unreadable folder", t / "dir-src", t / "out" / "b", "read source directory: "},
      {"destination not creatable", t / "file-src", t / "read-only" / "c", "create managed source: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path result = t / "out" / ("result-" + std::to_string(n++));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      auto copied = copy_source_tree(c.source, c.destination);
      std::ofstream(result) << (copied ? std::string("<copied>") : copied.error().internal_message());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string message = testing::read_file(result);
    EXPECT_TRUE(message.starts_with(c.prefix)) << message;
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
