#include "vandrels/versioning/restore_in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content_store.hpp"
#include "fsutil.hpp"
#include "restore_steps.hpp"
#include "tree_scan.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;
using detail::io_error;
using detail::kHiddenName;
using detail::printable;

using detail::name_of;
using detail::parent_of;

namespace {

constexpr std::string_view kGitName = ".git";
constexpr mode_t kNewFolderMode = 0755;

// What a tree holds, as the rewrite compares it: its folders, its regular files with their
// permission bits, and every entry it looked at in walk order (parents before their contents).
struct Listing {
  std::set<std::string> dirs;
  std::map<std::string, std::uint32_t> files;
  std::vector<std::pair<std::string, base::EntryKind>> entries;
};

// Our own folders at any depth, and the folder's repository.
bool left_alone(const base::WalkEntry& entry) {
  return entry.name() == kHiddenName || (entry.depth == 1 && entry.name() == kGitName);
}

VResult<Listing> list_tree(const fs::path& root) {
  Listing listing;
  auto walked = base::walk_tree(root, [&](const base::WalkEntry& entry) {
    if (left_alone(entry)) return base::WalkAction::skip;
    listing.entries.emplace_back(entry.path, entry.kind);
    if (entry.kind == base::EntryKind::dir) listing.dirs.insert(entry.path);
    if (entry.kind == base::EntryKind::file) listing.files.emplace(entry.path, entry.mode);
    return base::WalkAction::proceed;
  });
  if (!walked) return std::unexpected(VersioningError::io(std::move(walked).error()));
  return listing;
}

// The blob id of every member of the snapshot, once the snapshot has proven to be the
// checkpoint's tree.
VResult<std::map<std::string, detail::BlobId>> verified_blob_ids(const fs::path& snapshot, const std::string& file_tree_ref) {
  const detail::TreeScan scan = TRY(detail::scan_tree(snapshot, false));
  const detail::HashedTree hashed = TRY(detail::hash_scanned(snapshot, scan));
  if (hashed.ref != file_tree_ref)
    return std::unexpected(VersioningError::invalid_layout("file tree snapshot hash did not match manifest"));
  std::map<std::string, detail::BlobId> ids;
  for (std::size_t i = 0; i < scan.files.size(); ++i) ids.emplace(scan.files[i], hashed.blob_ids[i]);
  return ids;
}

// A folder below the root ("" is the root itself), opened without following a link.
VResult<base::Fd> open_folder(int root_fd, const std::string& rel) {
  if (!rel.empty()) return detail::open_beneath(root_fd, rel, O_RDONLY | O_DIRECTORY);
  base::Fd dup(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!dup) return std::unexpected(io_error("open", ".", errno));
  return dup;
}

// The files of the folder that already hold the checkpoint's bytes and permission bits.
VResult<std::set<std::string>> unchanged_files(const fs::path& folder, const Listing& wanted, const Listing& present,
                                               const std::map<std::string, detail::BlobId>& ids) {
  detail::TreeScan candidates;
  for (const auto& [path, mode] : wanted.files)
    if (auto now = present.files.find(path); now != present.files.end() && now->second == mode) candidates.files.push_back(path);
  std::set<std::string> unchanged;
  if (candidates.files.empty()) return unchanged;
  const detail::HashedTree hashed = TRY(detail::hash_scanned(folder, candidates));
  for (std::size_t i = 0; i < candidates.files.size(); ++i)
    if (hashed.blob_ids[i] == ids.at(candidates.files[i])) unchanged.insert(candidates.files[i]);
  return unchanged;
}

// Removes what the checkpoint does not hold, innermost first, so a folder is looked at after
// its contents. A folder that keeps something left alone stays; one that stands where the
// checkpoint has a file goes with everything in it.
VResult<void> remove_extras(int root_fd, const Listing& wanted, const Listing& present, std::set<std::string>& changed) {
  for (auto entry = present.entries.rbegin(); entry != present.entries.rend(); ++entry) {
    const auto& [path, kind] = *entry;
    const bool file_here = wanted.files.contains(path);
    const bool dir_here = wanted.dirs.contains(path);
    const bool keep = kind == base::EntryKind::file  ? file_here
                      : kind == base::EntryKind::dir ? dir_here
                                                     : !file_here && !dir_here;
    if (keep) continue;
    base::Fd parent = TRY(open_folder(root_fd, parent_of(path)));
    const std::string name = name_of(path);
    if (kind == base::EntryKind::dir && !file_here) {
      if (int err = fault::inject(fault::Op::remove)) return std::unexpected(io_error("remove", path, err));
      if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) continue;
        return std::unexpected(io_error("remove", path, errno));
      }
    } else {
      TRYV(detail::remove_at(parent.get(), name, path));
    }
    // A folder that is gone needs no sync; the one that held it does.
    std::erase_if(changed, [&](const std::string& dir) { return dir == path || dir.starts_with(path + "/"); });
    changed.insert(parent_of(path));
  }
  return {};
}

