#pragma once
// Taking a checkpoint: its argument and result, the per-device sequence rule of the operation
// log, the completeness check of a manifest, and the stored names of operation kinds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/versioning/error.hpp"
#include "vandrels/versioning/records.hpp"

namespace vandrels::versioning {

// Callers mint every id and reference; the store computes only the file-tree reference.
struct CheckpointInput {
  CheckpointId checkpoint_id;
  OplogId oplog_id;
  WorkspaceId workspace_id;
  DeviceId originating_device;
  AuditEventId audit_ref;
  std::filesystem::path source_root;
  std::string structured_state_ref;
  std::string agent_memory_ref;
  std::string thread_context_ref;
  std::vector<AuditEventId> audit_refs;
  std::optional<OplogId> parent;
  std::optional<CheckpointId> pre;
  std::uint64_t device_sequence = 0;
  std::int64_t at_unix_millis = 0;
  std::uint64_t db_event_position = 0;
  std::uint32_t schema_version = 0;
  OpKind kind = OpKind::Import;
  // When set together with pre: source_root is known to be pre's tree with the files at these
  // workspace-relative paths written (or removed) since, so only those are read. The store
  // falls back to reading the whole tree whenever it cannot vouch for the rest.
  std::optional<std::vector<std::string>> written_since_pre;
};

struct CheckpointRecord {
  CheckpointManifest manifest;  // as written to "manifest.json"
  OplogEntry oplog;             // as appended to "oplog.jsonl"
};

// The sequence number the next checkpoint of device must carry in the log at oplog_path: one
// more than the highest number of that device (compared byte for byte), or 1 when the log has
// none or does not exist (any other failure to open it is Io, never a fresh start at 1). Blank lines and CR LF line ends are fine. Every other line must read
// as an entry, or the call fails with Json; only an unterminated last line that is not even
// JSON (the torn tail of an append cut short) is left out. A blank device is refused.
VResult<std::uint64_t> next_device_sequence(const std::filesystem::path& oplog_path, const DeviceId& device);

// The completeness check that restore and archive run after reading a manifest: device,
// sequence, the four references, schema version and audit refs must be present, checked in
// that order; the first gap is an InvalidLayout naming the manifest's id.
VResult<void> validate_composite_manifest(const CheckpointManifest& manifest);

// The eleven operation kinds the log records, by their exact stored names ("Import", ...,
// "PackageInstall"). Anything else, including the archive reasons "ManualArchive",
// "ArchiveOnFinish" and "CloseOut", is InvalidLayout "unknown oplog operation kind: <name>".
VResult<OpKind> op_kind_from_name(std::string_view name);
bool is_oplog_kind(OpKind kind);

}  // namespace vandrels::versioning
