#pragma once
// Whether an archive, a reclaim or a permanent delete of a workspace may go ahead, what it will
// do, and which advisory warnings to show. The caller observes the workspace; the planner only
// decides.

#include <cstdint>
#include <expected>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

struct ArchiveObservation {
  bool in_place = false;            // the workspace uses its source folder rather than a managed copy
  bool has_recovery_point = false;  // a checkpoint exists to restore from
  bool has_uncommitted_changes = false;  // files not captured in the current checkpoint (or not committed in git)
  bool has_unpushed_commits = false;
  bool work_state_known = false;  // the two flags above could be observed
  friend bool operator==(const ArchiveObservation&, const ArchiveObservation&) = default;
};
constexpr auto describe(b::Tag<ArchiveObservation>) {
  using R = ArchiveObservation;
  return b::record<R>("ArchiveObservation", b::field("in_place", &R::in_place),
                      b::field("has_recovery_point", &R::has_recovery_point),
                      b::field("has_uncommitted_changes", &R::has_uncommitted_changes),
                      b::field("has_unpushed_commits", &R::has_unpushed_commits),
                      b::field("work_state_known", &R::work_state_known));
}

enum class ArchiveOperation : std::uint8_t { Archive, Reclaim, DeletePermanently };
constexpr auto describe(b::Tag<ArchiveOperation>) {
  return b::enumeration<ArchiveOperation>("ArchiveOperation", "Archive", "Reclaim", "DeletePermanently");
}

// The Workspaces subsystem compares the effect and prints its name in its messages.
enum class ArchiveEffect : std::uint8_t {
  ArchiveRecoverable,
  ReclaimManagedCopy,
  DropManagementOnly,
  DeleteManagedWorkspace,
};
constexpr auto describe(b::Tag<ArchiveEffect>) {
  return b::enumeration<ArchiveEffect>("ArchiveEffect", "ArchiveRecoverable", "ReclaimManagedCopy", "DropManagementOnly",
                                       "DeleteManagedWorkspace");
}

enum class ArchiveWarning : std::uint8_t { UncommittedChanges, WorkStateUnknown, UnpushedCommits };
constexpr auto describe(b::Tag<ArchiveWarning>) {
  return b::enumeration<ArchiveWarning>("ArchiveWarning", "UncommittedChanges", "WorkStateUnknown", "UnpushedCommits");
}

struct ArchivePlan {
  ArchiveEffect effect = ArchiveEffect::ArchiveRecoverable;
  std::vector<ArchiveWarning> warnings;
  friend bool operator==(const ArchivePlan&, const ArchivePlan&) = default;
};
constexpr auto describe(b::Tag<ArchivePlan>) {
  return b::record<ArchivePlan>("ArchivePlan", b::field("effect", &ArchivePlan::effect),
                                b::field("warnings", &ArchivePlan::warnings));
}

enum class ArchiveBlock : std::uint8_t { NoRecoveryPoint, LocalOnlyWork };
constexpr auto describe(b::Tag<ArchiveBlock>) {
  return b::enumeration<ArchiveBlock>("ArchiveBlock", "NoRecoveryPoint", "LocalOnlyWork");
}

// In this fixed order, each at most once: uncommitted changes, an unknown work state, unpushed
// commits.
std::vector<ArchiveWarning> advisory_warnings(const ArchiveObservation& observation);

// Archive needs a recovery point. Reclaim of an in-place workspace only drops management;
// otherwise it needs a recovery point. A permanent delete of an in-place workspace only drops
// management; of a managed copy it is refused while work exists only here, and needs no recovery
// point. Every granted plan carries the advisory warnings.
std::expected<ArchivePlan, ArchiveBlock> plan_archive(const ArchiveObservation& observation, ArchiveOperation operation);

}  // namespace vandrels::contracts
