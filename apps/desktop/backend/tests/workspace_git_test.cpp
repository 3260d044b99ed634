// Git inspection of real repositories made with the git command line, and of a hostile one.
#include "ipc/workspaces/workspace_git.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

using testing::git;
using testing::make_hostile_repo;
using testing::make_repo;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
namespace head = contracts::repo_head;
using Op = contracts::GitOperationKind;

TEST(GitInspection, StatesOfRealRepositories) {
  TempDir temp;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    contracts::RepoHead head;
    bool clean;
    std::optional<Op> operation;
  };
  const Case cases[] = {
      {"clean on main",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
       },
       head::Branch{"main"}, true, std::nullopt},
      {"no commit yet",
       [](const fs::path& r) {
         fs::create_directories(r);
         git(r, {"init", "-q"});
       },
       head::Unborn{}, true, std::nullopt},
      {"detached",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
         git(r, {"checkout", "-q", "--detach"});
       },
       head::Detached{}, true, std::nullopt},
      {"untracked file only",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
         write_file(r / "new.txt", "n");
       },
       head::Branch{"main"}, false, std::nullopt},
      {"ignored file and empty folder only",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}, {".gitignore", "*.log\n"}});
         write_file(r / "debug.log", "n");
         fs::create_directories(r / "empty");
       },
       head::Branch{"main"}, true, std::nullopt},
      {"modified tracked file",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
         write_file(r / "a.txt", "changed");
       },
       head::Branch{"main"}, false, std::nullopt},
      {"staged new file",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
         write_file(r / "b.txt", "b");
         git(r, {"add", "b.txt"});
       },
       head::Branch{"main"}, false, std::nullopt},
      {"conflicted merge",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "base\n"}});
         git(r, {"checkout", "-q", "-b", "other"});
         write_file(r / "a.txt", "other\n");
         git(r, {"commit", "-q", "-am", "other"});
         git(r, {"checkout", "-q", "main"});
         write_file(r / "a.txt", "main\n");
         git(r, {"commit", "-q", "-am", "main"});
         EXPECT_FALSE(testing::git_run(r, {"merge", "-q", "other"}).status.success());
       },
       head::Branch{"main"}, false, Op::Merge},
      {"rebase under way on a clean tree",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
         fs::create_directories(r / ".git" / "rebase-merge");
       },
       head::Branch{"main"}, true, Op::Rebase},
      {"merge wins over bisect",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
         write_file(r / ".git" / "BISECT_LOG", "");
         write_file(r / ".git" / "MERGE_HEAD", "");
       },
       head::Branch{"main"}, true, Op::Merge},
      {"cherry-pick",
       [](const fs::path& r) {
         make_repo(r, {{"a.txt", "a"}});
         write_file(r / ".git" / "CHERRY_PICK_HEAD", "");
       },
       head::Branch{"main"}, true, Op::CherryPick},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path repo = temp / ("repo" + std::to_string(n++));
    c.make(repo);
    ASSERT_TRUE(source_is_git_repo(repo));
    auto before = testing::listing(repo);
    auto state = observe_repo_state(repo);
    ASSERT_TRUE(state) << debug_form(state.error());
    EXPECT_EQ(state->path, repo.string());
    EXPECT_EQ(state->head, c.head);
    EXPECT_EQ(state->worktree_clean, c.clean);
    EXPECT_EQ(state->operation_in_progress, c.operation);
    EXPECT_TRUE(state->is_git);
    EXPECT_FALSE(state->has_workspace_marker);
    EXPECT_TRUE(state->remotes.empty());
    // Looking changes nothing, and looking again sees the same.
    EXPECT_EQ(testing::listing(repo), before);
    auto again = observe_repo_state(repo);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *state);
    // The git command line agrees about the work tree.
    EXPECT_EQ(git(repo, {"status", "--porcelain"}).empty(), c.clean);
  }
}

TEST(GitInspection, LinkedWorktreeAndBrokenRepository) {
  TempDir temp;
  make_repo(temp / "main", {{"a.txt", "a"}});
  git(temp / "main", {"worktree", "add", "-q", "-b", "side", (temp / "wt").string()});
  ASSERT_TRUE(fs::is_regular_file(temp / "wt" / ".git"));
  EXPECT_TRUE(source_is_git_repo(temp / "wt"));
  auto state = observe_repo_state(temp / "wt");
  ASSERT_TRUE(state) << debug_form(state.error());
  EXPECT_EQ(state->head, contracts::RepoHead(head::Branch{"side"}));
  EXPECT_TRUE(state->worktree_clean);

  fs::create_directories(temp / "plain");
  EXPECT_FALSE(source_is_git_repo(temp / "plain"));

  write_file(temp / "broken" / ".git", "not a gitlink\n");
  EXPECT_TRUE(source_is_git_repo(temp / "broken"));
  auto broken = observe_repo_state(temp / "broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().internal_message().starts_with("git status failed while inspecting the import source " +
                                                            (temp / "broken").string() + ": "))
      << broken.error().internal_message();
}

TEST(GitInspection, RemotesOncePerNameInNameOrderWithCredentialsRedacted) {
  TempDir temp;
  const fs::path repo = temp / "r";
  make_repo(repo, {{"a.txt", "a"}});
  git(repo, {"remote", "add", "zeta", "https://alice:s3cr3t@example.com/z.git"});
  git(repo, {"remote", "add", "alpha", "/srv/alpha"});
  git(repo, {"config", "remote.beta.pushurl", "ssh://git@example.com/b.git"});
  auto remotes = observe_remotes(repo);
  ASSERT_TRUE(remotes);
  EXPECT_EQ(*remotes, (std::vector<contracts::RemoteRef>{{"alpha", "/srv/alpha"},
                                                         {"beta", "ssh://git@example.com/b.git"},
                                                         {"zeta", "https://alice:***@example.com/z.git"}}));
  EXPECT_TRUE(observe_remotes(temp / "missing")->empty());
}

TEST(GitInspection, RedactsPasswordsOnly) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:token@host/x.git", "https://user:***@host/x.git"},
      {"https://user:p@ss@host/x", "https://user:***@host/x"},
      {"http://u:t@host", "http://u:***@host"},
      {"https://user@host/x", "https://user@host/x"},
      {"https://host/x?a=b:c@d", "https://host/x?a=b:c@d"},
      {"ssh://git@host:22/x", "ssh://git@host:22/x"},
      {"git@host:team/x.git", "git@host:team/x.git"},
      {"/srv/repo", "/srv/repo"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_remote_url(c.url), c.shown) << c.url;
}

TEST(GitInspection, HostileRepositoryRunsNothingWhenInspected) {
  TempDir temp;
  const fs::path repo = temp / "hostile";
  const fs::path marker = temp / "marker";
  make_hostile_repo(repo, marker);
  write_file(repo / "a.txt", "changed\n");
  ASSERT_FALSE(fs::exists(marker));

  auto state = observe_repo_state(repo);
  ASSERT_TRUE(state) << debug_form(state.error());
  EXPECT_FALSE(state->worktree_clean);
  ASSERT_TRUE(observe_remotes(repo));
  EXPECT_FALSE(fs::exists(marker));

  // The fixture is really hostile: the command line runs its program on a plain status.
  testing::git_run(repo, {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
