/*
 * Filesystem helpers built on descriptors: relative paths are resolved one component at a time
 * under a folder descriptor with O_NOFOLLOW, so a symbolic link anywhere in them is refused rather
 * than followed. Fd owns a descriptor and closes it on reset; on it rest bounded reads, atomic
 * writes that fill a temporary file and rename it over the target, a sorted tree walk driven by a
 * visitor, an iterative tree removal that keeps one folder open, and a tree copy that keeps sparse
 * holes. Failures come back as IoError values whose message names the operation and the path.
 */
#include "vandrels/base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fmt/core.h>
#include <vector>

#include "vandrels/base/path_rules.hpp"

namespace vandrels::base {

// Closes the descriptor it holds, if any, before taking ownership of fd.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Last component of path: a/b/c gives c, and a path without a slash is returned whole.
std::string_view WalkEntry::name() const {
  std::string_view p = path;
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

namespace {

using Void = Result<void, IoError>;

// The message is op and what joined by a space, for example open a/b, and the errno is turned into
// the error by IoError::from_errno.
IoError sys_error(std::string_view op, std::string_view what, int err) {
  return IoError::from_errno(fmt::format("{} {}", op, what), err);
}

// For refusals the code decides itself: the message reads op what: why, with a code chosen here
// rather than taken from errno.
IoError own_error(std::string_view op, std::string_view what, std::string_view why, int code) {
  return IoError{fmt::format("{} {}: {}", op, what, why), code};
}

// An empty prefix yields the bare name, so top-level entries carry no leading slash.
std::string join(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return fmt::format("{}/{}", prefix, name);
}

// Plain names only, so nothing could leave the root or mean something other than the names
// written. Which names input may use is its caller's rule: backslashes and the reserved names
// are ordinary names here.
constexpr RelativePathRules kPlainNames{
    .plain_components = true, .allow_backslash = true, .allow_repository = true, .allow_app_folder = true};

// Splits a relative path into plain names, refusing anything else.
Result<std::vector<std::string>, IoError> split_relative(std::string_view op,
                                                         std::string_view relpath) {
  // A refusal reuses the path checker's text as the message, with EINVAL.
  if (auto checked = check_relative_path(relpath, kPlainNames); !checked)
    return std::unexpected(own_error(op, relpath, path_refusal_text(checked.error()), EINVAL));
  std::vector<std::string> parts;
  for (std::string_view part : path_components(relpath)) parts.emplace_back(part);
  return parts;
}

bool is_symlink_at(int dirfd, const std::string& name) {
  struct stat st {};
  // Looks at the entry itself, not a link's target; a failed stat counts as not a link.
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

IoError open_failure(std::string_view op, std::string_view relpath, int dirfd,
                     const std::string& name, int err) {
  // Opening a link with O_NOFOLLOW fails with ELOOP, or ENOTDIR when O_DIRECTORY is also set, so
  // those codes are checked against the entry and reported as a link by name; any other failure
  // keeps its errno.
  if ((err == ELOOP || err == ENOTDIR) && is_symlink_at(dirfd, name))
    return own_error(op, relpath, fmt::format("'{}' is a symbolic link", name), ELOOP);
  return sys_error(op, relpath, err);
}

// Opens the folder that holds the last of parts, one component at a time, never through a link.
// `flags` are those of the returned folder (O_PATH is enough to look up and read below it).
Result<Fd, IoError> open_parent(std::string_view op, int dirfd, std::string_view relpath,
                                const std::vector<std::string>& parts, int flags, bool create) {
  // held owns the folder opened last and each reset closes the level above it, so only the deepest
  // folder stays open; cur aliases it.
  Fd held;
  int cur = dirfd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& name = parts[i];
    // Only the folder that directly holds the final name gets the caller's flags; those above get
    // O_PATH. For parts a, b, c: a opens with O_PATH, b with flags, and c is left to the caller.
    int step_flags = (i + 2 == parts.size() ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(cur, name.c_str(), step_flags);
    // When creating, a missing folder is made with mode 0755 and reopened; EEXIST is accepted
    // because another process may have made it between the open and the mkdir.
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur, name.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(sys_error("mkdir", relpath, errno));
      fd = ::openat(cur, name.c_str(), step_flags);
    }
    if (fd < 0) return std::unexpected(open_failure(op, relpath, cur, name, errno));
    held.reset(fd);
    cur = fd;
  }
  // With a single component the loop never runs, so dirfd itself is reopened as . and the caller
  // still receives a descriptor it owns, with the flags it asked for.
  if (held) return held;
  int fd = ::openat(dirfd, ".", flags | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_error(op, relpath, errno));
  return Fd(fd);
}

Void write_all(int fd, std::string_view bytes, std::string_view what) {
  // write may take fewer bytes than asked, so the rest is retried until all are written; EINTR
  // retries the same call.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("write", what, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string temp_name(std::string_view target) {
  static std::atomic<std::uint64_t> sequence{0};
  // Long names are shortened so the temporary name still fits NAME_MAX.
  auto stem = target.substr(0, 120);
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // Gives .<stem>.<pid>-<sequence>-<clock bits>.tmp, the last two in hex with only the low 24 bits
  // of the steady clock; the leading dot hides it from plain listings, and the process-wide
  // sequence separates calls within one process.
  return fmt::format(".{}.{}-{:x}-{:x}.tmp", stem, ::getpid(), sequence.fetch_add(1),
                     static_cast<std::uint64_t>(now) & 0xffffff);
}

// The shared core of both atomic writes: dirfd is the folder, name a single component.
Void write_in_dir(int dirfd, const std::string& name, std::string_view bytes,
                  const WriteOptions& options, std::string_view what) {
  struct stat st {};
  bool keep = false;
  // The target is inspected without following links: a link is refused with ELOOP, a folder with
  // EISDIR, a missing file is fine, and an existing regular file lends its mode when keep_mode is
  // set.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(own_error("write", what, "is a symbolic link", ELOOP));
    if (S_ISDIR(st.st_mode)) return std::unexpected(sys_error("write", what, EISDIR));
    keep = options.keep_mode && S_ISREG(st.st_mode);
  } else if (errno != ENOENT) {
    return std::unexpected(sys_error("stat", what, errno));
  }

  std::string tmp;
  Fd out;
  // O_EXCL never reuses an existing name; on EEXIST a fresh name is tried, up to 100 times, and
  // any other error stops at once.
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    tmp = temp_name(name);
    int fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      keep ? 0600 : options.mode);
    if (fd >= 0) {
      out.reset(fd);
    } else if (errno != EEXIST) {
      return std::unexpected(sys_error("create temporary file for", what, errno));
    }
  }
  if (!out) return std::unexpected(sys_error("create temporary file for", what, EEXIST));

