#pragma once
// What both restores (restore.hpp, restore_in_place.hpp) do alike: find the checkpoint's
// snapshot before anything outside the store is touched, and remove trees entry by entry.

#include <filesystem>
#include <string>

#include "vandrels/versioning/checkpoint.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning {
class VersioningStore;
}

namespace vandrels::versioning::detail {

struct RestorableSnapshot {
  CheckpointManifest manifest;
  std::filesystem::path snapshot;  // the folder of the manifest's file-tree reference
};

// The checkpoint's manifest, read and checked complete, and its snapshot folder, which must be
// there (InvalidLayout "missing file tree snapshot: <path>" otherwise). Touches nothing.
VResult<RestorableSnapshot> restorable_snapshot(const VersioningStore& store, const CheckpointId& checkpoint_id);

// Removes dirfd/name and everything below it entry by entry, each removal behind the fault
// seam, so a failure part way leaves a partly removed tree, as a failing disk would. Links are
// removed as links; a missing entry is already removed. shown names the entry in errors.
VResult<void> remove_at(int dirfd, const std::string& name, const std::string& shown, int depth = 0);
VResult<void> remove_tree(const std::filesystem::path& path);

}  // namespace vandrels::versioning::detail
