#pragma once
// What the version store says of a workspace, read from a real store folder: the hash of the
// tree on disk and of the tree a checkpoint reference names, so a test can tell whether the
// row's current checkpoint and the files agree.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::desktop::ipc::testing {

// The hash of the workspace's managed tree as it stands.
inline std::string live_tree(const std::filesystem::path& store, std::string_view workspace_id) {
  auto rt = AppRuntime::initialize(store);
  EXPECT_TRUE(rt) << (rt ? "" : debug_form(rt.error()));
  if (!rt) return {};
  auto record = get_workspace(**rt, workspace_id);
  EXPECT_TRUE(record) << (record ? "" : debug_form(record.error()));
  if (!record) return {};
  auto hashed = versioning::hash_tree(record->managed_path);
  EXPECT_TRUE(hashed);
  return hashed.value_or("");
}

// The file tree of the checkpoint a reference names ("current", "initial", a save point's name,
// "checkpoint:<id>"), read from the workspace's own version store; nothing when the store holds
// no such checkpoint.
inline std::optional<std::string> checkpoint_tree(const std::filesystem::path& store, std::string_view workspace_id,
                                                  std::string_view reference) {
  auto rt = AppRuntime::initialize(store);
  EXPECT_TRUE(rt) << (rt ? "" : debug_form(rt.error()));
  if (!rt) return std::nullopt;
  auto record = get_workspace(**rt, workspace_id);
  EXPECT_TRUE(record) << (record ? "" : debug_form(record.error()));
  if (!record) return std::nullopt;
  auto root = workspace_root_for_record(**rt, *record);
  EXPECT_TRUE(root);
  if (!root) return std::nullopt;
  auto versions = versioning::VersioningStore::initialize(*root);
  EXPECT_TRUE(versions);
  if (!versions) return std::nullopt;
  auto id = resolve_versioning_diff_ref(*versions, *record, reference);
  if (!id) return std::nullopt;
  auto manifest = versions->read_checkpoint_manifest(versioning::CheckpointId(*id));
  if (!manifest) return std::nullopt;
  return manifest->file_tree_ref;
}

}  // namespace vandrels::desktop::ipc::testing
