#pragma once
// Comparing the snapshots of two checkpoints (VersioningStore::diff_checkpoints in store.hpp).
// Read-only: only the stored snapshots are read, never a live folder.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/path_rules.hpp"
#include "vandrels/versioning/records.hpp"

namespace vandrels::versioning {

// One file that was added, removed or changed. A side that holds no regular file at the path
// (nothing, a folder, a link) is absent and its preview is empty.
struct FileDiff {
  std::string path;    // relative, "/" between components, valid UTF-8
  std::string before;  // preview of the file in the first checkpoint
  std::string after;   // preview of the file in the second checkpoint
  bool before_exists = false;
  bool after_exists = false;

  friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

struct CheckpointDiff {
  CheckpointId from_checkpoint_id;
  CheckpointId to_checkpoint_id;
  // In member order: components compared as bytes, so "a/b.txt" < "a.txt" < "b.txt".
  std::vector<FileDiff> files;

  friend bool operator==(const CheckpointDiff&, const CheckpointDiff&) = default;
};

// The path rule (base/path_rules.hpp) every FileDiff path meets. A snapshot holds the files of
// the repository folder like any others, so ".git" components are let through, and so is a
// user's folder that only differs from ".vandrels" in case (the tree leaves out the exact name
// alone); a path the rule refuses fails the comparison with InvalidLayout.
inline constexpr base::RelativePathRules kDiffPathRules{.allow_repository = true, .allow_app_folder = true};

inline constexpr std::size_t kDiffPreviewBytes = 65536;

// The first 65536 bytes of content decoded as UTF-8, every invalid sequence (a character cut
// at the limit included) shown as one U+FFFD; so the preview may exceed 65536 bytes.
std::string bounded_lossy_text_preview(std::string_view bytes);

}  // namespace vandrels::versioning
