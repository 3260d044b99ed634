#pragma once
// The one backend object of the process, built once at start-up and shared by every command.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "vandrels/base/files.hpp"
#include "vandrels/base/guarded.hpp"
#include "vandrels/contracts/ids.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/desktop/ipc/updater_state.hpp"
#include "vandrels/drafting/published_vandrel.hpp"
#include "vandrels/store/pool.hpp"
#include "vandrels/tabular/review_state.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;
class HarnessRuntime;
struct UpdateStatusResp;
struct UpdateIntentResp;

// The folder under the store root that holds one lock file per claimed workspace.
inline constexpr std::string_view kWorkspaceLockFolderName = "workspace-locks";
// The lock file under the store root that one app instance holds while it runs.
inline constexpr std::string_view kInstanceLockName = "instance.lock";

// Proof of a workspace's mutation claim; dropping it releases the claim. It holds the
// workspace's lock file in the store folder under flock, so the claim excludes every other
// process on the same store (another vandrels-ipc, a running app), not only this one's tasks.
class WorkspaceApplyGuard {
 public:
  WorkspaceApplyGuard(WorkspaceApplyGuard&& other) noexcept = default;
  WorkspaceApplyGuard& operator=(WorkspaceApplyGuard&&) = delete;
  ~WorkspaceApplyGuard();
  const std::string& workspace_id() const { return workspace_id_; }

 private:
  friend class AppRuntime;
  WorkspaceApplyGuard(std::string id, std::shared_ptr<AppRuntime> runtime, base::Fd lock)
      : workspace_id_(std::move(id)), runtime_(std::move(runtime)), lock_(std::move(lock)) {}
  std::string workspace_id_;
  std::shared_ptr<AppRuntime> runtime_;
  base::Fd lock_;
};

class AppRuntime : public std::enable_shared_from_this<AppRuntime> {
 public:
  // Runs the start-up sequence against the store root; failures are Internal with the step's
  // text ("create store root: ...", "canonicalize store root: ...", ...).
  static std::expected<std::shared_ptr<AppRuntime>, IpcErrorDto> initialize(std::filesystem::path store_root);

  const std::filesystem::path& store_root() const { return store_root_; }
  // The Workspace Store: every SQL statement of every command goes through it.
  store::Pool& pool() { return *pool_; }
  // The application-level version store, rooted at the store root.
  versioning::VersioningStore& versioning() { return *versioning_; }

  // Claims a workspace for a mutating operation; Conflict at once when it is already claimed,
  // in this process or in another one on the same store folder.
  std::expected<WorkspaceApplyGuard, IpcErrorDto> claim_workspace_apply(const contracts::WorkspaceId& workspace_id);
  // The claim set, for tests and diagnostics.
  base::Guarded<std::set<std::string>>& apply_claims() { return apply_claims_; }

  // The tabular review grids by workspace id: in memory only, lost when the process ends. A
  // tabular command holds this lock for its whole work, view building included.
  using TabularGrids = std::map<std::string, tabular::TabularReviewState>;
  base::Guarded<TabularGrids>& tabular_grids() { return tabular_grids_; }
  // The registry of the published vandrels built into the program.
  const drafting::BundledVandrelRegistry& vandrel_registry() const { return vandrel_registry_; }

  // Self-update: the state the page polls and the hook that starts the install flow.
  base::Guarded<UpdaterRuntimeState>& updater_state() { return updater_state_; }
  base::Guarded<std::function<void()>>& updater_start_hook() { return updater_start_hook_; }
  std::expected<UpdateStatusResp, IpcErrorDto> update_status();
  std::expected<UpdateIntentResp, IpcErrorDto> submit_update_intent(UpdateIntentDto intent);
  void updater_enable_live(webview::AppHandle app);
  void updater_set_available(UpdateAvailableDto update);
  void fire_updater_start_hook();

  // The agent harness: controllers, preference, chat sessions and the run registries.
  HarnessRuntime& harness() { return *harness_; }

  // Whether any run of the roster is active (building the roster writes changed snapshots). A
  // probe set by a test answers instead; set it before commands run, it is read without a lock.
  using ActiveRunProbe = std::function<std::expected<bool, IpcErrorDto>()>;
  std::expected<bool, IpcErrorDto> any_harness_run_active();
  void set_active_run_probe(ActiveRunProbe probe) { active_run_probe_ = std::move(probe); }

  // What quitting does to agent runs: every agent process group still running gets SIGTERM,
  // then SIGKILL after the grace period, and every run of this process is saved, interrupted
  // when it had not finished.
  static constexpr std::chrono::milliseconds kAgentQuitGrace{3000};
  void end_agent_runs(std::chrono::milliseconds grace = kAgentQuitGrace);

  ~AppRuntime();

 private:
  friend class WorkspaceApplyGuard;
  AppRuntime(std::filesystem::path root, std::unique_ptr<store::Pool> pool, std::unique_ptr<versioning::VersioningStore> versioning,
             std::unique_ptr<HarnessRuntime> harness);
  // Fills the restored run registry from the run snapshots.
  void restore_harness_runs();
  std::filesystem::path store_root_;
  std::unique_ptr<store::Pool> pool_;
  std::unique_ptr<versioning::VersioningStore> versioning_;
  std::unique_ptr<HarnessRuntime> harness_;
  base::Guarded<std::set<std::string>> apply_claims_{"apply lock"};
  base::Guarded<TabularGrids> tabular_grids_{"tabular runtime"};
  base::Guarded<UpdaterRuntimeState> updater_state_{"updater state", UpdaterRuntimeState::offline_preview()};
  base::Guarded<std::function<void()>> updater_start_hook_{"updater start hook"};
  ActiveRunProbe active_run_probe_;
  drafting::BundledVandrelRegistry vandrel_registry_;
};

// Takes the store folder for this app instance: the lock stays as long as the answered
// descriptor is open. A second app on the same store is refused with Internal "another vandrels
// window already uses the store folder <path>". One-shot command
// processes (vandrels-ipc) do not take it; they meet a running app only through the
// per-workspace claims, which keep both correct.
std::expected<base::Fd, IpcErrorDto> lock_store_instance(const std::filesystem::path& store_root);

// The text the shell ends start-up with when initialisation fails.
std::string startup_failure_text(const IpcErrorDto& error);

}  // namespace vandrels::desktop::ipc
