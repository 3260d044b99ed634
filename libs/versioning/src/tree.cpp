/*
 * Lists a directory tree, hashes its regular files into one file-tree reference, and copies a
 * listed tree elsewhere. The listing walks the root, leaves out the hidden name, and sorts file
 * paths into member order. It can also record folders. Hashing opens each file beneath one open
 * root descriptor, hashes the files in parallel workers, and keeps each file's stat identity. It
 * then hashes a frame of path and blob id per member into the reference. Copying first makes the
 * destination and its folders one by one, then copies files in parallel, cloning where the file
 * system allows. When given the hashed tree, the copy also checks that every file is still the one
 * that was hashed.
 */
#include "vandrels/versioning/tree.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <fmt/format.h>

#include "content_store.hpp"
#include "fsutil.hpp"
#include "git.hpp"
#include "parallel.hpp"
#include "tree_scan.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::versioning {

namespace fs = std::filesystem;
using detail::io_error;
using detail::kHiddenName;
using detail::printable;

namespace {

// The walk hands out the names of each folder in byte order, depth first, which is exactly
// member order; the sort below only guards that promise.
VResult<detail::TreeScan> list_tree(const fs::path& root, std::string_view prefix, bool with_dirs) {
  detail::TreeScan listing;
  auto add_prefix = [&](const std::string& path) {
    // With prefix "a/b" and walked path "c.txt" this gives "a/b/c.txt". An empty prefix leaves the
    // path as it is.
    return prefix.empty() ? path : fmt::format("{}/{}", prefix, path);
  };
  auto walked = base::walk_tree(root, [&](const base::WalkEntry& entry) {
    // The hidden name is left out of the listing, whether it names a folder or a file.
    if (entry.name() == kHiddenName) return base::WalkAction::skip;
    if (entry.kind == base::EntryKind::dir) {
      if (with_dirs) listing.dirs.push_back(add_prefix(entry.path));
    } else if (entry.kind == base::EntryKind::file) {
      listing.files.push_back(add_prefix(entry.path));
    }
    return base::WalkAction::proceed;
  });
  if (!walked) return std::unexpected(VersioningError::io(std::move(walked).error()));
  // The order is checked first so that an already sorted listing costs one pass. Only files are
  // sorted; dirs keep walk order.
  if (!std::is_sorted(listing.files.begin(), listing.files.end(), detail::member_order_less))
    std::stable_sort(listing.files.begin(), listing.files.end(), detail::member_order_less);
  return listing;
}

VResult<base::Fd> open_root(const fs::path& root) {
  auto fd = base::open_dir(root);
  if (!fd) return std::unexpected(VersioningError::io(std::move(fd).error()));
  return std::move(*fd);
}

}  // namespace

VResult<base::Fd> detail::open_member(int root_fd, const std::string& rel, struct stat& st) {
  // O_NONBLOCK: a FIFO swapped in since the listing must not stall the open.
  base::Fd fd = TRY(detail::open_beneath(root_fd, rel, O_RDONLY | O_NONBLOCK));
  // The stat comes from the opened descriptor, not from the path, so the check below applies to
  // the object that was actually opened.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("stat", rel, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(VersioningError::io(fmt::format("open {}: no longer a regular file", printable(rel)), EINVAL));
  return fd;
}

