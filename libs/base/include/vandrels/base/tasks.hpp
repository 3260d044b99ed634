#pragma once
// Task pools: a fixed set of threads running posted tasks, with delayed tasks that can be
// cancelled. Commands run on one pool; file-tree walks and other blocking work go to a separate
// blocking pool, so a slow disk cannot starve the commands waiting behind it.
//
// A task must not throw; one that does is reported on stderr (post) or turned into a TaskError
// (submit), and the pool keeps running.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vandrels::base {

struct TaskError {
  std::string message;  // e.g. "task pool commands is shut down"
  const std::string& text() const { return message; }
};

// A handle on a delayed task. Dropping the handle does not cancel the task.
class Timer {
 public:
  Timer() = default;
  // Prevents the task from running; true when it had not started yet (and now never will).
  bool cancel();
  bool pending() const;

  struct State;

 private:
  friend class TaskPool;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class TaskPool {
 public:
  TaskPool(std::string name, std::size_t threads);  // at least one thread
  ~TaskPool();                                      // shutdown()
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  const std::string& name() const;
  std::size_t threads() const;

  // Queues a task; false when the pool is shut down (the task is then dropped unrun).
  bool post(std::function<void()> task);

  // Runs the task once the delay has passed, unless cancelled first. After shutdown the task is
  // dropped and the Timer is not pending.
  Timer post_after(std::chrono::milliseconds delay, std::function<void()> task);

  // Stops taking tasks, cancels the timers not yet due, lets every queued task finish and joins
  // the threads. Safe to call more than once; must not be called from one of this pool's tasks.
  void shutdown();

  // The pool whose thread is running the caller, or nullptr.
  static TaskPool* current();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The result of a submitted task, delivered once.
template <class R>
class TaskResult {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<R, TaskError>> result;

    void set(std::expected<R, TaskError> value) {
      {
        std::lock_guard lock(mutex);
        if (result) return;
        result.emplace(std::move(value));
      }
      done.notify_all();
    }
  };

  explicit TaskResult(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  bool ready() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->result.has_value();
  }

  // Waits up to timeout; true when the result is there.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->done.wait_for(lock, timeout, [&] { return shared_->result.has_value(); });
  }

  // Waits for the result and hands it over; call it once.
  std::expected<R, TaskError> get() {
    std::unique_lock lock(shared_->mutex);
    shared_->done.wait(lock, [&] { return shared_->result.has_value(); });
    return std::move(*shared_->result);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

namespace detail {

inline std::string describe_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Completes the result with an error if the task is destroyed without having run, so a waiter
// can never hang on a task that was dropped.
template <class R>
struct Completion {
  explicit Completion(std::shared_ptr<typename TaskResult<R>::Shared> s) : shared(std::move(s)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { shared->set(std::unexpected(TaskError{"task was dropped before it ran"})); }
  std::shared_ptr<typename TaskResult<R>::Shared> shared;
};

}  // namespace detail

// Posts fn to the pool and answers a handle on its result. A pool that is shut down, or a task
// that throws, yields a TaskError.
template <class F>
auto submit(TaskPool& pool, F&& fn) -> TaskResult<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto shared = std::make_shared<typename TaskResult<R>::Shared>();
  auto completion = std::make_shared<detail::Completion<R>>(shared);
  // Held by pointer so move-only callables fit in a std::function.
  auto task = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
  bool queued = pool.post([completion, task] {
    auto& shared = completion->shared;
    try {
      if constexpr (std::is_void_v<R>) {
        (*task)();
        shared->set({});
      } else {
        shared->set(std::expected<R, TaskError>(std::in_place, (*task)()));
      }
    } catch (...) {
      shared->set(std::unexpected(TaskError{"task failed: " + detail::describe_exception(std::current_exception())}));
    }
  });
  if (!queued) shared->set(std::unexpected(TaskError{"task pool " + pool.name() + " is shut down"}));
  return TaskResult<R>(std::move(shared));
}

// Runs blocking work on the blocking pool and waits for it. Called from a task of that same pool
// it runs inline, because waiting there for a free thread of its own pool could wait forever.
template <class F>
auto run_blocking(TaskPool& blocking, F&& fn) -> std::expected<std::invoke_result_t<std::decay_t<F>&>, TaskError> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  if (TaskPool::current() != &blocking) return submit(blocking, std::forward<F>(fn)).get();
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return std::expected<R, TaskError>(std::in_place, fn());
    }
  } catch (...) {
    return std::unexpected(TaskError{"task failed: " + detail::describe_exception(std::current_exception())});
  }
}

// The two pools of the app: commands, and the blocking work they hand off. The blocking pool is
// declared first so it outlives the command pool: commands still draining at shutdown can go on
// handing work to it.
struct TaskPools {
  TaskPools(std::size_t command_threads, std::size_t blocking_threads)
      : blocking("blocking", blocking_threads), commands("commands", command_threads) {}
  TaskPool blocking;
  TaskPool commands;
};

}  // namespace vandrels::base
