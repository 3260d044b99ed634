/*
 * Exercises TaskPool through its public calls. post queues a callable and returns whether it was
 * accepted, and submit returns a handle whose get yields a result or a TaskError. shutdown lets
 * queued work finish and then refuses new work, and post_after returns a Timer that can be checked
 * or cancelled. TaskPools pairs a commands pool with a blocking pool used by run_blocking. Timing
 * claims are bounded by kLong, so a broken pool fails a test instead of hanging it.
 */
#include "vandrels/base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace vandrels::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bounds: the tests must hold on a loaded two-core machine.
constexpr auto kLong = std::chrono::milliseconds(20'000);

TEST(TaskPool, RunsTasksInParallelOnItsOwnThreads) {
  TaskPool pool("commands", 2);
  EXPECT_EQ(pool.threads(), 2u);
  // current() is null on a thread that does not belong to any pool.
  EXPECT_EQ(TaskPool::current(), nullptr);

  // Each task waits for the other, which only works when both run at once.
  std::latch both(2);
  // met counts tasks that saw the latch open before their deadline. on_pool counts tasks that saw
  // current() name this pool.
  std::atomic<int> met{0}, on_pool{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.post([&] {
      if (TaskPool::current() == &pool) ++on_pool;
      both.count_down();
      // The deadline bounds the wait. If the pool ran tasks one at a time, the first task would
      // time out and only the second would see the latch open, so met would be 1, not 2.
      auto deadline = Clock::now() + kLong;
      while (!both.try_wait() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
      if (both.try_wait()) ++met;
    }));
  }
  // The counters are read straight after shutdown, which relies on shutdown waiting for the
  // running tasks.
  pool.shutdown();
  EXPECT_EQ(met.load(), 2);
  EXPECT_EQ(on_pool.load(), 2);
}

TEST(TaskPool, SubmitDeliversResultsAndTurnsThrowsIntoErrors) {
  TaskPool pool("commands", 1);
  auto value = submit(pool, [] { return std::string("done"); });
  auto nothing = submit(pool, [] {});
  auto thrown = submit(pool, []() -> int { throw std::runtime_error("boom"); });
  auto owned = std::make_unique<int>(41);
  // The move-only capture shows that submit accepts callables that cannot be copied.
  auto move_only = submit(pool, [p = std::move(owned)] { return *p + 1; });

  EXPECT_EQ(value.get().value(), "done");
  EXPECT_TRUE(nothing.get().has_value());
  auto error = thrown.get();
  ASSERT_FALSE(error.has_value());
  // The error text is the exception's what() with "task failed: " put in front.
  EXPECT_EQ(error.error().text(), "task failed: boom");
  EXPECT_EQ(move_only.get().value(), 42);

  // A failed task leaves the pool working.
  EXPECT_EQ(submit(pool, [] { return 1; }).get().value(), 1);

  // post() has no result to carry the failure; it is reported and the thread survives.
  EXPECT_TRUE(pool.post([] { throw 7; }));
  // The pool has one thread, so this result arrives only if that thread survived throwing 7.
  EXPECT_EQ(submit(pool, [] { return 2; }).get().value(), 2);
}

TEST(TaskPool, ShutdownFinishesQueuedTasksThenRefusesNewOnes) {
  // The pool is held by pointer so it can be shut down twice and then destroyed inside the test.
  auto pool = std::make_unique<TaskPool>("blocking", 1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) {
    pool->post([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  }
  // A task queued during shutdown is refused, not silently lost.
  std::promise<bool> late;
  pool->post([&] {
    // The task sleeps and runs behind the 50 queued tasks, so by the time it posts, shutdown has
    // already begun. Its post result is passed out through the promise.
    std::this_thread::sleep_for(50ms);
    late.set_value(pool->post([] {}));
  });
  pool->shutdown();
  EXPECT_EQ(ran.load(), 50);
  EXPECT_FALSE(late.get_future().get());

  EXPECT_FALSE(pool->post([&] { ++ran; }));
  auto refused = submit(*pool, [] { return 1; });
  ASSERT_FALSE(refused.get().has_value());
  // A second shutdown is harmless. After reset, ran is still 50, which shows that the refused
  // tasks never ran.
  pool->shutdown();
  pool.reset();
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPool, ASubmittedTaskRefusedAtShutdownSaysWhy) {
  TaskPool pool("commands", 1);
  pool.shutdown();
  auto refused = submit(pool, [] { return 1; });
  // A refused submit is ready at once, so get() does not block.
  EXPECT_TRUE(refused.ready());
  EXPECT_EQ(refused.get().error().text(), "task pool commands is shut down");
}

// --- timers ------------------------------------------------------------------------------------

TEST(Timer, FiresNoEarlierThanItsDelay) {
  TaskPool pool("timers", 1);
  auto started = Clock::now();
  std::promise<Clock::time_point> fired;
  Timer timer = pool.post_after(100ms, [&] { fired.set_value(Clock::now()); });
  auto when = fired.get_future();
  ASSERT_EQ(when.wait_for(kLong), std::future_status::ready);
  // The timer may fire late but never before 100ms.
  EXPECT_GE(when.get() - started, 100ms);
  EXPECT_FALSE(timer.pending());
  // Once the timer has fired it is no longer pending, and cancel reports that there was nothing
  // left to cancel.
  EXPECT_FALSE(timer.cancel());
}

TEST(Timer, ACancelledTimerNeverRunsAndReleasesItsTask) {
  TaskPool pool("timers", 2);
  std::atomic<bool> ran{false};
  auto held = std::make_shared<int>(1);
  Timer timer = pool.post_after(1000ms, [&ran, held] { ran = true; });
  std::weak_ptr<int> watch = held;
  // After this reset, only the timer task's captured copy keeps the int alive.
  held.reset();
  EXPECT_TRUE(timer.pending());
  EXPECT_TRUE(timer.cancel());
  EXPECT_FALSE(timer.cancel());
  EXPECT_FALSE(timer.pending());
  // watch expiring shows that cancel destroyed the callable straight away, not at its due time.
  EXPECT_TRUE(watch.expired());
  // Waiting out the delay and draining the pool shows the task was not merely late.
  std::this_thread::sleep_for(1100ms);
  pool.shutdown();
  EXPECT_FALSE(ran.load());
}

TEST(Timer, ShutdownCancelsTimersNotYetDueAndHandlesMayOutliveThePool) {
  std::atomic<bool> ran{false};
  // A default-constructed Timer is declared outside the pool's scope so that it outlives the pool.
  Timer far_off;
  auto started = Clock::now();
  {
    TaskPool pool("timers", 1);
    far_off = pool.post_after(std::chrono::hours(1), [&] { ran = true; });
    EXPECT_TRUE(far_off.pending());
  }
  // Destroying the pool did not wait out the hour-long delay.
  EXPECT_LT(Clock::now() - started, kLong);
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(far_off.pending());
  EXPECT_FALSE(far_off.cancel());
}

TEST(Timer, ATimerAskedForAfterShutdownIsNeverPending) {
  TaskPool pool("timers", 1);
  pool.shutdown();
  // post_after on a pool that is already shut down still returns a Timer, but one that is never
  // pending.
  Timer timer = pool.post_after(1ms, [] {});
  EXPECT_FALSE(timer.pending());
  EXPECT_FALSE(timer.cancel());
}

// --- blocking work -----------------------------------------------------------------------------

TEST(RunBlocking, HandsWorkToTheBlockingPoolAndRunsInlineWhenAlreadyThere) {
  TaskPools pools(1, 1);
  auto from_command = submit(pools.commands, [&] {
    // run_blocking returns its own expected, and submit wraps that again, hence the double value()
    // below.
    return run_blocking(pools.blocking, [&] { return TaskPool::current() == &pools.blocking; });
  });
  ASSERT_TRUE(from_command.wait_for(kLong));
  EXPECT_TRUE(from_command.get().value().value());

  // With its only thread busy running the caller, queueing would wait forever.
  auto nested = submit(pools.blocking, [&] { return run_blocking(pools.blocking, [] { return 7; }); });
  ASSERT_TRUE(nested.wait_for(kLong));
  EXPECT_EQ(nested.get().value().value(), 7);

  // Called from the test thread, a throwing task still comes back as a TaskError rather than an
  // exception.
  auto thrown = run_blocking(pools.blocking, []() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().text(), "task failed: disk gone");
}

TEST(RunBlocking, CommandsStillDrainingAtShutdownCanUseTheBlockingPool) {
  // seen starts as an error, so a command that never ran fails the assertion with "never ran".
  std::expected<int, TaskError> seen = std::unexpected(TaskError{"never ran"});
  {
    TaskPools pools(1, 1);
    // The pools are destroyed while this command is still sleeping. Its later run_blocking call
    // must still succeed, so the blocking pool keeps accepting work while commands drain.
    pools.commands.post([&] {
      std::this_thread::sleep_for(200ms);
      seen = run_blocking(pools.blocking, [] { return 5; });
    });
  }
  ASSERT_TRUE(seen.has_value()) << seen.error().text();
  EXPECT_EQ(*seen, 5);
}

}  // namespace
}  // namespace vandrels::base
