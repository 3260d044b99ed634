/*
 * Applies a Review packet's patch set to a workspace's managed files in full, for chosen groups,
 * or for the groups still left after a partial apply. It takes the workspace claim, settles any
 * interrupted restore or apply, reloads the packet, checks the packet state and every file's base
 * hash, and takes a pre checkpoint. It then journals the changes, writes the files, takes a post
 * checkpoint and commits the workspace and packet rows together. If any step after the writes
 * start fails, put_back_after_failure restores the files. The recorded applied group ids
 * accumulate across partial applies.
 */
#include "ipc/review_packets/review_packet_apply.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;
namespace c = contracts;

namespace {

// The cap passed to read_file when hashing a managed file's base: 2^30 bytes.
constexpr std::size_t kMaxPatchedFileBytes = std::size_t{1} << 30;

// Produces 16 lower-case hex digits, zero-padded with the most significant digit first. The loop
// fills from the right with one low nibble per step; for example 0x1F gives "000000000000001f".
std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

const c::proposal::PatchSet* patch_set_of(const c::ReviewPacket& packet) {
  return std::get_if<c::proposal::PatchSet>(&packet.proposal);
}

// An empty selection means the whole patch set. Otherwise the File targets of the selected groups
// are collected by path text, and patches are kept in patch-set order. Unknown group ids add
// nothing, and a selection that names no file yields an empty list.
std::expected<std::vector<c::FilePatch>, IpcErrorDto> selected_patches(const c::ReviewPacket& packet,
                                                                       const std::vector<std::string>& selection) {
  const auto* set = patch_set_of(packet);
  if (!set) return std::unexpected(gate_blocked("apply: the proposal is not a patch set"));
  if (selection.empty()) return set->patches;
  std::set<std::string> targets;
  for (const auto& group : packet.grouped_changes) {
    if (std::ranges::find(selection, group.id) == selection.end()) continue;
    for (const auto& target : group.targets)
      if (const auto* file = std::get_if<c::change_target::File>(&target)) targets.insert(file->value.text());
  }
  std::vector<c::FilePatch> out;
  for (const auto& patch : set->patches)
    if (targets.contains(patch.path.text())) out.push_back(patch);
  return out;
}

// No patch set, or no structured writes, gives an empty list rather than an error. Structured
// writes are refused under any selection, so they apply only as a whole. Each one gets its path
// from structured_write_path by index, and that path must pass workspace path validation.
std::expected<std::vector<writeback::CanonicalFileWrite>, IpcErrorDto> selected_structured_writes(
    const c::ReviewPacket& packet, const std::vector<std::string>& selection) {
  std::vector<writeback::CanonicalFileWrite> out;
  const auto* set = patch_set_of(packet);
  if (!set || set->structured_writes.empty()) return out;
  if (!selection.empty()) return std::unexpected(gate_blocked("apply: structured writes cannot be selected"));
  for (std::size_t i = 0; i < set->structured_writes.size(); ++i) {
    const auto& write = set->structured_writes[i];
    std::string path = TRY(structured_write_path(packet, write.kind, i));
    TRYV(validate_workspace_path(path));
    out.push_back(writeback::CanonicalFileWrite{c::WorkspaceRelPath(path), write.rendered});
  }
  return out;
}

// An empty selection means every group of the packet, in packet order.
std::vector<std::string> applied_group_ids(const c::ReviewPacket& packet, const std::vector<std::string>& selection) {
  if (!selection.empty()) return selection;
  std::vector<std::string> out;
  for (const auto& group : packet.grouped_changes) out.push_back(group.id);
  return out;
}

// The ids are merged through a std::set, so the result is sorted and has no duplicates. Earlier
// ids are added only in cumulative mode with a recorded apply; for example, ["b"] with earlier
// ["c","a"] gives ["a","b","c"].
std::vector<std::string> cumulative_applied_group_ids(const PersistedReviewPacketPayload& payload,
                                                      const std::vector<std::string>& applied, bool cumulative) {
  std::set<std::string> all(applied.begin(), applied.end());
  if (cumulative && payload.last_apply) all.insert(payload.last_apply->applied_group_ids.begin(), payload.last_apply->applied_group_ids.end());
  return {all.begin(), all.end()};
}

}  // namespace

// Commits the workspace row and the packet row through one update_workspace_and_packet_rows call.
// payload_with_current_checkpoint moves the stored workspace payload to new_current and is given
// expected_current.
std::expected<void, IpcErrorDto> commit_workspace_and_packet_rows(AppRuntime& runtime, const WorkspaceRecord& record,
                                                                  std::string_view expected_current,
                                                                  std::string_view new_current,
                                                                  const ReviewPacketRowUpdate& packet) {
  auto move_current = [&](std::string_view stored) {
    return payload_with_current_checkpoint(stored, runtime.store_root(), record, new_current, expected_current);
  };
  return update_workspace_and_packet_rows(runtime, record.workspace_id, move_current, packet);
}