  // The steps run in order: data written, mode set and, with sync, flushed before close and
  // rename, so after a crash the target name holds either the old file or the complete new one.
  // close is checked because it can report a failed write.
  auto finish = [&]() -> Void {
    TRYV(write_all(out.get(), bytes, what));
    if (keep && ::fchmod(out.get(), st.st_mode & 07777) != 0)
      return std::unexpected(sys_error("chmod", what, errno));
    if (options.sync && ::fsync(out.get()) != 0) return std::unexpected(sys_error("fsync", what, errno));
    // release hands the descriptor to close so Fd does not close it a second time.
    if (::close(out.release()) != 0) return std::unexpected(sys_error("close", what, errno));
    if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0)
      return std::unexpected(sys_error("rename", what, errno));
    return {};
  };
  // On any failure the temporary file is closed and unlinked; the target is untouched because the
  // rename is the last step.
  if (auto done = finish(); !done) {
    out.reset();
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return done;
  }
  // The rename is durable only once the folder entry is on disk.
  if (options.sync && ::fsync(dirfd) != 0) return std::unexpected(sys_error("fsync folder of", what, errno));
  return {};
}

Result<Fd, IoError> open_for_read(int dirfd, std::string_view relpath, bool nofollow) {
  // O_NONBLOCK keeps a FIFO from stalling the open; regular files ignore it.
  int flags = O_RDONLY | O_NONBLOCK;
  Fd fd;
  // With nofollow every component is opened without following links; otherwise the path is opened
  // as given, following links, relative to dirfd.
  if (nofollow) {
    fd = TRY(openat_nofollow(dirfd, relpath, flags));
  } else {
    std::string path(relpath);
    int raw = ::openat(dirfd, path.c_str(), flags | O_CLOEXEC);
    if (raw < 0) return std::unexpected(sys_error("open", relpath, errno));
    fd.reset(raw);
  }
  struct stat st {};
  // fstat on the open descriptor judges what was actually opened, not what the name pointed to
  // earlier.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error("stat", relpath, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(own_error("read", relpath, "not a regular file", EINVAL));
  return fd;
}

