/*
 * Table-driven tests for slug_identifier, validate_workspace_path, plan_thread_runtime_sandboxes
 * and validate_static_sandboxes. worktree_config and request build the inputs most cases share,
 * and thread_order condenses a plan into comparable strings. Refusal tables check the exact error
 * returned, so they also fix the order in which checks run.
 */
#include "vandrels/forge/sandbox.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

namespace vandrels::forge {
namespace {

using Error = ThreadSandboxError;

// The configuration the session worktrees plan with.
ThreadSandboxPoolConfig worktree_config(std::string workspace_id = "ws-1") {
  // The pool 40000-40099 holds exactly 100 one-port blocks, which WholePoolThenOneMore relies on.
  return {.workspace_id = std::move(workspace_id), .lease_lifetime = 60000, .port_pool_start = 40000,
          .port_pool_end = 40099, .ports_per_thread = 1};
}

// The worktree path is built from the id's slug and falls back to ".vandrels/worktrees/t" when
// there is none. The requested time defaults to 1.
ThreadSandboxAllocationRequest request(std::string thread, std::int64_t at = 1,
                                       std::optional<PortRange> ports = std::nullopt) {
  std::string path = ".vandrels/worktrees/" + slug_identifier(thread).value_or("t");
  return {.thread_id = std::move(thread), .worktree_path = std::move(path), .requested_at = at,
          .requested_ports = ports};
}

// Renders each sandbox as "id@start-end" in plan order, so one vector comparison checks both the
// order and the ports.
std::vector<std::string> thread_order(const ThreadRuntimeSandboxPlan& plan) {
  std::vector<std::string> ids;
  for (const auto& s : plan.sandboxes) ids.push_back(fmt::format("{}@{}-{}", s.thread_id, s.ports.start, s.ports.end));
  return ids;
}

// Covers case folding, runs of separators collapsing to one, trimming, non-ASCII and malformed
// bytes acting as separators, and inputs with no slug.
TEST(SlugIdentifier, Table) {
  struct Case {
    std::string_view text;
    std::optional<std::string> slug;
  };
  const Case cases[] = {
      {"Feature A", "feature_a"},
      {"feature-a", "feature_a"},
      {"--\xC3\x84rger--", "rger"},  // a non-ASCII letter is a separator
      {"___", std::nullopt},
      {"", std::nullopt},
      {"\xC3\x84\xC3\x96\xC3\x9C", std::nullopt},
      {"Thread-42.A", "thread_42_a"},
      {"a--b__c", "a_b_c"},
      {"_x_", "x"},
      {"ws-1", "ws_1"},
      {"a\xFF" "b", "a_b"},  // malformed UTF-8 separates like any other byte
      {"  0Z  ", "0z"},
  };
  // Streaming the input text identifies the failing row.
  for (const auto& c : cases) EXPECT_EQ(slug_identifier(c.text), c.slug) << c.text;
}

// Refused paths include absolute ones, backslashes, a letter followed by a colon, empty, "." or
// ".." segments, trailing slashes and blank text. Inner or leading blanks, dots inside names and
// "ab:c" are accepted.
TEST(ValidateWorkspacePath, Table) {
  struct Case {
    std::string_view path;
    bool safe;
  };
  const Case cases[] = {
      {"/abs", false},   {"a\\b", false},  {"C:x", false},    {"a//b", false},
      {"a/", false},     {"./a", false},   {"a/../b", false}, {"   ", false},
      {"", false},       {"..", false},    {"a/.", false},    {"\t\n", false},
      {"a b/c", true},   {" a", true},     {"a.b/..c", true}, {".vandrels/worktrees/feature_login", true},
      {"x:", false},     {"ab:c", true},
  };
  for (const auto& c : cases) {
    auto result = validate_workspace_path(c.path);
    EXPECT_EQ(result.has_value(), c.safe) << '"' << c.path << '"';
    if (!result) {
      // Every refusal carries the same error, whatever rule was broken.
      EXPECT_EQ(result.error(), Error::UnsafeWorkspacePath);
    }
  }
}

// The first free block is 40000-40000, and the lease runs from 1 to 1 + 60000 = 60001.
TEST(PlanThreadRuntimeSandboxes, SessionWorktreeRequestPlansOneSandbox) {
  auto plan = plan_thread_runtime_sandboxes(worktree_config(), {request("Feature-Login")});
  ASSERT_TRUE(plan) << thread_sandbox_error_message(plan.error());
  EXPECT_EQ(plan->workspace_id, "ws-1");
  EXPECT_EQ(plan->port_pool_start, 40000);
  EXPECT_EQ(plan->port_pool_end, 40099);
  ASSERT_EQ(plan->sandboxes.size(), 1u);
  const ThreadRuntimeSandbox expected{
      .workspace_id = "ws-1",
      .thread_id = "Feature-Login",
      .worktree_path = ".vandrels/worktrees/feature_login",
      .database_namespace = "qz_ws_1_feature_login",
      .tmp_dir = ".vandrels/forge/runtime/ws_1/feature_login/tmp",
      .artifacts_dir = ".vandrels/forge/runtime/ws_1/feature_login/artifacts",
      .ports = {40000, 40000},
      .gc_lease = SandboxGcLease{"lease_ws_1_feature_login_1", 1, 60001},
  };
  EXPECT_EQ(plan->sandboxes[0], expected);
}

TEST(PlanThreadRuntimeSandboxes, PortsFollowSortedThreadIds) {
  struct Case {
    std::string name;
    ThreadSandboxPoolConfig config;
    std::vector<ThreadSandboxAllocationRequest> requests;
    std::vector<std::string> planned;
  };
  // Ten ports per thread, so first-fit blocks start at 40000, 40010, 40020 and so on.
  auto wide = worktree_config();
  wide.ports_per_thread = 10;
  // "0" sorts before "a", so its explicit 40000 is taken before a's first fit moves on to 40001.
  // When a claims 40010-40099, b and c still fit at 40000 and 40001 below it.
  const Case cases[] = {
      {"input order does not matter", worktree_config(), {request("c"), request("a"), request("b")},
       {"a@40000-40000", "b@40001-40001", "c@40002-40002"}},
      {"an explicit range sorted first is planned first", worktree_config(),
       {request("a"), request("0", 1, PortRange{40000, 40000})}, {"0@40000-40000", "a@40001-40001"}},
      {"first fit skips a block an explicit range took", wide,
       {request("a", 1, PortRange{40005, 40005}), request("b")}, {"a@40005-40005", "b@40010-40019"}},
      {"explicit ranges may have any size", worktree_config(),
       {request("a", 1, PortRange{40010, 40099}), request("b"), request("c")},
       {"a@40010-40099", "b@40000-40000", "c@40001-40001"}},
      // Bytes compare unsigned: a UTF-8 lead byte sorts after every ASCII letter.
      {"thread ids sort by their bytes", worktree_config(), {request("\xC3\xA4" "1"), request("zz")},
       {"zz@40000-40000", "\xC3\xA4" "1@40001-40001"}},
      {"no requests plan nothing", worktree_config(), {}, {}},
      {"no requests and a workspace without a slug", worktree_config("\xC3\x84\xC3\x96\xC3\x9C"), {}, {}},
  };
  // ASSERT stops at the first case that fails to plan, since its error is printed and the
  // comparison would mean nothing.
  for (const auto& c : cases) {
    auto plan = plan_thread_runtime_sandboxes(c.config, c.requests);
    ASSERT_TRUE(plan) << c.name << ": " << thread_sandbox_error_message(plan.error());
    EXPECT_EQ(thread_order(*plan), c.planned) << c.name;
  }
}

// Zero-padded ids t000 to t099 sort in numeric order and fill 40000 to 40099 one by one. "t100"
// sorts last and finds no block left.
TEST(PlanThreadRuntimeSandboxes, WholePoolThenOneMore) {
  std::vector<ThreadSandboxAllocationRequest> requests;
  for (int i = 0; i < 100; ++i) requests.push_back(request(fmt::format("t{:03}", i)));
  auto full = plan_thread_runtime_sandboxes(worktree_config(), requests);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sandboxes.back().ports, (PortRange{40099, 40099}));
  requests.push_back(request("t100"));
  EXPECT_EQ(plan_thread_runtime_sandboxes(worktree_config(), requests).error(), Error::PortRangeOutsidePool);
}

TEST(PlanThreadRuntimeSandboxes, RefusalTable) {
  struct Case {
    std::string name;
    ThreadSandboxPoolConfig config;
    std::vector<ThreadSandboxAllocationRequest> requests;
    Error error;
  };
  // Returns the default configuration with one lambda's change applied.
  auto with = [](auto change) {
    auto config = worktree_config();
    change(config);
    return config;
  };
  // Overrides the derived worktree path, so thread-id refusals can be reached with a path that
  // passes.
  auto at_path = [](std::string thread, std::string path) {
    auto r = request(std::move(thread));
    r.worktree_path = std::move(path);
    return r;
  };
  const std::vector<ThreadSandboxAllocationRequest> one = {request("a")};
  // Worked numbers for some rows: 101 ports from 40000 end at 40100, past 40099. 65535 + 2 exceeds
  // 65536. 2 + INT64_MAX overflows. Lease a ends at 60001, which is not after b's 70000. " x" and
  // "x" both have slug "x", so their namespaces clash.
  const Case cases[] = {
      {"blank workspace id", worktree_config(" \t"), one, Error::MissingWorkspaceId},
      {"pool start 0", with([](auto& c) { c.port_pool_start = 0; }), {}, Error::InvalidPortRange},
      {"pool end below start", with([](auto& c) { c.port_pool_end = 39999; }), {}, Error::InvalidPortRange},
      {"zero ports per thread", with([](auto& c) { c.ports_per_thread = 0; }), {}, Error::InvalidPortRange},
      {"lease lifetime 0", with([](auto& c) { c.lease_lifetime = 0; }), {}, Error::InvalidLeaseWindow},
      {"ports checked before the lease", with([](auto& c) { c.lease_lifetime = 0; c.ports_per_thread = 0; }), {},
       Error::InvalidPortRange},
      {"blank thread id", worktree_config(), {at_path(" ", ".vandrels/worktrees/x")}, Error::MissingThreadId},
      {"unsafe worktree path", worktree_config(), {at_path("a", "../a")}, Error::UnsafeWorkspacePath},
      {"same thread twice", worktree_config(), {request("a"), request("a")}, Error::DuplicateThreadId},
      {"same slug, different ids", worktree_config(), {request("Feature A"), request("feature-a")},
       Error::DuplicateDatabaseNamespace},
      {"a leading blank makes another id", worktree_config(), {request(" x"), request("x")},
       Error::DuplicateDatabaseNamespace},
      {"thread id without a slug", worktree_config(), {at_path("___", ".vandrels/worktrees/x")}, Error::MissingThreadId},
      {"workspace without a slug", worktree_config("\xC3\x84\xC3\x96\xC3\x9C"), one, Error::MissingWorkspaceId},
      {"explicit range overlaps", worktree_config(), {request("a"), request("b", 1, PortRange{40000, 40000})},
       Error::OverlappingPortRanges},
      {"explicit range starts at 0", worktree_config(), {request("a", 1, PortRange{0, 5})}, Error::InvalidPortRange},
      {"explicit range reversed", worktree_config(), {request("a", 1, PortRange{40005, 40004})},
       Error::InvalidPortRange},
      {"explicit range past the pool", worktree_config(), {request("a", 1, PortRange{40090, 40100})},
       Error::PortRangeOutsidePool},
      {"explicit range below the pool", worktree_config(), {request("a", 1, PortRange{39999, 40000})},
       Error::PortRangeOutsidePool},
      {"block wider than the pool", with([](auto& c) { c.ports_per_thread = 101; }), one, Error::PortRangeOutsidePool},
      {"block past port 65535", with([](auto& c) { c.port_pool_start = 65535; c.port_pool_end = 65535; c.ports_per_thread = 2; }),
       one, Error::PortRangeOutsidePool},
      {"lease end overflows", with([](auto& c) { c.lease_lifetime = INT64_MAX; }), {request("a", 2)},
       Error::InvalidLeaseWindow},
      {"an earlier lease ends before the latest request", worktree_config(), {request("a", 1), request("b", 70000)},
       Error::ExpiredLease},
  };
  // Each row must fail with exactly its listed error.
  for (const auto& c : cases) {
    auto plan = plan_thread_runtime_sandboxes(c.config, c.requests);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error(), c.error) << c.name << ": got " << thread_sandbox_error_message(plan.error());
  }
}

