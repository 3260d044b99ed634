/*
 * Plans per-thread runtime sandboxes for one workspace. Each allocation request gets a port block,
 * a database namespace, tmp and artifacts folders and a garbage-collection lease.
 * plan_thread_runtime_sandboxes checks the pool configuration and sorts the requests by thread id.
 * It then plans them one by one with plan_one, each against the sandboxes already planned. Finally
 * it checks the assembled plan again with validate_static_sandboxes and check_leases. Names come
 * from slug_identifier, and every path must pass validate_workspace_path. Failures are
 * ThreadSandboxError values that thread_sandbox_error_message turns into text.
 */
#include "vandrels/forge/sandbox.hpp"

#include <algorithm>
#include <span>
#include <fmt/core.h>

#include "vandrels/base/path_rules.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::forge {

namespace {

using Error = ThreadSandboxError;

// Sandbox paths are written the same on every system, one plain name per segment, and lie in the
// app's own folder (".vandrels/worktrees/...", ".vandrels/forge/...").
constexpr base::RelativePathRules kSandboxPathRules{
    .plain_components = true, .blank_is_empty = true, .refuse_drive_prefix = true, .allow_app_folder = true};

// Lets each check return an error straight out of functions whose expected value types differ.
std::unexpected<Error> refuse(Error error) { return std::unexpected(error); }

// Both bounds are inclusive, so {1,5} and {5,9} share port 5 and overlap, while {1,4} and {5,9} do
// not.
bool overlaps(PortRange a, PortRange b) { return a.start <= b.end && b.start <= a.end; }

bool overlaps_any(PortRange range, const std::vector<ThreadRuntimeSandbox>& planned) {
  return std::ranges::any_of(planned, [&](const ThreadRuntimeSandbox& s) { return overlaps(range, s.ports); });
}

// Blocks of ports_per_thread ports from the pool start, first fit against what is planned.
std::expected<PortRange, Error> first_free_block(const ThreadSandboxPoolConfig& config,
                                                 const std::vector<ThreadRuntimeSandbox>& planned) {
  // plan_thread_runtime_sandboxes refuses a width of 0 before this runs, so the loop below always
  // advances.
  const std::uint32_t width = config.ports_per_thread;
  // The sum is taken in 32 bits so it cannot wrap as a 16-bit value would. For example, start
  // 65535 with width 2 gives 65537 and is refused.
  if (std::uint32_t{config.port_pool_start} + width > 65536) return refuse(Error::PortRangeOutsidePool);
  // Candidate blocks are aligned to the pool start. With pool 40000-40099, width 10 and 40005
  // already taken, 40000-40009 overlaps and 40010-40019 is returned.
  for (std::uint32_t start = config.port_pool_start;; start += width) {
    const std::uint32_t end = start + width - 1;
    // The loop ends here once the next block would pass the pool end, so a full pool reports
    // PortRangeOutsidePool.
    if (end > config.port_pool_end || end > 65535) return refuse(Error::PortRangeOutsidePool);
    // The end is at most 65535 at this point, so neither cast can truncate.
    PortRange block{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end)};
    if (!overlaps_any(block, planned)) return block;
  }
}

// An explicit range may have any width and need not line up with the blocks first_free_block uses.
// It must lie inside the inclusive pool and touch no planned range.
std::expected<PortRange, Error> requested_block(const ThreadSandboxPoolConfig& config, PortRange asked,
                                                const std::vector<ThreadRuntimeSandbox>& planned) {
  // Port 0 and reversed ranges are refused before the pool check, so {0,5} reports
  // InvalidPortRange rather than PortRangeOutsidePool.
  if (asked.start == 0 || asked.end < asked.start) return refuse(Error::InvalidPortRange);
  if (asked.start < config.port_pool_start || asked.end > config.port_pool_end)
    return refuse(Error::PortRangeOutsidePool);
  if (overlaps_any(asked, planned)) return refuse(Error::OverlappingPortRanges);
  return asked;
}

