#include "vandrels/versioning/store.hpp"

#include <fmt/format.h>

#include "fsutil.hpp"
#include "git.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/base/fault.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;

VResult<VersioningStore> VersioningStore::initialize(fs::path root) {
  fs::path versioning_root = root / ".vandrels" / "versioning";
  VersioningStore store(std::move(root), std::move(versioning_root));
  const VersioningLayout paths = store.layout();
  for (const fs::path& dir : {paths.lanes / "main", paths.checkpoints, paths.save_points, paths.workspace_archives,
                              paths.file_trees, paths.conflicts})
    TRYV(detail::ensure_dir(dir));
  TRYV(detail::init_or_open_bare_repository(paths.git));
  return store;
}

VersioningLayout VersioningStore::layout() const {
  return VersioningLayout{
      .workspace_root = workspace_root_,
      .versioning_root = versioning_root_,
      .git = versioning_root_ / "git",
      .lanes = versioning_root_ / "lanes",
      .checkpoints = versioning_root_ / "checkpoints",
      .save_points = versioning_root_ / "save_points",
      .workspace_archives = versioning_root_ / "workspace_archives",
      .file_trees = versioning_root_ / "objects" / "file_trees",
      .conflicts = versioning_root_ / "conflicts",
      .oplog = versioning_root_ / "oplog.jsonl",
  };
}

fs::path VersioningStore::file_tree_snapshot(std::string_view file_tree_ref) const {
  return layout().file_trees / fs::path(std::string(file_tree_ref));
}

VResult<void> write_json_text_atomic(const fs::path& path, std::string_view text) {
  // The writer copies text bytes as they are; a record that would not read back must not land.
  if (!base::is_valid_utf8(text))
    return std::unexpected(VersioningError::json(fmt::format("record for {} holds text that is not valid UTF-8",
                                                             detail::printable(path.native()))));
  if (fs::path parent = path.parent_path(); !parent.empty()) TRYV(detail::ensure_dir(parent));
  base::WriteOptions options;
  options.mode = 0666;  // before the umask, as for any new file
  options.sync = true;
  if (int err = fault::inject(fault::Op::write))
    return std::unexpected(VersioningError::io(base::IoError::from_errno("write " + path.native(), err)));
  if (auto written = base::atomic_write(path, text, options); !written)
    return std::unexpected(VersioningError::io(std::move(written).error()));
  return {};
}

}  // namespace vandrels::versioning
