/*
 * These tests cover how AppRuntime::initialize brings up a store folder, and how workspace apply
 * claims are taken and released. Initialize creates the root with its parents and resolves
 * symlinks. It then opens and migrates the SQLite store and creates the versioning folder, and
 * each failure names its step in the message prefix. claim_workspace_apply hands back a guard that
 * holds the workspace id in the runtime's own set and in a lock file in the store folder until the
 * guard is destroyed. lock_store_instance is a separate whole-store lock that initialize does not
 * take.
 */
#include "vandrels/desktop/ipc/runtime.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "vandrels/store/connection.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;

// Fixes the folder name prefix for every test in this file.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vandrels-runtime") {}
};

TEST(RuntimeInitialize, CreatesAndCanonicalisesTheRoot) {
  TempDir tmp;
  // None of the three folders exist yet, so initialize must create the whole chain of parents.
  auto rt = AppRuntime::initialize(tmp.path() / "a" / "b" / "workspace-store");
  ASSERT_TRUE(rt) << debug_form(rt.error());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "workspace-store"));

  fs::create_directory(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  // The root is kept in its canonical form, so a runtime opened through the link reports the real
  // folder.
  auto linked = AppRuntime::initialize(tmp.path() / "link");
  ASSERT_TRUE(linked);
  EXPECT_EQ((*linked)->store_root(), fs::canonical(tmp.path() / "real"));
}

TEST(RuntimeInitialize, FailuresNameTheStep) {
  TempDir tmp;
  // A regular file where the root should be makes the very first step fail.
  std::ofstream(tmp.path() / "file") << "x";
  auto rt = AppRuntime::initialize(tmp.path() / "file");
  ASSERT_FALSE(rt);
  // rfind with position 0 is a starts-with check on the step prefix.
  EXPECT_EQ(rt.error().internal_message().rfind("create store root: ", 0), 0u) << rt.error().internal_message();
  // The startup text wraps the error's debug form, which quotes the internal message inside
  // Internal(...).
  EXPECT_EQ(startup_failure_text(rt.error()).rfind("failed to initialize app runtime: Internal(\"create store root: ", 0), 0u)
      << startup_failure_text(rt.error());
}

TEST(WorkspaceClaim, ConflictsReleasesAndComparesExactly) {
  TempDir tmp;
  auto rt = AppRuntime::initialize(tmp.path()).value();
  {
    // The guard `a` keeps "A" claimed until the end of this block.
    auto a = rt->claim_workspace_apply(contracts::WorkspaceId{"A"});
    ASSERT_TRUE(a);
    // The guard here is a temporary that is destroyed at the end of the statement, so "B" is free
    // again at once.
    EXPECT_TRUE(rt->claim_workspace_apply(contracts::WorkspaceId{"B"}));  // and released at once
    auto again = rt->claim_workspace_apply(contracts::WorkspaceId{"A"});
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<ipc_error::Conflict>());
    EXPECT_TRUE(rt->claim_workspace_apply(contracts::WorkspaceId{"a"}));  // letter case matters
  }
  // Every guard from the block is gone by now, so "A" can be claimed again and the set is empty.
  EXPECT_TRUE(rt->claim_workspace_apply(contracts::WorkspaceId{"A"}));
  rt->apply_claims().peek([](const std::set<std::string>& claims) { EXPECT_TRUE(claims.empty()); });
}

// All 64 threads spin on `go` so that their claims land as close together as possible. The winner
// moves its guard into its own slot, so the claim stays held until after the join and every later
// claimer sees it taken.
TEST(WorkspaceClaim, RacingThreadsHaveExactlyOneWinner) {
  TempDir tmp;
  auto rt = AppRuntime::initialize(tmp.path()).value();
  std::atomic<int> winners{0}, conflicts{0};
  std::atomic<bool> go{false};
  std::vector<std::optional<WorkspaceApplyGuard>> guards(64);
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      auto g = rt->claim_workspace_apply(contracts::WorkspaceId{"ws"});
      if (g) {
        ++winners;
        guards[i].emplace(std::move(*g));
      } else if (g.error().is<ipc_error::Conflict>()) {
        ++conflicts;
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  // Exactly 63 conflicts means every loser was refused as a Conflict and none failed with some
  // other error.
  EXPECT_EQ(conflicts.load(), 63);
}

TEST(WorkspaceClaim, HoldsAgainstAnotherRuntimeOnTheSameStore) {
  // Two runtimes on one store have claim sets of their own: only the lock file can keep them
  // apart, as it keeps two processes apart.
  TempDir tmp;
  auto first = AppRuntime::initialize(tmp.path()).value();
  auto second = AppRuntime::initialize(tmp.path()).value();
  {
    auto held = first->claim_workspace_apply(contracts::WorkspaceId{"ws"});
    ASSERT_TRUE(held);
    auto other = second->claim_workspace_apply(contracts::WorkspaceId{"ws"});
    ASSERT_FALSE(other);
    EXPECT_TRUE(std::holds_alternative<ipc_error::Conflict>(other.error()));
    // A claim refused by the lock file leaves no entry behind in the second runtime's set, so the
    // failed attempt does not block it later.
    second->apply_claims().peek([](const std::set<std::string>& claims) { EXPECT_TRUE(claims.empty()); });
    // Each id has its own lock file, so a different workspace is not blocked.
    EXPECT_TRUE(second->claim_workspace_apply(contracts::WorkspaceId{"ws-2"}));
    // The lock files lie in the store folder, named by the id's bytes.
    EXPECT_TRUE(fs::exists(tmp.path() / std::string(kWorkspaceLockFolderName) / "7773.lock"));
  }
  // Destroying `held` at the end of the block freed the lock file, so the other runtime can now
  // take "ws".
  EXPECT_TRUE(second->claim_workspace_apply(contracts::WorkspaceId{"ws"}));
}

TEST(StoreInstance, ASecondAppOnTheSameStoreIsRefusedUntilTheFirstEnds) {
  TempDir tmp;
  const fs::path store = tmp.path() / "store";
  {
    auto first = lock_store_instance(store);
    ASSERT_TRUE(first);
    auto second = lock_store_instance(store);
    ASSERT_FALSE(second);
    // The refusal message names the store folder it found in use.
    EXPECT_EQ(second.error().internal_message(), "another vandrels window already uses the store folder " + store.string());
    // One-shot command processes do not take the instance lock: they still start.
    EXPECT_TRUE(AppRuntime::initialize(store));
  }
  // `first` released the instance lock when its scope ended.
  EXPECT_TRUE(lock_store_instance(store));
}

// Once an exception escapes a with() call on the claim set, the set stays poisoned. Every later
// claim then fails with an internal error, even for an id that was never held.
TEST(WorkspaceClaim, PoisonedSetRefusesEveryClaim) {
  TempDir tmp;
  auto rt = AppRuntime::initialize(tmp.path()).value();
  auto held = rt->claim_workspace_apply(contracts::WorkspaceId{"held"});
  ASSERT_TRUE(held);
  (void)rt->apply_claims().with([](std::set<std::string>&) -> int { throw std::runtime_error("fail inside"); });
  auto r = rt->claim_workspace_apply(contracts::WorkspaceId{"other"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().internal_message(), "apply lock poisoned");
}

}  // namespace
}  // namespace vandrels::desktop::ipc

