#pragma once
// The note an apply leaves in its workspace root while files may differ from what the rows
// say: written after the pre-apply checkpoint, before the first file is written, and removed
// once the rows are committed (or the tree is back). A process killed in between leaves it;
// the next claim of the workspace reads it and either finds the rows moved (the apply is
// complete) or puts the tree back to the pre-apply checkpoint (the packet is still ready).

#include <expected>
#include <string>
#include <string_view>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// In the workspace root's ".vandrels", beside the version store (never inside the managed tree).
inline constexpr std::string_view kReviewApplyJournalName = "review-packet-apply.json";

struct ReviewApplyJournal {
  std::string packet_id;
  std::string workspace_id;
  std::string base_checkpoint_id;  // the workspace's current checkpoint before the apply
  std::string pre_checkpoint_id;
  friend bool operator==(const ReviewApplyJournal&, const ReviewApplyJournal&) = default;
};
constexpr auto describe(b::Tag<ReviewApplyJournal>) {
  using R = ReviewApplyJournal;
  return b::record<R>("ReviewApplyJournal", b::field("packet_id", &R::packet_id), b::field("workspace_id", &R::workspace_id),
                      b::field("base_checkpoint_id", &R::base_checkpoint_id),
                      b::field("pre_checkpoint_id", &R::pre_checkpoint_id));
}

std::expected<void, IpcErrorDto> write_review_apply_journal(const versioning::VersioningStore& store,
                                                            const ReviewApplyJournal& journal);
std::expected<void, IpcErrorDto> clear_review_apply_journal(const versioning::VersioningStore& store);

// Settles an apply of this workspace that a killed process left unfinished. The caller holds
// the workspace claim. Nothing to do (no journal, no workspace row) is success.
std::expected<void, IpcErrorDto> recover_interrupted_review_packet_apply(AppRuntime& runtime, std::string_view workspace_id);

}  // namespace vandrels::desktop::ipc
