/*
 * Checks the store Pool: opening a database file and its per-connection settings, serving queued
 * jobs on its one connection in arrival order, the 30 s wait limit, closing an idle connection
 * after 600 s, replacing a connection at 1800 s, and containing faulty jobs. Time comes from a
 * ManualClock that the tests advance, and eventually polls until a condition holds. Holder keeps
 * the connection busy so that other jobs queue up. The Connection tests check how values bind and
 * read back, and that prepare accepts exactly one statement. The last test checks how a StoreError
 * converts to the contract error type.
 */
#include "vandrels/store/pool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "store_test_support.hpp"

namespace vandrels::store {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ManualClock;
using testing::open_pool;
using testing::TempDir;

// Keeps the pool's one connection busy until released, from a thread of its own.
class Holder {
 public:
  // The job marks held_ and then blocks on the promise's future. The constructor waits for held_,
  // so when it returns, the connection is taken and later jobs must queue.
  explicit Holder(Pool& pool) {
    thread_ = std::thread([this, &pool] {
      result_ = pool.run([this](Connection&) -> StoreResult<void> {
        held_ = true;
        release_.get_future().wait();
        return {};
      });
    });
    EXPECT_TRUE(eventually([this] { return held_.load(); }));
  }
  // Releasing here keeps the std::thread from being destroyed while still joinable, which would
  // terminate the program.
  ~Holder() { release(); }
  void release() {
    // The joinable check makes release idempotent; a second set_value on the same promise would
    // throw.
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }
  // Valid to read only after release has joined the thread that writes result_.
  const StoreResult<void>& result() const { return result_; }

 private:
  std::promise<void> release_;
  // Atomic because the job thread writes it while the constructor polls it.
  std::atomic<bool> held_{false};
  StoreResult<void> result_;
  std::thread thread_;
};

// The -1 defaults and the empty journal mode stay visible if the settings cannot be read.
struct Settings {
  std::int64_t foreign_keys = -1;
  std::int64_t busy_timeout = -1;
  std::string journal_mode;
};

Settings read_settings(Pool& pool) {
  auto settings = pool.run([](Connection& db) -> StoreResult<Settings> {
    Settings s;
    auto fk = TRY(db.prepare("PRAGMA foreign_keys"));
    TRY(fk.step());
    s.foreign_keys = TRY(fk.column_int64(0));
    auto busy = TRY(db.prepare("PRAGMA busy_timeout"));
    TRY(busy.step());
    s.busy_timeout = TRY(busy.column_int64(0));
    auto journal = TRY(db.prepare("PRAGMA journal_mode"));
    TRY(journal.step());
    s.journal_mode = TRY(journal.column_text(0));
    return s;
  });
  EXPECT_TRUE(settings.has_value()) << settings.error().message;
  return settings.value_or(Settings{});
}

void expect_default_settings(Pool& pool) {
  Settings s = read_settings(pool);
  EXPECT_EQ(s.foreign_keys, 1);
  // busy_timeout is in milliseconds, so this is five seconds.
  EXPECT_EQ(s.busy_timeout, 5000);
  EXPECT_EQ(s.journal_mode, "delete");  // SQLite's default rollback journal, left alone
}

PoolOptions with_clock(std::shared_ptr<ManualClock> clock) {
  PoolOptions options;
  options.clock = std::move(clock);
  return options;
}

// The file exists and connects is 1 right after open, before any job has run.
TEST(PoolTest, OpensTheFileAtOnceWithForeignKeysAndBusyTimeout) {
  TempDir dir;
  ASSERT_FALSE(std::filesystem::exists(dir.database()));
  Pool pool = open_pool(dir.database());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.database()));
  EXPECT_EQ(pool.stats().connects, 1u);
  EXPECT_TRUE(pool.stats().connected);
  expect_default_settings(pool);
}

