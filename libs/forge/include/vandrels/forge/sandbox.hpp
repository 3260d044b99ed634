#pragma once
// Per-thread sandbox planning: turns allocation requests for chat threads into one sandbox each
// (a port range from a pool, a database namespace, temporary and artifacts folders inside the
// workspace, a garbage-collection lease). Pure: no clock, no files, no state between calls, so
// the same input always gives the same plan or the same refusal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::forge {

// Declaration order is the order callers list the refusals in; each has one fixed text.
enum class ThreadSandboxError : std::uint8_t {
  MissingWorkspaceId,
  MissingThreadId,
  DuplicateThreadId,
  UnsafeWorkspacePath,
  InvalidPortRange,
  PortRangeOutsidePool,
  OverlappingPortRanges,
  DuplicateDatabaseNamespace,
  MissingGcLease,
  InvalidLeaseWindow,
  ExpiredLease,
  WorkspaceMismatch,
};

// "missing workspace id", "unsafe workspace-relative path", ...
std::string_view thread_sandbox_error_message(ThreadSandboxError error);

// Both ends inclusive.
struct PortRange {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  friend bool operator==(const PortRange&, const PortRange&) = default;
};

// Times and the lease lifetime are in one unit of the caller's choosing; the planner never reads
// a clock.
struct ThreadSandboxPoolConfig {
  std::string workspace_id;
  std::int64_t lease_lifetime = 0;
  std::uint16_t port_pool_start = 0;
  std::uint16_t port_pool_end = 0;
  std::uint16_t ports_per_thread = 0;
};

struct ThreadSandboxAllocationRequest {
  std::string thread_id;
  std::string worktree_path;  // relative to the workspace root
  std::int64_t requested_at = 0;
  std::optional<PortRange> requested_ports{};  // absent: the planner picks the first free block
};

struct SandboxGcLease {
  std::string lease_id;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
  friend bool operator==(const SandboxGcLease&, const SandboxGcLease&) = default;
};

struct ThreadRuntimeSandbox {
  std::string workspace_id;   // as configured, not slugged
  std::string thread_id;      // as requested
  std::string worktree_path;  // as requested
  std::string database_namespace;
  std::string tmp_dir;
  std::string artifacts_dir;
  PortRange ports;
  std::optional<SandboxGcLease> gc_lease{};
  friend bool operator==(const ThreadRuntimeSandbox&, const ThreadRuntimeSandbox&) = default;
};

struct ThreadRuntimeSandboxPlan {
  std::string workspace_id;
  std::vector<ThreadRuntimeSandbox> sandboxes;  // sorted by thread id (bytes), stable
  std::uint16_t port_pool_start = 0;
  std::uint16_t port_pool_end = 0;
  friend bool operator==(const ThreadRuntimeSandboxPlan&, const ThreadRuntimeSandboxPlan&) = default;
};

// Stops at the first refusal; a refusal never carries a partial plan.
std::expected<ThreadRuntimeSandboxPlan, ThreadSandboxError> plan_thread_runtime_sandboxes(
    const ThreadSandboxPoolConfig& config, const std::vector<ThreadSandboxAllocationRequest>& requests);

// Checks a whole plan (workspace, thread ids, paths, ports, namespaces; not the leases).
std::expected<void, ThreadSandboxError> validate_static_sandboxes(const ThreadRuntimeSandboxPlan& plan);

// The path rule (base/path_rules.hpp) with plain segments only: refuses blank, absolute ("/..."
// or "C:..."), backslashed paths, NUL, empty, "." or ".." segments and ".git" segments (in any
// ASCII case); ".vandrels" segments are allowed. Spaces inside a segment are allowed.
std::expected<void, ThreadSandboxError> validate_workspace_path(std::string_view path);

// ASCII letters lower-cased and digits kept; every run of anything else becomes one "_", and "_"
// is stripped from both ends. Nothing when no letter or digit is left.
std::optional<std::string> slug_identifier(std::string_view text);

}  // namespace vandrels::forge
