#pragma once
// The hidden version store of one folder: ".vandrels/versioning" under its root. A handle is a
// pair of paths and holds nothing open, so every operation builds a fresh one with
// `initialize`, which is cheap and idempotent.
//
// Files of record (manifests, save points, the operation log) are durable once a call
// returns: they are written to a temporary file, synced, renamed into place and their folder
// synced. Writers of one store are serialised by a lock file ("store.lock") held only for the
// short step that checks the log and writes the records; hashing and copying run outside it.
//
// Snapshots share unchanged content: every file content is kept once, read-only, in
// "objects/content". A checkpoint records its tree as a file list ("objects/file_lists/<ref>":
// each file's path, permission bits and blob id); the snapshot, a tree of hard links to the
// stored contents (plus the files' permission bits beside it), is built from that list under
// "objects/file_trees/<ref>" the first time something reads it. A "stat_cache" file remembers
// what the last checkpoint learnt of each file, so files whose stat has not changed are not read
// again; without it (or with a damaged one) everything is read, and existing stores of copied
// snapshots keep working as they are.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/versioning/archive.hpp"
#include "vandrels/versioning/checkpoint.hpp"
#include "vandrels/versioning/diff.hpp"
#include "vandrels/versioning/error.hpp"
#include "vandrels/versioning/records.hpp"
#include "vandrels/versioning/save_point.hpp"

namespace vandrels::versioning {

struct VersioningLayout {
  std::filesystem::path workspace_root;
  std::filesystem::path versioning_root;
  std::filesystem::path git;                 // the bare repository
  std::filesystem::path lanes;               // holds the empty "main"
  std::filesystem::path checkpoints;         // one folder with "manifest.json" per checkpoint
  std::filesystem::path save_points;         // one record file per save point
  std::filesystem::path workspace_archives;  // one record file per archive
  std::filesystem::path file_trees;          // one snapshot per file-tree reference
  std::filesystem::path conflicts;           // stays empty
  std::filesystem::path oplog;               // "oplog.jsonl", made by the first checkpoint

  friend bool operator==(const VersioningLayout&, const VersioningLayout&) = default;
};

class VersioningStore {
 public:
  // Creates what is missing of the store at root (root itself included): the folders and a
  // bare git repository in "git"; an existing "git" must open as a repository (GitOpen
  // otherwise, and it is left as found). The first failing folder ends the call with Io.
  static VResult<VersioningStore> initialize(std::filesystem::path root);

  const std::filesystem::path& workspace_root() const { return workspace_root_; }
  const std::filesystem::path& versioning_root() const { return versioning_root_; }

  // Pure path computation; touches nothing.
  VersioningLayout layout() const;

  // Hashes source_root, keeps a snapshot of content not seen before, writes the manifest and
  // appends one log line. The input's device_sequence must be exactly next_device_sequence of
  // its device; ids must be plain path segments and all texts valid UTF-8. A manifest of an
  // existing id is replaced and the log gets a second line for it.
  VResult<CheckpointRecord> create_checkpoint(CheckpointInput input) const;

  VResult<std::uint64_t> next_device_sequence(const DeviceId& device) const;

  // Reads "checkpoints/<id>/manifest.json" as it stands; completeness is
  // validate_composite_manifest's business.
  VResult<CheckpointManifest> read_checkpoint_manifest(const CheckpointId& id) const;

  // The snapshot folder of a file-tree reference, a plain tree of the checkpoint's files (read
  // only), built from the reference's file list the first time it is asked for.
  // InvalidLayout "missing file tree snapshot: <path>" when the store keeps no such tree.
  VResult<std::filesystem::path> file_tree_snapshot(std::string_view file_tree_ref) const;

  // Save points. A name keeps naming the same checkpoint: recording it again for that
  // checkpoint refreshes the record, for another one is refused.
  VResult<std::filesystem::path> save_point_path(std::string_view name) const;
  VResult<std::filesystem::path> record_save_point(const SavePointRecord& record) const;
  VResult<SavePointRecord> read_save_point(std::string_view name) const;

