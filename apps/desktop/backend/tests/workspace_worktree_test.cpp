// Session worktrees on real git repositories made in the test.
#include "ipc/workspaces/workspace_worktree.hpp"

#include <gtest/gtest.h>

#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using Kind = SessionWorktreeError::Kind;
using testing::git;
using testing::make_repo;
using testing::write_file;

// Each test gets a fresh temporary folder with a repository in "repo" holding one commit of two
// files on "main". temp_ must be declared before repo_, because repo_'s initializer reads temp_
// and members are built in declaration order.
class SessionWorktreeTest : public ::testing::Test {
 protected:
  void SetUp() override { make_repo(repo_, {{"README.md", "hello\n"}, {"src/main.c", "int main;\n"}}); }

  // Porcelain output starts each worktree's record with a "worktree <path>" line, and substr(9)
  // drops that nine-character prefix. The main checkout is listed too, so a repository with no
  // session worktrees gives a size of 1.
  std::vector<std::string> worktree_paths() {
    std::vector<std::string> paths;
    std::istringstream lines(git(repo_, {"worktree", "list", "--porcelain"}));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("worktree ")) paths.push_back(line.substr(9));
    return paths;
  }

  testing::TempDir temp_;
  fs::path repo_ = temp_ / "repo";
};

// The cases expect these rules: lowercase, '-' and '.' become '_', runs of '_' collapse, and '_'
// is trimmed at both ends. A ref is refused (nullopt) when it is empty, starts with '.' or '-',
// holds "..", '/', a space or non-ASCII bytes, or holds only separators.
TEST(SessionThreadSlug, ThreadRefsAndSlugs) {
  struct Case {
    std::string ref;
    std::optional<std::string> slug;
  };
  for (const Case& c : std::vector<Case>{
           {"Thread-42.A", "thread_42_a"},
           {"a--b__c", "a_b_c"},
           {"_x_", "x"},
           {"THREAD-42.a", "thread_42_a"},
           {"t1", "t1"},
           {"", std::nullopt},
           {".hidden", std::nullopt},
           {"-flag", std::nullopt},
           {"a..b", std::nullopt},
           {"a/b", std::nullopt},
           {"a b", std::nullopt},
           {"caf\xC3\xA9", std::nullopt},
           {"___", std::nullopt},
           {"_.-", std::nullopt},
       }) {
    EXPECT_EQ(session_thread_slug(c.ref), c.slug) << c.ref;
  }
}

// Each bad ref must be refused by validation alone. Afterwards no .vandrels folder exists and git
// still lists only the main checkout.
TEST_F(SessionWorktreeTest, InvalidThreadRefsAreRefusedBeforeGitRuns) {
  for (std::string ref : {"", ".a", "-a", "a..b", "a/b", "a b", "___", "tab\there"}) {
    auto made = materialize_session_worktree("ws", repo_, ref);
    ASSERT_FALSE(made) << ref;
    EXPECT_EQ(made.error().kind, Kind::InvalidThreadRef) << ref;
  }
  auto quoted = materialize_session_worktree("ws", repo_, "say \"hi\"\n");
  ASSERT_FALSE(quoted);
  // The ref is quoted with its quote marks and newline escaped, so the message stays one line.
  EXPECT_EQ(quoted.error().text(), R"(invalid session thread ref: "say \"hi\"\n")");
  EXPECT_FALSE(fs::exists(repo_ / ".vandrels"));
  EXPECT_EQ(worktree_paths().size(), 1u);
}

