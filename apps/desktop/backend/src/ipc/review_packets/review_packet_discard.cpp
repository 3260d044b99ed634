#include "ipc/review_packets/review_packet_discard.hpp"

#include "ipc/data/review_packets_table.hpp"
#include "ipc/errors.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/review_packets/review_packet_load.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;

namespace {

bool is_applied(c::PacketStatus status) {
  return status == c::PacketStatus::Applied || status == c::PacketStatus::PartiallyApplied;
}

}  // namespace

std::expected<ReviewPacketDiscardHeader, IpcErrorDto> load_review_packet_discard_header(AppRuntime& runtime,
                                                                                        std::string_view packet_id) {
  std::optional<ReviewPacketHeaderRow> row = TRY(find_review_packet_header(runtime, packet_id));
  if (!row) return std::unexpected(IpcErrorDto::not_found());
  return ReviewPacketDiscardHeader{std::move(row->workspace_id), TRY(packet_status_from_store(row->status))};
}

std::expected<void, IpcErrorDto> discard_review_packet(AppRuntime& runtime, std::string_view packet_id) {
  ReviewPacketDiscardHeader first = TRY(load_review_packet_discard_header(runtime, packet_id));
  WorkspaceApplyGuard claim = TRY(runtime.claim_workspace_apply(c::WorkspaceId(first.workspace_id)));
  TRYV(settle_interrupted_restore(runtime, first.workspace_id));
  TRYV(recover_interrupted_review_packet_apply(runtime, first.workspace_id));
  ReviewPacketDiscardHeader header = TRY(load_review_packet_discard_header(runtime, packet_id));

  if (is_applied(header.status)) {
    PersistedReviewPacket loaded = TRY(load_review_packet(runtime, packet_id, false));
    if (!loaded.payload.last_apply) return std::unexpected(IpcErrorDto::internal("missing review packet apply metadata"));
    const PersistedApplyRecord& last = *loaded.payload.last_apply;
    WorkspaceRecord record = TRY(get_workspace(runtime, loaded.workspace_id));
    if (!last.post_checkpoint_id || *last.post_checkpoint_id != record.current_checkpoint_id)
      return std::unexpected(IpcErrorDto::base_moved());
    auto opened = versioning::VersioningStore::initialize(TRY(workspace_root_for_record(runtime, record)));
    if (!opened) return std::unexpected(map_versioning_error(std::move(opened).error()));
    // The stored checkpoint alone does not show an edit made since the apply: the live tree
    // must still be exactly the post-apply one, or the restore would throw that edit away.
    auto manifest = opened->read_checkpoint_manifest(c::CheckpointId(*last.post_checkpoint_id));
    if (!manifest) return std::unexpected(map_versioning_error(std::move(manifest).error()));
    auto live = versioning::hash_tree(record.managed_path);
    if (!live) return std::unexpected(map_versioning_error(std::move(live).error()));
    if (*live != manifest->file_tree_ref) return std::unexpected(IpcErrorDto::base_moved());
    TRYV(restore_workspace_tree(*opened, record, last.pre_checkpoint_id));
    const ReviewPacketRowUpdate update{loaded.review_packet_id, loaded.stored_status, {}, "discarded", std::nullopt};
    if (auto committed = commit_workspace_and_packet_rows(runtime, record, record.current_checkpoint_id,
                                                          last.pre_checkpoint_id, update);
        !committed) {
      // The rows still say applied: put the applied tree back so rows and files agree again.
      if (auto back = restore_workspace_tree(*opened, record, *last.post_checkpoint_id); !back)
        return std::unexpected(IpcErrorDto::internal(debug_form(committed.error()) + "; restoring the applied checkpoint " +
                                                     *last.post_checkpoint_id + " failed: " + debug_form(back.error())));
      return std::unexpected(std::move(committed).error());
    }
    return {};
  }

  return set_review_packet_status(runtime, packet_id, "discarded");
}

std::expected<EmptyResp, IpcErrorDto> review_packet_discard(AppRuntime& runtime, const PacketReq& req) {
  TRYV(discard_review_packet(runtime, req.packet_id));
  return EmptyResp{UiStateDto::Success};
}

}  // namespace vandrels::desktop::ipc
