#pragma once
// The one backend object of the process, built once at start-up and shared by every command.

#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "vandrels/base/guarded.hpp"
#include "vandrels/contracts/ids.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// Proof of a workspace's mutation claim; dropping it releases the claim.
class WorkspaceApplyGuard {
 public:
  WorkspaceApplyGuard(WorkspaceApplyGuard&& other) noexcept = default;
  WorkspaceApplyGuard& operator=(WorkspaceApplyGuard&&) = delete;
  ~WorkspaceApplyGuard();
  const std::string& workspace_id() const { return workspace_id_; }

 private:
  friend class AppRuntime;
  WorkspaceApplyGuard(std::string id, std::shared_ptr<AppRuntime> runtime) : workspace_id_(std::move(id)), runtime_(std::move(runtime)) {}
  std::string workspace_id_;
  std::shared_ptr<AppRuntime> runtime_;
};

class AppRuntime : public std::enable_shared_from_this<AppRuntime> {
 public:
  // Runs the start-up sequence against the store root; failures are Internal with the step's
  // text ("create store root: ...", "canonicalize store root: ...", ...).
  static std::expected<std::shared_ptr<AppRuntime>, IpcErrorDto> initialize(std::filesystem::path store_root);

  const std::filesystem::path& store_root() const { return store_root_; }

  // Claims a workspace for a mutating operation; Conflict when it is already claimed.
  std::expected<WorkspaceApplyGuard, IpcErrorDto> claim_workspace_apply(const contracts::WorkspaceId& workspace_id);
  // The claim set, for tests and diagnostics.
  base::Guarded<std::set<std::string>>& apply_claims() { return apply_claims_; }

 private:
  friend class WorkspaceApplyGuard;
  explicit AppRuntime(std::filesystem::path root) : store_root_(std::move(root)) {}
  std::filesystem::path store_root_;
  base::Guarded<std::set<std::string>> apply_claims_{"apply lock"};
};

// The text the shell ends start-up with when initialisation fails.
std::string startup_failure_text(const IpcErrorDto& error);

}  // namespace vandrels::desktop::ipc
