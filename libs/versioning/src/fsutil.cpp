/*
 * File-system and text helpers shared by the versioning store. open_beneath tries openat2 with
 * resolution confined under the root and links refused, and falls back to a component-wise
 * no-follow open once the call proves unavailable; that choice is remembered process-wide in one
 * atomic flag. printable and member_order_less work on raw bytes: one for message text, one for
 * the order in which tree members are sorted. The remaining helpers create folders, write whole
 * buffers and sync folders, each reporting failure as an Io VersioningError.
 */
#include "fsutil.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>

#include "vandrels/base/fault.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::versioning::detail {

namespace {

// Set once openat2 is found filtered or absent; every later call in the process goes straight to
// the fallback. Relaxed order suffices, since a racing call only sees the same refusal again.
std::atomic<bool> openat2_missing{false};

}  // namespace

VersioningError io_error(std::string_view step, std::string_view what, int err) {
  return VersioningError::io(base::IoError::from_errno(fmt::format("{} {}", step, printable(what)), err));
}

VResult<base::Fd> open_beneath(int root_fd, const std::string& rel, int flags, mode_t mode) {
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    // O_NOFOLLOW also refuses a link as the last component; O_CLOEXEC keeps the descriptor from
    // leaking into child processes.
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless a file is being created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    while (true) {
      long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
      if (fd >= 0) return base::Fd(static_cast<int>(fd));
      // EAGAIN from a confined lookup means a concurrent rename interfered; the open is retried.
      if (errno == EINTR || errno == EAGAIN) continue;
      // Sandboxes that filter the call answer ENOSYS or EPERM for every use of it.
      if (errno == ENOSYS || errno == EPERM) {
        openat2_missing.store(true, std::memory_order_relaxed);
        break;
      }
      return std::unexpected(VersioningError::io(base::IoError::from_errno(fmt::format("open {}", printable(rel)), errno)));
    }
  }
  auto fd = base::openat_nofollow(root_fd, rel, flags, mode);
  if (!fd) return std::unexpected(VersioningError::io(std::move(fd).error()));
  return std::move(*fd);
}

VResult<void> ensure_dir(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // The test seam: a nonzero errno returned here fails the call as mkdir would.
  if (int err = fault::inject(fault::Op::mkdir))
    return std::unexpected(VersioningError::io(base::IoError::from_errno("mkdir " + path.native(), err)));
  if (auto made = base::make_dirs(path, 0777); !made) return std::unexpected(VersioningError::io(std::move(made).error()));
  return {};
}

std::string printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A valid sequence is copied whole; each invalid byte is replaced on its own and scanning
    // resumes at the next byte, so "a", a stray 0xFF, "b" keeps both letters around one
    // replacement.
    if (auto cp = base::decode_utf8_at(bytes, i)) {
      out.append(bytes.substr(i, cp->length));
      i += cp->length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool member_order_less(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // "a/b" against "a.txt" differs at index 1, where '/' meets '.'; '/' wins and "a/b" sorts
    // first, although '.' is the smaller byte.
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
  }
  // A prefix comes first: "a" before "a/b".
  return a.size() < b.size();
}

VResult<void> write_all(int fd, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(VersioningError::io(base::IoError::from_errno(fmt::format("write {}", what), errno)));
    }
    // A short write leaves the rest in bytes for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

VResult<void> sync_dir(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(VersioningError::io(base::IoError::from_errno("open " + path.native(), errno)));
  base::Fd dir(fd);
  if (::fsync(dir.get()) != 0)
    return std::unexpected(VersioningError::io(base::IoError::from_errno("fsync " + path.native(), errno)));
  return {};
}

}  // namespace vandrels::versioning::detail