TEST(PoolTest, OpenFailsForWhatCannotBeADatabase) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> make;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const TempDir& d) { return d.path(); }, "unable to open database file"},
      {"a missing parent", [](const TempDir& d) { return d.path() / "absent" / "store.sqlite3"; },
       "unable to open database file"},
      {"a file of other bytes",
       [](const TempDir& d) {
         // 4096 bytes of 'x' make a file that opens but does not start with a database header.
         std::ofstream(d.database()) << std::string(4096, 'x');
         return d.database();
       },
       "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto file = c.make(dir);
    auto pool = Pool::open(file);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind, StoreErrorKind::Database);
    // The message must start with "open <path>: " and then contain the database's own reason.
    EXPECT_EQ(pool.error().message.rfind("open " + file.string() + ": ", 0), 0u) << pool.error().message;
    EXPECT_NE(pool.error().message.find(c.message_part), std::string::npos) << pool.error().message;
  }
}

// With a ManualClock that never advances, none of the eight waiters can time out while they are
// being queued.
TEST(PoolTest, WaitersAreServedInArrivalOrder) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  Pool pool = open_pool(dir.database(), with_clock(clock));
  Holder holder(pool);

  constexpr int kWaiters = 8;
  std::vector<int> served;  // only touched by jobs, which the pool runs one at a time
  std::vector<std::thread> waiters;
  std::vector<int> ok(kWaiters, 0);  // one element per thread (not vector<bool>, whose bits share bytes)
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      ok[i] = pool.run([&](Connection& db) -> StoreResult<void> {
                    served.push_back(i);
                    return db.execute("SELECT 1");
                  })
                  .has_value() ? 1 : 0;
    });
    // The next waiter arrives only once this one is in the queue.
    ASSERT_TRUE(eventually([&] { return pool.stats().waiting == static_cast<std::size_t>(i + 1); }));
  }
  // Freeing the connection lets the queue drain; served records the order in which the jobs
  // actually ran.
  holder.release();
  for (auto& t : waiters) t.join();

  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ok, std::vector<int>(kWaiters, 1));
  EXPECT_TRUE(holder.result().has_value());
}

TEST(PoolTest, AWaiterGivesUpAfterThirtySecondsAndItsJobNeverRuns) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  Pool pool = open_pool(dir.database(), with_clock(clock));
  Holder holder(pool);

  std::atomic<bool> ran{false};
  StoreResult<void> waited;
  std::thread waiter([&] {
    waited = pool.run([&](Connection&) -> StoreResult<void> {
      ran = true;
      return {};
    });
  });
  ASSERT_TRUE(eventually([&] { return pool.stats().waiting == 1; }));

  // 1 ms short of the limit, the waiter must still be queued; the real sleep gives the pool a
  // chance to time it out too early.
  clock->advance(30s - 1ms);
  std::this_thread::sleep_for(30ms);  // room for a wrong early time-out to show
  EXPECT_EQ(pool.stats().waiting, 1u);

  // At exactly 30 s the wait ends with PoolTimedOut, and the waiter is removed from the queue.
  clock->advance(1ms);
  waiter.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, StoreErrorKind::PoolTimedOut);
  EXPECT_EQ(waited.error().message, "timed out after 30 s waiting for the store connection");
  EXPECT_EQ(pool.stats().waiting, 0u);

  // The job that held the connection was not cut short, and the given-up job stays unrun.
  holder.release();
  EXPECT_TRUE(holder.result().has_value());
  EXPECT_TRUE(testing::exec(pool, "SELECT 1").has_value());
  EXPECT_FALSE(ran.load());
}

// The idle close at 600 s leaves connects at 1. The next job opens a new connection, which makes
// connects 2 and must apply the same settings.
TEST(PoolTest, IdleConnectionIsClosedAndReopenedWithTheSameSettings) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  Pool pool = open_pool(dir.database(), with_clock(clock));

  clock->advance(600s - 1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(pool.stats().connected);

  clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return !pool.stats().connected; }));
  EXPECT_EQ(pool.stats().connects, 1u);

  expect_default_settings(pool);
  EXPECT_EQ(pool.stats().connects, 2u);
}

