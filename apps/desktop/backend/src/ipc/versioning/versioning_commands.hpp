#pragma once
// A workspace's version history as the page works with it: checkpoints taken on request, save
// points (names for checkpoints), restoring an earlier checkpoint and comparing two of them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/review_packets/review_packet_diff.hpp"
#include "ipc/versioning/restore_journal.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/versioning/checkpoint.hpp"

namespace vandrels::versioning {
class VersioningStore;
}

namespace vandrels::desktop::ipc {

struct VersioningSavePointReq {
  std::string workspace_id;
  std::string label;
};
constexpr auto describe(b::Tag<VersioningSavePointReq>) {
  using R = VersioningSavePointReq;
  return b::record<R>("VersioningSavePointReq", b::field("workspace_id", &R::workspace_id), b::field("label", &R::label));
}

struct VersioningRestoreReq {
  std::string workspace_id;
  std::string checkpoint_id;
};
constexpr auto describe(b::Tag<VersioningRestoreReq>) {
  using R = VersioningRestoreReq;
  return b::record<R>("VersioningRestoreReq", b::field("workspace_id", &R::workspace_id),
                      b::field("checkpoint_id", &R::checkpoint_id));
}

struct VersioningDiffReq {
  std::string workspace_id;
  std::string from_ref;
  std::string to_ref;
};
constexpr auto describe(b::Tag<VersioningDiffReq>) {
  using R = VersioningDiffReq;
  return b::record<R>("VersioningDiffReq", b::field("workspace_id", &R::workspace_id), b::field("from_ref", &R::from_ref),
                      b::field("to_ref", &R::to_ref));
}

struct VersioningRefResp {
  std::string ref_id;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const VersioningRefResp&, const VersioningRefResp&) = default;
};
constexpr auto describe(b::Tag<VersioningRefResp>) {
  using R = VersioningRefResp;
  return b::record<R>("VersioningRefResp", b::field("ref_id", &R::ref_id), b::field("ui_state", &R::ui_state));
}

struct VersioningDiffResp {
  std::vector<std::string> changed_paths;
  std::vector<ReviewPacketFileDiffDto> files;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const VersioningDiffResp&, const VersioningDiffResp&) = default;
};
constexpr auto describe(b::Tag<VersioningDiffResp>) {
  using R = VersioningDiffResp;
  return b::record<R>("VersioningDiffResp", b::field("changed_paths", &R::changed_paths), b::field("files", &R::files),
                      b::field("ui_state", &R::ui_state));
}

// ---- checkpoints taken by commands ----

// A checkpoint of the workspace's managed tree as it is now, of kind ManualEdit, whose "pre" is
// the record's current checkpoint. Its id is "<ws>-<name>-<millis>-<device sequence>".
std::expected<versioning::CheckpointRecord, IpcErrorDto> capture_recovery_checkpoint(const versioning::VersioningStore& store,
                                                                                      const WorkspaceRecord& record,
                                                                                      std::string_view name);

// A checkpoint whose kind, time and "pre" the caller gives, plus the save point
// "Review packet <key of the checkpoint id>" naming it. Ids are minted as above, from the
// caller's time. With written_since_pre, the tree is known to be the pre checkpoint's with just
// those files written, and the store reads only them when it can vouch for the rest.
std::expected<versioning::CheckpointRecord, IpcErrorDto> create_apply_checkpoint(
    const versioning::VersioningStore& store, const WorkspaceRecord& record, const std::optional<std::string>& pre_checkpoint_id,
    std::string_view name, std::int64_t at_unix_millis, versioning::OpKind kind,
    std::optional<std::vector<std::string>> written_since_pre = std::nullopt);

// ---- rules ----

// Trimmed, 1 to 80 bytes, not "." or "..", no "/", "\" or control character; GateBlocked otherwise.
std::expected<std::string, IpcErrorDto> normalize_save_point_label(std::string_view label);

// "current" and "initial" name the record's own checkpoints, "checkpoint:<id>" a raw id, any
// other text a save point of that name or, when none can be read, a raw id. Blank: GateBlocked.
// Whether the checkpoint exists is left to the operation that uses it.
std::expected<std::string, IpcErrorDto> resolve_versioning_diff_ref(const versioning::VersioningStore& store,
                                                                    const WorkspaceRecord& record, std::string_view reference);

// Puts a workspace's managed tree back to the checkpoint: the one restore behind the restore
// command, the rollback of a failed apply, the settling of an interrupted one and the discard. A managed copy is swapped whole by the version store (its ".vandrels" kept); the
// user's own folder of an in-place workspace is never renamed or removed: its files are
// rewritten where they stand, and its ".git" and ".vandrels" are left exactly as they are.
std::expected<void, IpcErrorDto> restore_workspace_tree(const versioning::VersioningStore& store, const WorkspaceRecord& record,
                                                        std::string_view checkpoint_id);

// ---- commands ----

std::expected<VersioningRefResp, IpcErrorDto> create_versioning_save_point(AppRuntime& runtime,
                                                                           const VersioningSavePointReq& req);
std::expected<EmptyResp, IpcErrorDto> restore_versioning_checkpoint(AppRuntime& runtime, const VersioningRestoreReq& req);
std::expected<VersioningDiffResp, IpcErrorDto> versioning_diff(AppRuntime& runtime, const VersioningDiffReq& req);

}  // namespace vandrels::desktop::ipc
