#pragma once
// Opening a connection is the pool's business alone; this is its door into Connection.

#include <chrono>
#include <filesystem>
#include <memory>

#include "vandrels/store/connection.hpp"

namespace vandrels::store::detail {

struct ConnectionAccess {
  // Opens read-write, creating the file if missing; foreign keys on, the busy timeout set, and
  // the file read once so that something that is not a database is refused now.
  static StoreResult<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                       std::chrono::milliseconds busy_timeout);
};

}  // namespace vandrels::store::detail
