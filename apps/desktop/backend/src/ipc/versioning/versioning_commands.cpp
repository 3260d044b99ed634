/*
 * Implements the versioning IPC commands and the checkpoint helpers that other areas share. Save
 * point and restore each claim the workspace, settle an interrupted restore and an interrupted
 * packet apply, load the active record and open its version store, in that order, before touching
 * anything. Restore captures the live tree as a recovery checkpoint with a save point, writes the
 * restore journal, swaps the tree, updates the row and clears the journal last. Checkpoint ids are
 * minted from the workspace id, a name, a timestamp and the local device's next sequence number.
 * Diff reads two resolved checkpoints without claiming.
 */
#include "ipc/versioning/versioning_commands.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "ipc/areas.hpp"
#include "ipc/helpers.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/hash.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/versioning/restore_journal.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// Given to every checkpoint this file creates.
constexpr std::uint32_t kCheckpointSchemaVersion = 4;

// Every checkpoint here is stamped with the local install device, and sequence numbers are drawn
// for that device.
versioning::DeviceId local_device() { return versioning::DeviceId{std::string(kLocalInstallDevice)}; }

struct MintedIds {
  std::string checkpoint_id;
  std::string oplog_id;
  std::string audit_ref;
};

// With workspace ws1, name pre-restore-k, at 1700 and sequence 7, the checkpoint id is
// ws1-pre-restore-k-1700-7, and the other two ids append -oplog and -audit. Only the id clamps a
// negative time to 0; checkpoint_input still receives the raw value.
MintedIds mint_ids(std::string_view workspace_id, std::string_view name, std::int64_t at, std::uint64_t sequence) {
  MintedIds ids;
  ids.checkpoint_id = std::string(workspace_id) + "-" + std::string(name) + "-" + std::to_string(at < 0 ? 0 : at) + "-" +
                      std::to_string(sequence);
  ids.oplog_id = ids.checkpoint_id + "-oplog";
  ids.audit_ref = ids.checkpoint_id + "-audit";
  return ids;
}

// Fills everything but pre, kind and written_since_pre, which each caller sets. The structured,
// memory and thread refs are paths built from the workspace id and name, and db_event_position is
// always 0.
versioning::CheckpointInput checkpoint_input(const WorkspaceRecord& record, std::string_view name, const MintedIds& ids,
                                             std::uint64_t sequence, std::int64_t at) {
  const std::string& ws = record.workspace_id;
  const std::string n(name);
  versioning::CheckpointInput input;
  input.checkpoint_id = versioning::CheckpointId(ids.checkpoint_id);
  input.oplog_id = versioning::OplogId(ids.oplog_id);
  input.workspace_id = versioning::WorkspaceId(record.workspace_id);
  input.originating_device = local_device();
  input.audit_ref = versioning::AuditEventId(ids.audit_ref);
  input.source_root = record.managed_path;
  input.structured_state_ref = "structured/" + ws + "/" + n + ".json";
  input.agent_memory_ref = "agent-memory/" + ws + "/" + n + ".json";
  input.thread_context_ref = "threads/" + ws + "/" + n + ".json";
  input.audit_refs = {input.audit_ref};
  input.device_sequence = sequence;
  input.at_unix_millis = at;
  input.db_event_position = 0;
  input.schema_version = kCheckpointSchemaVersion;
  return input;
}

std::expected<versioning::VersioningStore, IpcErrorDto> open_store(AppRuntime& runtime, const WorkspaceRecord& record) {
  fs::path root = TRY(workspace_root_for_record(runtime, record));
  auto store = versioning::VersioningStore::initialize(root);
  if (!store) return std::unexpected(map_versioning_error(std::move(store).error()));
  return std::move(*store);
}

// A workspace in any state other than active is a conflict.
std::expected<WorkspaceRecord, IpcErrorDto> load_active(AppRuntime& runtime, std::string_view workspace_id) {
  WorkspaceRecord record = TRY(get_workspace(runtime, workspace_id));
  if (record.state != kWorkspaceStateActive) return std::unexpected(IpcErrorDto::conflict());
  return record;
}

// The time is stored unsigned, so a negative oplog time becomes 0.
versioning::SavePointRecord save_point_for(std::string name, const versioning::CheckpointRecord& checkpoint,
                                           std::string workspace_id) {
  versioning::SavePointRecord save_point;
  save_point.name = std::move(name);
  save_point.checkpoint_id = checkpoint.manifest.id;
  save_point.workspace_id = versioning::WorkspaceId(std::move(workspace_id));
  save_point.oplog_id = checkpoint.oplog.id;
  save_point.audit_ref = checkpoint.oplog.audit_ref;
  save_point.at_unix_millis = static_cast<std::uint64_t>(checkpoint.oplog.at_unix_millis < 0 ? 0 : checkpoint.oplog.at_unix_millis);
  save_point.kind = checkpoint.oplog.kind;
  return save_point;
}

}  // namespace

