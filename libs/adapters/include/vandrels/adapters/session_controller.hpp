#pragma once
// The harness backend that runs the Claude Code agent as a governed worker. A session pins one
// working directory and has at most one active run; a run starts one agent process there, its
// stream-json output is parsed as it arrives, and the run's events, closeout and state become
// visible once the process has ended (or at once when the run is cancelled or fails to start).
//
// The same controller serves live runs (StdClaudeProcessRunner) and offline replays
// (DelayedReplayClaudeProcessRunner); each numbers its sessions ("claude-thread-N") and runs
// ("claude-run-N") from 1.

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vandrels/adapters/launch_settings.hpp"
#include "vandrels/adapters/process_runner.hpp"
#include "vandrels/adapters/stream_parser.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters {

class ClaudeCodeSessionController final : public contracts::HarnessSessionController {
 public:
  // A live controller: runs start the real agent.
  explicit ClaudeCodeSessionController(contracts::ClaudeCodeAdapterProfile profile, ClaudeLaunchSettings settings = {});
  // The profile is checked at every run start, not here.
  ClaudeCodeSessionController(contracts::ClaudeCodeAdapterProfile profile, std::shared_ptr<ClaudeProcessRunner> runner,
                              ClaudeLaunchSettings settings = {}, ClaudeStreamLimits limits = {});
  // Runs the shutdown reconciliation: unfinished runs end interrupted and their processes are killed.
  ~ClaudeCodeSessionController() override;

  ClaudeCodeSessionController(const ClaudeCodeSessionController&) = delete;
  ClaudeCodeSessionController& operator=(const ClaudeCodeSessionController&) = delete;

  contracts::AdapterId adapter() const override;
  contracts::ControllerResult<contracts::ThreadId> create_session(const contracts::SessionSpec& spec) override;
  contracts::ControllerResult<contracts::RunId> start_run(const contracts::ThreadId& thread,
                                                         const contracts::StartRunSpec& spec) override;
  contracts::ControllerResult<std::vector<contracts::SessionStatus>> list_sessions() override;
  contracts::ControllerResult<std::vector<contracts::RunStatus>> list_runs(const contracts::ThreadId& thread) override;
  contracts::ControllerResult<contracts::SessionStatus> session_status(const contracts::ThreadId& thread) override;
  contracts::ControllerResult<contracts::RunStatus> run_status(const contracts::RunId& run) override;
  // The run is interrupted at once; its session stays busy until the process has ended.
  contracts::ControllerResult<void> cancel_run(const contracts::RunId& run) override;
  contracts::ControllerResult<contracts::Closeout> collect_closeout(const contracts::RunId& run) override;
  contracts::ControllerResult<std::vector<contracts::HarnessRunEvent>> stream_events(const contracts::RunId& run) override;

  // What of a finished run's output was skipped, cut or dropped, one sentence each (the same
  // lines go to standard error, prefixed "claude-code: <run id>: ", when the run ends).
  contracts::ControllerResult<std::vector<std::string>> run_diagnostics(const contracts::RunId& run);

  // Marks every unfinished run interrupted and frees its session, then kills their processes;
  // answers the runs it ended. The first kill that fails ends the walk with its error. With a
  // grace period the processes are first asked to end (SIGTERM, all at once) and killed only
  // when they are still there after it.
  contracts::ControllerResult<std::vector<contracts::RunStatus>> reconcile_inflight_runs_for_shutdown(
      std::optional<std::chrono::milliseconds> grace = std::nullopt);

  struct Shared;

 private:
  void mark_start_failure(const contracts::ThreadId& thread, const contracts::RunId& run, const ClaudeRuntimeError& error);

  contracts::ClaudeCodeAdapterProfile profile_;
  std::shared_ptr<ClaudeProcessRunner> runner_;
  ClaudeLaunchSettings settings_;
  ClaudeStreamLimits limits_;
  std::shared_ptr<Shared> shared_;
  std::atomic<std::uint64_t> next_thread_{1};
  std::atomic<std::uint64_t> next_run_{1};
};

}  // namespace vandrels::adapters
