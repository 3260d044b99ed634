#pragma once
// The store's writer lock: an exclusive flock on "store.lock" in the versioning root, held only
// around the short steps that read the log and write records, so two writers can never both
// pass the sequence check or interleave their records.

#include <chrono>
#include <filesystem>

#include "vandrels/base/files.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

class StoreLock {
 public:
  // Waits up to `patience` for a holder to let go, then fails with Io (EWOULDBLOCK).
  static VResult<StoreLock> acquire(const std::filesystem::path& versioning_root,
                                    std::chrono::milliseconds patience = std::chrono::seconds(60));

  static std::filesystem::path path_in(const std::filesystem::path& versioning_root) {
    return versioning_root / "store.lock";
  }

 private:
  explicit StoreLock(base::Fd fd) : fd_(std::move(fd)) {}
  base::Fd fd_;  // closing it releases the lock
};

}  // namespace vandrels::versioning::detail