Result<std::vector<std::string>, int> list_names(int dirfd) {
  // A fresh descriptor for the same folder is opened because fdopendir takes ownership of it and
  // closedir closes it, leaving the caller's dirfd open.
  int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on error; clearing errno first tells them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(err);
  // std::string compares as unsigned bytes, which is the order promised to callers.
  std::sort(names.begin(), names.end());
  return names;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::dir;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

Result<WalkEntry, IoError> stat_entry(int dirfd, std::string_view prefix, const std::string& name,
                                      int depth) {
  WalkEntry entry;
  entry.path = join(prefix, name);
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link describe itself, size included, rather than its target.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(sys_error("stat", entry.path, errno));
  entry.kind = kind_of(st.st_mode);
  entry.size = static_cast<std::uint64_t>(st.st_size);
  entry.mode = st.st_mode & 07777;
  entry.device = static_cast<std::uint64_t>(st.st_dev);
  entry.inode = static_cast<std::uint64_t>(st.st_ino);
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  entry.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  entry.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  entry.depth = depth;
  // dir_fd is the descriptor of the folder being listed; the walker closes it once that folder is
  // done, so it is only usable during the visit.
  entry.dir_fd = dirfd;
  return entry;
}

Result<Fd, IoError> open_subdir(int dirfd, const WalkEntry& entry) {
  std::string name(entry.name());
  // Reopening by name with O_NOFOLLOW means an entry swapped for a link since its stat fails as a
  // link instead of being entered.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(open_failure("open", entry.path, dirfd, name, errno));
  return Fd(fd);
}

class Walker {
 public:
  Walker(const WalkVisitor& visitor, const WalkOptions& options, std::string root)
      : visitor_(visitor), options_(options), root_(std::move(root)) {}

  // Answers false once the walk is to end (a stop from the visitor or an unhandled error).
  Result<bool, IoError> walk(int dirfd, const std::string& prefix, int depth) {
    // Entries listed here get depth d, so with max_depth 1 the root's entries are visited but
    // entering any subfolder reports ELOOP through the error handler.
    if (depth > options_.max_depth)
      return failed(own_error("walk", prefix, fmt::format("deeper than {} levels", options_.max_depth), ELOOP));
    auto names = list_names(dirfd);
    if (!names) return failed(sys_error("read folder", prefix.empty() ? root_ : prefix, names.error()));
    for (const std::string& name : *names) {
      auto entry = stat_entry(dirfd, prefix, name, depth);
      if (!entry) {
        // An entry that cannot be stat'ed is never shown to the visitor; the handler decides
        // whether to go on.
        if (auto go_on = TRY(failed(std::move(entry).error())); !go_on) return false;
        continue;
      }
      // Visits are pre-order in sorted name order: a folder is seen before its contents, and skip
      // keeps the walk out of it.
      WalkAction action = visitor_(*entry);
      if (action == WalkAction::stop) return false;
      if (action == WalkAction::skip || entry->kind != EntryKind::dir) continue;
      auto child = open_subdir(dirfd, *entry);
      if (!child) {
        if (auto go_on = TRY(failed(std::move(child).error())); !go_on) return false;
        continue;
      }
      // Each level keeps its child descriptor open while the deeper walk runs, so open descriptors
      // grow with depth; false from below ends every level above without further visits.
      if (auto go_on = TRY(walk(child->get(), entry->path, depth + 1)); !go_on) return false;
    }
    return true;
  }

 private:
  // Lets the caller's handler decide whether an error ends the walk.
  Result<bool, IoError> failed(IoError error) {
    // Without a handler every error ends the walk and is returned; a handler answer other than
    // stop lets the walk continue past the failed entry.
    if (options_.on_error && options_.on_error(error) != WalkAction::stop) return true;
    return std::unexpected(std::move(error));
  }

  const WalkVisitor& visitor_;
  const WalkOptions& options_;
  std::string root_;
};

// Depth limit of copy_contents; the walk takes its limit from its options instead.
constexpr int kMaxTreeDepth = 512;

// Empties the folder open as dirfd without recursion and without one descriptor per level, so
// it reaches any depth (a tree deeper than the walk limit, or than the descriptors a process
// may hold). Only the folder being emptied is open; the way back up is "..", checked against
// the device and inode noted on the way down, so a folder moved meanwhile ends the removal
// instead of letting it work somewhere else.
Void remove_contents(int dirfd, const std::string& root_shown) {
  struct Level {
    dev_t dev;
    ino_t ino;
    std::string shown;
    std::vector<std::string> names;  // still to remove, last first
  };
  auto list = [](int fd, const std::string& shown) -> Result<std::vector<std::string>, IoError> {
    auto names = list_names(fd);
    if (!names) return std::unexpected(sys_error("read folder", shown, names.error()));
    // Reversed so pop_back yields the names in sorted order.
    std::reverse(names->begin(), names->end());
    return std::move(*names);
  };
  // A duplicate lets cur be replaced and closed as the removal moves, without closing the caller's
  // dirfd.
  int first = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (first < 0) return std::unexpected(sys_error("open", root_shown, errno));
  Fd cur(first);
  struct stat st {};
  if (::fstat(cur.get(), &st) != 0) return std::unexpected(sys_error("stat", root_shown, errno));
  std::vector<Level> levels;
  levels.push_back(Level{st.st_dev, st.st_ino, root_shown, TRY(list(cur.get(), root_shown))});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.names.empty()) {
      // The starting folder is only emptied, never removed; removing it is up to the caller.
      if (levels.size() == 1) return {};
      // Copied before pop_back, which would leave level and its strings dangling.
      const std::string shown = level.shown;
      levels.pop_back();
      Level& parent = levels.back();
      int up = ::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (up < 0) return std::unexpected(sys_error("open", parent.shown, errno));
      cur = Fd(up);
      if (::fstat(cur.get(), &st) != 0) return std::unexpected(sys_error("stat", parent.shown, errno));
      if (st.st_dev != parent.dev || st.st_ino != parent.ino)
        return std::unexpected(own_error("remove", shown, "moved while it was being removed", ESTALE));
      // Below an empty root_shown a name has no slash; npos + 1 wraps to 0 and the whole text is
      // kept.
      const std::string name = shown.substr(shown.rfind('/') + 1);
      if (::unlinkat(cur.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return std::unexpected(sys_error("remove", shown, errno));
      continue;
    }
    const std::string name = std::move(level.names.back());
    level.names.pop_back();
    std::string path = join(level.shown, name);
    // Unlinking first means a link is always removed as itself; only real folders are entered.
    if (::unlinkat(cur.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Linux answers EISDIR to a plain unlink of a folder; that is the only error which leads to
    // descending into it.
    if (errno != EISDIR) return std::unexpected(sys_error("remove", path, errno));
    int fd = ::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(open_failure("open", path, cur.get(), name, errno));
    Fd child(fd);
    if (::fstat(child.get(), &st) != 0) return std::unexpected(sys_error("stat", path, errno));
    std::vector<std::string> names = TRY(list(child.get(), path));
    // Moving down closes the parent, which is reached again only through .. and the inode check.
    cur = std::move(child);
    levels.push_back(Level{st.st_dev, st.st_ino, std::move(path), std::move(names)});
  }
  return {};
}

// One stretch of data, [offset, end): in the kernel where it can, else through a buffer.
Void copy_range(int from, int to, off_t offset, off_t end, bool& in_kernel, std::string_view what) {
  // copy_file_range is given its own offsets, so neither descriptor's file position is used or
  // moved.
  while (offset < end && in_kernel) {
    off_t in = offset, out = offset;
    ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(end - offset), 0);
    if (n > 0) {
      offset += n;
      continue;
    }
    if (n == 0) return {};  // the file shrank since its extent was found
    if (errno == EINTR) continue;
    // These errors mean kernel copying cannot be used here; clearing in_kernel falls back to the
    // buffer for this range and, since the flag is the caller's, for every later range too.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return std::unexpected(sys_error("copy", what, errno));
    in_kernel = false;
  }
  char buffer[1 << 16];
  while (offset < end) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - offset, static_cast<off_t>(sizeof buffer)));
    // On this path a range of 100000 bytes is read as 65536 and then 34464, each written at the
    // same offset in the destination, so holes between ranges stay holes.
    ssize_t n = ::pread(from, buffer, want, offset);
    // Zero means the source ended before end, as when it shrank; the copy stops without error.
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("read", what, errno));
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(to, buffer + done, static_cast<std::size_t>(n - done), offset + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(sys_error("write", what, errno));
      }
      done += w;
    }
    offset += n;
  }
  return {};
}

}  // namespace