std::expected<ThreadRuntimeSandbox, Error> plan_one(const ThreadSandboxPoolConfig& config,
                                                    const ThreadSandboxAllocationRequest& request,
                                                    const std::vector<ThreadRuntimeSandbox>& planned) {
  // A blank id is refused here. An id that is not blank but has no slug, such as "___", is refused
  // with the same error further down.
  if (base::is_blank(request.thread_id)) return refuse(Error::MissingThreadId);
  if (auto safe = validate_workspace_path(request.worktree_path); !safe) return refuse(safe.error());
  if (std::ranges::any_of(planned, [&](const ThreadRuntimeSandbox& s) { return s.thread_id == request.thread_id; }))
    return refuse(Error::DuplicateThreadId);

  // Ports are settled before any slug is computed, so a request that both runs out of ports and
  // has no slug reports the port error.
  auto ports = request.requested_ports ? requested_block(config, *request.requested_ports, planned)
                                       : first_free_block(config, planned);
  if (!ports) return refuse(ports.error());

  // The workspace slug is computed per request, so a workspace without a slug is only refused when
  // at least one request exists.
  auto workspace_slug = slug_identifier(config.workspace_id);
  if (!workspace_slug) return refuse(Error::MissingWorkspaceId);
  auto thread_slug = slug_identifier(request.thread_id);
  if (!thread_slug) return refuse(Error::MissingThreadId);

  // For workspace "ws-1" and thread "Feature-Login" this gives namespace "qz_ws_1_feature_login"
  // and tmp ".vandrels/forge/runtime/ws_1/feature_login/tmp". The worktree path is kept as
  // requested.
  ThreadRuntimeSandbox sandbox{
      .workspace_id = config.workspace_id,
      .thread_id = request.thread_id,
      .worktree_path = request.worktree_path,
      .database_namespace = fmt::format("qz_{}_{}", *workspace_slug, *thread_slug),
      .tmp_dir = fmt::format(".vandrels/forge/runtime/{}/{}/tmp", *workspace_slug, *thread_slug),
      .artifacts_dir = fmt::format(".vandrels/forge/runtime/{}/{}/artifacts", *workspace_slug, *thread_slug),
      .ports = *ports,
  };
  // Distinct thread ids can share a slug; "Feature A" and "feature-a" both give "feature_a", so
  // the second is refused here.
  if (std::ranges::any_of(planned, [&](const ThreadRuntimeSandbox& s) {
        return s.database_namespace == sandbox.database_namespace;
      }))
    return refuse(Error::DuplicateDatabaseNamespace);
  // The derived folders embed slugs, so they are checked like any requested path.
  if (!validate_workspace_path(sandbox.tmp_dir) || !validate_workspace_path(sandbox.artifacts_dir))
    return refuse(Error::UnsafeWorkspacePath);

  // The lease id ends with the request time, e.g. "lease_ws_1_feature_login_1", and expires_at is
  // filled in by the overflow check below.
  SandboxGcLease lease{
      .lease_id = fmt::format("lease_{}_{}_{}", *workspace_slug, *thread_slug, request.requested_at),
      .issued_at = request.requested_at,
  };
  // An overflowing sum would wrap to a time before the issue and is no window at all.
  if (__builtin_add_overflow(request.requested_at, config.lease_lifetime, &lease.expires_at) ||
      lease.expires_at <= lease.issued_at || base::is_blank(lease.lease_id))
    return refuse(Error::InvalidLeaseWindow);
  sandbox.gc_lease = std::move(lease);
  return sandbox;
}

// A lease that ends exactly at reference_time has already expired. With a lifetime of 10, a lease
// issued at 0 ends at 10 and fails against reference time 10.
std::expected<void, Error> check_leases(const ThreadRuntimeSandboxPlan& plan, std::int64_t reference_time) {
  for (const auto& sandbox : plan.sandboxes) {
    if (!sandbox.gc_lease) return refuse(Error::MissingGcLease);
    const SandboxGcLease& lease = *sandbox.gc_lease;
    if (base::is_blank(lease.lease_id) || lease.expires_at <= lease.issued_at)
      return refuse(Error::InvalidLeaseWindow);
    if (lease.expires_at <= reference_time) return refuse(Error::ExpiredLease);
  }
  return {};
}

}  // namespace

// The fallback answers values outside the listed enumerators.
std::string_view thread_sandbox_error_message(ThreadSandboxError error) {
  switch (error) {
    case Error::MissingWorkspaceId: return "missing workspace id";
    case Error::MissingThreadId: return "missing thread id";
    case Error::DuplicateThreadId: return "duplicate thread id";
    case Error::UnsafeWorkspacePath: return "unsafe workspace-relative path";
    case Error::InvalidPortRange: return "invalid port range";
    case Error::PortRangeOutsidePool: return "port range outside configured pool";
    case Error::OverlappingPortRanges: return "overlapping sandbox port ranges";
    case Error::DuplicateDatabaseNamespace: return "duplicate sandbox database namespace";
    case Error::MissingGcLease: return "missing sandbox garbage-collection lease";
    case Error::InvalidLeaseWindow: return "invalid sandbox lease window";
    case Error::ExpiredLease: return "expired sandbox lease";
    case Error::WorkspaceMismatch: return "sandbox belongs to a different workspace";
  }
  return "unknown sandbox error";
}

// Keeps ASCII letters and digits, lowercased, and trims separators from both ends. "Thread-42.A"
// becomes "thread_42_a" and "_x_" becomes "x".
std::optional<std::string> slug_identifier(std::string_view text) {
  // Bytes rather than code points: every byte of a non-ASCII character is a separator either way,
  // and a run of separators collapses to one "_".
  std::string slug;
  // Starts true so that leading separators also produce one "_", which the trim below removes.
  bool separator_due = true;
  for (char c : text) {
    if (base::is_ascii_alnum(c)) {
      slug.push_back(base::ascii_to_lower(c));
      separator_due = true;
    } else if (separator_due) {
      slug.push_back('_');
      separator_due = false;
    }
  }
  // Input with no ASCII letter or digit leaves only underscores or nothing, such as "" or "___",
  // and has no slug.
  auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) return std::nullopt;
  auto last = slug.find_last_not_of('_');
  return slug.substr(first, last - first + 1);
}