  // Puts target back to exactly the checkpoint's tree (restore.hpp tells how, and what a
  // failure leaves). The target need not exist; its parent must. Answers the manifest.
  VResult<CheckpointManifest> restore_checkpoint(const CheckpointId& checkpoint_id,
                                                 const std::filesystem::path& target) const;

  // Whether the checkpoint can be restored: its manifest reads and is complete, and its
  // snapshot is there (restore_checkpoint's own refusals). Touches nothing.
  VResult<void> check_restorable(const CheckpointId& checkpoint_id) const;

  // Settles what an interrupted restore_checkpoint into target left in the store: a backup
  // without a target (the swap was cut between its renames) goes back to the target, a ".vandrels"
  // kept in the stage goes back where it came from, the stage goes, and a backup beside the
  // target gives what no checkpoint holds back to the target and goes. Nothing left: no change.
  VResult<void> settle_restore_leftovers(const std::filesystem::path& target) const;

  // Puts the files of an existing folder back to exactly the checkpoint's tree without
  // replacing the folder itself, leaving its ".git" and ".vandrels" alone (restore_in_place.hpp
  // tells how, and what a failure leaves). Answers the manifest.
  VResult<CheckpointManifest> restore_checkpoint_in_place(const CheckpointId& checkpoint_id,
                                                          const std::filesystem::path& folder) const;

  // The files that differ between the snapshots of two checkpoints (diff.hpp).
  VResult<CheckpointDiff> diff_checkpoints(const CheckpointId& from_checkpoint_id,
                                           const CheckpointId& to_checkpoint_id) const;

  // Archive records (archive.hpp). Archiving an id again for the same workspace and checkpoint
  // answers the stored record unchanged; for any other pair it is refused. Listing answers the
  // records of one workspace sorted by id as bytes; one unreadable record fails the listing.
  // Recovery restores the archived checkpoint into target_dir and then marks the record
  // Recovered, which it stays: a second recovery is refused before anything is touched.
  VResult<std::filesystem::path> workspace_archive_path(std::string_view archive_id) const;
  VResult<WorkspaceArchiveRecord> archive_workspace(const WorkspaceArchiveRequest& request) const;
  VResult<WorkspaceArchiveRecord> read_workspace_archive(std::string_view archive_id) const;
  VResult<std::vector<WorkspaceArchiveRecord>> list_workspace_archives(const WorkspaceId& workspace_id) const;
  VResult<WorkspaceRecoverPlan> plan_workspace_recover_from_archive(std::string_view archive_id) const;
  VResult<WorkspaceRecovery> recover_workspace_from_archive(std::string_view archive_id,
                                                            const std::filesystem::path& target_dir,
                                                            std::uint64_t recovered_at_unix_millis,
                                                            const AuditEventId& recovered_audit_ref) const;

  friend bool operator==(const VersioningStore&, const VersioningStore&) = default;

 private:
  VersioningStore(std::filesystem::path workspace_root, std::filesystem::path versioning_root)
      : workspace_root_(std::move(workspace_root)), versioning_root_(std::move(versioning_root)) {}

  std::filesystem::path workspace_root_;
  std::filesystem::path versioning_root_;
};

// Writes text as the complete new content of path, creating missing parent folders: a
// temporary file beside it is written and synced, renamed over path, and the folder synced.
// Readers see the old or the new file, never a mix; a failure leaves the old file and no
// temporary one. Text that is not valid UTF-8 is refused (Json) before anything is written.
VResult<void> write_json_text_atomic(const std::filesystem::path& path, std::string_view text);

// Writes a described record as pretty JSON: two-space indent, keys in declared order, arrays one
// element per line ("[]" when empty), no newline after the closing brace.
template <class T>
VResult<void> write_json_atomic(const std::filesystem::path& path, const T& record) {
  return write_json_text_atomic(path, base::to_pretty_json_text(record));
}

}  // namespace vandrels::versioning