// Parents come before their children in the set's order.
VResult<void> make_missing_dirs(int root_fd, const Listing& wanted, const Listing& present, std::set<std::string>& changed) {
  for (const std::string& dir : wanted.dirs) {
    if (present.dirs.contains(dir)) continue;
    base::Fd parent = TRY(open_folder(root_fd, parent_of(dir)));
    if (int err = fault::inject(fault::Op::mkdir)) return std::unexpected(io_error("mkdir", dir, err));
    if (::mkdirat(parent.get(), name_of(dir).c_str(), kNewFolderMode) != 0) return std::unexpected(io_error("mkdir", dir, errno));
    changed.insert(parent_of(dir));
  }
  return {};
}

// Replaces (or creates) rel below the root with the snapshot's file: a temporary file beside it
// gets the content and the exact permission bits, is synced and renamed over the old one.
VResult<void> replace_file(int snapshot_fd, int root_fd, const std::string& rel, std::uint32_t mode) {
  static std::atomic<std::uint64_t> counter{0};
  base::Fd from = TRY(detail::open_beneath(snapshot_fd, rel, O_RDONLY));
  base::Fd parent = TRY(open_folder(root_fd, parent_of(rel)));
  const std::string temp = fmt::format("{}{}-{}", kInPlaceTempPrefix, ::getpid(), counter++);
  if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("write", rel, err));
  base::Fd to(::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return std::unexpected(io_error("create", rel, errno));
  auto written = [&]() -> VResult<void> {
    TRYV(detail::copy_file_content(from.get(), to.get(), rel));
    if (::fchmod(to.get(), static_cast<mode_t>(mode)) != 0) return std::unexpected(io_error("chmod", rel, errno));
    if (::fsync(to.get()) != 0) return std::unexpected(io_error("sync", rel, errno));
    if (::close(to.release()) != 0) return std::unexpected(io_error("close", rel, errno));
    if (int err = fault::inject(fault::Op::rename)) return std::unexpected(io_error("rename", rel, err));
    if (::renameat(parent.get(), temp.c_str(), parent.get(), name_of(rel).c_str()) != 0)
      return std::unexpected(io_error("rename", rel, errno));
    return {};
  }();
  if (!written) ::unlinkat(parent.get(), temp.c_str(), 0);
  return written;
}

VResult<void> sync_folders(int root_fd, const std::set<std::string>& folders) {
  for (const std::string& rel : folders) {
    base::Fd dir = TRY(open_folder(root_fd, rel));
    if (::fsync(dir.get()) != 0) return std::unexpected(io_error("sync", rel.empty() ? "." : rel, errno));
  }
  return {};
}

// Makes folder hold exactly the snapshot's folders and files, outside what is left alone.
VResult<void> rewrite(const fs::path& snapshot, const fs::path& folder, const std::map<std::string, detail::BlobId>& ids) {
  Listing wanted = TRY(list_tree(snapshot));
  // A snapshot of shared, read-only files keeps its files' permission bits beside the tree.
  const detail::SnapshotModes modes = TRY(detail::SnapshotModes::load(snapshot));
  for (auto& [path, mode] : wanted.files) mode = modes.of(path, mode);
  const Listing present = TRY(list_tree(folder));
  const std::set<std::string> unchanged = TRY(unchanged_files(folder, wanted, present, ids));
  auto root_fd = base::open_dir(folder);
  if (!root_fd) return std::unexpected(VersioningError::io(std::move(root_fd).error()));
  auto snapshot_fd = base::open_dir(snapshot);
  if (!snapshot_fd) return std::unexpected(VersioningError::io(std::move(snapshot_fd).error()));

  std::set<std::string> changed;
  TRYV(remove_extras(root_fd->get(), wanted, present, changed));
  TRYV(make_missing_dirs(root_fd->get(), wanted, present, changed));
  for (const auto& [path, mode] : wanted.files) {
    if (unchanged.contains(path)) continue;
    TRYV(replace_file(snapshot_fd->get(), root_fd->get(), path, mode));
    changed.insert(parent_of(path));
  }
  return sync_folders(root_fd->get(), changed);
}

}  // namespace

VResult<CheckpointManifest> VersioningStore::restore_checkpoint_in_place(const CheckpointId& checkpoint_id,
                                                                         const fs::path& folder) const {
  auto [manifest, snapshot] = TRY(detail::restorable_snapshot(*this, checkpoint_id));
  // Re-creating a missing folder is not a restore's business: it would not be the user's folder.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(VersioningError::invalid_layout(
        fmt::format("folder to restore in place is missing: {}", printable(folder.native()))));
  const auto ids = TRY(verified_blob_ids(snapshot, manifest.file_tree_ref));
  // Nothing above touched the folder.
  TRYV(rewrite(snapshot, folder, ids));
  return manifest;
}

}  // namespace vandrels::versioning
