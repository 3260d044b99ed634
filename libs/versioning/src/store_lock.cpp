/*
 * Serialises writers to the version store with an exclusive flock on a lock file under the
 * versioning root. acquire polls without blocking, waiting 1, 2, 4 ms and so on up to 50 ms
 * between tries, until patience runs out. EINTR retries at once, and any other failure ends the
 * wait. The returned StoreLock owns the descriptor that holds the lock.
 */
#include "store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <thread>

namespace vandrels::versioning::detail {

VResult<StoreLock> StoreLock::acquire(const std::filesystem::path& versioning_root, std::chrono::milliseconds patience) {
  const auto path = path_in(versioning_root);
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (raw < 0) return std::unexpected(VersioningError::io(base::IoError::from_errno("open " + path.native(), errno)));
  base::Fd fd(raw);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return StoreLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return std::unexpected(VersioningError::io(base::IoError::from_errno("lock " + path.native(), errno)));
    // The timeout carries EWOULDBLOCK, so callers can tell it apart from other I/O errors.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(VersioningError::io(
          fmt::format("lock {}: another writer has held the version store for more than {} ms", path.native(),
                      patience.count()),
          EWOULDBLOCK));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace vandrels::versioning::detail
