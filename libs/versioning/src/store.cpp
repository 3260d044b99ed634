#include "vandrels/versioning/store.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>

#include "content_store.hpp"
#include "fsutil.hpp"
#include "git.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;

namespace {

// The process id a temporary name carries: ".tmp-<ref>-<pid>-<n>" of a snapshot,
// ".<name>.<pid>-<n>-<t>.tmp" of a record file. 0 when the name is no temporary of ours.
pid_t writer_of(std::string_view name) {
  std::string_view digits;
  if (name.starts_with(".tmp-")) {
    const auto last = name.rfind('-');
    if (last == std::string_view::npos || last == 0) return 0;
    const auto before = name.rfind('-', last - 1);
    if (before == std::string_view::npos) return 0;
    digits = name.substr(before + 1, last - before - 1);
  } else if (name.starts_with(".") && name.ends_with(".tmp")) {
    const std::string_view body = name.substr(0, name.size() - 4);
    const auto dot = body.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;
    digits = body.substr(dot + 1, body.find('-', dot) - dot - 1);
  } else {
    return 0;
  }
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return static_cast<pid_t>(std::stoi(std::string(digits)));
}

bool alive(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// Temporaries of a writer that was killed (a half-built snapshot can be large) go when the
// store opens; a live writer's are left to it. Sweeping is best effort: the store works without.
void sweep_dead_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const pid_t pid = writer_of(name);
    if (pid > 0 && !alive(pid)) (void)base::remove_tree(it->path());
  }
}

}  // namespace

VResult<VersioningStore> VersioningStore::initialize(fs::path root) {
  fs::path versioning_root = root / ".vandrels" / "versioning";
  VersioningStore store(std::move(root), std::move(versioning_root));
  const VersioningLayout paths = store.layout();
  for (const fs::path& dir : {paths.lanes / "main", paths.checkpoints, paths.save_points, paths.workspace_archives,
                              paths.file_trees, paths.conflicts})
    TRYV(detail::ensure_dir(dir));
  TRYV(detail::init_or_open_bare_repository(paths.git));
  for (const fs::path& dir : {paths.file_trees, paths.save_points, paths.versioning_root,
                              paths.versioning_root / "objects" / "content", paths.versioning_root / "objects" / "file_lists"})
    sweep_dead_temporaries(dir);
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

VResult<fs::path> VersioningStore::file_tree_snapshot(std::string_view file_tree_ref) const {
  // The reference becomes a path; one that is not a plain name must not reach outside the store.
  TRYV(validate_file_tree_ref(file_tree_ref));
  const VersioningLayout paths = layout();
  return detail::materialize_snapshot(paths.versioning_root, paths.file_trees, std::string(file_tree_ref));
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
