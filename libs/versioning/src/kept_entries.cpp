/*
 * Lists, checks and carries over the entries of a tree that a checkpoint does not hold.
 * kept_entries walks a tree and keeps links and special files, ".vandrels" entries, and folders
 * with no regular file anywhere below. check_keepable asks place_of whether a non-folder in the
 * restored tree stands above such an entry. carry_kept lists the old tree again and renames each
 * entry into the new one where place_of finds it free, or makes empty folders anew, first making
 * missing parents with make_parents.
 */
#include "kept_entries.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <set>

#include "fsutil.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/files.hpp"

namespace vandrels::versioning::detail {

namespace fs = std::filesystem;

namespace {

enum class Place : std::uint8_t { free, folder, taken, blocked };

// What stands at rel below root, looking at every folder above it without following links:
// free (nothing, and every folder above is a folder or missing), folder, taken (anything else),
// or blocked (something above it is not a folder). blocker names that something.
Place place_of(const fs::path& root, const std::string& rel, std::string* blocker = nullptr) {
  // For "a/b/c" it lstats root/a, root/a/b, then root/a/b/c: a missing a answers free at once, a
  // file at a/b answers blocked with blocker "a/b", and c itself decides folder or taken.
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = rel.find('/', from);
    const std::string prefix = rel.substr(0, slash);
    struct stat st {};
    const bool exists = ::lstat((root / prefix).c_str(), &st) == 0;
    if (slash == std::string::npos) {
      if (!exists) return Place::free;
      return S_ISDIR(st.st_mode) ? Place::folder : Place::taken;
    }
    // Nothing can stand below a missing folder, so the whole path counts as free to create.
    if (!exists) return Place::free;
    if (!S_ISDIR(st.st_mode)) {
      if (blocker) *blocker = prefix;
      return Place::blocked;
    }
    from = slash + 1;
  }
}

VResult<void> make_folder(const fs::path& path, std::uint32_t mode) {
  if (int err = fault::inject(fault::Op::mkdir)) return std::unexpected(io_error("mkdir", path.native(), err));
  // EEXIST counts as success, so a carry that is run again does not fail on folders it made
  // before.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) return {};
  return std::unexpected(io_error("mkdir", path.native(), errno));
}

// The folders above rel that to lacks, made with the modes of their counterparts in from.
VResult<void> make_parents(const fs::path& from, const fs::path& to, const std::string& rel) {
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    const std::string prefix = rel.substr(0, slash);
    struct stat st {};
    if (::lstat((to / prefix).c_str(), &st) == 0) continue;
    struct stat old {};
    // Keeps only the permission bits: an old mode of 040750 gives 0750; with no counterpart in
    // from, the folder gets 0755.
    const std::uint32_t mode = ::lstat((from / prefix).c_str(), &old) == 0 ? old.st_mode & 07777 : 0755;
    TRYV(make_folder(to / prefix, mode));
  }
  return {};
}

}  // namespace

VResult<std::vector<KeptEntry>> kept_entries(const fs::path& root) {
  std::vector<KeptEntry> entries;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return entries;
  std::vector<KeptEntry> dirs;
  std::set<std::string> holding;  // folders with a regular file somewhere below
  auto walked = base::walk_tree(root, [&](const base::WalkEntry& entry) {
    switch (entry.kind) {
      case base::EntryKind::dir:
        if (entry.name() == kHiddenName) {
          entries.push_back({entry.path, KeptEntry::Kind::hidden, entry.mode});
          // Skipping the hidden folder's contents lists it as one entry, later moved by one
          // rename.
          return base::WalkAction::skip;
        }
        // Every folder starts out as empty; those that hold a regular file are erased after the
        // walk.
        entries.push_back({entry.path, KeptEntry::Kind::empty_dir, entry.mode});
        return base::WalkAction::proceed;
      case base::EntryKind::file:
        if (entry.name() == kHiddenName) {
          entries.push_back({entry.path, KeptEntry::Kind::hidden, entry.mode});
          return base::WalkAction::proceed;
        }
        for (auto slash = entry.path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = entry.path.rfind('/', slash - 1)) {
          // For "a/b/f" this inserts "a/b" then "a"; once an ancestor is already present its own
          // ancestors are too, so the loop stops.
          if (!holding.insert(entry.path.substr(0, slash)).second) break;
        }
        return base::WalkAction::proceed;
      default:
        entries.push_back({entry.path, KeptEntry::Kind::other, entry.mode});
        return base::WalkAction::proceed;
    }
  });
  if (!walked) return std::unexpected(VersioningError::io(std::move(walked).error()));
  std::erase_if(entries, [&](const KeptEntry& e) { return e.kind == KeptEntry::Kind::empty_dir && holding.contains(e.path); });
  return entries;
}

VResult<void> check_keepable(const std::vector<KeptEntry>& entries, const fs::path& restored) {
  for (const KeptEntry& entry : entries) {
    // An empty folder that cannot be placed is just not made by carry_kept, so it never refuses a
    // restore.
    if (entry.kind == KeptEntry::Kind::empty_dir) continue;
    std::string blocker;
    if (place_of(restored, entry.path, &blocker) == Place::blocked)
      return std::unexpected(VersioningError::invalid_layout(fmt::format(
          "restore would drop {}: the checkpoint holds a file at {}", printable(entry.path), printable(blocker))));
  }
  return {};
}

VResult<std::vector<std::string>> carry_kept(const fs::path& from, const fs::path& to) {
  const std::vector<KeptEntry> entries = TRY(kept_entries(from));
  std::vector<std::string> unplaced;
  for (const KeptEntry& entry : entries) {
    // Below an entry that stayed behind, everything stays with it.
    if (!unplaced.empty() && entry.path.starts_with(unplaced.back() + "/")) continue;
    const Place place = place_of(to, entry.path);
    if (entry.kind == KeptEntry::Kind::empty_dir) {
      if (place == Place::free) {
        // A free place gets the folder anew; a place that is taken, blocked or already a folder is
        // left as it is and not reported.
        TRYV(make_parents(from, to, entry.path));
        TRYV(make_folder(to / entry.path, entry.mode));
      }
      continue;
    }
    if (place == Place::free) {
      TRYV(make_parents(from, to, entry.path));
      const fs::path source = from / entry.path, target = to / entry.path;
      int err = fault::inject(fault::Op::rename);
      if (err == 0 && ::rename(source.c_str(), target.c_str()) != 0) err = errno;
      if (err != 0)
        return std::unexpected(io_error("rename", fmt::format("{} to {}", source.native(), target.native()), err));
      continue;
    }
    // The restored tree's own file or folder wins over a link or a special file at its path.
    if (entry.kind == KeptEntry::Kind::other && (place == Place::taken || place == Place::folder)) continue;
    // For example a hidden folder whose place holds a file, or any entry blocked by a file above
    // it.
    unplaced.push_back(entry.path);
  }
  return unplaced;
}

}  // namespace vandrels::versioning::detail
