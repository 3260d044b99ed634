#pragma once
// What to do with a folder the user wants brought under management: reopen it, copy it, use it in
// place on a dedicated branch, or refuse with a named gap. The caller observes the folder; the
// planner only decides.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

// A git remote as configured in the folder.
struct RemoteRef {
  std::string name;
  std::string url;
  friend bool operator==(const RemoteRef&, const RemoteRef&) = default;
};
constexpr auto describe(b::Tag<RemoteRef>) {
  return b::record<RemoteRef>("RemoteRef", b::field("name", &RemoteRef::name), b::field("url", &RemoteRef::url));
}

namespace repo_head {
VANDRELS_TUPLE_ALT(Branch, std::string)  // the branch's short name
VANDRELS_UNIT_ALT(Detached)
VANDRELS_UNIT_ALT(Unborn)
}  // namespace repo_head

// What the repository's head points at.
struct RepoHead : detail::VariantOf<repo_head::Branch, repo_head::Detached, repo_head::Unborn, void> {
  using variant::variant;
  friend bool operator==(const RepoHead&, const RepoHead&) = default;
};
constexpr auto describe(b::Tag<RepoHead>) {
  return describe_variant<RepoHead>("RepoHead", std::array<std::string_view, 3>{"Branch", "Detached", "Unborn"});
}

// A merge-like operation under way in the repository.
enum class GitOperationKind : std::uint8_t { Rebase, Merge, CherryPick, Bisect };
constexpr auto describe(b::Tag<GitOperationKind>) {
  return b::enumeration<GitOperationKind>("GitOperationKind", "Rebase", "Merge", "CherryPick", "Bisect");
}

// The observed state of a source folder.
struct RepoState {
  std::string path;
  std::vector<RemoteRef> remotes;
  RepoHead head = repo_head::Unborn{};
  bool is_git = false;
  bool worktree_clean = true;
  bool has_workspace_marker = false;  // the folder already belongs to a managed workspace
  std::optional<GitOperationKind> operation_in_progress;
  friend bool operator==(const RepoState&, const RepoState&) = default;
};
constexpr auto describe(b::Tag<RepoState>) {
  using R = RepoState;
  return b::record<R>("RepoState", b::field("path", &R::path), b::field("remotes", &R::remotes), b::field("head", &R::head),
                      b::field("is_git", &R::is_git), b::field("worktree_clean", &R::worktree_clean),
                      b::field("has_workspace_marker", &R::has_workspace_marker),
                      b::field("operation_in_progress", &R::operation_in_progress));
}

// Why a folder cannot be adopted; the command layer shows these as kebab-case blocked reasons.
enum class AdoptionGapReason : std::uint8_t { DirtyWorktree, DetachedHead, UnbornHead, OperationInProgress };
constexpr auto describe(b::Tag<AdoptionGapReason>) {
  return b::enumeration<AdoptionGapReason>("AdoptionGapReason", "DirtyWorktree", "DetachedHead", "UnbornHead",
                                           "OperationInProgress");
}

namespace adoption_plan {
VANDRELS_UNIT_ALT(Reopen)
struct SafeCopy {
  std::string managed_origin;  // the folder the plan was made for
  friend bool operator==(const SafeCopy&, const SafeCopy&) = default;
};
constexpr auto describe(b::Tag<SafeCopy>) {
  return b::record<SafeCopy>("SafeCopy", b::field("managed_origin", &SafeCopy::managed_origin));
}
struct UseInPlace {
  std::string branch;
  std::vector<RemoteRef> quarantined_remotes;
  friend bool operator==(const UseInPlace&, const UseInPlace&) = default;
};
constexpr auto describe(b::Tag<UseInPlace>) {
  return b::record<UseInPlace>("UseInPlace", b::field("branch", &UseInPlace::branch),
                               b::field("quarantined_remotes", &UseInPlace::quarantined_remotes));
}
struct Gap {
  AdoptionGapReason reason = AdoptionGapReason::DirtyWorktree;
  friend bool operator==(const Gap&, const Gap&) = default;
};
constexpr auto describe(b::Tag<Gap>) { return b::record<Gap>("Gap", b::field("reason", &Gap::reason)); }
}  // namespace adoption_plan

// Debug forms: `Reopen`, `SafeCopy { managed_origin: "/src" }`,
// `UseInPlace { branch: "b", quarantined_remotes: [..] }`, `Gap { reason: DetachedHead }`.
struct AdoptionPlan
    : detail::VariantOf<adoption_plan::Reopen, adoption_plan::SafeCopy, adoption_plan::UseInPlace, adoption_plan::Gap, void> {
  using variant::variant;
  friend bool operator==(const AdoptionPlan&, const AdoptionPlan&) = default;
};
constexpr auto describe(b::Tag<AdoptionPlan>) {
  return describe_variant<AdoptionPlan>("AdoptionPlan",
                                        std::array<std::string_view, 4>{"Reopen", "SafeCopy", "UseInPlace", "Gap"});
}

// A folder already under management reopens (a requested branch is dropped); a git folder with an
// operation under way, a detached or unborn head, or uncommitted changes is a gap, checked in that
// order; anything else is copied, or used in place when a branch is requested, with all of its
// remotes quarantined. A folder that is not a git repository is always adoptable.
AdoptionPlan plan_adoption(const RepoState& state, std::optional<std::string> in_place_branch);

}  // namespace vandrels::contracts