// A success gives the slug, the path relative to the repository, and the absolute path under the
// canonical repository root. It also gives a checked-out branch named after the slug.
TEST_F(SessionWorktreeTest, MaterialiseTwiceThenTearDown) {
  auto made = materialize_session_worktree("ws", repo_, "Thread-42.A");
  ASSERT_TRUE(made) << made.error().text();
  const fs::path expected = fs::canonical(repo_) / ".vandrels/worktrees/thread_42_a";
  EXPECT_EQ(*made, (SessionWorktree{"thread_42_a", ".vandrels/worktrees/thread_42_a", expected}));
  EXPECT_EQ(testing::read_file(expected / "README.md"), "hello\n");
  EXPECT_EQ(git(expected, {"rev-parse", "--abbrev-ref", "HEAD"}), "thread_42_a\n");
  EXPECT_EQ(worktree_paths(), (std::vector<std::string>{fs::canonical(repo_).string(), expected.string()}));

  // Another spelling of the same thread names the same branch and folder; git refuses it.
  auto again = materialize_session_worktree("ws", repo_, "THREAD-42.a");
  // The second spelling passes validation with the same slug. So the failure comes from git, and
  // no second worktree is added.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::GitFailed);
  EXPECT_EQ(again.error().subject, "worktree add");
  EXPECT_TRUE(again.error().text().starts_with("git worktree add failed: ")) << again.error().text();
  EXPECT_NE(again.error().detail.find("thread_42_a"), std::string::npos) << again.error().detail;
  EXPECT_EQ(worktree_paths().size(), 2u);

  // A worktree with changes of its own is kept.
  write_file(expected / "README.md", "changed in the session\n");
  // git refuses to remove a worktree with uncommitted changes, so the session's edit survives and
  // the worktree stays listed.
  auto dirty = teardown_session_worktree(repo_, *made);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().kind, Kind::GitFailed);
  EXPECT_TRUE(dirty.error().text().starts_with("git worktree remove failed: ")) << dirty.error().text();
  EXPECT_EQ(testing::read_file(expected / "README.md"), "changed in the session\n");
  EXPECT_EQ(worktree_paths().size(), 2u);

  // Restoring README.md makes the worktree clean again, so the same removal now succeeds.
  git(expected, {"checkout", "--", "README.md"});
  auto removed = teardown_session_worktree(repo_, *made);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_EQ(worktree_paths().size(), 1u);
  // The branch outlives its worktree.
  EXPECT_EQ(git(repo_, {"branch", "--list", "thread_42_a"}), "  thread_42_a\n");
}

// Every case must fail with its expected leading text and leave nothing behind. That means nothing
// in the linked folder, only .git in the unborn repository, no .vandrels under the nested folder,
// and no new worktree or "t1" branch in repo_.
TEST_F(SessionWorktreeTest, RefusalsLeaveNothingBehind) {
  testing::TempDir outside;
  fs::path linked = temp_ / "linked";
  make_repo(linked, {{"a.txt", "a\n"}});
  // .vandrels is committed as a link to a folder outside the repository, so the worktree path
  // would resolve outside the workspace root.
  fs::create_directory_symlink(outside.path(), linked / ".vandrels");
  git(linked, {"add", ".vandrels"});
  git(linked, {"commit", "-q", "-m", "link"});

  fs::path unborn = temp_ / "unborn";
  // Initialised with no commit, this repository gives a worktree nothing to branch from.
  fs::create_directories(unborn);
  git(unborn, {"init", "-q"});

  // A plain folder inside a repository is not that repository.
  fs::path nested = repo_ / "src";

  struct Case {
    std::string name;
    std::string workspace_id;
    fs::path directory;
    std::string text_start;
  };
  for (const Case& c : std::vector<Case>{
           {"committed .vandrels link", "ws", linked, "worktree path escapes workspace: .vandrels/worktrees/t1"},
           {"no commit yet", "ws", unborn,
            "git worktree add failed: the repository has no commit yet to branch the worktree from"},
           {"missing directory", "ws", temp_ / "missing", "canonicalize workspace root " + (temp_ / "missing").string() + ": "},
           {"blank workspace id", " ", repo_, "forge rejected worktree allocation: missing workspace id"},
           {"folder inside a repository", "ws", nested, "git worktree add failed: fatal: not a git repository"},
       }) {
    // Names the failing case in any assertion message inside this loop iteration.
    SCOPED_TRACE(c.name);
    auto made = materialize_session_worktree(c.workspace_id, c.directory, "t1");
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text().starts_with(c.text_start)) << made.error().text();
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(testing::entries_of(unborn), std::vector<std::string>{".git"});
  EXPECT_FALSE(fs::exists(nested / ".vandrels"));
  EXPECT_EQ(worktree_paths().size(), 1u);
  EXPECT_EQ(git(repo_, {"branch", "--list", "t1"}), "");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