// ---- checkpoints ----

std::expected<versioning::CheckpointRecord, IpcErrorDto> capture_recovery_checkpoint(const versioning::VersioningStore& store,
                                                                                      const WorkspaceRecord& record,
                                                                                      std::string_view name) {
  auto sequence = store.next_device_sequence(local_device());
  if (!sequence) return std::unexpected(map_versioning_error(std::move(sequence).error()));
  const std::int64_t at = TRY(current_unix_millis());
  const MintedIds ids = mint_ids(record.workspace_id, name, at, *sequence);
  versioning::CheckpointInput input = checkpoint_input(record, name, ids, *sequence, at);
  // The pre checkpoint is the row's current one. The row itself is not moved here; callers that
  // need that do it themselves.
  input.pre = versioning::CheckpointId(record.current_checkpoint_id);
  input.kind = versioning::OpKind::ManualEdit;
  auto created = store.create_checkpoint(std::move(input));
  if (!created) return std::unexpected(map_versioning_error(std::move(created).error()));
  return std::move(*created);
}

// Takes its time and kind from the caller rather than the clock, and records a save point named
// Review packet followed by a short key of the new checkpoint id. pre is left unset when no pre id
// is given.
std::expected<versioning::CheckpointRecord, IpcErrorDto> create_apply_checkpoint(
    const versioning::VersioningStore& store, const WorkspaceRecord& record, const std::optional<std::string>& pre_checkpoint_id,
    std::string_view name, std::int64_t at_unix_millis, versioning::OpKind kind,
    std::optional<std::vector<std::string>> written_since_pre) {
  auto sequence = store.next_device_sequence(local_device());
  if (!sequence) return std::unexpected(map_versioning_error(std::move(sequence).error()));
  const MintedIds ids = mint_ids(record.workspace_id, name, at_unix_millis, *sequence);
  const std::string key = base::short_stable_key(ids.checkpoint_id);
  versioning::CheckpointInput input = checkpoint_input(record, name, ids, *sequence, at_unix_millis);
  if (pre_checkpoint_id) input.pre = versioning::CheckpointId(*pre_checkpoint_id);
  input.kind = kind;
  input.written_since_pre = std::move(written_since_pre);
  auto created = store.create_checkpoint(std::move(input));
  if (!created) return std::unexpected(map_versioning_error(std::move(created).error()));
  versioning::SavePointRecord save_point = save_point_for("Review packet " + key, *created, record.workspace_id);
  save_point.at_unix_millis = static_cast<std::uint64_t>(at_unix_millis < 0 ? 0 : at_unix_millis);
  save_point.kind = kind;
  if (auto recorded = store.record_save_point(save_point); !recorded)
    return std::unexpected(map_versioning_error(std::move(recorded).error()));
  return std::move(*created);
}

// ---- rules ----

std::expected<std::string, IpcErrorDto> normalize_save_point_label(std::string_view label) {
  // For example "  Draft 2 " is checked and returned as "Draft 2"; whatever the name rule rejects
  // is gate-blocked with the trimmed label quoted.
  const std::string_view trimmed = base::trim(label);
  // The store's own name rule is the label rule once the label is trimmed.
  if (!versioning::validate_save_point_name(trimmed))
    return std::unexpected(gate_blocked("save point label " + base::debug_quote(trimmed) + " is not a valid name"));
  return std::string(trimmed);
}

std::expected<std::string, IpcErrorDto> resolve_versioning_diff_ref(const versioning::VersioningStore& store,
                                                                    const WorkspaceRecord& record, std::string_view reference) {
  // Resolution order is the keywords current and initial, then the blank error, then the raw
  // prefix, then a save point name, and otherwise the text as a checkpoint id. Keywords win, so a
  // save point named current is reached only through its checkpoint id, and checkpoint:current
  // yields the id current.
  constexpr std::string_view kRawPrefix = "checkpoint:";
  const std::string_view trimmed = base::trim(reference);
  if (trimmed == "current") return record.current_checkpoint_id;
  if (trimmed == "initial") return record.initial_checkpoint_id;
  if (trimmed.empty()) return std::unexpected(gate_blocked("diff: a blank checkpoint reference"));
  if (trimmed.starts_with(kRawPrefix)) return std::string(trimmed.substr(kRawPrefix.size()));
  if (auto save_point = store.read_save_point(trimmed)) return save_point->checkpoint_id.text();
  // An unknown name passes through unchecked; the store call that uses it decides.
  return std::string(trimmed);
}