namespace vandrels::desktop::ipc {
namespace {

// The first run creates the database file and records 4 successful migrations. The second
// initialize on the same folder must also succeed, so opening a store that is already migrated is
// not an error.
TEST(RuntimeInitialize, OpensAndMigratesTheStoreOnceAndAgainCleanly) {
  TempDir tmp;
  {
    auto rt = AppRuntime::initialize(tmp.path());
    ASSERT_TRUE(rt) << debug_form(rt.error());
    EXPECT_TRUE(fs::exists(tmp.path() / "workspace-store.sqlite3"));
    // pool().run lends a connection to the lambda, and errors from prepare or step are passed out
    // unchanged as unexpected values.
    auto rows = (*rt)->pool().run([](store::Connection& c) -> store::StoreResult<std::int64_t> {
      auto st = c.prepare("SELECT count(*) FROM store_migrations WHERE success = 1");
      if (!st) return std::unexpected(st.error());
      auto step = st->step();
      if (!step) return std::unexpected(step.error());
      return st->column_int64(0);  // a StoreResult already
    });
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(*rows, 4);
  }
  auto again = AppRuntime::initialize(tmp.path());
  ASSERT_TRUE(again) << debug_form(again.error());
}

TEST(RuntimeInitialize, AFileThatIsNoDatabaseFailsAtConnect) {
  TempDir tmp;
  // The 4096 bytes are not a SQLite file. Root creation has already succeeded, so the failure is
  // reported from the connect step.
  std::ofstream(tmp.path() / "workspace-store.sqlite3") << std::string(4096, 'x');
  auto rt = AppRuntime::initialize(tmp.path());
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().internal_message().rfind("store connect: ", 0), 0u) << rt.error().internal_message();
}

}  // namespace
}  // namespace vandrels::desktop::ipc

namespace vandrels::desktop::ipc {
namespace {

// Checks the state right after startup: the versioning folder sits under ".vandrels" in the root,
// and the updater state already offers an offline preview version.
TEST(RuntimeInitialize, SetsUpTheApplicationVersionStore) {
  TempDir tmp;
  auto rt = AppRuntime::initialize(tmp.path());
  ASSERT_TRUE(rt) << debug_form(rt.error());
  EXPECT_TRUE(fs::is_directory(tmp.path() / ".vandrels" / "versioning"));
  // Immediately after start-up: no claims, the offline preview, no start hook.
  (*rt)->apply_claims().peek([](const std::set<std::string>& c) { EXPECT_TRUE(c.empty()); });
  (*rt)->updater_state().peek([](const UpdaterRuntimeState& s) {
    ASSERT_TRUE(s.available.has_value());
    EXPECT_EQ(s.available->version, "0.1.1-offline-preview");
    EXPECT_FALSE(s.flow_started);
  });
  (*rt)->updater_start_hook().peek([](const std::function<void()>& hook) { EXPECT_FALSE(hook); });
}

TEST(RuntimeInitialize, AVersionStoreThatCannotBeMadeFailsItsStep) {
  TempDir tmp;
  // A regular file named ".vandrels" leaves no room for the versioning folder.
  std::ofstream(tmp.path() / ".vandrels") << "not a folder";
  auto rt = AppRuntime::initialize(tmp.path());
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().internal_message().rfind("versioning init: ", 0), 0u) << rt.error().internal_message();
  // The steps before it stay done: the store file exists and is migrated.
  EXPECT_TRUE(fs::exists(tmp.path() / "workspace-store.sqlite3"));
}

TEST(RuntimeInitialize, AReadOnlyParentFailsToCreateTheRoot) {
  // Folder permission bits do not stop the root user, so the refusal cannot be produced when
  // running as root.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir tmp;
  fs::create_directory(tmp.path() / "ro");
  fs::permissions(tmp.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto rt = AppRuntime::initialize(tmp.path() / "ro" / "workspace-store");
  // The write permission is given back before any assertion, so the temporary folder can still be
  // removed even when the test fails.
  fs::permissions(tmp.path() / "ro", fs::perms::owner_all);
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().internal_message().rfind("create store root: ", 0), 0u);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
