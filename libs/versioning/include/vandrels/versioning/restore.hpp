#pragma once
// Restoring a checkpoint into a folder (VersioningStore::restore_checkpoint in store.hpp).
//
// The target is never edited in place. The checkpoint's snapshot is copied into the stage beside
// the store, the copy is hashed and must carry the checkpoint's file-tree reference, and only then
// is the target touched: its ".vandrels" (session worktrees, a version store) moves into the
// stage, the target moves to the backup, the stage moves to the target, and the backup is
// removed. The target and the store must be on one file system, since every move is a rename.
//
// After success the target holds exactly the snapshot's folders and files, plus the ".vandrels"
// it held before and everything else no checkpoint holds (kept_entries.hpp): symbolic links,
// special files, nested ".vandrels" and folders without files are carried over from the backup
// into the restored tree at their paths, unless it holds a file or a folder at that very path.
// One that could not stand there (a folder above it is a file of the checkpoint) refuses the
// restore before the target is touched. After a failure:
//
//   failing step                       target            stage            backup
//   manifest, snapshot, old stage      unchanged         unchanged/partly removed  unchanged
//   copy                               unchanged         partial copy     unchanged
//   hash differs (damaged snapshot)    unchanged         removed          unchanged
//   hashing failed                     unchanged         copy             unchanged
//   removing an old backup             unchanged         verified copy    partly removed
//   keeping ".vandrels", target->backup unchanged        verified copy    absent
//   stage->target, put back            as before         verified copy    absent
//   stage->target, no old target       absent            verified copy    absent
//   stage->target, put-back failed     absent            verified copy    the old content
//
// A failed move back of ".vandrels" leaves it in the stage; the next restore returns it to the
// target (or to the backup that holds the old content) before it clears the stage, and refuses
// rather than delete it. The next restore also clears an old stage, removes an old backup while
// the target exists, and moves a backup back to a missing target (it is then the only copy of
// the old content). When only the final removal of the backup fails, the restore has taken
// effect: it succeeds, says so on stderr and leaves the backup for the next restore to clear;
// the same holds when carrying over from the backup fails, and what it still holds is carried
// over then. VersioningStore::settle_restore_leftovers does all of this settling on its own.

#include <string_view>

namespace vandrels::versioning {

// Folders of the versioning root that exist only while a restore runs or after one failed.
inline constexpr std::string_view kRestoreStageName = "restore-stage";
inline constexpr std::string_view kRestoreBackupName = "restore-backup";
// The backup once what it kept has been carried over, while it is removed.
inline constexpr std::string_view kRestoreDiscardName = "restore-discard";

}  // namespace vandrels::versioning