Result<void, IoError> copy_file_data(int from, int to, std::string_view what) {
  bool in_kernel = true;
  off_t offset = 0;
  while (true) {
    // Only data extents are copied: SEEK_DATA finds the next data at or after offset, SEEK_HOLE
    // its end. A 10 MiB file with 4 KiB of data at its start and at 8 MiB copies two stretches,
    // and the ftruncate below supplies the rest as holes.
    off_t data = ::lseek(from, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole (or nothing) from here to the end
      // A file system that cannot tell holes: the rest is copied as data.
      if (errno != EINVAL && errno != EOPNOTSUPP) return std::unexpected(sys_error("seek", what, errno));
      data = offset;
      off_t end = ::lseek(from, 0, SEEK_END);
      if (end < 0) return std::unexpected(sys_error("seek", what, errno));
      TRYV(copy_range(from, to, data, end, in_kernel, what));
      offset = end;
      break;
    }
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) return std::unexpected(sys_error("seek", what, errno));
    TRYV(copy_range(from, to, data, hole, in_kernel, what));
    offset = hole;
  }
  // Holes at the end are the file's size, not data: the copy gets them by its length.
  struct stat st {};
  if (::fstat(from, &st) != 0) return std::unexpected(sys_error("stat", what, errno));
  // The larger of the source's size now and how far the copy reached, so the destination length
  // matches even if the source changed size during the copy.
  const off_t size = std::max<off_t>(st.st_size, offset);
  if (::ftruncate(to, size) != 0) return std::unexpected(sys_error("truncate", what, errno));
  return {};
}

