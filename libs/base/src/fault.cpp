/*
 * Injects faults into file operations for tests. A ScopedPlan arms one process-wide set of rules;
 * inject counts calls per operation kind and, on a call whose number matches a rule, may kill the
 * process or run the rule's callback, then returns the rule's error code, 0 meaning proceed. Only
 * one plan may be armed at a time.
 */
#include "vandrels/base/fault.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vandrels::base::fault {

namespace {

// The rules are fixed while a plan is armed; only the counters move, and they are atomics,
// because a tree copy runs on several threads.
struct Armed {
  std::vector<Rule> rules;
  std::array<std::atomic<std::uint64_t>, kOpCount> counts{};
  std::atomic<std::uint64_t> injected{0};
};

std::atomic<Armed*> armed{nullptr};

Armed& current() {
  Armed* plan = armed.load(std::memory_order_acquire);
  // Aborts when no plan is armed.
  if (plan == nullptr) std::abort();
  return *plan;
}

}  // namespace

ScopedPlan::ScopedPlan(std::initializer_list<Rule> rules) : ScopedPlan(std::vector<Rule>(rules)) {}

ScopedPlan::ScopedPlan(std::vector<Rule> rules) {
  auto* plan = new Armed{};
  plan->rules = std::move(rules);
  Armed* expected = nullptr;
  // A second plan armed while one exists aborts the process instead of replacing it.
  if (!armed.compare_exchange_strong(expected, plan, std::memory_order_acq_rel)) {
    std::fputs("fault plan armed twice\n", stderr);
    std::abort();
  }
}

// Disarms and frees the plan, after which inject returns 0 again.
ScopedPlan::~ScopedPlan() { delete armed.exchange(nullptr, std::memory_order_acq_rel); }

std::uint64_t ScopedPlan::count(Op op) const {
  return current().counts[static_cast<std::size_t>(op)].load(std::memory_order_relaxed);
}

std::uint64_t ScopedPlan::injected() const { return current().injected.load(std::memory_order_relaxed); }

int inject(Op op) noexcept {
  Armed* plan = armed.load(std::memory_order_acquire);
  if (plan == nullptr) return 0;
  // Counts are 1-based: the first call of an operation sees n = 1, so a rule with nth 1 fires on
  // it. Calls are counted whether or not any rule matches.
  std::uint64_t n = plan->counts[static_cast<std::size_t>(op)].fetch_add(1, std::memory_order_relaxed) + 1;
  // Only the first matching rule takes effect.
  for (const Rule& rule : plan->rules) {
    if (rule.op == op && rule.nth == n) {
      plan->injected.fetch_add(1, std::memory_order_relaxed);
      // SIGKILL cannot be caught, so a kill rule ends the process at that call, as a crash would.
      if (rule.kill) ::kill(::getpid(), SIGKILL);
      if (rule.run) rule.run();
      return rule.error;
    }
  }
  return 0;
}

const char* op_name(Op op) {
  switch (op) {
    case Op::mkdir: return "mkdir";
    case Op::write: return "write";
    case Op::rename: return "rename";
    case Op::remove: return "remove";
    case Op::read: return "read";
  }
  return "?";
}

}  // namespace vandrels::base::fault