TEST(PoolTest, ConnectionIsReplacedAtTheEndOfItsLifetime) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  Pool pool = open_pool(dir.database(), with_clock(clock));
  ASSERT_TRUE(testing::exec(pool, "CREATE TABLE kept (x)").has_value());

  // Busy enough never to go idle: a job every 450 s.
  for (int step = 1; step <= 3; ++step) {
    // 450 s between jobs stays under the 600 s idle limit, so only the lifetime can end the
    // connection.
    clock->advance(450s);
    ASSERT_TRUE(testing::exec(pool, "INSERT INTO kept VALUES (1)").has_value());
  }
  EXPECT_EQ(pool.stats().connects, 1u);  // 1350 s old

  // At 1800 s the connection's lifetime is over; the job runs on a new one, and the data in the
  // file is kept, giving 4 rows.
  clock->advance(450s);  // 1800 s
  ASSERT_TRUE(testing::exec(pool, "INSERT INTO kept VALUES (1)").has_value());
  EXPECT_EQ(pool.stats().connects, 2u);
  EXPECT_EQ(testing::count_rows(pool, "SELECT count(*) FROM kept"), 4);
  expect_default_settings(pool);
}

TEST(PoolTest, AFaultyJobDoesNotHarmTheJobsAfterIt) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  ASSERT_TRUE(testing::exec(pool, "CREATE TABLE t (x)").has_value());

  // A thrown exception becomes a Misuse error, "store job failed: " followed by what(), instead of
  // escaping run.
  auto thrown = pool.run([](Connection&) -> StoreResult<void> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().kind, StoreErrorKind::Misuse);
  EXPECT_EQ(thrown.error().message, "store job failed: boom");

  // Asking for the connection from inside a job would wait for itself forever.
  StoreResult<void> inner;
  auto outer = pool.run([&](Connection&) -> StoreResult<void> {
    // The nested run fails at once with Misuse, and the outer job still succeeds.
    inner = pool.run([](Connection&) -> StoreResult<void> { return {}; });
    return {};
  });
  EXPECT_TRUE(outer.has_value());
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error().kind, StoreErrorKind::Misuse);

  // A transaction left open is rolled back before the next job gets the connection.
  auto left_open = pool.run([](Connection& db) -> StoreResult<void> {
    TRYV(db.begin());
    return db.execute("INSERT INTO t VALUES (1)");
  });
  EXPECT_TRUE(left_open.has_value());
  auto next = pool.run([](Connection& db) -> StoreResult<bool> { return db.in_transaction(); });
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(*next);
  // The uncommitted row was rolled back, so t is empty.
  EXPECT_EQ(testing::count_rows(pool, "SELECT count(*) FROM t"), 0);
}

TEST(PoolTest, QueuedJobsFailWhenThePoolCloses) {
  TempDir dir;
  auto pool = std::make_unique<Pool>(open_pool(dir.database(), with_clock(std::make_shared<ManualClock>())));
  auto holder = std::make_unique<Holder>(*pool);
  StoreResult<void> queued;
  std::atomic<bool> ran{false};
  std::thread waiter([&] {
    queued = pool->run([&](Connection&) -> StoreResult<void> {
      ran = true;
      return {};
    });
  });
  ASSERT_TRUE(eventually([&] { return pool->stats().waiting == 1; }));

  // The pool is destroyed on its own thread because destruction waits for the running job; the
  // sleep lets the close begin before the holder releases.
  std::thread closer([&] { pool.reset(); });
  // The pool lets the running job finish before it goes.
  std::this_thread::sleep_for(10ms);
  holder->release();
  closer.join();
  waiter.join();
  EXPECT_TRUE(holder->result().has_value());
  // The queued job fails with PoolClosed and never runs, while the running job ends normally.
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error().kind, StoreErrorKind::PoolClosed);
  EXPECT_FALSE(ran.load());
}