// Both times are folded into nanoseconds, so tv_sec 3 with tv_nsec 5 becomes 3'000'000'005, and
// identities compare as five plain fields.
detail::FileIdentity detail::identity_of(const struct stat& st) {
  return detail::FileIdentity{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
                              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                              static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

namespace {

using detail::identity_of;
using detail::kSmallFileBytes;
using detail::open_member;

// An injected read fault is reported as a failed open. The identity is taken from the stat at open
// time, before any byte is read.
VResult<detail::BlobId> hash_member(int root_fd, const std::string& rel, std::vector<char>& buffer,
                                    detail::FileIdentity& identity) {
  if (int err = fault::inject(fault::Op::read)) return std::unexpected(io_error("open", rel, err));
  struct stat st {};
  base::Fd fd = TRY(open_member(root_fd, rel, st));
  identity = identity_of(st);
  if (static_cast<std::uint64_t>(st.st_size) <= kSmallFileBytes) {
    std::size_t have = 0;
    // The buffer must be at least one byte larger than kSmallFileBytes. A file of exactly 262144
    // bytes then reads 262144 bytes, the next read returns 0, and it is hashed in one call. If the
    // buffer were exactly that size, the loop would end without seeing end of file and the file
    // would be streamed instead. An empty buffer always streams.
    while (have < buffer.size()) {
      ssize_t n = ::read(fd.get(), buffer.data() + have, buffer.size() - have);
      if (n == 0) return detail::blob_id_of_bytes(buffer.data(), have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error("read", rel, errno));
      }
      have += static_cast<std::size_t>(n);
    }
    // It grew past the small size since the stat: stream it from the start instead.
  }
  return detail::blob_id_of_fd(fd.get(), printable(rel));
}

// Each frame holds the path length as eight big-endian bytes, then the path, then the raw id
// bytes. A path "a.txt" starts with 00 00 00 00 00 00 00 05. The length keeps a path from running
// into the next frame.
void append_frame(std::string& frames, std::string_view path, const detail::BlobId& id) {
  std::uint64_t length = path.size();
  for (int shift = 56; shift >= 0; shift -= 8) frames.push_back(static_cast<char>((length >> shift) & 0xff));
  frames += path;
  frames.append(reinterpret_cast<const char*>(id.data()), id.size());
}

// Each parallel worker has its own. hash_buffer stays empty until a recheck needs it, and
// try_clone stays false once cloning is known not to work here.
struct CopyWorker {
  std::vector<char> hash_buffer;
  bool try_clone = true;
};

// These errors mean the clone could not be done for this pair of files, so the byte copy is tried
// instead of failing.
bool unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS || err == EPERM ||
         err == EBADF || err == ETXTBSY;
}

VResult<void> copy_bytes(CopyWorker& worker, int from, int to, const std::string& rel) {
  if (worker.try_clone) {
    if (::ioctl(to, FICLONE, from) == 0) return {};
    if (!unsupported(errno)) return std::unexpected(io_error("clone", rel, errno));
    // Only these three errors stop the worker from trying to clone later files. The others may
    // depend on the single file, so the next file still tries.
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV) worker.try_clone = false;
  }
  // Holes stay holes: a sparse file's copy takes no more room than the file.
  if (auto copied = base::copy_file_data(from, to, printable(rel)); !copied)
    return std::unexpected(VersioningError::io(std::move(copied).error()));
  return {};
}

// Set-id bits are left behind: a copy never grants more than the owner's plain permissions.
constexpr mode_t kCopiedModeBits = 0777;

// Files changed this shortly before the hash started may have been written again within the
// same tick of the file-time clock, unseen by their times.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

// The real-time clock is used because its value is compared with file modification and change
// times, which come from the same clock.
std::int64_t wall_clock_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Both the stat from before the copy and the one after it must match what the hash recorded. If
// they match but the later of the two file times falls within two seconds before the read start,
// the copy is hashed again. For example, with the read starting at 100 s, an mtime of 99 s gives
// 99e9 >= 98e9 and a rehash, while 97 s does not.
VResult<void> check_unchanged(const detail::HashedTree& expect, std::size_t i, int from, int dst_root,
                              const std::string& rel, const struct stat& before, std::vector<char>& buffer,
                              const fs::path& source) {
  const detail::FileIdentity& want = expect.identities[i];
  struct stat after {};
  if (::fstat(from, &after) != 0) return std::unexpected(io_error("stat", rel, errno));
  bool same = identity_of(before) == want && identity_of(after) == want;
  if (same && std::max(want.mtime_ns, want.ctime_ns) >= expect.read_started_ns - kRacyWindowNs) {
    // hash_member's small-file path needs kSmallFileBytes plus one bytes. The buffer is sized only
    // on a worker's first recheck.
    if (buffer.empty()) buffer.resize(kSmallFileBytes + 1);
    detail::FileIdentity ignored;
    // The hash is taken from the destination copy, so what is compared is exactly what was
    // written.
    auto copied = hash_member(dst_root, rel, buffer, ignored);
    if (!copied) return std::unexpected(std::move(copied).error());
    same = *copied == expect.blob_ids[i];
  }
  if (!same)
    return std::unexpected(VersioningError::invalid_layout(
        fmt::format("source tree changed while its snapshot was taken: {}", printable((source / rel).native()))));
  return {};
}

