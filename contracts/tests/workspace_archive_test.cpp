/*
 * Checks plan_archive as a decision table over workspace observations and the three operations: a
 * plan with an effect and warnings, or a block. It also fixes the order in which advisory_warnings
 * lists warnings. A recovery point gates Archive and the reclaim of a managed copy, but not
 * DeletePermanently. Deleting a managed copy that holds uncommitted or unpushed work is blocked.
 */
#include "vandrels/contracts/workspace_archive.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

using W = ArchiveWarning;

// Positional flags: in place, recovery point present, uncommitted changes, unpushed commits, and
// whether the work state is known. The last defaults to true, so most rows leave the state known.
ArchiveObservation observed(bool in_place, bool recovery, bool uncommitted, bool unpushed, bool known = true) {
  return ArchiveObservation{in_place, recovery, uncommitted, unpushed, known};
}

TEST(PlanArchive, DecisionTable) {
  struct Case {
    const char* name;
    ArchiveObservation observation;
    ArchiveOperation operation;
    // Holds either the plan or the block, so a single equality check covers both outcomes.
    std::expected<ArchivePlan, ArchiveBlock> expected;
  };
  using E = ArchiveEffect;
  const Case cases[] = {
      {"archive with a recovery point keeps the warning", observed(false, true, true, false), ArchiveOperation::Archive,
       ArchivePlan{E::ArchiveRecoverable, {W::UncommittedChanges}}},
      {"archive without a recovery point", observed(true, false, false, false), ArchiveOperation::Archive,
       std::unexpected(ArchiveBlock::NoRecoveryPoint)},
      {"reclaim in place needs no recovery point", observed(true, false, false, false), ArchiveOperation::Reclaim,
       ArchivePlan{E::DropManagementOnly, {}}},
      {"reclaim of a managed copy", observed(false, true, false, true), ArchiveOperation::Reclaim,
       ArchivePlan{E::ReclaimManagedCopy, {W::UnpushedCommits}}},
      {"reclaim of a managed copy without a recovery point", observed(false, false, false, false), ArchiveOperation::Reclaim,
       std::unexpected(ArchiveBlock::NoRecoveryPoint)},
      {"delete in place with unpushed commits only drops management", observed(true, false, false, true),
       ArchiveOperation::DeletePermanently, ArchivePlan{E::DropManagementOnly, {W::UnpushedCommits}}},
      {"delete of a managed copy with uncommitted changes", observed(false, true, true, false),
       ArchiveOperation::DeletePermanently, std::unexpected(ArchiveBlock::LocalOnlyWork)},
      {"delete of a managed copy with unpushed commits", observed(false, true, false, true),
       ArchiveOperation::DeletePermanently, std::unexpected(ArchiveBlock::LocalOnlyWork)},
      {"delete needs no recovery point", observed(false, false, false, false), ArchiveOperation::DeletePermanently,
       ArchivePlan{E::DeleteManagedWorkspace, {}}},
  };
  // A row that blocks must match the exact block reason, not just fail.
  for (const auto& c : cases) EXPECT_EQ(plan_archive(c.observation, c.operation), c.expected) << c.name;
}

// With all three flags set, for example (false, true, true, true, false), the order is
// UncommittedChanges, WorkStateUnknown, UnpushedCommits, wherever the flags come from.
TEST(PlanArchive, AdvisoryWarningsInFixedOrder) {
  EXPECT_EQ(advisory_warnings(observed(false, true, false, false)), std::vector<W>{});
  EXPECT_EQ(advisory_warnings(observed(false, true, true, true, false)),
            (std::vector<W>{W::UncommittedChanges, W::WorkStateUnknown, W::UnpushedCommits}));
  EXPECT_EQ(advisory_warnings(observed(false, true, false, true, false)),
            (std::vector<W>{W::WorkStateUnknown, W::UnpushedCommits}));
  // Enum debug forms are the bare enumerator name.
  EXPECT_EQ(b::debug_string(ArchiveEffect::DeleteManagedWorkspace), "DeleteManagedWorkspace");
}

}  // namespace
}  // namespace vandrels::contracts
