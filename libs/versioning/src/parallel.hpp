#pragma once
// Runs independent per-file work (hashing, copying) on a few threads. Trees of a handful of
// files stay on the caller's thread.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "vandrels/versioning/error.hpp"

namespace vandrels::versioning::detail {

// items_per_worker: how many items make one thread worth starting.
inline std::size_t worker_count(std::size_t items, std::size_t items_per_worker = 16) {
  constexpr std::size_t kMaxWorkers = 8;
  std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(items / items_per_worker, 1, std::min(hardware, kMaxWorkers));
}

// Calls make_worker() once per thread to get that thread's state (buffers), then
// worker(state, i) for every i in [0, count). After the first failure no new index is
// started; the error returned is that of the lowest failing index, so a tree with one bad
// file reports that file whatever the scheduling.
template <class MakeWorker, class Work>
VResult<void> parallel_for(std::size_t count, MakeWorker make_worker, Work work, std::size_t items_per_worker = 16) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::optional<std::pair<std::size_t, VersioningError>> first;
  auto run = [&] {
    auto state = make_worker();
    while (!failed.load(std::memory_order_relaxed)) {
      std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      VResult<void> done = work(state, i);
      if (!done) {
        std::lock_guard lock(mutex);
        if (!first || i < first->first) first.emplace(i, std::move(done).error());
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::size_t workers = worker_count(count, items_per_worker);
  if (workers <= 1) {
    run();
  } else {
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) {
      // Fewer threads than hoped for is still correct: the ones there take every index.
      try {
        threads.emplace_back(run);
      } catch (const std::system_error&) {
        break;
      }
    }
    run();
  }  // the threads join here
  if (first) return std::unexpected(std::move(first->second));
  return {};
}

}  // namespace vandrels::versioning::detail