// The hash is the fixed prefix, the byte length in decimal, a colon, then hex16 of the 64-bit
// FNV-1a. For example, 3 bytes give the prefix, "3:", then 16 hex digits. Each patch's before_hash
// is compared against this form.
std::string review_file_hash(std::string_view bytes) {
  return "vandrels-aa06:" + std::to_string(bytes.size()) + ":" + hex16(base::fnv1a64(bytes));
}

// Every patch is checked before any file is written, and the first failure ends the check. stat
// follows links, and a failed stat means the target counts as missing and is compared to
// kMissingFileHash. An existing path is checked by lstat: a symlink is Forbidden, a non-regular
// file is GateBlocked, and otherwise its contents are hashed. Any mismatch gives BaseMoved.
std::expected<void, IpcErrorDto> validate_patch_bases(const fs::path& managed_path, const std::vector<c::FilePatch>& patches) {
  for (const auto& patch : patches) {
    const std::string& rel = patch.path.text();
    TRYV(validate_workspace_path(rel));
    fs::path joined = managed_path / rel;
    std::string current;
    struct stat followed {};
    if (::stat(joined.c_str(), &followed) != 0) {
      current = std::string(kMissingFileHash);
    } else {
      struct stat own {};
      if (::lstat(joined.c_str(), &own) != 0) return std::unexpected(IpcErrorDto::not_found());
      if (S_ISLNK(own.st_mode)) return std::unexpected(IpcErrorDto::forbidden());
      if (!S_ISREG(own.st_mode)) return std::unexpected(gate_blocked("apply: target " + rel + " is not a regular file"));
      auto bytes = base::read_file(joined, kMaxPatchedFileBytes);
      if (!bytes) return std::unexpected(IpcErrorDto::internal("read managed file for base hash: " + bytes.error().message));
      current = review_file_hash(*bytes);
    }
    if (current != patch.before_hash) return std::unexpected(IpcErrorDto::base_moved());
  }
  return {};
}

// Returns the groups, in packet order, that are absent from the last recorded apply. With no
// recorded apply, every group remains.
std::vector<std::string> remaining_group_ids(const c::ReviewPacket& packet, const PersistedReviewPacketPayload& payload) {
  std::vector<std::string> out;
  for (const auto& group : packet.grouped_changes) {
    bool done = payload.last_apply && std::ranges::find(payload.last_apply->applied_group_ids, group.id) !=
                                          payload.last_apply->applied_group_ids.end();
    if (!done) out.push_back(group.id);
  }
  return out;
}

// True only when each patch is named by exactly one group's File target and that group is among
// `applied`. A patch named by no group or by two groups fails, and so does a packet without a
// patch set. For example, with patches x and y owned by A and B, [A] gives false and [A,B] gives
// true.
bool all_selected_patch_targets_applied(const c::ReviewPacket& packet, const std::vector<std::string>& applied) {
  const auto* set = patch_set_of(packet);
  if (!set) return false;
  for (const auto& patch : set->patches) {
    const c::ChangeGroup* owner = nullptr;
    std::size_t naming = 0;
    for (const auto& group : packet.grouped_changes)
      for (const auto& target : group.targets)
        if (const auto* file = std::get_if<c::change_target::File>(&target); file && file->value == patch.path) {
          ++naming;
          owner = &group;
        }
    if (naming != 1 || std::ranges::find(applied, owner->id) == applied.end()) return false;
  }
  return true;
}

// Builds "structured/<segment>/<hex16 of fnv1a64>-<index>.txt". The hash is of the packet id,
// except that Artifact and Finding hash the id of the first target of their kind across groups,
// when one exists. For example, a Task at index 2 gives "structured/tasks/<16 hex digits>-2.txt".
std::expected<std::string, IpcErrorDto> structured_write_path(const c::ReviewPacket& packet, c::StructuredKind kind,
                                                              std::size_t index) {
  std::string_view segment;
  std::string hashed = packet.id.text();
  auto first_target = [&](auto tag) -> std::optional<std::string> {
    using T = decltype(tag);
    for (const auto& group : packet.grouped_changes)
      for (const auto& target : group.targets)
        if (const auto* found = std::get_if<T>(&target)) return found->value;
    return std::nullopt;
  };
  switch (kind) {
    case c::StructuredKind::ContextFact: segment = "context"; break;
    case c::StructuredKind::Task: segment = "tasks"; break;
    case c::StructuredKind::Artifact:
      segment = "artifacts";
      if (auto id = first_target(c::change_target::Artifact{})) hashed = *id;
      break;
    case c::StructuredKind::Finding:
      segment = "findings";
      if (auto id = first_target(c::change_target::Finding{})) hashed = *id;
      break;
    case c::StructuredKind::OpenQuestion: segment = "open-questions"; break;
  }
  return "structured/" + std::string(segment) + "/" + hex16(base::fnv1a64(hashed)) + "-" + std::to_string(index) + ".txt";
}