VResult<void> copy_member(CopyWorker& worker, int src_root, int dst_root, std::size_t i, const std::string& rel,
                          const detail::ScannedCopyOptions& options, const fs::path& source) {
  struct stat st {};
  base::Fd from = TRY(open_member(src_root, rel, st));
  if (int err = fault::inject(fault::Op::write)) return std::unexpected(io_error("write", rel, err));
  // O_TRUNC empties a file left over at this path. The final mode is set later with fchmod, which
  // the creation mask does not change.
  base::Fd to = TRY(detail::open_beneath(dst_root, rel, O_WRONLY | O_CREAT | O_TRUNC, 0600));
  TRYV(copy_bytes(worker, from.get(), to.get(), rel));
  // The source's permission bits, without set-id, are passed to options.modes->of when modes is
  // set; otherwise they are used directly.
  const mode_t mode = options.modes ? options.modes->of(rel, st.st_mode & kCopiedModeBits) : st.st_mode & kCopiedModeBits;
  if (::fchmod(to.get(), mode) != 0) return std::unexpected(io_error("chmod", rel, errno));
  // Only a hint to the kernel; the caller's sync is what makes the copy durable.
  if (options.start_writeback) (void)::sync_file_range(to.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // The descriptor is released before close so that a failing close is reported here rather than
  // lost when the Fd is destroyed.
  if (::close(to.release()) != 0) return std::unexpected(io_error("close", rel, errno));
  // Checked after the copy, so a write during the copy is caught as well as one before it.
  if (options.expect) TRYV(check_unchanged(*options.expect, i, from.get(), dst_root, rel, st, worker.hash_buffer, source));
  return {};
}

}  // namespace

