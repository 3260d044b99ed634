#include "vandrels/versioning/restore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "content_store.hpp"
#include "fsutil.hpp"
#include "kept_entries.hpp"
#include "restore_steps.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/checkpoint.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;
using detail::io_error;
using detail::kHiddenName;
using detail::printable;
using detail::remove_tree;
using fault::Op;

namespace {

constexpr int kMaxRemoveDepth = 512;

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string unique_suffix() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return fmt::format("{}{:09}-{}", ts.tv_sec, ts.tv_nsec, ::getpid());
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

VResult<void> rename_path(const fs::path& from, const fs::path& to) {
  int err = fault::inject(Op::rename);
  if (err == 0 && ::rename(from.c_str(), to.c_str()) == 0) return {};
  if (err == 0) err = errno;
  return std::unexpected(io_error("rename", fmt::format("{} to {}", from.native(), to.native()), err));
}

// Both failures in one message: the first is what went wrong, the second what could not be
// undone, and the caller needs both to know where the old content is.
VersioningError and_then_failed(VersioningError first, const VersioningError& second) {
  first.message = fmt::format("{}; then {}", first.message, second.message);
  return first;
}

VResult<std::vector<std::string>> names_in(int dirfd, std::string_view shown) {
  int fd = ::dup(dirfd);
  if (fd < 0) return std::unexpected(io_error("read folder", shown, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(io_error("read folder", shown, err));
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(io_error("read folder", shown, err));
  return names;
}

}  // namespace

namespace detail {

// Entry by entry, so a failure part way leaves a partly removed tree, as a failing disk would;
// links are removed as links.
VResult<void> remove_at(int dirfd, const std::string& name, const std::string& shown, int depth) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(io_error("stat", shown, errno));
  }
  int flags = 0;
  if (S_ISDIR(st.st_mode)) {
    if (depth > kMaxRemoveDepth) return std::unexpected(io_error("remove", shown, ELOOP));
    int raw = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return std::unexpected(io_error("open", shown, errno));
    base::Fd dir(raw);
    const std::vector<std::string> names = TRY(names_in(dir.get(), shown));
    for (const std::string& child : names) TRYV(remove_at(dir.get(), child, shown + "/" + child, depth + 1));
    flags = AT_REMOVEDIR;
  }
  int err = fault::inject(Op::remove);
  if (err == 0 && ::unlinkat(dirfd, name.c_str(), flags) == 0) return {};
  if (err == 0) err = errno;
  if (err == ENOENT) return {};
  return std::unexpected(io_error("remove", shown, err));
}

VResult<void> remove_tree(const fs::path& path) { return remove_at(AT_FDCWD, path.native(), path.native(), 0); }

VResult<RestorableSnapshot> restorable_snapshot(const VersioningStore& store, const CheckpointId& checkpoint_id) {
  CheckpointManifest manifest = TRY(store.read_checkpoint_manifest(checkpoint_id));
  TRYV(validate_composite_manifest(manifest));
  // Refuses a reference that is not a plain name before it becomes a path.
  fs::path snapshot = TRY(store.file_tree_snapshot(manifest.file_tree_ref));
  if (!is_dir(snapshot))
    return std::unexpected(
        VersioningError::invalid_layout(fmt::format("missing file tree snapshot: {}", printable(snapshot.native()))));
  return RestorableSnapshot{std::move(manifest), std::move(snapshot)};
}

}  // namespace detail

namespace {

// The steps that touch the target, with the three paths they move between.
class Swap {
 public:
  Swap(fs::path stage, fs::path backup, fs::path target)
      : stage_(std::move(stage)), backup_(std::move(backup)), target_(std::move(target)) {}

  // A stage left by an earlier restore is cleared, but a ".vandrels" kept in it is the live
  // one of a swap that failed and could not move it back: it goes back to the old content first.
  VResult<void> clear_stage() const {
    if (!present(stage_)) return {};
    const fs::path kept = stage_ / kHiddenName;
    if (present(kept)) {
      if (present(target_) && !present(target_ / kHiddenName)) {
        TRYV(rename_path(kept, target_ / kHiddenName));
      } else if (!present(target_) && present(backup_) && !present(backup_ / kHiddenName)) {
        TRYV(rename_path(kept, backup_ / kHiddenName));
      } else {
        return std::unexpected(VersioningError::invalid_layout(fmt::format(
            "restore stage holds a kept {} that has no place to go back to: {}", kHiddenName, printable(kept.native()))));
      }
    }
    return remove_tree(stage_);
  }

  // A backup beside an existing target is the old content of a restore that took effect; what
  // no checkpoint holds (links, special files, nested ".vandrels", empty folders) is carried
  // over from it before it goes. A backup without a target is the old content of a swap cut
  // short between its two renames, and its only copy: it goes back to the target, and the
  // restore then replaces it like any old content.
  VResult<void> settle_backup() const {
    TRYV(remove_tree(discard()));
    if (!present(backup_)) return {};
    if (!present(target_)) return rename_path(backup_, target_);
    return keep_and_drop_backup();
  }

  // What the target holds that the stage could not stand beside; refused before the swap.
  VResult<void> check_keepable() const {
    const std::vector<detail::KeptEntry> kept = TRY(detail::kept_entries(target_));
    return detail::check_keepable(kept, stage_);
  }