std::expected<ReviewPacketApplyResp, IpcErrorDto> apply_review_packet(AppRuntime& runtime, std::string_view packet_id,
                                                                      std::vector<std::string> selection) {
  // This first load only finds the workspace to claim. The guard is held for the rest of the call.
  // Any interrupted restore or apply is settled before the reload, because either may change the
  // rows read next.
  PersistedReviewPacket first = TRY(load_review_packet(runtime, packet_id, true));
  WorkspaceApplyGuard claim = TRY(runtime.claim_workspace_apply(c::WorkspaceId(first.workspace_id)));
  TRYV(settle_interrupted_restore(runtime, first.workspace_id));
  TRYV(recover_interrupted_review_packet_apply(runtime, first.workspace_id));
  // The packet is reloaded so its status and payload reflect any recovery just done.
  PersistedReviewPacket loaded = TRY(load_review_packet(runtime, packet_id, true));
  const c::ReviewPacket& packet = loaded.packet;

  // There are three modes. A non-empty selection is selected mode. An empty selection on a
  // partially applied packet is remaining mode, whose selection becomes the groups not yet
  // applied. Anything else applies the whole packet. Remaining mode is still checked as the Apply
  // action.
  const bool selected_mode = !selection.empty();
  const bool was_partial = packet.status == c::PacketStatus::PartiallyApplied;
  const bool remaining_mode = !selected_mode && was_partial;
  if (remaining_mode) {
    selection = remaining_group_ids(packet, loaded.payload);
    if (selection.empty()) return std::unexpected(gate_blocked("apply: no group remains to apply"));
  }
  const c::PacketAction action = selected_mode ? c::PacketAction::ApplySelected : c::PacketAction::Apply;
  // The ambiguity check runs only for the Apply action, which covers the whole and remaining
  // modes.
  if (action == c::PacketAction::Apply && has_ambiguous_group_targets(loaded.payload.grouped_changes))
    return std::unexpected(gate_blocked("apply: a file is named by more than one group"));
  const c::PacketActor actor{std::string(kApplyActorId), c::Role::Owner};
  if (const c::PacketActionState state = c::packet_action_state(packet, action, actor, selection); !state.allowed)
    return std::unexpected(gate_blocked("apply: refused by the packet state: " + base::debug_string(state.blocked_by)));
  // This refusal comes before selected_structured_writes would refuse, and it also covers
  // remaining mode, whose selection is never empty here.
  if (const auto* set = patch_set_of(packet); set && !selection.empty() && !set->structured_writes.empty())
    return std::unexpected(gate_blocked("apply: a selection cannot take a packet with structured writes"));
  std::vector<c::FilePatch> patches = TRY(selected_patches(packet, selection));
  std::vector<writeback::CanonicalFileWrite> structured = TRY(selected_structured_writes(packet, selection));
  if (patches.empty() && structured.empty()) return std::unexpected(gate_blocked("apply: the selection writes nothing"));

  auto found = get_workspace(runtime, loaded.workspace_id);
  if (!found) {
    if (std::holds_alternative<ipc_error::NotFound>(found.error()))
      return std::unexpected(gate_blocked("apply: workspace " + loaded.workspace_id + " is not registered"));
    return std::unexpected(std::move(found).error());
  }
  const WorkspaceRecord& record = *found;
  // The workspace's current checkpoint must equal the packet's base, and then each file's bytes
  // must match its before hash; a failure of either gives BaseMoved.
  if (record.current_checkpoint_id != packet.base_checkpoint_id) return std::unexpected(IpcErrorDto::base_moved());
  TRYV(validate_patch_bases(record.managed_path, patches));

  fs::path root = TRY(workspace_root_for_record(runtime, record));
  auto opened = versioning::VersioningStore::initialize(root);
  if (!opened) return std::unexpected(map_versioning_error(std::move(opened).error()));
  const versioning::VersioningStore& store = *opened;
  const std::int64_t now = TRY(current_unix_millis());
  // One key, derived from the current checkpoint, names both the "pre-" and "post-" checkpoints.
  const std::string key = base::short_stable_key(record.current_checkpoint_id);

  // The pre checkpoint captures the tree before any write. Its id goes into the apply token and
  // the journal.
  auto pre = TRY(create_apply_checkpoint(store, record, record.current_checkpoint_id, "pre-" + key, now,
                                         versioning::OpKind::ApplyPacket));
  const std::string pre_id = pre.manifest.id.text();

  c::ApplyToken token{loaded.review_packet_id, pre_id, "apply-" + loaded.review_packet_id + "-" + pre_id};
  std::vector<writeback::CanonicalFileWrite> writes;
  writes.reserve(patches.size() + structured.size());
  // Each patch writes its last hunk's new_text as the whole file content, and a patch with no
  // hunks writes empty content.
  for (const auto& patch : patches)
    writes.push_back(writeback::CanonicalFileWrite{patch.path, patch.hunks.empty() ? std::string() : patch.hunks.back().new_text});
  for (auto& write : structured) writes.push_back(std::move(write));
  // From here on files may change: the journal lets start-up or the next claim of this
  // workspace put back exactly these files after a run that died before its rows were committed.
  const std::vector<FileChange> changes = TRY(changes_of_writes(record.managed_path, writes));
  TRYV(write_review_apply_journal(
      store, ReviewApplyJournal{loaded.review_packet_id, record.workspace_id, record.current_checkpoint_id, pre_id, {}}, changes));

  writeback::ManagedWorkspaceWriteback writer(record.managed_path, root);
  // From here on, each failure passes the journaled changes to put_back_after_failure, which
  // returns the error that answers the call.
  if (auto written = writer.write_all_and_finish(token, writes); !written)
    return std::unexpected(put_back_after_failure(store, record, changes, review_packet_error_to_ipc(written.error())));

  // The tree after the apply is the one before it with exactly these files written.
  std::vector<std::string> written;
  written.reserve(changes.size());
  for (const FileChange& change : changes) written.push_back(change.path);
  // The post checkpoint has pre_id as its parent and lists exactly the changed paths. The op kind
  // is PartialApplyPacket only in selected mode.
  auto post = create_apply_checkpoint(store, record, pre_id, "post-" + key, now,
                                      selected_mode ? versioning::OpKind::PartialApplyPacket : versioning::OpKind::ApplyPacket,
                                      std::move(written));
  if (!post) return std::unexpected(put_back_after_failure(store, record, changes, std::move(post).error()));
  const std::string post_id = post->manifest.id.text();

  // Worked example with groups A and B: selecting [A] records {A}, and if B owns an unapplied
  // patch the status is "partially_applied". A later call with no selection runs in remaining mode
  // on [B], records {A,B} and sets "applied".
  const bool cumulative = selected_mode || was_partial;
  std::vector<std::string> applied = applied_group_ids(packet, selection);
  std::vector<std::string> all_applied = cumulative_applied_group_ids(loaded.payload, applied, cumulative);
  std::string new_status = "applied";
  if ((selected_mode || remaining_mode) && !all_selected_patch_targets_applied(packet, all_applied))
    new_status = "partially_applied";
  PersistedReviewPacketPayload payload = loaded.payload;
  PersistedApplyRecord last;
  // In cumulative mode with an earlier apply, the first pre checkpoint is kept, so the record
  // spans every partial apply. Otherwise this run's pre checkpoint is used.
  last.pre_checkpoint_id = cumulative && payload.last_apply ? payload.last_apply->pre_checkpoint_id : pre_id;
  last.applied_group_ids = all_applied;
  last.post_checkpoint_id = post_id;
  payload.last_apply = std::move(last);

  // The update carries the status and payload JSON as they were read, together with the new status
  // and the new payload.
  const ReviewPacketRowUpdate update{loaded.review_packet_id, loaded.stored_status, loaded.stored_payload_json, new_status,
                                     write_review_packet_payload(payload)};
  // Moves the workspace's current checkpoint from the one checked against the packet base to
  // post_id.
  if (auto committed = commit_workspace_and_packet_rows(runtime, record, record.current_checkpoint_id, post_id, update);
      !committed)
    return std::unexpected(put_back_after_failure(store, record, changes, std::move(committed).error()));
  // The rows are the record of the apply now; a journal left behind is recognised as complete.
  (void)clear_review_apply_journal(store);
  // The answer lists the cumulative applied ids, sorted and without duplicates.
  return ReviewPacketApplyResp{std::string(packet_id), std::move(all_applied), UiStateDto::Success};
}

std::expected<ReviewPacketApplyResp, IpcErrorDto> review_packet_apply(AppRuntime& runtime, const ReviewPacketApplyReq& req) {
  return apply_review_packet(runtime, req.packet_id, {});
}

std::expected<ReviewPacketApplyResp, IpcErrorDto> review_packet_apply_selected(AppRuntime& runtime,
                                                                               const ReviewPacketApplyReq& req) {
  // An empty group list is refused here, because apply_review_packet would take an empty selection
  // to mean the whole packet.
  if (req.group_ids.empty()) return std::unexpected(gate_blocked("apply selected: no group selected"));
  return apply_review_packet(runtime, req.packet_id, req.group_ids);
}

}  // namespace vandrels::desktop::ipc
