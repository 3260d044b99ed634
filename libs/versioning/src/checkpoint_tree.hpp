#pragma once
// The tree a checkpoint records: hashed with the help of the stat cache, its new contents
// taken into the content store, its file list recorded, and the cache renewed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

struct CheckpointTreeRequest {
  const std::filesystem::path& versioning_root;
  const std::filesystem::path& file_trees;
  const std::filesystem::path& source;
  // When both are set, the tree is the one of the checkpoint whose reference is pre_ref with
  // the files at these paths as they are now (written, or gone), and nothing else is looked at,
  // provided the cache still describes that checkpoint's tree; otherwise the whole tree is read.
  const std::string* pre_ref = nullptr;
  const std::vector<std::string>* written = nullptr;
};

// The file-tree reference, once its file list (or snapshot) exists and the cache describes it.
VResult<std::string> checkpoint_tree(const CheckpointTreeRequest& request);

}  // namespace vandrels::versioning::detail