TEST(ConnectionTest, ValuesRoundTripWithTheirExactBytes) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  // An embedded NUL, the empty string, a lone NUL, non-ASCII text and SQL-like text must all come
  // back byte for byte, since the values are bound and not spliced into the SQL.
  const std::vector<std::string> texts = {std::string("a\0b", 3), "", std::string("\0", 1), "Grüße, 世界",
                                          "'); DROP TABLE x; --"};
  for (const auto& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    auto back = pool.run([&](Connection& db) -> StoreResult<std::pair<std::string, std::string>> {
      auto q = TRY(db.prepare("SELECT ?1, typeof(?1)"));
      TRYV(q.bind_text(1, text));
      TRY(q.step());
      return std::pair{TRY(q.column_text(0)), TRY(q.column_text(1))};
    });
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->first, text);
    EXPECT_EQ(back->second, "text");  // an empty text is not NULL
  }

  const std::vector<std::uint8_t> bytes = {0, 1, 0, 255};
  auto blob = pool.run([&](Connection& db) -> StoreResult<std::vector<std::uint8_t>> {
    auto q = TRY(db.prepare("SELECT ?1"));
    TRYV(q.bind_blob(1, bytes));
    TRY(q.step());
    return q.column_blob(0);
  });
  ASSERT_TRUE(blob.has_value()) << blob.error().message;
  EXPECT_EQ(*blob, bytes);
}

TEST(ConnectionTest, ReadersRefuseTheWrongStorageClass) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  struct Case {
    const char* select;
    // Each reader error has kind Decode and names the column's alias and its index.
    const char* message;  // empty: the optional reader answers nothing
  };
  const std::vector<Case> cases = {
      {"SELECT 7 AS v", "column `v` (index 0): expected TEXT, found INTEGER"},
      {"SELECT NULL AS v", "column `v` (index 0): expected TEXT, found NULL"},
      {"SELECT x'00' AS v", "column `v` (index 0): expected TEXT, found BLOB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    auto text = pool.run([&](Connection& db) -> StoreResult<std::string> {
      auto q = TRY(db.prepare(c.select));
      TRY(q.step());
      return q.column_text(0);
    });
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, StoreErrorKind::Decode);
    EXPECT_EQ(text.error().message, c.message);
  }
  // column_optional_text turns NULL into an empty optional, where column_text reports it as an
  // error.
  auto absent = pool.run([](Connection& db) -> StoreResult<std::optional<std::string>> {
    auto q = TRY(db.prepare("SELECT NULL"));
    TRY(q.step());
    return q.column_optional_text(0);
  });
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

TEST(ConnectionTest, PrepareTakesExactlyOneStatement) {
  TempDir dir;
  Pool pool = open_pool(dir.database());
  ASSERT_TRUE(testing::exec(pool, "CREATE TABLE t (x)").has_value());
  struct Case {
    const char* sql;
    bool accepted;
  };
  // Trailing whitespace and comments are accepted. A second statement, trailing garbage or text
  // with no statement are refused; only cases 1 and 2 insert, so t ends with 2 rows, which shows
  // that a refused text runs none of its statements.
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (1)", true},
      {"INSERT INTO t VALUES (2);  -- trailing comment\n", true},
      {"INSERT INTO t VALUES (3); DROP TABLE t", false},
      {"INSERT INTO t VALUES (4); garbage", false},
      {"  -- nothing but a comment", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto prepared = pool.run([&](Connection& db) -> StoreResult<void> {
      auto statement = TRY(db.prepare(c.sql));
      return statement.run();
    });
    EXPECT_EQ(prepared.has_value(), c.accepted) << (prepared ? "" : prepared.error().message);
  }
  EXPECT_EQ(testing::count_rows(pool, "SELECT count(*) FROM t"), 2);
}

TEST(StoreErrorTest, ConvertsToTheContractForm) {
  // StoreError converts implicitly to contracts::StoreError, which display prefixes with "store
  // error: ".
  StoreError error = StoreError::database(19, "FOREIGN KEY constraint failed");
  contracts::StoreError contract = error;
  EXPECT_EQ(contracts::display(contract), "store error: FOREIGN KEY constraint failed");

  auto pass_on = [&]() -> std::expected<int, contracts::StoreError> {
    StoreResult<int> failing = std::unexpected(error);
    // TRY inside a function that returns the contract type converts the store error on the way
    // out, keeping its message.
    return TRY(failing);
  };
  ASSERT_FALSE(pass_on().has_value());
  EXPECT_EQ(pass_on().error().message, "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace vandrels::store
