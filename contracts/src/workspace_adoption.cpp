/*
 * Chooses how to adopt a directory. An existing workspace marker wins, then a git repository in an
 * unfinished state yields a Gap. Otherwise the result is SafeCopy of the path, or UseInPlace with
 * the repository's remotes when an in-place branch is given.
 */
#include "vandrels/contracts/workspace_adoption.hpp"

namespace vandrels::contracts {

namespace {

// Non-git directories never gap; for git repositories only the first reason in this order is
// reported.
std::optional<AdoptionGapReason> git_gap(const RepoState& state) {
  if (!state.is_git) return std::nullopt;
  if (state.operation_in_progress) return AdoptionGapReason::OperationInProgress;
  if (std::holds_alternative<repo_head::Detached>(state.head)) return AdoptionGapReason::DetachedHead;
  if (std::holds_alternative<repo_head::Unborn>(state.head)) return AdoptionGapReason::UnbornHead;
  if (!state.worktree_clean) return AdoptionGapReason::DirtyWorktree;
  return std::nullopt;
}

}  // namespace

AdoptionPlan plan_adoption(const RepoState& state, std::optional<std::string> in_place_branch) {
  if (state.has_workspace_marker) return adoption_plan::Reopen{};
  if (auto reason = git_gap(state)) return adoption_plan::Gap{*reason};
  if (!in_place_branch) return adoption_plan::SafeCopy{state.path};
  return adoption_plan::UseInPlace{std::move(*in_place_branch), state.remotes};
}

}  // namespace vandrels::contracts