// For "a/b" this opens "a" beneath dst_root and creates "b" inside it, so the parent must already
// exist. copy_scanned meets that by making dirs in listing order.
VResult<void> detail::make_copy_dir(int dst_root, const std::string& rel) {
  auto slash = rel.rfind('/');
  base::Fd parent_holder;
  int parent = dst_root;
  std::string name = rel;
  if (slash != std::string::npos) {
    parent_holder = TRY(detail::open_beneath(dst_root, rel.substr(0, slash), O_PATH | O_DIRECTORY));
    parent = parent_holder.get();
    name = rel.substr(slash + 1);
  }
  if (int err = fault::inject(fault::Op::mkdir)) return std::unexpected(io_error("mkdir", rel, err));
  if (::mkdirat(parent, name.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st {};
  // An existing entry counts only when it is a folder itself, not a link to one. Anything else
  // under the name is reported as ENOTDIR.
  if (err == EEXIST && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(io_error("mkdir", rel, err == EEXIST ? ENOTDIR : err));
}

namespace detail {

VResult<TreeScan> scan_tree(const fs::path& root, bool with_dirs) { return list_tree(root, "", with_dirs); }

// A fresh worker means every call tries to clone first.
VResult<void> copy_file_content(int from, int to, const std::string& rel) {
  CopyWorker worker;
  return copy_bytes(worker, from, to, rel);
}

// path_of is called twice per member: once to size the buffer and once to frame it. The members
// must come in member order, because reordering them changes the reference.
VResult<std::string> ref_of_members(std::size_t count, const std::function<std::string_view(std::size_t)>& path_of,
                                    const std::function<const BlobId&(std::size_t)>& blob_of) {
  std::string frames;
  std::size_t total = 0;
  // reserve only presizes the buffer, with eight length bytes, the path and 20 id bytes per
  // member. The frames themselves do not depend on it.
  for (std::size_t i = 0; i < count; ++i) total += 8 + path_of(i).size() + 20;
  frames.reserve(total);
  for (std::size_t i = 0; i < count; ++i) append_frame(frames, path_of(i), blob_of(i));
  BlobId digest = TRY(blob_id_of_bytes(frames.data(), frames.size()));
  return std::string(kFileTreeRefPrefix) + base::to_hex(base::ByteView(digest.data(), digest.size()));
}

VResult<HashedTree> hash_scanned(const fs::path& root, const TreeScan& scan) {
  base::Fd root_fd = TRY(open_root(root));
  const auto& files = scan.files;
  std::vector<BlobId> ids(files.size());
  HashedTree out;
  out.identities.resize(files.size());
  // The start time is taken before any file is opened, so every file time seen during hashing can
  // be compared against it in check_unchanged.
  out.read_started_ns = wall_clock_ns();
  TRYV(parallel_for(
      files.size(), [] { return std::vector<char>(kSmallFileBytes + 1); },
      [&](std::vector<char>& buffer, std::size_t i) -> VResult<void> {
        // Each index writes only its own slots in ids and identities. A failure from any member
        // fails the whole hash.
        ids[i] = TRY(hash_member(root_fd.get(), files[i], buffer, out.identities[i]));
        return {};
      }));
  out.ref = TRY(ref_of_members(
      files.size(), [&](std::size_t i) -> std::string_view { return files[i]; },
      [&](std::size_t i) -> const BlobId& { return ids[i]; }));
  out.blob_ids = std::move(ids);
  return out;
}

VResult<void> copy_scanned(const fs::path& source, const fs::path& destination, const TreeScan& scan,
                           const ScannedCopyOptions& options) {
  // The destination and its missing parents are made first, and folders are then made one at a
  // time before the parallel file copies, so each file's parent exists.
  if (int err = fault::inject(fault::Op::mkdir)) return std::unexpected(io_error("mkdir", destination.native(), err));
  if (auto made = base::make_dirs(destination, 0777); !made) return std::unexpected(VersioningError::io(std::move(made).error()));
  base::Fd src_fd = TRY(open_root(source));
  base::Fd dst_fd = TRY(open_root(destination));
  for (const auto& dir : scan.dirs) TRYV(make_copy_dir(dst_fd.get(), dir));
  const auto& files = scan.files;
  return parallel_for(
      files.size(), [] { return CopyWorker{}; },
      [&](CopyWorker& worker, std::size_t i) {
        return copy_member(worker, src_fd.get(), dst_fd.get(), i, files[i], options, source);
      });
}

}  // namespace detail

// Paths are made relative to root: with root /w and dir /w/sub, a file x is listed as "sub/x". The
// new paths are appended after what list already holds, sorted only among themselves.
VResult<void> collect_files(const fs::path& root, const fs::path& dir, std::vector<std::string>& list) {
  std::string prefix;
  if (dir != root) {
    fs::path rel = dir.lexically_relative(root);
    if (!rel.empty() && rel != ".") prefix = rel.generic_string();
  }
  detail::TreeScan listing = TRY(list_tree(dir, prefix, false));
  list.insert(list.end(), std::make_move_iterator(listing.files.begin()), std::make_move_iterator(listing.files.end()));
  return {};
}

VResult<std::string> hash_tree(const fs::path& root) {
  detail::TreeScan scan = TRY(detail::scan_tree(root, false));
  detail::HashedTree hashed = TRY(detail::hash_scanned(root, scan));
  return std::move(hashed.ref);
}

// There is no expected hash and no modes, so files are not checked for changes and keep their own
// permission bits without set-id.
VResult<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  detail::TreeScan scan = TRY(detail::scan_tree(source, true));
  return detail::copy_scanned(source, destination, scan, {});
}

VResult<void> validate_file_tree_ref(std::string_view reference) {
  // This refuses an empty reference, "." and "..", and any text containing '/', '\\' or a NUL
  // byte. The view has length 3 so that NUL is one of the characters searched for.
  bool plain = !reference.empty() && reference != "." && reference != ".." &&
               reference.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) return std::unexpected(VersioningError::invalid_layout(fmt::format("invalid file tree ref: {}", printable(reference))));
  return {};
}

}  // namespace vandrels::versioning