  // Carries what no checkpoint holds from the backup into the target, then removes the backup.
  // Anything that found no place keeps the backup, renamed aside so no later restore takes it
  // for its own, and is named on stderr.
  VResult<void> keep_and_drop_backup() const {
    const std::vector<std::string> unplaced = TRY(detail::carry_kept(backup_, target_));
    // Renamed before it is removed: folders emptied by a removal cut short must never be taken
    // for the user's empty folders and carried over.
    if (unplaced.empty()) {
      TRYV(rename_path(backup_, discard()));
      return remove_tree(discard());
    }
    const fs::path aside = backup_.parent_path() / fmt::format("restore-kept-{}", unique_suffix());
    TRYV(rename_path(backup_, aside));
    for (const std::string& rel : unplaced)
      std::fprintf(stderr, "vandrels: restore of %s could not keep %s at its place; it is kept in %s\n",
                   printable(target_.native()).c_str(), printable(rel).c_str(), printable(aside.native()).c_str());
    return {};
  }

  // Answers whether a backup was made.
  VResult<bool> swap() const {
    const bool had_target = present(target_);
    const fs::path live_hidden = target_ / kHiddenName;
    const fs::path kept_hidden = stage_ / kHiddenName;
    const bool keep = had_target && present(live_hidden);
    if (keep) TRYV(rename_path(live_hidden, kept_hidden));
    if (had_target) {
      if (auto parked = rename_path(target_, backup_); !parked) {
        if (!keep) return std::unexpected(std::move(parked).error());
        if (auto back = rename_path(kept_hidden, live_hidden); !back)
          return std::unexpected(and_then_failed(std::move(parked).error(), back.error()));
        return std::unexpected(std::move(parked).error());
      }
    }
    auto swapped = rename_path(stage_, target_);
    if (swapped) return had_target;
    if (!had_target) return std::unexpected(std::move(swapped).error());
    if (auto put_back = rename_path(backup_, target_); !put_back) {
      // The old content stays in the backup; its ".vandrels" belongs with it.
      if (keep)
        if (auto back = rename_path(kept_hidden, backup_ / kHiddenName); !back)
          return std::unexpected(and_then_failed(std::move(put_back).error(), back.error()));
      return std::unexpected(std::move(put_back).error());
    }
    if (keep)
      if (auto back = rename_path(kept_hidden, live_hidden); !back)
        return std::unexpected(and_then_failed(std::move(swapped).error(), back.error()));
    return std::unexpected(std::move(swapped).error());
  }

  // The target holds the checkpoint now; a backup that will not give up what it keeps or will
  // not go away stays, and the next restore (or settling of leftovers) finishes the job.
  void drop_backup(const CheckpointId& checkpoint_id) const {
    if (auto dropped = keep_and_drop_backup(); !dropped)
      std::fprintf(stderr, "vandrels: restored checkpoint %s into %s, but its backup %s stays: %s\n",
                   printable(checkpoint_id.value).c_str(), printable(target_.native()).c_str(),
                   printable(backup_.native()).c_str(), dropped.error().display().c_str());
  }

 private:
  fs::path discard() const { return backup_.parent_path() / kRestoreDiscardName; }

  fs::path stage_;
  fs::path backup_;
  fs::path target_;
};

}  // namespace

VResult<CheckpointManifest> VersioningStore::restore_checkpoint(const CheckpointId& checkpoint_id,
                                                                const fs::path& target) const {
  auto [manifest, snapshot] = TRY(detail::restorable_snapshot(*this, checkpoint_id));
  const VersioningLayout paths = layout();
  const fs::path stage = paths.versioning_root / kRestoreStageName;
  const Swap moves(stage, paths.versioning_root / kRestoreBackupName, target);
  TRYV(moves.clear_stage());
  {
    const detail::SnapshotModes modes = TRY(detail::SnapshotModes::load(snapshot));
    const detail::TreeScan scan = TRY(detail::scan_tree(snapshot, true));
    TRYV(detail::copy_scanned(snapshot, stage, scan, {.modes = &modes}));
  }
  const std::string staged = TRY(hash_tree(stage));
  if (staged != manifest.file_tree_ref) {
    TRYV(remove_tree(stage));
    return std::unexpected(VersioningError::invalid_layout("staged restore hash did not match manifest"));
  }
  // Nothing above touched the target.
  TRYV(moves.settle_backup());
  TRYV(moves.check_keepable());
  const bool backed_up = TRY(moves.swap());
  if (backed_up) moves.drop_backup(checkpoint_id);
  return manifest;
}

}  // namespace vandrels::versioning

namespace vandrels::versioning {

VResult<void> VersioningStore::check_restorable(const CheckpointId& checkpoint_id) const {
  (void)TRY(detail::restorable_snapshot(*this, checkpoint_id));
  return {};
}

VResult<void> VersioningStore::settle_restore_leftovers(const fs::path& target) const {
  const VersioningLayout paths = layout();
  const Swap moves(paths.versioning_root / kRestoreStageName, paths.versioning_root / kRestoreBackupName, target);
  TRYV(moves.clear_stage());
  return moves.settle_backup();
}

}  // namespace vandrels::versioning
