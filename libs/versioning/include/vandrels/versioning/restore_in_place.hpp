#pragma once
// Restoring a checkpoint into a folder that has to stay the same folder
// (VersioningStore::restore_checkpoint_in_place in store.hpp): the user's own folder of a
// workspace used in place, which is never renamed, removed or swapped for a copy.
//
// The checkpoint's snapshot is hashed first and must carry the checkpoint's file-tree
// reference; only then is the folder touched, and only where it differs from the snapshot:
//
//   - a file of the checkpoint that the folder lacks, or holds with other bytes or other
//     permission bits, is replaced on its own: a temporary file beside it is written from the
//     snapshot (streamed, of any size), given the checkpoint's permission bits, synced and
//     renamed over the old one, so the file holds its old or its new content at every moment,
//     also when the process dies half way;
//   - a file the checkpoint does not hold is removed, and so is a folder it does not hold, once
//     it is empty; missing folders are created;
//   - symbolic links, sockets, FIFOs, devices and entries named ".vandrels" at any depth are
//     left where they are, unless the checkpoint holds a file or a folder at that very path
//     (a link is then removed as a link; what it points to is never touched);
//   - the folder's own ".git" and ".vandrels" are never looked into, even when the checkpoint
//     holds a ".git" (the tree of a folder used in place includes it).
//
// No link below the folder is followed on the way to an entry. The folders that changed are
// synced at the end. The first failure ends the restore and leaves the folder part old, part
// new, file by file; restoring again finishes the job, and a temporary file that a killed
// process left behind is then removed like any other file the checkpoint does not hold.
//
// Failures before the folder is touched: the manifest ones of restore_checkpoint, "missing
// file tree snapshot: <path>", "folder to restore in place is missing: <path>" (it is not
// there or is not a folder), and "file tree snapshot hash did not match manifest" (a damaged
// snapshot), all InvalidLayout.

#include <string_view>

namespace vandrels::versioning {

// The prefix of the temporary file a restore in place writes beside a file it replaces.
inline constexpr std::string_view kInPlaceTempPrefix = ".vandrels-restore-";

}  // namespace vandrels::versioning