std::expected<void, IpcErrorDto> restore_workspace_tree(const versioning::VersioningStore& store, const WorkspaceRecord& record,
                                                        std::string_view checkpoint_id) {
  const versioning::CheckpointId id{std::string(checkpoint_id)};
  // Copy-in workspaces are swapped through the store's stage and backup; any other mode is
  // restored in place.
  auto restored = record.source_mode == WorkspaceSourceModeDto::CopyIn ? store.restore_checkpoint(id, record.managed_path)
                                                                      : store.restore_checkpoint_in_place(id, record.managed_path);
  if (!restored) return std::unexpected(map_versioning_error(std::move(restored).error()));
  return {};
}

// ---- commands ----

std::expected<VersioningRefResp, IpcErrorDto> create_versioning_save_point(AppRuntime& runtime,
                                                                           const VersioningSavePointReq& req) {
  // Checked before the claim, so a bad label fails without claiming the workspace.
  const std::string label = TRY(normalize_save_point_label(req.label));
  WorkspaceApplyGuard claim = TRY(runtime.claim_workspace_apply(contracts::WorkspaceId(req.workspace_id)));
  // Settling may move the row's current checkpoint, so it runs before the record is loaded.
  TRYV(settle_interrupted_restore(runtime, req.workspace_id));
  // A packet apply that a killed process left half done is settled before the tree is captured.
  TRYV(recover_interrupted_review_packet_apply(runtime, req.workspace_id));
  const WorkspaceRecord record = TRY(load_active(runtime, req.workspace_id));
  const versioning::VersioningStore store = TRY(open_store(runtime, record));
  // An existing label at the row's current checkpoint returns success without capturing again; a
  // label that points elsewhere is a conflict.
  if (auto existing = store.read_save_point(label)) {
    if (existing->checkpoint_id.text() != record.current_checkpoint_id) return std::unexpected(IpcErrorDto::conflict());
    return VersioningRefResp{label, UiStateDto::Success};
  }
  versioning::CheckpointRecord checkpoint =
      TRY(capture_recovery_checkpoint(store, record, "save-point-" + base::short_stable_key(label)));
  if (auto recorded = store.record_save_point(save_point_for(label, checkpoint, req.workspace_id)); !recorded)
    return std::unexpected(map_versioning_error(std::move(recorded).error()));
  // The row moves to the new checkpoint only after the save point is recorded.
  TRYV(update_workspace_current_checkpoint(runtime, record, checkpoint.manifest.id.text()));
  return VersioningRefResp{label, UiStateDto::Success};
}

std::expected<EmptyResp, IpcErrorDto> restore_versioning_checkpoint(AppRuntime& runtime, const VersioningRestoreReq& req) {
  // A blank reference fails before the claim.
  const std::string_view reference = base::trim(req.checkpoint_id);
  if (reference.empty()) return std::unexpected(gate_blocked("restore: a blank checkpoint reference"));
  WorkspaceApplyGuard claim = TRY(runtime.claim_workspace_apply(contracts::WorkspaceId(req.workspace_id)));
  TRYV(settle_interrupted_restore(runtime, req.workspace_id));
  TRYV(recover_interrupted_review_packet_apply(runtime, req.workspace_id));
  const WorkspaceRecord record = TRY(load_active(runtime, req.workspace_id));
  const versioning::VersioningStore store = TRY(open_store(runtime, record));
  const std::string target = TRY(resolve_versioning_diff_ref(store, record, reference));
  // A target that cannot be restored is refused before anything is recorded.
  if (auto restorable = store.check_restorable(versioning::CheckpointId(target)); !restorable)
    return std::unexpected(map_versioning_error(std::move(restorable).error()));
  // The live tree is captured whether or not it already matches a checkpoint. The row is not moved
  // to it, so the journal's before stays the row's current checkpoint.
  versioning::CheckpointRecord recovery = TRY(capture_recovery_checkpoint(store, record, "pre-restore-" + base::short_stable_key(target)));
  // Names the recovery checkpoint so the user can go back to the tree as it was.
  const std::string save_point_name = "Before restore " + base::short_stable_key(recovery.manifest.id.text());
  if (auto recorded = store.record_save_point(save_point_for(save_point_name, recovery, record.workspace_id)); !recorded)
    return std::unexpected(map_versioning_error(std::move(recorded).error()));
  const fs::path root = store.workspace_root();
  // Written before the swap with this process's pid. A kill after the swap is then settled on the
  // next claim or at start-up, while a restore still running elsewhere is left alone.
  TRYV(write_restore_journal(root, RestoreJournal{record.workspace_id, record.current_checkpoint_id,
                                                  recovery.manifest.id.text(), target, static_cast<std::uint64_t>(::getpid())}));
  // The journal written above lets this process settle at once, since its own pid does not count
  // as running elsewhere.
  if (auto restored = restore_workspace_tree(store, record, target); !restored) {
    // A restore that failed part way may still have swapped the tree in: the row follows the tree.
    if (auto settled = settle_interrupted_restore(runtime, req.workspace_id); !settled)
      std::fprintf(stderr, "vandrels: settling the failed restore of %s: %s\n", req.workspace_id.c_str(),
                   debug_form(settled.error()).c_str());
    // The restore's own error is returned even when settling fails too; the settle failure only
    // goes to stderr.
    return std::unexpected(std::move(restored).error());
  }
  base::fault::inject(base::fault::Op::write);  // the seam between the swap and the row update
  // If this fails, the journal stays, and the next settle sets the row from the live tree.
  TRYV(update_workspace_current_checkpoint(runtime, record, target));
  // Cleared only once the row names the target.
  TRYV(clear_restore_journal(root));
  return EmptyResp{UiStateDto::Success};
}

