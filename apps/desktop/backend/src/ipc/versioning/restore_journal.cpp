/*
 * Reads, writes and acts on the restore journal. settle_interrupted_restore loads the workspace's
 * stored row and looks for restore leftovers in the version store and for the journal. It stops
 * early when there is neither, or when the journal's writer still runs. Otherwise it puts copy-in
 * leftovers straight and matches the live tree to a checkpoint for the row. Only then does it
 * remove the journal, so a failure before that point leaves the journal for the next attempt.
 * settle_interrupted_restores runs this for every unclaimed workspace at start-up.
 */
#include "ipc/versioning/restore_journal.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "ipc/data/workspaces_table.hpp"
#include "ipc/errors.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/versioning/restore.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// Reads of the journal are capped at 65536 bytes.
constexpr std::size_t kJournalMaxBytes = 1 << 16;

fs::path journal_path(const fs::path& workspace_root) { return workspace_root / ".vandrels" / std::string(kRestoreJournalName); }

// lstat, so a leftover that is a symbolic link counts as present without following it.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Zero is the field's default, not a process. This process's own pid must not count either, or the
// settle that a failed restore runs in the same process would always stop here. kill with signal 0
// only probes; EPERM means the process exists under another user.
bool runs_elsewhere(std::uint64_t pid) {
  if (pid == 0 || pid == static_cast<std::uint64_t>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void report(std::string_view workspace_id, std::string_view what) {
  std::fprintf(stderr, "vandrels: settling an interrupted restore of workspace %.*s: %.*s\n",
               static_cast<int>(workspace_id.size()), workspace_id.data(), static_cast<int>(what.size()), what.data());
}

// The record as stored, whether or not its managed copy is there at the moment: a restore cut
// short between its two renames leaves it missing until the backup goes back.
std::expected<std::optional<WorkspaceRecord>, IpcErrorDto> stored_record(AppRuntime& runtime, std::string_view workspace_id) {
  std::optional<WorkspaceRow> row = TRY(find_workspace_row(runtime, workspace_id));
  // No row means nothing to settle; the caller returns success.
  if (!row) return std::optional<WorkspaceRecord>{};
  WorkspacePayload payload = TRY(workspace_payload_from_json(row->payload_json, runtime.store_root(), false));
  WorkspaceRecord record;
  record.workspace_id = row->workspace_id;
  record.state = row->state;
  record.managed_path = fs::path(payload.managed_path);
  record.initial_checkpoint_id = std::move(payload.initial_checkpoint_id);
  record.current_checkpoint_id = std::move(*payload.current_checkpoint_id);
  record.source_mode = payload.source_mode;
  return std::optional<WorkspaceRecord>(std::move(record));
}

std::expected<std::optional<RestoreJournal>, IpcErrorDto> read_journal(const fs::path& workspace_root, std::string_view workspace_id) {
  auto text = base::read_file(journal_path(workspace_root), kJournalMaxBytes);
  if (!text) {
    // No journal is the usual case, not an error.
    if (text.error().code == ENOENT) return std::optional<RestoreJournal>{};
    return std::unexpected(IpcErrorDto::internal("read restore journal: " + text.error().message));
  }
  auto journal = base::from_stored_text<RestoreJournal>(*text);
  if (!journal) {
    // Written whole or not at all, so this is damage from outside; it can tell nothing more.
    report(workspace_id, "unreadable journal removed: " + journal.error().message);
    // Cleared before returning none, so the next settle does not report it again; leftovers are
    // still put straight.
    TRYV(clear_restore_journal(workspace_root));
    return std::optional<RestoreJournal>{};
  }
  return std::optional<RestoreJournal>(std::move(*journal));
}

bool tree_is(const versioning::VersioningStore& store, const std::string& live_ref, const std::string& checkpoint_id) {
  auto manifest = store.read_checkpoint_manifest(versioning::CheckpointId(checkpoint_id));
  // An unreadable or missing manifest counts as no match.
  return manifest && manifest->file_tree_ref == live_ref;
}

// Sets the row to the checkpoint the live tree matches.
std::expected<void, IpcErrorDto> settle_row(AppRuntime& runtime, const versioning::VersioningStore& store,
                                            const WorkspaceRecord& record, const RestoreJournal& journal) {
  auto live = versioning::hash_tree(record.managed_path);
  if (!live) return std::unexpected(map_versioning_error(std::move(live).error()));
  std::optional<std::string> matched;
  // The target is tried first, so when its tree equals the before tree the row takes the target.
  // The recovery checkpoint holds the tree captured just before the restore, so matching it means
  // the swap never happened and the row keeps before. With before A, recovery R and target T, a
  // live tree equal to R's tree sets A.
  if (tree_is(store, *live, journal.target_checkpoint_id)) {
    matched = journal.target_checkpoint_id;
  } else if (tree_is(store, *live, journal.before_checkpoint_id) || tree_is(store, *live, journal.recovery_checkpoint_id)) {
    matched = journal.before_checkpoint_id;
  }
  if (!matched) {
    report(record.workspace_id, "its tree matches neither checkpoint " + journal.before_checkpoint_id + " (before) nor " +
                                    journal.target_checkpoint_id + " (restored); the current checkpoint stays " +
                                    record.current_checkpoint_id);
    // Success after the report: the caller then removes the journal, so the mismatch is reported
    // once.
    return {};
  }
  // Skips the row write when the row already names the matched checkpoint.
  if (*matched == record.current_checkpoint_id) return {};
  return update_workspace_current_checkpoint(runtime, record, *matched);
}

}  // namespace

std::expected<void, IpcErrorDto> write_restore_journal(const fs::path& workspace_root, const RestoreJournal& journal) {
  if (auto written = base::atomic_write(journal_path(workspace_root), base::to_json_text(journal)); !written)
    return std::unexpected(IpcErrorDto::internal("write restore journal: " + written.error().message));
  return {};
}

std::expected<void, IpcErrorDto> clear_restore_journal(const fs::path& workspace_root) {
  const fs::path path = journal_path(workspace_root);
  // An already absent journal counts as cleared, so clearing twice is harmless.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(IpcErrorDto::internal("remove restore journal: " + std::generic_category().message(errno)));
  return {};
}

std::expected<void, IpcErrorDto> settle_interrupted_restore(AppRuntime& runtime, std::string_view workspace_id) {
  std::optional<WorkspaceRecord> record = TRY(stored_record(runtime, workspace_id));
  if (!record) return {};
  const fs::path root = TRY(workspace_root_for_record(runtime, *record));
  const fs::path versioning_root = root / ".vandrels" / "versioning";
  // Any one of the store's stage, backup or discard entries makes a restore look unfinished, even
  // without a journal.
  const bool leftovers = present(versioning_root / std::string(versioning::kRestoreStageName)) ||
                         present(versioning_root / std::string(versioning::kRestoreBackupName)) ||
                         present(versioning_root / std::string(versioning::kRestoreDiscardName));
  std::optional<RestoreJournal> journal = TRY(read_journal(root, workspace_id));
  if (!leftovers && !journal) return {};
  // A live writer keeps both its leftovers and its journal.
  if (journal && runs_elsewhere(journal->writer_pid)) return {};
  auto store = versioning::VersioningStore::initialize(root);
  if (!store) return std::unexpected(map_versioning_error(std::move(store).error()));
  // Stage and backup belong to a copy-in restore; a folder used in place is never swapped.
  if (leftovers && record->source_mode == WorkspaceSourceModeDto::CopyIn)
    if (auto settled = store->settle_restore_leftovers(record->managed_path); !settled)
      return std::unexpected(map_versioning_error(std::move(settled).error()));
  // Leftovers without a journal tell nothing about the row, which stays as it is.
  if (!journal) return {};
  TRYV(settle_row(runtime, *store, *record, *journal));
  // Reached only after the row is settled, so a settle that fails keeps the journal for the next
  // claim.
  return clear_restore_journal(root);
}

std::expected<void, IpcErrorDto> settle_interrupted_restores(AppRuntime& runtime) {
  const std::vector<WorkspaceRow> rows = TRY(list_workspace_rows(runtime));
  for (const WorkspaceRow& row : rows) {
    // The guard lives for one iteration, so each workspace is claimed only while it is being
    // settled.
    auto claim = runtime.claim_workspace_apply(contracts::WorkspaceId(row.workspace_id));
    if (!claim) continue;  // claimed: its holder settles it first
    if (auto settled = settle_interrupted_restore(runtime, row.workspace_id); !settled)
      report(row.workspace_id, debug_form(settled.error()));
  }
  return {};
}

}  // namespace vandrels::desktop::ipc