// Every rule comes from base::check_relative_path with kSandboxPathRules; any refusal maps to
// UnsafeWorkspacePath.
std::expected<void, ThreadSandboxError> validate_workspace_path(std::string_view path) {
  if (!base::check_relative_path(path, kSandboxPathRules)) return refuse(Error::UnsafeWorkspacePath);
  return {};
}

// Checks a finished plan without looking at leases. Each sandbox is compared only with those
// before it, so of two clashing sandboxes the later one is reported. The order of the checks
// decides which error a sandbox with several faults gets.
std::expected<void, ThreadSandboxError> validate_static_sandboxes(const ThreadRuntimeSandboxPlan& plan) {
  for (std::size_t i = 0; i < plan.sandboxes.size(); ++i) {
    const ThreadRuntimeSandbox& sandbox = plan.sandboxes[i];
    // The prefix of sandboxes before index i; it is empty for the first.
    const auto earlier = std::span(plan.sandboxes).first(i);
    if (sandbox.workspace_id != plan.workspace_id) return refuse(Error::WorkspaceMismatch);
    if (base::is_blank(sandbox.thread_id)) return refuse(Error::MissingThreadId);
    if (std::ranges::any_of(earlier, [&](const auto& s) { return s.thread_id == sandbox.thread_id; }))
      return refuse(Error::DuplicateThreadId);
    for (const std::string* path : {&sandbox.worktree_path, &sandbox.tmp_dir, &sandbox.artifacts_dir})
      if (auto safe = validate_workspace_path(*path); !safe) return refuse(safe.error());
    const PortRange ports = sandbox.ports;
    if (ports.start == 0 || ports.end < ports.start) return refuse(Error::InvalidPortRange);
    // The pool bounds come from the plan, so a plan whose pool was narrowed after planning fails
    // here.
    if (ports.start < plan.port_pool_start || ports.end > plan.port_pool_end) return refuse(Error::PortRangeOutsidePool);
    if (std::ranges::any_of(earlier, [&](const auto& s) { return overlaps(ports, s.ports); }))
      return refuse(Error::OverlappingPortRanges);
    // A blank namespace is reported as DuplicateDatabaseNamespace, since no separate error exists
    // for it.
    if (base::is_blank(sandbox.database_namespace) ||
        std::ranges::any_of(earlier, [&](const auto& s) { return s.database_namespace == sandbox.database_namespace; }))
      return refuse(Error::DuplicateDatabaseNamespace);
  }
  return {};
}

// The configuration is checked before any request, in a fixed order: workspace id, then port pool
// and width, then lease lifetime. A config with both zero width and zero lifetime therefore
// reports InvalidPortRange.
std::expected<ThreadRuntimeSandboxPlan, ThreadSandboxError> plan_thread_runtime_sandboxes(
    const ThreadSandboxPoolConfig& config, const std::vector<ThreadSandboxAllocationRequest>& requests) {
  if (base::is_blank(config.workspace_id)) return refuse(Error::MissingWorkspaceId);
  if (config.port_pool_start == 0 || config.port_pool_end < config.port_pool_start || config.ports_per_thread == 0)
    return refuse(Error::InvalidPortRange);
  if (config.lease_lifetime < 1) return refuse(Error::InvalidLeaseWindow);

  // Sorting a copy makes the assigned ports depend only on the thread ids, not on input order.
  // std::string compares bytes as unsigned, so a non-ASCII lead byte sorts after every ASCII
  // letter. The sort is stable, so equal ids keep their input order.
  std::vector<ThreadSandboxAllocationRequest> ordered = requests;
  std::ranges::stable_sort(ordered, {}, &ThreadSandboxAllocationRequest::thread_id);
  // Every lease must outlive the latest request; with no requests the value stays 0 and no lease
  // is checked.
  std::int64_t reference_time = 0;
  if (!ordered.empty())
    reference_time = std::ranges::max(ordered, {}, &ThreadSandboxAllocationRequest::requested_at).requested_at;

  ThreadRuntimeSandboxPlan plan{
      .workspace_id = config.workspace_id,
      .sandboxes = {},
      .port_pool_start = config.port_pool_start,
      .port_pool_end = config.port_pool_end,
  };
  plan.sandboxes.reserve(ordered.size());
  for (const auto& request : ordered) {
    // Passing plan.sandboxes lets each request see ports, ids and namespaces planned before it.
    auto sandbox = plan_one(config, request, plan.sandboxes);
    if (!sandbox) return refuse(sandbox.error());
    plan.sandboxes.push_back(std::move(*sandbox));
  }
  // The whole plan is checked again as a unit before its leases are compared with the latest
  // request time.
  if (auto valid = validate_static_sandboxes(plan); !valid) return refuse(valid.error());
  if (auto leases = check_leases(plan, reference_time); !leases) return refuse(leases.error());
  return plan;
}

}  // namespace vandrels::forge
