#include "vandrels/base/tasks.hpp"

#include <pthread.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vandrels::base {

namespace {
thread_local TaskPool* current_pool = nullptr;

enum class Phase { pending, fired, cancelled };
}  // namespace

struct Timer::State {
  std::mutex mutex;  // serialises every use of `timer`, which asio does not allow concurrently
  Phase phase = Phase::pending;
  std::unique_ptr<asio::steady_timer> timer;
  std::function<void()> task;

  bool cancel() {
    std::lock_guard lock(mutex);
    if (phase != Phase::pending) return false;
    phase = Phase::cancelled;
    task = nullptr;  // let go of whatever the task holds right away
    if (timer) timer->cancel();
    return true;
  }
};

bool Timer::cancel() { return state_ && state_->cancel(); }

bool Timer::pending() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->phase == Phase::pending;
}

struct TaskPool::Impl {
  std::string name;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;

  std::mutex mutex;  // makes "still accepting" and the enqueue one step, against shutdown
  bool accepting = true;
  std::unordered_set<std::shared_ptr<Timer::State>> timers;
  std::once_flag shut;

  Impl(std::string n, std::size_t count) : name(std::move(n)), io(static_cast<int>(count)) {}

  void run_task(const std::function<void()>& task) {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task pool %s: a task failed: %s\n", name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "task pool %s: a task failed\n", name.c_str());
    }
  }

  bool owns_current_thread() const {
    auto me = std::this_thread::get_id();
    return std::any_of(threads.begin(), threads.end(), [&](const std::thread& t) { return t.get_id() == me; });
  }
};

namespace {

// A worker that has just run a task looks for the next one for a short while before it goes
// to sleep: calls from the page come in bursts, and waking a sleeping thread costs more than
// the work of a small command.
void run_worker(asio::io_context& io) {
  using clock = std::chrono::steady_clock;
  constexpr auto kSpin = std::chrono::microseconds(50);
  for (;;) {
    if (io.poll_one() > 0) continue;
    const auto until = clock::now() + kSpin;
    bool found = false;
    while (!found && clock::now() < until) {
      std::this_thread::yield();
      found = io.poll_one() > 0;
    }
    if (found) continue;
    if (io.run_one() == 0) return;  // stopped, or out of work once the guard is gone
  }
}

}  // namespace

TaskPool::TaskPool(std::string name, std::size_t threads)
    : impl_(std::make_unique<Impl>(std::move(name), std::max<std::size_t>(threads, 1))) {
  impl_->work.emplace(asio::make_work_guard(impl_->io));
  std::size_t count = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < count; ++i) {
    impl_->threads.emplace_back([this] {
      current_pool = this;
      run_worker(impl_->io);
      current_pool = nullptr;
    });
    // Thread names show up in debuggers and ps; the kernel allows 15 bytes.
    pthread_setname_np(impl_->threads.back().native_handle(), impl_->name.substr(0, 15).c_str());
  }
}

TaskPool::~TaskPool() { shutdown(); }

const std::string& TaskPool::name() const { return impl_->name; }
std::size_t TaskPool::threads() const { return impl_->threads.size(); }
TaskPool* TaskPool::current() { return current_pool; }

bool TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->accepting) return false;
  asio::post(impl_->io, [impl = impl_.get(), task = std::move(task)] { impl->run_task(task); });
  return true;
}

Timer TaskPool::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto state = std::make_shared<Timer::State>();
  std::lock_guard lock(impl_->mutex);
  if (!impl_->accepting) {
    state->phase = Phase::cancelled;
    return Timer(std::move(state));
  }
  std::lock_guard state_lock(state->mutex);
  state->task = std::move(task);
  state->timer = std::make_unique<asio::steady_timer>(impl_->io, delay);
  impl_->timers.insert(state);
  state->timer->async_wait([impl = impl_.get(), state](const std::error_code&) {
    std::function<void()> task;
    {
      std::lock_guard state_lock(state->mutex);
      if (state->phase == Phase::pending) {
        state->phase = Phase::fired;
        task = std::move(state->task);
      }
      // The asio timer must not outlive the io_context; the handle may.
      state->timer.reset();
    }
    {
      std::lock_guard lock(impl->mutex);
      impl->timers.erase(state);
    }
    if (task) impl->run_task(task);
  });
  return Timer(std::move(state));
}

void TaskPool::shutdown() {
  Impl& impl = *impl_;
  if (impl.owns_current_thread()) {
    std::fprintf(stderr, "task pool %s: shutdown from one of its own tasks would never return\n", impl.name.c_str());
    std::abort();
  }
  std::call_once(impl.shut, [&] {
    std::vector<std::shared_ptr<Timer::State>> timers;
    {
      std::lock_guard lock(impl.mutex);
      impl.accepting = false;
      timers.assign(impl.timers.begin(), impl.timers.end());
    }
    for (auto& timer : timers) timer->cancel();
    // Without the guard, run() returns once the queue is empty, so queued tasks still finish.
    impl.work.reset();
    for (auto& thread : impl.threads) thread.join();
  });
}

}  // namespace vandrels::base
