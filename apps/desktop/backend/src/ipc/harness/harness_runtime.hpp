#pragma once
// The agent-harness state the application runtime owns for the life of the process: the offline
// (replay) and live (installed `claude`) controllers, the live-runtime preference, and the
// registries of chat sessions, runs started here, runs restored from their snapshots, the last
// persisted state of each run, and the worktrees that wait for their session's run to end.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/workspaces/workspace_worktree.hpp"
#include "vandrels/adapters/session_controller.hpp"
#include "vandrels/adapters/worker_run.hpp"
#include "vandrels/base/guarded.hpp"
#include "vandrels/contracts/harness.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

inline constexpr std::string_view kHarnessLiveEnv = "VANDRELS_HARNESS_LIVE";
inline constexpr std::string_view kClaudeCodeHarnessId = "claude-code";

// One chat: a controller session with its own working directory.
struct HarnessSessionRecord {
  std::string thread_id;  // the controller's session id
  std::string workspace_id;
  std::string harness_id;
  std::string working_directory;
  std::optional<SessionWorktree> worktree;
  std::filesystem::path workspace_directory;  // the managed path the worktree was made in
  bool live = false;
};

// One run started in this process, keyed in the registry by its durable run id.
struct HarnessRunRecord {
  std::string controller_run_id;
  std::string durable_run_id;
  std::string workspace_id;
  std::string harness_id;
  std::string model_id;
  std::string run_mode;
  std::string effort;
  std::string thread_id;  // the chat id
  std::string title;
  std::string event_channel;
  double started_at_ms = 0;
  bool live = false;
};

// A worktree whose chat moved to another session while the earlier session still had a run:
// it is removed once that session is idle.
struct PendingWorktreeTeardown {
  std::filesystem::path workspace_directory;
  SessionWorktree worktree;
  std::string controller_thread;
  bool live = false;
};

using PersistedRunState = std::pair<std::size_t, adapters::RunStateDto>;

class HarnessRuntime {
 public:
  // Reads VANDRELS_HARNESS_LIVE once; never fails.
  static std::unique_ptr<HarnessRuntime> for_environment();
  explicit HarnessRuntime(bool live_preference);

  HarnessRuntime(const HarnessRuntime&) = delete;
  HarnessRuntime& operator=(const HarnessRuntime&) = delete;

  // The controller for a session or run started with this live flag.
  adapters::ClaudeCodeSessionController& controller(bool live) { return live ? *live_ : *offline_; }

  std::expected<bool, IpcErrorDto> live_runtime_enabled() const;
  std::expected<bool, IpcErrorDto> set_live_runtime(bool enabled);

  base::Guarded<std::map<std::string, HarnessSessionRecord>>& sessions() { return sessions_; }
  base::Guarded<std::map<std::string, HarnessRunRecord>>& runs() { return runs_; }
  base::Guarded<std::map<std::string, adapters::WorkerRunDto>>& restored_runs() { return restored_; }
  base::Guarded<std::map<std::string, PersistedRunState>>& persisted_states() { return persisted_; }
  base::Guarded<std::vector<PendingWorktreeTeardown>>& pending_teardowns() { return pending_teardowns_; }

 private:
  std::unique_ptr<adapters::ClaudeCodeSessionController> offline_;
  std::unique_ptr<adapters::ClaudeCodeSessionController> live_;
  base::Guarded<bool> live_preference_;
  base::Guarded<std::map<std::string, HarnessSessionRecord>> sessions_{"harness session registry"};
  base::Guarded<std::map<std::string, HarnessRunRecord>> runs_{"harness run registry"};
  base::Guarded<std::map<std::string, adapters::WorkerRunDto>> restored_{"restored run registry"};
  base::Guarded<std::map<std::string, PersistedRunState>> persisted_{"harness persisted-state cache"};
  base::Guarded<std::vector<PendingWorktreeTeardown>> pending_teardowns_{"harness worktree teardowns"};
};

// The preference a value of VANDRELS_HARNESS_LIVE gives: off only for exactly "0" or "false".
bool live_preference_from_environment(const char* value);

// The profile of the live controller: the offline profile with the desktop's live settings
// and hook policy.
contracts::ClaudeCodeAdapterProfile live_claude_profile();

// The one mapping of controller failures to the command error.
IpcErrorDto map_session_controller_error(const contracts::SessionControllerError& error);

// "<prefix>-<unix millis>-<process sequence>", from the process-wide sequence every durable id
// shares.
std::expected<std::string, IpcErrorDto> next_durable_id(std::string_view prefix);
// The wall clock in Unix milliseconds; 0 when the clock is before 1970.
double epoch_ms_now();

}  // namespace vandrels::desktop::ipc
