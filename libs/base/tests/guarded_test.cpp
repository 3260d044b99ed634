/*
 * Checks Guarded, which runs callables on a wrapped value one at a time and returns each result
 * inside a std::expected whose error is Poisoned. A section that lets an exception escape poisons
 * the value, after which with, try_with and peek all refuse to run, and the error text carries the
 * name given at construction. try_with and peek report only success as a bool, and a const Guarded
 * hands sections a const value.
 */
#include "vandrels/base/guarded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vandrels::base {
namespace {

using Claims = std::map<std::string, int>;

TEST(Guarded, SectionsSeeEachOthersChangesAndReturnTheirResult) {
  Guarded<Claims> claims("apply lock");
  auto inserted = claims.with([](Claims& c) { return c.emplace("ws-1", 1).second; });
  ASSERT_TRUE(inserted.has_value());
  EXPECT_TRUE(*inserted);

  // The second section sees the entry left by the first, so the same key is refused and the
  // wrapped flag is false.
  auto again = claims.with([](Claims& c) { return c.emplace("ws-1", 2).second; });
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);

  std::expected<void, Poisoned> erased = claims.with([](Claims& c) { c.erase("ws-1"); });
  EXPECT_TRUE(erased.has_value());

  const auto& read_only = claims;
  EXPECT_EQ(read_only.with([](const Claims& c) { return c.size(); }).value(), 0u);
}

TEST(Guarded, SectionResultsThatAreThemselvesResultsPassThroughUnchanged) {
  Guarded<int> value("counter", 5);
  // The section's own expected is nested in the outer one rather than merged, and an error inside
  // it does not poison the value.
  auto outer = value.with([](int& v) -> std::expected<int, std::string> {
    if (v > 3) return std::unexpected(std::string("too big"));
    return v;
  });
  ASSERT_TRUE(outer.has_value());
  ASSERT_FALSE(outer->has_value());
  EXPECT_EQ(outer->error(), "too big");
  EXPECT_FALSE(value.poisoned());
}

TEST(Guarded, AnEscapingExceptionPoisonsEveryLaterSection) {
  Guarded<Claims> claims("apply lock");
  // The explicit int return type gives a non-void result although the body only throws; the entry
  // written first stays behind in the map.
  auto failed = claims.with([](Claims& c) -> int {
    c["half"] = 1;
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "apply lock poisoned");
  EXPECT_TRUE(claims.poisoned());

  // runs counts every callable that actually starts, and it must stay zero because a poisoned
  // value refuses all four entry points.
  int runs = 0;
  auto later = claims.with([&](Claims& c) {
    ++runs;
    return c.size();
  });
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().text(), "apply lock poisoned");

  const auto& read_only = claims;
  EXPECT_FALSE(read_only.with([&](const Claims&) { ++runs; }).has_value());
  EXPECT_FALSE(claims.try_with([&](Claims&) { ++runs; }));
  EXPECT_FALSE(claims.peek([&](const Claims&) { ++runs; }));
  EXPECT_EQ(runs, 0);
}

TEST(Guarded, ReleasePathsRunOnHealthyValuesAndSwallowFailures) {
  Guarded<Claims> claims("apply lock", Claims{{"ws-1", 1}});
  EXPECT_TRUE(claims.try_with([](Claims& c) { c.erase("ws-1"); }));
  std::size_t seen = 99;
  EXPECT_TRUE(claims.peek([&](const Claims& c) { seen = c.size(); }));
  EXPECT_EQ(seen, 0u);

  // A throwing release must neither escape nor leave the value usable.
  EXPECT_FALSE(claims.try_with([](Claims&) { throw 42; }));
  EXPECT_TRUE(claims.poisoned());
}

TEST(Guarded, ConcurrentSectionsAreMutuallyExclusive) {
  struct Pair {
    long a = 0;
    long b = 0;
  };
  Guarded<Pair> pair("pair");
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  // torn counts sections that find a and b unequal, which could only happen while another thread
  // sat between its two increments.
  std::atomic<int> torn{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        (void)pair.with([&](Pair& p) {
          if (p.a != p.b) ++torn;
          ++p.a;
          ++p.b;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  // Four threads of 20000 rounds give 80000 when no increment is lost.
  EXPECT_EQ(pair.with([](Pair& p) { return p.a; }).value(), long{kThreads} * kRounds);
}

}  // namespace
}  // namespace vandrels::base
