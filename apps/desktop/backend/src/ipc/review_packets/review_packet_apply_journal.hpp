#pragma once
// The note an apply leaves in its workspace root while files may differ from what the rows
// say, and the one way files an apply wrote are put back.
//
// The journal names every file the apply is about to write: its path, whether a regular file
// stood there and with which permission bits, and the hash of what the apply writes. The content
// each file held before the apply lies beside it, one file per entry. All of it is written and
// synced, the journal itself last (temp file, fsync, rename), before the first workspace file is
// written, and removed once the rows are committed or the files are back. A process killed in
// between leaves it; start-up and the next claim of the workspace settle it: rows that moved
// mean the apply completed; otherwise each file of the journal that still holds what the apply
// wrote (or is missing) gets its earlier content back, and a file changed since is left exactly
// as it is and reported. Nothing else in the workspace is touched, so links, special files,
// empty folders and the user's edits elsewhere survive, and no put-back needs room for more
// than the packet's own files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/writeback/writeback.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// In the workspace root's ".vandrels", beside the version store (never inside the managed tree).
inline constexpr std::string_view kReviewApplyJournalName = "review-packet-apply.json";
// The folder beside it that holds the earlier content of the journal's files, named by index.
inline constexpr std::string_view kReviewApplyJournalFilesName = "review-packet-apply-files";

struct ReviewApplyJournalFile {
  std::string path;
  bool existed = false;       // a regular file stood there before the apply
  std::uint32_t mode = 0644;  // its permission bits then
  std::string written_hash;   // review_file_hash of what the apply writes there
  friend bool operator==(const ReviewApplyJournalFile&, const ReviewApplyJournalFile&) = default;
};
constexpr auto describe(b::Tag<ReviewApplyJournalFile>) {
  using R = ReviewApplyJournalFile;
  return b::record<R>("ReviewApplyJournalFile", b::field("path", &R::path), b::field("existed", &R::existed),
                      b::field("mode", &R::mode), b::field("written_hash", &R::written_hash));
}

struct ReviewApplyJournal {
  std::string packet_id;
  std::string workspace_id;
  std::string base_checkpoint_id;  // the workspace's current checkpoint before the apply
  std::string pre_checkpoint_id;
  std::vector<ReviewApplyJournalFile> files;
  friend bool operator==(const ReviewApplyJournal&, const ReviewApplyJournal&) = default;
};
constexpr auto describe(b::Tag<ReviewApplyJournal>) {
  using R = ReviewApplyJournal;
  return b::record<R>("ReviewApplyJournal", b::field("packet_id", &R::packet_id), b::field("workspace_id", &R::workspace_id),
                      b::field("base_checkpoint_id", &R::base_checkpoint_id),
                      b::field("pre_checkpoint_id", &R::pre_checkpoint_id), b::field("files", &R::files, b::kDefault));
}

// One file a change writes (or a discard takes back): its content before the change and a hash
// of what the change leaves there.
struct FileChange {
  std::string path;                   // workspace-relative, as the packet names it
  std::optional<std::string> before;  // none: no regular file stood there
  std::uint32_t mode = 0644;          // the permission bits before the change
  std::string after_hash;             // review_file_hash of the changed content, or kMissingFileHash
};

// The changes a batch of writes makes, read from the managed tree before anything is written:
// one per distinct path (the last write of a path is what stays).
std::expected<std::vector<FileChange>, IpcErrorDto> changes_of_writes(const std::filesystem::path& managed_path,
                                                                       const std::vector<writeback::CanonicalFileWrite>& writes);

// Puts every file that still holds what the change left there (or that is missing) back to its
// earlier content, removing one that did not exist; a file in any other state (edited since,
// replaced by a folder or a link, below a folder that became a link) is left exactly as it is and
// its path answered. A failure to put a file back is an error after the others were tried.
std::expected<std::vector<std::string>, IpcErrorDto> put_back_files(const std::filesystem::path& managed_path,
                                                                     const std::vector<FileChange>& changes);

// The failure of a step after files may have been written: exactly the files of the change go
// back to what they held before, and nothing else is touched. Answers the step's error; a
// put-back that fails is added to it, and the journal stays for the next claim to finish it.
IpcErrorDto put_back_after_failure(const versioning::VersioningStore& store, const WorkspaceRecord& record,
                                   const std::vector<FileChange>& changes, IpcErrorDto error);

// Writes the earlier contents and then the journal (its `files` taken from changes), durably.
std::expected<void, IpcErrorDto> write_review_apply_journal(const versioning::VersioningStore& store, ReviewApplyJournal journal,
                                                            const std::vector<FileChange>& changes);
std::expected<void, IpcErrorDto> clear_review_apply_journal(const versioning::VersioningStore& store);

// Settles an apply of this workspace that a killed process left unfinished. The caller holds
// the workspace claim. Nothing to do (no journal, no workspace row) is success; files left as
// the user changed them are written to standard error.
std::expected<void, IpcErrorDto> recover_interrupted_review_packet_apply(AppRuntime& runtime, std::string_view workspace_id);

// The same for every registered workspace, at start-up: each one claimed (one that another
// process holds is left to it); failures are written to standard error, never fatal.
void settle_interrupted_review_packet_applies(AppRuntime& runtime);

}  // namespace vandrels::desktop::ipc
