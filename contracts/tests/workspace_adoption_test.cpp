/*
 * Pins down which plan plan_adoption picks when several rules could apply. Each row builds a
 * repository state by editing one clean git checkout, then checks it against the single plan it
 * must yield. The precedence shown is: workspace marker, operation in progress, detached head,
 * unborn head, dirty tree, then the requested branch. A second test fixes the debug text of every
 * plan kind.
 */
#include "vandrels/contracts/workspace_adoption.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

// These remotes appear in every case; UseInPlace must hand them back in this same order as its
// quarantined remotes.
const std::vector<RemoteRef> kTwoRemotes = {{"origin", "git@example.org:firm/akten.git"},
                                            {"backup", "https://backup.example.org/akten.git"}};

// Baseline: a clean git checkout on branch "main" with no marker and no operation under way.
// Alone, it yields SafeCopy of its path when no branch is asked for, and UseInPlace when one is.
RepoState clean_repo() {
  return RepoState{.path = "/Users/anna/Akten",
                   .remotes = kTwoRemotes,
                   .head = repo_head::Branch{"main"},
                   .is_git = true,
                   .worktree_clean = true,
                   .has_workspace_marker = false,
                   .operation_in_progress = std::nullopt};
}

TEST(PlanAdoption, FirstMatchingRuleWins) {
  struct Case {
    const char* name;
    RepoState state;
    std::optional<std::string> branch;
    AdoptionPlan expected;
  };
  // Each row copies the baseline and applies one edit, so it differs only in the fields that edit
  // sets.
  auto with = [](auto change) {
    RepoState s = clean_repo();
    change(s);
    return s;
  };
  const Case cases[] = {
      {"marker beats a dirty tree and drops the branch",
       with([](RepoState& s) { s.has_workspace_marker = true;
         // Reopen carries no branch, so the requested "vandrels/in-place" is dropped rather than
         // refused.
         s.worktree_clean = false; }), "vandrels/in-place",
       adoption_plan::Reopen{}},
      {"operation beats a detached head",
       with([](RepoState& s) { s.operation_in_progress = GitOperationKind::Bisect;
         s.head = repo_head::Detached{}; }),
       std::nullopt, adoption_plan::Gap{AdoptionGapReason::OperationInProgress}},
      {"detached head beats uncommitted changes",
       with([](RepoState& s) { s.head = repo_head::Detached{};
         s.worktree_clean = false; }), std::nullopt,
       adoption_plan::Gap{AdoptionGapReason::DetachedHead}},
      {"unborn head beats uncommitted changes",
       with([](RepoState& s) { s.head = repo_head::Unborn{};
         s.worktree_clean = false; }), "b",
       adoption_plan::Gap{AdoptionGapReason::UnbornHead}},
      {"dirty tree on a branch", with([](RepoState& s) { s.worktree_clean = false; }), "b",
       adoption_plan::Gap{AdoptionGapReason::DirtyWorktree}},
      {"clean branch without a requested branch", clean_repo(), std::nullopt,
       adoption_plan::SafeCopy{"/Users/anna/Akten"}},
      {"clean branch in place quarantines every remote in order", clean_repo(), "vandrels/in-place",
       adoption_plan::UseInPlace{"vandrels/in-place", kTwoRemotes}},
      {"a plain folder ignores the git observations",
       with([](RepoState& s) {
         // With is_git false, the detached head, dirty tree and merge below all go unread, and the
         // answer matches the clean no-branch case.
         s.is_git = false;
         s.head = repo_head::Detached{};
         s.worktree_clean = false;
         s.operation_in_progress = GitOperationKind::Merge;
       }),
       std::nullopt, adoption_plan::SafeCopy{"/Users/anna/Akten"}},
  };
  // Streaming the row name after EXPECT_EQ labels which row broke the precedence.
  for (const auto& c : cases) EXPECT_EQ(plan_adoption(c.state, c.branch), c.expected) << c.name;
}

TEST(PlanAdoption, DebugForms) {
  EXPECT_EQ(b::debug_string(AdoptionPlan{adoption_plan::Reopen{}}), "Reopen");
  // Quotes inside the origin are escaped in the debug text, so "/src/\"quoted\"" prints with
  // backslashes.
  EXPECT_EQ(b::debug_string(AdoptionPlan{adoption_plan::SafeCopy{"/src/\"quoted\""}}),
            R"(SafeCopy { managed_origin: "/src/\"quoted\"" })");
  EXPECT_EQ(b::debug_string(AdoptionPlan{adoption_plan::UseInPlace{"b", {{"origin", "u"}}}}),
            R"(UseInPlace { branch: "b", quarantined_remotes: [RemoteRef { name: "origin", url: "u" }] })");
  EXPECT_EQ(b::debug_string(AdoptionPlan{adoption_plan::Gap{AdoptionGapReason::OperationInProgress}}),
            "Gap { reason: OperationInProgress }");
}

}  // namespace
}  // namespace vandrels::contracts