namespace {

// Set-id bits are dropped: a copy made by a privileged process must not hand out privileges.
constexpr mode_t kCopiedBits = 01777;

Void copy_file(int src_dir, int dst_dir, const WalkEntry& entry) {
  std::string name(entry.name());
  int in = ::openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return std::unexpected(open_failure("open", entry.path, src_dir, name, errno));
  Fd from(in);
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return std::unexpected(sys_error("stat", entry.path, errno));
  // The entry may have been swapped between the listing and the open.
  if (!S_ISREG(st.st_mode)) return std::unexpected(own_error("copy", entry.path, "no longer a regular file", EINVAL));
  // O_EXCL makes an existing destination file fail with EEXIST rather than be overwritten; 0600
  // keeps it private until its mode is set.
  int out = ::openat(dst_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return std::unexpected(sys_error("create", entry.path, errno));
  Fd to(out);
  TRYV(copy_file_data(from.get(), to.get(), entry.path));
  // Set after the data, from the source bits less set-id; fchmod is not subject to the umask.
  if (::fchmod(to.get(), st.st_mode & kCopiedBits) != 0)
    return std::unexpected(sys_error("chmod", entry.path, errno));
  // close is checked so a write error it reports is not lost.
  if (::close(to.release()) != 0) return std::unexpected(sys_error("close", entry.path, errno));
  return {};
}

Result<Fd, IoError> make_subdir(int dst_dir, const WalkEntry& entry) {
  std::string name(entry.name());
  // Made private first and given its real mode once filled, so read-only folders copy too.
  if (::mkdirat(dst_dir, name.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(sys_error("mkdir", entry.path, errno));
  int fd = ::openat(dst_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(open_failure("open", entry.path, dst_dir, name, errno));
  return Fd(fd);
}

Void copy_contents(int src_dir, int dst_dir, const std::string& prefix, int depth,
                   const CopyOptions& options) {
  // Each level holds two descriptors open while copying below it, so this limit also bounds
  // descriptor use.
  if (depth > kMaxTreeDepth) return std::unexpected(own_error("copy", prefix, "tree too deep", ELOOP));
  auto names = list_names(src_dir);
  if (!names) return std::unexpected(sys_error("read folder", prefix.empty() ? "." : prefix, names.error()));
  for (const std::string& name : *names) {
    // Unlike the walk, every error here ends the copy at once, leaving what was already copied in
    // place.
    WalkEntry entry = TRY(stat_entry(src_dir, prefix, name, depth));
    // An excluded folder is skipped along with everything under it.
    if (options.exclude && options.exclude(entry)) continue;
    switch (entry.kind) {
      case EntryKind::file:
        TRYV(copy_file(src_dir, dst_dir, entry));
        break;
      case EntryKind::dir: {
        Fd from = TRY(open_subdir(src_dir, entry));
        Fd to = TRY(make_subdir(dst_dir, entry));
        TRYV(copy_contents(from.get(), to.get(), entry.path, depth + 1, options));
        if (::fchmod(to.get(), entry.mode & kCopiedBits) != 0)
          return std::unexpected(sys_error("chmod", entry.path, errno));
        break;
      }
      case EntryKind::symlink:
        // Links and other special files are refused or, under any other setting, skipped without
        // notice.
        if (options.symlinks == Unsupported::refuse)
          return std::unexpected(own_error("copy", entry.path, "symbolic link not copied", ELOOP));
        break;
      case EntryKind::other:
        if (options.special == Unsupported::refuse)
          return std::unexpected(own_error("copy", entry.path, "unsupported file type", ENOTSUP));
        break;
    }
  }
  return {};
}

}  // namespace

Result<Fd, IoError> open_dir(const std::filesystem::path& path) {
  // Follows links in path, unlike the relative openers.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_error("open", path.native(), errno));
  return Fd(fd);
}

Result<Fd, IoError> openat_nofollow(int dirfd, std::string_view relpath, int flags, mode_t mode) {
  auto parts = TRY(split_relative("open", relpath));
  // The parent only needs lookup, so O_PATH is enough; the final name is opened with O_NOFOLLOW
  // too, so no component is ever followed.
  Fd parent = TRY(open_parent("open", dirfd, relpath, parts, O_PATH, false));
  const std::string& last = parts.back();
  int fd = ::openat(parent.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(open_failure("open", relpath, parent.get(), last, errno));
  return Fd(fd);
}

Result<std::string, IoError> read_fd(int fd, std::size_t max_bytes, std::string_view what) {
  std::string bytes;
  struct stat st {};
  // For a regular file, an oversized one fails before any read and the buffer is sized once; for
  // pipes and others, or when fstat fails, the limit is enforced while reading.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
      return std::unexpected(own_error("read", what, fmt::format("larger than the limit of {} bytes", max_bytes), EFBIG));
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[1 << 16];
  while (true) {
    // One byte past the bound is enough to know the bound is broken.
    std::size_t remaining = max_bytes - bytes.size();
    // Example: limit 10 with 8 bytes held leaves 2, so 3 are asked for; if 3 arrive, 11 exceeds
    // the limit and the read fails with EFBIG.
    std::size_t want = remaining >= sizeof buffer ? sizeof buffer : remaining + 1;
    ssize_t n = ::read(fd, buffer, want);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("read", what, errno));
    }
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
      return std::unexpected(own_error("read", what, fmt::format("larger than the limit of {} bytes", max_bytes), EFBIG));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string, IoError> read_fd_head(int fd, std::size_t max_bytes, std::string_view what) {
  // The buffer takes max_bytes up front and shrinks to what was read; a longer file is not an
  // error, only its first max_bytes are returned.
  std::string bytes(max_bytes, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("read", what, errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Result<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Follows links anywhere in path; relative paths start at the working folder.
  Fd fd = TRY(open_for_read(AT_FDCWD, path.native(), false));
  return read_fd(fd.get(), max_bytes, path.native());
}

Result<std::string, IoError> read_file_at(int dirfd, std::string_view relpath, std::size_t max_bytes) {
  // Refuses a link in any component of relpath.
  Fd fd = TRY(open_for_read(dirfd, relpath, true));
  return read_fd(fd.get(), max_bytes, relpath);
}

Result<void, IoError> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                   const WriteOptions& options) {
  std::string name = path.filename().native();
  // A path ending in a slash has an empty file name, and . or .. name no file, so these are
  // refused before any folder is touched.
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(own_error("write", path.native(), "not a file name", EINVAL));
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (options.create_parents) TRYV(make_dirs(folder));
  // The folder is opened following links; only the final name is checked for being a link, in
  // write_in_dir.
  Fd dir = TRY(open_dir(folder));
  return write_in_dir(dir.get(), name, bytes, options, path.native());
}

Result<void, IoError> atomic_write_at(int dirfd, std::string_view relpath, std::string_view bytes,
                                      const WriteOptions& options) {
  auto parts = TRY(split_relative("write", relpath));
  // O_RDONLY rather than O_PATH, because write_in_dir may fsync this descriptor, which an O_PATH
  // descriptor does not allow.
  Fd parent = TRY(open_parent("write", dirfd, relpath, parts, O_RDONLY, options.create_parents));
  return write_in_dir(parent.get(), parts.back(), bytes, options, relpath);
}

Result<void, IoError> walk_tree(const std::filesystem::path& root, const WalkVisitor& visitor,
                                const WalkOptions& options) {
  Fd dir = TRY(open_dir(root));
  Walker walker(visitor, options, root.native());
  // The root itself is not visited; its entries start at depth 1 with paths relative to root.
  TRY(walker.walk(dir.get(), "", 1));
  return {};
}

Result<void, IoError> walk_tree_at(int dirfd, const std::string& prefix, int prefix_depth, const WalkVisitor& visitor,
                                   const WalkOptions& options) {
  Walker walker(visitor, options, prefix);
  // Paths and depths continue from prefix: with prefix a/b and prefix_depth 2, child x is visited
  // as a/b/x at depth 3.
  TRY(walker.walk(dirfd, prefix, prefix_depth + 1));
  return {};
}

Result<void, IoError> make_dirs(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::path prefix;
  // Each step extends prefix by one component and makes it, so a/b makes a and then a/b; the root
  // and empty parts from a trailing slash are skipped.
  for (const auto& part : path) {
    prefix /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st {};
    // An existing name counts only if stat, which follows links, finds a folder; anything else
    // fails as ENOTDIR.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return std::unexpected(sys_error("mkdir", prefix.native(), err));
  }
  return {};
}

Result<void, IoError> remove_tree(const std::filesystem::path& path) {
  // A file or link is removed directly, so a link to a folder loses only the link; a missing path
  // counts as success.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR) return std::unexpected(sys_error("remove", path.native(), errno));
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_error("open", path.native(), errno));
  Fd dir(fd);
  TRYV(remove_contents(dir.get(), path.native()));
  dir.reset();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(sys_error("remove", path.native(), errno));
  return {};
}

Result<void, IoError> copy_tree(const std::filesystem::path& src, const std::filesystem::path& dst,
                                const CopyOptions& options) {
  Fd from = TRY(open_dir(src));
  struct stat st {};
  // The source's mode is read first and applied to the destination root last, after its contents,
  // so a read-only source root still copies.
  if (::fstat(from.get(), &st) != 0) return std::unexpected(sys_error("stat", src.native(), errno));
  // make_dirs accepts an existing destination, whose contents are then merged with the copy.
  TRYV(make_dirs(dst));
  Fd to = TRY(open_dir(dst));
  TRYV(copy_contents(from.get(), to.get(), "", 1, options));
  if (::fchmod(to.get(), st.st_mode & kCopiedBits) != 0)
    return std::unexpected(sys_error("chmod", dst.native(), errno));
  return {};
}

}  // namespace vandrels::base
