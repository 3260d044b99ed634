/*
 * Plans an archive operation: decide picks an effect or a block from the operation and the
 * observation, and the plan pairs that effect with advisory warnings. In-place workspaces are
 * never blocked on Reclaim or DeletePermanently and only lose management. Archive, and Reclaim of
 * a managed copy, need a recovery point, while permanent deletion is blocked by uncommitted or
 * unpushed work.
 */
#include "vandrels/contracts/workspace_archive.hpp"

namespace vandrels::contracts {

namespace {

std::expected<ArchiveEffect, ArchiveBlock> decide(const ArchiveObservation& o, ArchiveOperation operation) {
  switch (operation) {
    case ArchiveOperation::Archive:
      if (o.has_recovery_point) return ArchiveEffect::ArchiveRecoverable;
      return std::unexpected(ArchiveBlock::NoRecoveryPoint);
    case ArchiveOperation::Reclaim:
      if (o.in_place) return ArchiveEffect::DropManagementOnly;
      if (o.has_recovery_point) return ArchiveEffect::ReclaimManagedCopy;
      return std::unexpected(ArchiveBlock::NoRecoveryPoint);
    case ArchiveOperation::DeletePermanently:
      if (o.in_place) return ArchiveEffect::DropManagementOnly;
      if (o.has_uncommitted_changes || o.has_unpushed_commits) return std::unexpected(ArchiveBlock::LocalOnlyWork);
      return ArchiveEffect::DeleteManagedWorkspace;
  }
  // An operation value outside the enumeration: refuse rather than guess an effect.
  return std::unexpected(ArchiveBlock::NoRecoveryPoint);
}

}  // namespace

// Warnings do not depend on the operation and come in this fixed order; an unknown work state only
// warns and never blocks.
std::vector<ArchiveWarning> advisory_warnings(const ArchiveObservation& observation) {
  std::vector<ArchiveWarning> warnings;
  if (observation.has_uncommitted_changes) warnings.push_back(ArchiveWarning::UncommittedChanges);
  if (!observation.work_state_known) warnings.push_back(ArchiveWarning::WorkStateUnknown);
  if (observation.has_unpushed_commits) warnings.push_back(ArchiveWarning::UnpushedCommits);
  return warnings;
}

std::expected<ArchivePlan, ArchiveBlock> plan_archive(const ArchiveObservation& observation, ArchiveOperation operation) {
  // Warnings are built only when the decision succeeds; a block returns without them.
  const ArchiveEffect effect = TRY(decide(observation, operation));
  return ArchivePlan{effect, advisory_warnings(observation)};
}

}  // namespace vandrels::contracts
