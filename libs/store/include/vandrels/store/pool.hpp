#pragma once
// The Workspace Store pool: one SQLite connection owned by a worker thread. Callers hand it
// jobs; the jobs run one at a time, in the order they arrived, so all SQL of the application
// is serialised. A caller waits at most the acquire timeout for its job to start; a job that
// has started runs to its end.
//
// The connection opens with foreign keys on and a busy timeout, and is re-opened with the same
// settings after it was closed for idleness or replaced at the end of its lifetime.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vandrels/store/connection.hpp"
#include "vandrels/store/error.hpp"

namespace vandrels::store {

// The Workspace Store's file, directly in the store root.
inline constexpr std::string_view kDatabaseFileName = "workspace-store.sqlite3";

// The time the pool measures its waits by. The real one is the steady clock; tests put in a
// clock they move by hand, so a 30 s wait can be seen without waiting 30 s.
class PoolClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PoolClock() = default;
  virtual time_point now() const = 0;
  // Blocks until cv is notified or the deadline (by this clock) has passed; may return early,
  // the pool checks its condition again.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          time_point deadline) const = 0;
};

std::shared_ptr<const PoolClock> steady_pool_clock();

struct PoolOptions {
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
  std::shared_ptr<const PoolClock> clock;  // null: steady_pool_clock()
};

struct PoolStats {
  std::size_t waiting = 0;     // jobs queued and not started
  std::uint64_t connects = 0;  // connections opened so far
  bool connected = false;      // a connection is open now
};

class Pool {
 public:
  // Starts the worker and opens the connection at once (creating the file if missing), so a
  // file that cannot be used as a database is reported here.
  static StoreResult<Pool> open(std::filesystem::path database, PoolOptions options = {});

  Pool(Pool&&) noexcept;
  Pool& operator=(Pool&&) noexcept;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Jobs still queued fail with PoolClosed; the running one finishes first. No caller may be
  // inside run() any more.
  ~Pool();

  // Runs fn(connection) on the worker and answers its result. fn answers a std::expected whose
  // error type can be made from a StoreError; the pool's own failures (time-out, closed pool,
  // a connection that cannot be re-opened, fn throwing) arrive as that error. A transaction
  // that fn leaves open is rolled back before the next job.
  template <class F>
  auto run(F&& fn) -> std::invoke_result_t<F&, Connection&> {
    using Out = std::invoke_result_t<F&, Connection&>;
    using E = typename Out::error_type;
    std::optional<Out> out;
    // The job only runs while this call waits for it, so it may refer to locals.
    auto done = submit([&](Connection& connection) { out.emplace(fn(connection)); });
    if (!done) return std::unexpected(E(std::move(done).error()));
    return std::move(*out);
  }

  PoolStats stats() const;
  const std::filesystem::path& database() const;

 private:
  struct Impl;
  explicit Pool(std::unique_ptr<Impl> impl);
  StoreResult<void> submit(std::function<void(Connection&)> job);

  std::unique_ptr<Impl> impl_;
};

}  // namespace vandrels::store
