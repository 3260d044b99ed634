#pragma once
// Helpers shared by the store tests: a temporary folder, a clock the test moves by hand, and a
// migrated store with a small helper for running fixed SQL in it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "vandrels/store/migrations.hpp"
#include "vandrels/store/pool.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::store::testing {

// A temporary folder that holds the store's database file.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vandrels-store") {}
  std::filesystem::path database() const { return path() / std::string(kDatabaseFileName); }
};
using test_support::read_file;

// Time moves only when the test says so. Waits poll briefly in real time, so a waiter notices
// a move within a few milliseconds; the outcome never depends on how long the poll takes.
class ManualClock final : public PoolClock {
 public:
  time_point now() const override { return time_point(std::chrono::nanoseconds(now_ns_.load())); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point) const override {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  void advance(std::chrono::nanoseconds by) { now_ns_ += by.count(); }

 private:
  std::atomic<std::int64_t> now_ns_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// Waits (in real time, generously) until the condition holds; false if it never did.
template <class F>
bool eventually(F&& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline Pool open_pool(const std::filesystem::path& file, PoolOptions options = {}) {
  auto pool = Pool::open(file, std::move(options));
  if (!pool) {
    ADD_FAILURE() << "open: " << pool.error().message;
    std::abort();
  }
  return std::move(*pool);
}

// Runs one fixed statement (or several) and reports the store's text on failure.
inline StoreResult<void> exec(Pool& pool, std::string_view sql) {
  return pool.run([&](Connection& db) { return db.execute_script(sql); });
}

inline std::int64_t count_rows(Pool& pool, std::string_view sql) {
  auto n = pool.run([&](Connection& db) -> StoreResult<std::int64_t> {
    auto q = TRY(db.prepare(sql));
    if (!TRY(q.step())) return std::unexpected(StoreError::of_kind(StoreErrorKind::Decode, "no row"));
    return q.column_int64(0);
  });
  EXPECT_TRUE(n.has_value()) << sql << ": " << n.error().message;
  return n.value_or(-1);
}

// A fresh store in a temporary folder with every migration applied.
class MigratedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto applied = run_migrations(pool_);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
  }
  void ok(std::string_view sql) {
    auto done = exec(pool_, sql);
    ASSERT_TRUE(done.has_value()) << sql << "\n-> " << done.error().message;
  }

  TempDir dir_;
  Pool pool_ = open_pool(dir_.database());
};

}  // namespace vandrels::store::testing