// Lease a ends at 0 + 10 = 10. A latest request at 10 leaves it expired, while one at 9 does not.
TEST(PlanThreadRuntimeSandboxes, LeaseEndingExactlyAtTheLatestRequestHasExpired) {
  auto config = worktree_config();
  config.lease_lifetime = 10;
  EXPECT_EQ(plan_thread_runtime_sandboxes(config, {request("a", 0), request("b", 10)}).error(), Error::ExpiredLease);
  EXPECT_TRUE(plan_thread_runtime_sandboxes(config, {request("a", 0), request("b", 9)}));
}

// Starts from a valid plan in which a holds 40000 and b holds 40001. Each row breaks one copy of
// it.
TEST(ValidateStaticSandboxes, RefusalTable) {
  auto planned = plan_thread_runtime_sandboxes(worktree_config(), {request("a"), request("b")});
  ASSERT_TRUE(planned);
  EXPECT_TRUE(validate_static_sandboxes(*planned));

  struct Case {
    std::string name;
    void (*change)(ThreadRuntimeSandboxPlan&);
    std::optional<Error> error;
  };
  // Narrowing the pool end to 40000 leaves b's 40001 outside. Lowering the pool start lets b's
  // 39000-40000 pass the pool check and reach the overlap with a. An empty list passes even with a
  // blank workspace id, because that id is only compared per sandbox.
  const Case cases[] = {
      {"other workspace", [](auto& p) { p.sandboxes[1].workspace_id = "ws-2"; }, Error::WorkspaceMismatch},
      {"blank thread", [](auto& p) { p.sandboxes[1].thread_id = "\n"; }, Error::MissingThreadId},
      {"repeated thread", [](auto& p) { p.sandboxes[1].thread_id = "a"; }, Error::DuplicateThreadId},
      {"unsafe tmp dir", [](auto& p) { p.sandboxes[0].tmp_dir = "/tmp"; }, Error::UnsafeWorkspacePath},
      {"unsafe artifacts dir", [](auto& p) { p.sandboxes[0].artifacts_dir = "a/"; }, Error::UnsafeWorkspacePath},
      {"port 0", [](auto& p) { p.sandboxes[0].ports = {0, 0}; }, Error::InvalidPortRange},
      {"outside the pool", [](auto& p) { p.port_pool_end = 40000; }, Error::PortRangeOutsidePool},
      {"overlap", [](auto& p) { p.sandboxes[1].ports = {39000, 40000}; p.port_pool_start = 39000; },
       Error::OverlappingPortRanges},
      {"blank namespace", [](auto& p) { p.sandboxes[0].database_namespace = " "; }, Error::DuplicateDatabaseNamespace},
      {"repeated namespace", [](auto& p) { p.sandboxes[1].database_namespace = "qz_ws_1_a"; },
       Error::DuplicateDatabaseNamespace},
      {"leases are not looked at", [](auto& p) { p.sandboxes[0].gc_lease.reset(); }, std::nullopt},
      {"empty list", [](auto& p) { p.sandboxes.clear(); p.workspace_id = ""; }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh copy per row keeps changes from leaking into later rows.
    auto plan = *planned;
    c.change(plan);
    auto result = validate_static_sandboxes(plan);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

}  // namespace
}  // namespace vandrels::forge
