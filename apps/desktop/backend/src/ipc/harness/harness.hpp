#pragma once
// Agent runs as the page works with them: the live-runtime preference, starting a run in a chat,
// the roster of runs (this process's and those restored from their snapshots) and cancelling.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/adapters/worker_run.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

struct HarnessLiveRuntimeReq {
  bool enabled = false;
};
constexpr auto describe(b::Tag<HarnessLiveRuntimeReq>) {
  return b::record<HarnessLiveRuntimeReq>("HarnessLiveRuntimeReq", b::field("enabled", &HarnessLiveRuntimeReq::enabled));
}

struct HarnessLiveRuntimeResp {
  bool enabled = false;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const HarnessLiveRuntimeResp&, const HarnessLiveRuntimeResp&) = default;
};
constexpr auto describe(b::Tag<HarnessLiveRuntimeResp>) {
  using R = HarnessLiveRuntimeResp;
  return b::record<R>("HarnessLiveRuntimeResp", b::field("enabled", &R::enabled), b::field("ui_state", &R::ui_state));
}

struct HarnessStartRunReq {
  std::string workspace_id;
  std::string harness_id;
  std::string model_id;
  std::string run_mode;
  std::string effort;
  bool ultracode_enabled = false;
  std::string prompt_ref;
  std::optional<std::string> thread_id;
};
constexpr auto describe(b::Tag<HarnessStartRunReq>) {
  using R = HarnessStartRunReq;
  return b::record<R>("HarnessStartRunReq", b::field("workspace_id", &R::workspace_id), b::field("harness_id", &R::harness_id),
                      b::field("model_id", &R::model_id), b::field("run_mode", &R::run_mode), b::field("effort", &R::effort),
                      b::field("ultracode_enabled", &R::ultracode_enabled), b::field("prompt_ref", &R::prompt_ref),
                      b::field("thread_id", &R::thread_id));
}

struct HarnessStartRunResp {
  std::string run_id;
  std::optional<std::string> event_channel;
  adapters::WorkerRunDto run;
  std::vector<adapters::WorkerRunDto> runs;
  UiStateDto ui_state = UiStateDto::Running;
};
constexpr auto describe(b::Tag<HarnessStartRunResp>) {
  using R = HarnessStartRunResp;
  return b::record<R>("HarnessStartRunResp", b::field("run_id", &R::run_id), b::field("event_channel", &R::event_channel),
                      b::field("run", &R::run), b::field("runs", &R::runs), b::field("ui_state", &R::ui_state));
}

struct HarnessListRunsReq {
  std::optional<std::string> workspace_id;
};
constexpr auto describe(b::Tag<HarnessListRunsReq>) {
  return b::record<HarnessListRunsReq>("HarnessListRunsReq", b::field("workspace_id", &HarnessListRunsReq::workspace_id));
}

struct HarnessListRunsResp {
  std::vector<adapters::WorkerRunDto> runs;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<HarnessListRunsResp>) {
  using R = HarnessListRunsResp;
  return b::record<R>("HarnessListRunsResp", b::field("runs", &R::runs), b::field("ui_state", &R::ui_state));
}

struct HarnessCancelRunReq {
  std::string run_id;
};
constexpr auto describe(b::Tag<HarnessCancelRunReq>) {
  return b::record<HarnessCancelRunReq>("HarnessCancelRunReq", b::field("run_id", &HarnessCancelRunReq::run_id));
}

struct HarnessCancelRunResp {
  adapters::WorkerRunDto run;
  std::vector<adapters::WorkerRunDto> runs;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<HarnessCancelRunResp>) {
  using R = HarnessCancelRunResp;
  return b::record<R>("HarnessCancelRunResp", b::field("run", &R::run), b::field("runs", &R::runs),
                      b::field("ui_state", &R::ui_state));
}

// ---- rules ----

// "low", "medium" give 0 and 1; "high", "max", "extra-high" and "ultracode" give 2 (the caller
// has checked the ultracode gate); anything else GateBlocked. Exact, no trimming.
std::expected<std::uint8_t, IpcErrorDto> parse_run_effort(std::string_view effort);
// "plan" gives 0 (plan mode), "fast" and "ultracode" give 1 (may edit); anything else GateBlocked.
std::expected<std::uint8_t, IpcErrorDto> parse_run_mode(std::string_view run_mode);
std::string normalize_model_id(std::string_view model_id, std::string_view harness_id);
// Trimmed; "Untitled run" when blank; more than 64 characters cut to 64 and "...".
std::string prompt_title(std::string_view prompt);
// "running" when any row is active, "success" otherwise.
UiStateDto roster_ui_state(const std::vector<adapters::WorkerRunDto>& rows);

// ---- operations ----

std::expected<HarnessStartRunResp, IpcErrorDto> start_harness_run(AppRuntime& runtime, const HarnessStartRunReq& req);
// The row of one run of this process, writing its snapshot when its events or state changed.
std::expected<adapters::WorkerRunDto, IpcErrorDto> harness_run_dto(AppRuntime& runtime, std::string_view durable_run_id);
std::expected<std::vector<adapters::WorkerRunDto>, IpcErrorDto> list_harness_runs(AppRuntime& runtime,
                                                                                 const std::optional<std::string>& workspace_id);
std::expected<HarnessCancelRunResp, IpcErrorDto> cancel_harness_run(AppRuntime& runtime, std::string_view durable_run_id);

// Removes the worktrees of moved chats whose earlier session has no run any more.
void settle_pending_worktree_teardowns(AppRuntime& runtime);

}  // namespace vandrels::desktop::ipc

namespace vandrels::desktop::ipc {
// A permanently deleted workspace takes its run snapshots and restored rows with it; a failure
// is logged, the deletion stands.
void forget_workspace_harness_runs(AppRuntime& runtime, std::string_view workspace_id);
}  // namespace vandrels::desktop::ipc
