#include "ipc/review_packets/review_packet_discard.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/errors.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/review_packets/review_packet_load.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;

namespace {

bool is_applied(c::PacketStatus status) {
  return status == c::PacketStatus::Applied || status == c::PacketStatus::PartiallyApplied;
}

// One file of a checkpoint's snapshot: its content and permission bits, none when it holds no
// regular file there.
std::expected<std::optional<std::pair<std::string, std::uint32_t>>, IpcErrorDto> snapshot_file(const std::filesystem::path& snapshot,
                                                                                               const std::string& rel) {
  const std::filesystem::path path = snapshot / rel;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::read_file(path, std::size_t{1} << 30);
  if (!bytes) return std::unexpected(IpcErrorDto::internal("read checkpoint file " + rel + ": " + bytes.error().message));
  auto mode = versioning::snapshot_file_mode(snapshot, rel, static_cast<std::uint32_t>(st.st_mode & 07777));
  if (!mode) return std::unexpected(map_versioning_error(std::move(mode).error()));
  return std::pair{std::move(*bytes), *mode};
}

// The files that differ between two checkpoints, as changes from `from` to `to`: the packet's
// files for the checkpoints around its applies, and nothing else of the workspace.
std::expected<std::vector<FileChange>, IpcErrorDto> changes_between(const versioning::VersioningStore& store,
                                                                    const std::string& from, const std::string& to) {
  auto diff = store.diff_checkpoints(c::CheckpointId(from), c::CheckpointId(to));
  if (!diff) return std::unexpected(map_versioning_error(std::move(diff).error()));
  auto snapshot_of = [&](const std::string& id) -> std::expected<std::filesystem::path, IpcErrorDto> {
    auto manifest = store.read_checkpoint_manifest(c::CheckpointId(id));
    if (!manifest) return std::unexpected(map_versioning_error(std::move(manifest).error()));
    auto snapshot = store.file_tree_snapshot(manifest->file_tree_ref);
    if (!snapshot) return std::unexpected(map_versioning_error(std::move(snapshot).error()));
    return std::move(*snapshot);
  };
  const std::filesystem::path before = TRY(snapshot_of(from));
  const std::filesystem::path after = TRY(snapshot_of(to));
  std::vector<FileChange> out;
  for (const versioning::FileDiff& file : diff->files) {
    auto old_file = TRY(snapshot_file(before, file.path));
    auto new_file = TRY(snapshot_file(after, file.path));
    FileChange change{file.path, std::nullopt, 0644,
                      new_file ? review_file_hash(new_file->first) : std::string(kMissingFileHash)};
    if (old_file) {
      change.before = std::move(old_file->first);
      change.mode = old_file->second;
    }
    out.push_back(std::move(change));
  }
  return out;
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
    // Only the files the packet changed go back; links, special files, empty folders and
    // anything else the snapshots cannot show stay as they are.
    // A change from pre to post puts back the pre-apply content wherever the post-apply one is.
    const std::vector<FileChange> applied = TRY(changes_between(*opened, last.pre_checkpoint_id, *last.post_checkpoint_id));
    const std::vector<FileChange> discarded = TRY(changes_between(*opened, *last.post_checkpoint_id, last.pre_checkpoint_id));
    // The same journal as an apply's, the other way round: until the rows say discarded, an
    // interrupted discard puts the applied content back where it took it away.
    TRYV(write_review_apply_journal(*opened,
                                    ReviewApplyJournal{loaded.review_packet_id, record.workspace_id, record.current_checkpoint_id,
                                                       *last.post_checkpoint_id, {}},
                                    discarded));
    auto back = put_back_files(record.managed_path, applied);
    if (!back) return std::unexpected(put_back_after_failure(*opened, record, discarded, std::move(back).error()));
    if (!back->empty())
      return std::unexpected(put_back_after_failure(
          *opened, record, discarded, IpcErrorDto::internal("discard: changed meanwhile: " + back->front())));
    const ReviewPacketRowUpdate update{loaded.review_packet_id, loaded.stored_status, {}, "discarded", std::nullopt};
    if (auto committed = commit_workspace_and_packet_rows(runtime, record, record.current_checkpoint_id,
                                                          last.pre_checkpoint_id, update);
        !committed)
      // The rows still say applied: the applied files go back so rows and files agree again.
      return std::unexpected(put_back_after_failure(*opened, record, discarded, std::move(committed).error()));
    (void)clear_review_apply_journal(*opened);
    return {};
  }

  return set_review_packet_status(runtime, packet_id, "discarded");
}

std::expected<EmptyResp, IpcErrorDto> review_packet_discard(AppRuntime& runtime, const PacketReq& req) {
  TRYV(discard_review_packet(runtime, req.packet_id));
  return EmptyResp{UiStateDto::Success};
}

}  // namespace vandrels::desktop::ipc
