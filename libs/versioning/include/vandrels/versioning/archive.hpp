#pragma once
// Archive records: which checkpoint holds a workspace's last state when it was archived, one
// JSON file per archive id under "workspace_archives". A record can be recovered once. The
// operations are members of VersioningStore (store.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/versioning/error.hpp"
#include "vandrels/versioning/records.hpp"

namespace vandrels::versioning {

enum class WorkspaceArchiveState : std::uint8_t { Archived, Recovered };
enum class WorkspaceArchiveReason : std::uint8_t { ManualArchive, ArchiveOnFinish, CloseOut };

// The stored texts ("Archived", "ManualArchive", ...) and their exact, case-sensitive parse.
std::string_view archive_state_name(WorkspaceArchiveState state);
std::string_view archive_reason_name(WorkspaceArchiveReason reason);
VResult<WorkspaceArchiveState> archive_state_from_name(std::string_view name);
VResult<WorkspaceArchiveReason> archive_reason_from_name(std::string_view name);

struct WorkspaceArchiveRequest {
  std::string archive_id;
  WorkspaceId workspace_id;
  CheckpointId checkpoint_id;
  OplogId oplog_id;
  AuditEventId audit_ref;
  std::string label;
  std::uint64_t at_unix_millis = 0;
  WorkspaceArchiveReason reason = WorkspaceArchiveReason::ManualArchive;
};

struct WorkspaceArchiveRecord {
  std::string archive_id;
  WorkspaceId workspace_id;
  CheckpointId checkpoint_id;
  OplogId oplog_id;
  std::uint64_t at_unix_millis = 0;
  AuditEventId audit_ref;
  WorkspaceArchiveReason reason = WorkspaceArchiveReason::ManualArchive;
  std::string label;
  WorkspaceArchiveState state = WorkspaceArchiveState::Archived;
  std::optional<std::uint64_t> recovered_at_unix_millis;
  std::optional<AuditEventId> recovered_audit_ref;

  friend bool operator==(const WorkspaceArchiveRecord&, const WorkspaceArchiveRecord&) = default;
};

// A recovery that may go ahead: the record (still Archived) and its checkpoint's manifest.
struct WorkspaceRecoverPlan {
  WorkspaceArchiveRecord archive;
  CheckpointManifest manifest;
  friend bool operator==(const WorkspaceRecoverPlan&, const WorkspaceRecoverPlan&) = default;
};

// A recovery that happened: the record now Recovered, and the manifest the restore returned.
struct WorkspaceRecovery {
  WorkspaceArchiveRecord archive;
  CheckpointManifest manifest;
  friend bool operator==(const WorkspaceRecovery&, const WorkspaceRecovery&) = default;
};

inline constexpr std::size_t kMaxArchiveLabelBytes = 120;

// Non-empty, ASCII letters, digits, "-" and "_" only; no upper length (the file-name limit of
// the file system is the one that bites). InvalidLayout "invalid workspace archive id: <id>".
VResult<void> validate_archive_id(std::string_view archive_id);

// 1 to 120 bytes of valid UTF-8, no leading or trailing white space, not "." or "..", no "/",
// "\" or control character (U+0000-U+001F, U+007F-U+009F).
// InvalidLayout "invalid workspace archive label: <label>".
VResult<void> validate_archive_label(std::string_view label);

// The record's file name: every byte of the id as two lower-case hex digits, then ".json".
std::string archive_file_name(std::string_view archive_id);

}  // namespace vandrels::versioning