std::expected<VersioningDiffResp, IpcErrorDto> versioning_diff(AppRuntime& runtime, const VersioningDiffReq& req) {
  // Diff takes no claim and loads the record in any state.
  const WorkspaceRecord record = TRY(get_workspace(runtime, req.workspace_id));
  const versioning::VersioningStore store = TRY(open_store(runtime, record));
  const std::string from = TRY(resolve_versioning_diff_ref(store, record, req.from_ref));
  const std::string to = TRY(resolve_versioning_diff_ref(store, record, req.to_ref));
  auto diff = store.diff_checkpoints(versioning::CheckpointId(from), versioning::CheckpointId(to));
  if (!diff) return std::unexpected(map_versioning_error(std::move(diff).error()));
  VersioningDiffResp resp;
  resp.files.reserve(diff->files.size());
  for (const versioning::FileDiff& file : diff->files) {
    // One path that fails the diff rules fails the whole diff.
    TRYV(validate_workspace_path(file.path, versioning::kDiffPathRules));
    ReviewPacketHunkDto hunk;
    hunk.old_start = 1;
    hunk.old_len = text_line_count(file.before);
    hunk.new_start = 1;
    hunk.new_len = text_line_count(file.after);
    hunk.old_exists = file.before_exists;
    hunk.new_exists = file.after_exists;
    hunk.old_text = versioning::bounded_lossy_text_preview(file.before);
    hunk.new_text = versioning::bounded_lossy_text_preview(file.after);
    // changed_paths lists the same paths in the same order as files.
    resp.changed_paths.push_back(file.path);
    resp.files.push_back(ReviewPacketFileDiffDto{file.path, {}, {std::move(hunk)}});
  }
  resp.ui_state = UiStateDto::Success;
  return resp;
}

// Each handler only forwards the runtime and its request to the functions above.
void register_versioning_commands(CommandRegistry& registry) {
  registry.add<VersioningSavePointReq, VersioningRefResp>(
      "versioning_create_save_point", {Arg::Runtime, Arg::Req},
      "REAL: names the workspace's current state, taking a fresh checkpoint first; repeating a label at the same checkpoint "
      "changes nothing.",
      [](const Call& call, VersioningSavePointReq req) { return create_versioning_save_point(call.runtime(), req); });
  registry.add<VersioningRestoreReq, EmptyResp>(
      "versioning_restore", {Arg::Runtime, Arg::Req},
      "REAL: puts the managed tree back to a checkpoint after saving the present state as \"Before restore ...\".",
      [](const Call& call, VersioningRestoreReq req) { return restore_versioning_checkpoint(call.runtime(), req); });
  // Lists every file that differs between two checkpoints. Its description carries no doc text.
  registry.add<VersioningDiffReq, VersioningDiffResp>(
      "versioning_diff", {Arg::Runtime, Arg::Req}, "",
      [](const Call& call, VersioningDiffReq req) { return versioning_diff(call.runtime(), req); });
}

}  // namespace vandrels::desktop::ipc
