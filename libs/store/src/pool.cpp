/*
 * Implements the pool with one worker thread that alone touches the Connection and takes jobs from
 * a deque shared under one mutex. submit queues a job and waits on done_cv until the worker marks
 * it Running or the acquire deadline passes, then waits without limit for Done. Before each job
 * the worker opens the connection if needed; between jobs it closes it after idle_timeout, and
 * after a job it rolls back a leftover transaction and retires a connection past max_lifetime.
 * stop fails the queued jobs, joins the worker and waits until no caller is left inside submit.
 */
#include "vandrels/store/pool.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <thread>

#include "connection_access.hpp"

namespace vandrels::store {

namespace {

class SteadyPoolClock final : public PoolClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline) const override {
    cv.wait_until(lock, deadline);
  }
};

// 30000 ms reads "30 s"; 1500 ms reads "1500 ms".
std::string seconds_text(std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

// Built once and shared by every pool that uses the default clock.
std::shared_ptr<const PoolClock> steady_pool_clock() {
  static const auto clock = std::make_shared<const SteadyPoolClock>();
  return clock;
}

struct Pool::Impl {
  enum class JobState : std::uint8_t { Queued, Running, Done };
  struct Job {
    std::function<void(Connection&)> body;
    JobState state = JobState::Queued;
    std::optional<StoreError> failure;
  };

  // A null clock in the options becomes the steady clock, so clock() can always dereference it.
  Impl(std::filesystem::path file, PoolOptions opts) : database(std::move(file)), options(std::move(opts)) {
    if (!options.clock) options.clock = steady_pool_clock();
  }

  const std::filesystem::path database;
  PoolOptions options;

  mutable std::mutex mutex;
  std::condition_variable work_cv;  // the worker waits here for jobs
  std::condition_variable done_cv;  // callers wait here for their job to start and end
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;
  std::size_t callers = 0;  // threads inside submit(); stop() waits for them to leave
  // When the last job finished; the idle deadline counts from here.
  PoolClock::time_point last_returned{};
  std::uint64_t connects = 0;
  bool connected = false;
  std::thread worker;
  std::thread::id worker_id;

  // Touched by the worker thread only.
  std::unique_ptr<Connection> connection;
  // Start of the current connection's lifetime, checked against max_lifetime.
  PoolClock::time_point opened_at{};

  const PoolClock& clock() const { return *options.clock; }

  void start() {
    worker = std::thread([this] { work(); });
    worker_id = worker.get_id();
  }

  // Queued jobs are marked Done with a PoolClosed failure under the lock, so their callers wake to
  // an error instead of waiting for a worker that will not run them.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& job : queue) {
        job->state = JobState::Done;
        job->failure = StoreError::of_kind(StoreErrorKind::PoolClosed, "store pool closed");
      }
      queue.clear();
    }
    work_cv.notify_all();
    done_cv.notify_all();
    // Joining first lets the running job finish; the wait after it keeps Impl alive until every
    // caller has left submit and stopped touching its members.
    if (worker.joinable()) worker.join();
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return callers == 0; });
  }

  StoreResult<void> submit(std::function<void(Connection&)> body) {
    // Refuses a job that calls run again; its job would queue behind itself and never start.
    if (std::this_thread::get_id() == worker_id) {
      // The job that asks already holds the only connection; waiting would never end.
      return std::unexpected(
          StoreError::of_kind(StoreErrorKind::Misuse, "store connection requested by a job that already holds it"));
    }
    auto job = std::make_shared<Job>();
    job->body = std::move(body);

    std::unique_lock lock(mutex);
    ++callers;
    // Declared after the lock, so it is destroyed first and updates callers while the mutex is
    // still held, on every return path.
    struct Leave {
      Impl& pool;
      ~Leave() {
        --pool.callers;
        pool.done_cv.notify_all();
      }
    } leave{*this};  // runs while the lock is still held
    if (stopping) return std::unexpected(StoreError::of_kind(StoreErrorKind::PoolClosed, "store pool closed"));
    queue.push_back(job);
    work_cv.notify_one();

    // The deadline covers only the wait to start; once the job is Running the caller waits without
    // limit.
    const auto deadline = clock().now() + options.acquire_timeout;
    while (job->state == JobState::Queued) {
      if (clock().now() >= deadline) {
        // A job still Queued under the lock is in the deque, because the worker pops and marks
        // Running in one locked step and stop clears and marks Done in another.
        queue.erase(std::find(queue.begin(), queue.end(), job));
        return std::unexpected(StoreError::of_kind(
            StoreErrorKind::PoolTimedOut,
            "timed out after " + seconds_text(options.acquire_timeout) + " waiting for the store connection"));
      }
      clock().wait_until(lock, done_cv, deadline);
    }
    done_cv.wait(lock, [&] { return job->state == JobState::Done; });
    if (job->failure) return std::unexpected(std::move(*job->failure));
    return {};
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (queue.empty() && !stopping) {
        if (!connection) {
          work_cv.wait(lock);
          continue;
        }
        // With a connection open and nothing to do, the worker sleeps until the idle deadline and
        // closes the connection once it has passed.
        const auto idle_deadline = last_returned + options.idle_timeout;
        if (clock().now() >= idle_deadline) {
          close_connection(lock);
          continue;
        }
        clock().wait_until(lock, work_cv, idle_deadline);
      }
      // Queued jobs were already failed by stop, so an empty queue here means the pool is
      // stopping.
      if (queue.empty()) break;  // stopping

      auto job = queue.front();
      queue.pop_front();
      job->state = JobState::Running;
      done_cv.notify_all();
      // Unlocked while the job runs, so callers can queue and stats can be read meanwhile.
      lock.unlock();
      run_job(*job);
      lock.lock();
      job->state = JobState::Done;
      // Set only after the job, so time spent running never counts as idle.
      last_returned = clock().now();
      done_cv.notify_all();
    }
    close_connection(lock);
  }

  // The mutex is let go while SQLite closes, so callers are not held up; connected is cleared
  // first so stats stop reporting a connection that is on its way out.
  void close_connection(std::unique_lock<std::mutex>& lock) {
    if (!connection) return;
    connected = false;
    lock.unlock();
    connection.reset();
    lock.lock();
  }

  // For use on the worker while the mutex is not held, as during run_job.
  void close_connection_unlocked() {
    {
      std::lock_guard lock(mutex);
      connected = false;
    }
    connection.reset();
  }

  bool outlived() const { return clock().now() - opened_at >= options.max_lifetime; }

  // A connection past its lifetime is replaced here before use; a failed open leaves connection
  // null, so the next job tries again.
  StoreResult<void> ensure_connection() {
    if (connection && outlived()) close_connection_unlocked();
    if (connection) return {};
    auto opened = detail::ConnectionAccess::open(database, options.busy_timeout);
    if (!opened) return std::unexpected(std::move(opened).error());
    connection = std::move(*opened);
    opened_at = clock().now();
    // The counters are read by stats on other threads, so they change only under the mutex.
    std::lock_guard lock(mutex);
    ++connects;
    connected = true;
    return {};
  }

  // Any failure is stored on the job rather than thrown, so the worker loop always reaches Done.
  void run_job(Job& job) {
    if (auto ready = ensure_connection(); !ready) {
      job.failure = std::move(ready).error();
      return;
    }
    try {
      job.body(*connection);
    } catch (const std::exception& e) {
      job.failure = StoreError::of_kind(StoreErrorKind::Misuse, std::string("store job failed: ") + e.what());
    } catch (...) {
      job.failure = StoreError::of_kind(StoreErrorKind::Misuse, "store job failed with an unknown exception");
    }
    // The next job must start outside any transaction this one forgot to end.
    if (connection->in_transaction() && !connection->rollback()) close_connection_unlocked();
    // A connection past its lifetime is replaced when it comes back, not while in use.
    if (connection && outlived()) close_connection_unlocked();
  }
};

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::Pool(Pool&&) noexcept = default;
// This pool is stopped before it takes the other's state, so its worker and queued jobs are not
// left behind.
Pool& Pool::operator=(Pool&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Pool::~Pool() {
  if (impl_) impl_->stop();
}

// The empty job makes the worker open the connection now, so a bad file is reported by open
// instead of by the first real job.
StoreResult<Pool> Pool::open(std::filesystem::path database, PoolOptions options) {
  auto impl = std::make_unique<Impl>(std::move(database), std::move(options));
  impl->start();
  Pool pool(std::move(impl));
  // The first job opens the connection; its failure is the pool's.
  TRYV(pool.submit([](Connection&) {}));
  return pool;
}

StoreResult<void> Pool::submit(std::function<void(Connection&)> job) {
  // A moved-from Pool has no Impl and answers PoolClosed.
  if (!impl_) return std::unexpected(StoreError::of_kind(StoreErrorKind::PoolClosed, "store pool closed"));
  return impl_->submit(std::move(job));
}

// waiting is the queue length, which excludes the job now running.
PoolStats Pool::stats() const {
  std::lock_guard lock(impl_->mutex);
  return PoolStats{impl_->queue.size(), impl_->connects, impl_->connected};
}

const std::filesystem::path& Pool::database() const { return impl_->database; }

}  // namespace vandrels::store
