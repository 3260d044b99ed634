#pragma once
// File helpers that stay safe when the paths or the trees come from outside: descriptor-based
// opens that never follow symbolic links below a root, atomic replacement of whole files, reads
// with a hard size bound, and tree walks and copies that treat links as entries, not as roads.
//
// Paths named by our own code (the store root, a workspace folder) are opened normally, links
// included. Everything below such a root that comes from input is reached with the *_at
// functions from the root's descriptor.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vandrels/base/result.hpp"

namespace vandrels::base {

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens a folder for use as a root descriptor (read-only, close-on-exec).
Result<Fd, IoError> open_dir(const std::filesystem::path& path);

// Opens dirfd/relpath, walking relpath one component at a time with O_NOFOLLOW, so no symbolic
// link anywhere on the way is followed (the error then has code ELOOP). relpath must be relative
// and made of plain names: an empty path, a leading "/", an empty component ("a//b", "a/"), "."
// or ".." and NUL bytes are refused with EINVAL before anything is opened. O_CLOEXEC is added.
Result<Fd, IoError> openat_nofollow(int dirfd, std::string_view relpath, int flags,
                                    mode_t mode = 0);

// Reads a regular file whole, refusing with code EFBIG once it holds more than max_bytes (the
// file is streamed, so a file that grows while it is read is refused too). FIFOs, devices and
// folders are refused rather than read, so a planted FIFO cannot stall the caller.
Result<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes);
Result<std::string, IoError> read_file_at(int dirfd, std::string_view relpath,
                                          std::size_t max_bytes);
// Reads from fd until end of file under the same bound; `what` names it in errors.
Result<std::string, IoError> read_fd(int fd, std::size_t max_bytes, std::string_view what);
// Reads the first max_bytes bytes of fd (fewer at end of file), for previews of files of any
// size.
Result<std::string, IoError> read_fd_head(int fd, std::size_t max_bytes, std::string_view what);

struct WriteOptions {
  mode_t mode = 0644;           // for a new file, before the umask
  bool keep_mode = true;        // an existing file keeps its permission bits exactly
  bool create_parents = false;  // create missing folders (0755); never through a link
  bool sync = true;             // fsync the file before the rename and the folder after it
};

// Replaces path with bytes so that readers see the old or the new content, never a mix: a unique
// temporary file in the same folder (O_CREAT|O_EXCL|O_NOFOLLOW) is written, synced and renamed
// over the target, then the folder is synced. The temporary file is removed on any failure. A
// target that is a symbolic link or a folder is refused.
Result<void, IoError> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                                   const WriteOptions& options = {});
// The same below a root descriptor: relpath follows the rules of openat_nofollow, and a
// symbolic link among its parents refuses the write (ELOOP).
Result<void, IoError> atomic_write_at(int dirfd, std::string_view relpath, std::string_view bytes,
                                      const WriteOptions& options = {});

enum class EntryKind : std::uint8_t { file, dir, symlink, other };

struct WalkEntry {
  std::string path;  // relative to the root, "/" between components, e.g. "docs/a.txt"
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;  // bytes of a file; a link's is the length of its target
  std::uint32_t mode = 0;  // permission bits (st_mode & 07777)
  int depth = 0;           // 1 for the root's own entries
  // What tells one state of an entry from another without reading it.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;  // modification and change times, in nanoseconds since the epoch
  std::int64_t ctime_ns = 0;
  int dir_fd = -1;         // the containing folder, open only while the visitor runs

  std::string_view name() const;  // the last component of path
};

enum class WalkAction : std::uint8_t {
  proceed,  // go on; for a folder, walk into it
  skip,     // for a folder, leave its contents out
  stop,     // end the walk now (walk_tree then succeeds)
};

using WalkVisitor = std::function<WalkAction(const WalkEntry&)>;

struct WalkOptions {
  // Called when an entry or a folder cannot be read; proceed leaves that entry out and goes on,
  // skip does the same, stop ends the walk with the error. Without a handler every error stops.
  std::function<WalkAction(const IoError&)> on_error{};
  int max_depth = 512;  // deeper folders are an error (ELOOP) rather than a deep recursion
};

// Walks the tree under root depth first, in the byte order of names within each folder, and
// hands every entry to the visitor before its contents. Symbolic links are reported as links and
// never followed (root itself may be reached through one). Errors are returned, never thrown.
Result<void, IoError> walk_tree(const std::filesystem::path& root, const WalkVisitor& visitor,
                                const WalkOptions& options = {});

// The same walk of the folder open as dirfd, reached as prefix ("docs/a") of a larger walk:
// entries are named below prefix and their depth counts from prefix's own depth, so a caller
// can walk the folders of one tree side by side.
Result<void, IoError> walk_tree_at(int dirfd, const std::string& prefix, int prefix_depth, const WalkVisitor& visitor,
                                   const WalkOptions& options = {});

// Creates path and its missing parents; an existing folder is fine.
Result<void, IoError> make_dirs(const std::filesystem::path& path, mode_t mode = 0755);

// Removes path and everything below it without following links (a link is removed, not its
// target). A path that does not exist is already removed.
Result<void, IoError> remove_tree(const std::filesystem::path& path);

// Copies the whole content of the open file from into the empty file to, keeping holes: only
// the stretches the file system reports as data (SEEK_DATA/SEEK_HOLE) are copied, in the
// kernel where it can (copy_file_range), and the copy gets the source's length. what names the
// file in errors.
Result<void, IoError> copy_file_data(int from, int to, std::string_view what);

enum class Unsupported : std::uint8_t { refuse, skip };

struct CopyOptions {
  Unsupported symlinks = Unsupported::refuse;  // refused with ELOOP
  Unsupported special = Unsupported::refuse;   // FIFOs, sockets, devices; refused with ENOTSUP
  // Entries for which this answers true are left out (a folder with all its contents).
  std::function<bool(const WalkEntry&)> exclude{};
};

// Copies the folders and regular files under src into dst (created when missing; existing
// folders are merged, an existing file is an error) without following links, keeping the
// permission bits. Set-user-id and set-group-id bits are dropped so a copy never grants more
// than the original's owner had. The first failure ends the copy; what was copied stays. dst must
// not lie inside src (the caller checks; the copy would otherwise recurse into itself).
Result<void, IoError> copy_tree(const std::filesystem::path& src, const std::filesystem::path& dst,
                                const CopyOptions& options = {});

}  // namespace vandrels::base
