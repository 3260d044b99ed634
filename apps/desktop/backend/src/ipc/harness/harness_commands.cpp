/*
 * Registers the IPC commands of the agent harness: reading and setting the live-runtime
 * preference, starting, listing and cancelling runs, probing sign-in status and opening the agent
 * settings file. Each handler takes the runtime from the call and forwards to the harness
 * functions, whose expected results become the command replies. After a successful start or
 * cancel, and only when the call carries an app, a workspace runtime event names the affected
 * workspace and run so listeners can refresh their roster. The preference handlers wrap the stored
 * boolean in a reply marked Success.
 */
#include "ipc/areas.hpp"
#include "ipc/events.hpp"
#include "ipc/harness/harness.hpp"
#include "ipc/harness/harness_auth.hpp"
#include "ipc/harness/harness_runtime.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace {

// Message attached to every runs-changed event sent from this file, after a start or a cancel.
constexpr std::string_view kHarnessRunChanged = "Harness run changed";

// TRY passes the harness error through when the guarded preference can't be read; otherwise the
// reply always carries Success.
std::expected<HarnessLiveRuntimeResp, IpcErrorDto> get_live_runtime(AppRuntime& runtime) {
  const bool enabled = TRY(runtime.harness().live_runtime_enabled());
  return HarnessLiveRuntimeResp{enabled, UiStateDto::Success};
}

std::expected<HarnessLiveRuntimeResp, IpcErrorDto> set_live_runtime(AppRuntime& runtime, bool enabled) {
  // Replies with the value the guarded store holds after the write, not the request field, so the
  // reply shows what was stored.
  const bool stored = TRY(runtime.harness().set_live_runtime(enabled));
  return HarnessLiveRuntimeResp{stored, UiStateDto::Success};
}

}  // namespace

void register_harness_commands(CommandRegistry& registry) {
  registry.add_without_request<HarnessLiveRuntimeResp>(
      "harness_get_live_runtime", {Arg::Runtime},
      " REAL: reads the local live-runtime preference mirrored from the Harnesses panel.",
      [](const Call& call) { return get_live_runtime(call.runtime()); });
  registry.add<HarnessLiveRuntimeReq, HarnessLiveRuntimeResp>(
      "harness_set_live_runtime", {Arg::Runtime, Arg::Req},
      " REAL: updates the local live-runtime preference without requiring app restart.",
      [](const Call& call, HarnessLiveRuntimeReq req) { return set_live_runtime(call.runtime(), req.enabled); });
  registry.add<HarnessStartRunReq, HarnessStartRunResp>(
      "harness_start_run", {Arg::App, Arg::Runtime, Arg::Req},
      " REAL (AA-05): starts a controller-backed offline Claude Code run and returns\n"
      " the normalized worker roster row plus event channel metadata.",
      [](const Call& call, HarnessStartRunReq req) -> std::expected<HarnessStartRunResp, IpcErrorDto> {
        HarnessStartRunResp resp = TRY(start_harness_run(call.runtime(), req));
        // The event is sent only after the start succeeded and only when the call has an app; a
        // failed start returns through TRY before this line.
        if (call.app()) emit_workspace_runtime_event(*call.app(), kHarnessRunsChanged, resp.run.workspace_id, resp.run.run_id, kHarnessRunChanged);
        return resp;
      });
  registry.add<HarnessListRunsReq, HarnessListRunsResp>(
      "harness_list_runs", {Arg::Runtime, Arg::Req},
      " REAL (AA-05): reads worker roster state from the live controller registry.",
      [](const Call& call, HarnessListRunsReq req) -> std::expected<HarnessListRunsResp, IpcErrorDto> {
        HarnessListRunsResp resp;
        resp.runs = TRY(list_harness_runs(call.runtime(), req.workspace_id));
        // Running when any returned row is active, Success otherwise, including for an empty list.
        resp.ui_state = roster_ui_state(resp.runs);
        return resp;
      });
  registry.add<HarnessCancelRunReq, HarnessCancelRunResp>(
      "harness_cancel_run", {Arg::App, Arg::Runtime, Arg::Req}, " REAL (AA-05): interrupts an active controller-held run.",
      [](const Call& call, HarnessCancelRunReq req) -> std::expected<HarnessCancelRunResp, IpcErrorDto> {
        HarnessCancelRunResp resp = TRY(cancel_harness_run(call.runtime(), req.run_id));
        // Uses the workspace and run ids of the row rebuilt after the cancel, so the event names
        // the run as the roster now shows it.
        if (call.app()) emit_workspace_runtime_event(*call.app(), kHarnessRunsChanged, resp.run.workspace_id, resp.run.run_id, kHarnessRunChanged);
        return resp;
      });
  registry.add<HarnessAuthStatusReq, HarnessAuthStatusResp>(
      "harness_auth_status", {Arg::Runtime, Arg::Req},
      " REAL: probes the agent CLI, its sign-in file and the API-key variables (presence only);\n"
      " the login action opens the Claude Code login in a terminal first.",
      [](const Call& call, HarnessAuthStatusReq req) { return harness_auth_status(call.runtime().harness(), req); });
  registry.add_without_request<EmptyResp>(
      "harness_open_claude_settings", {Arg::Runtime},
      " REAL: opens ~/.claude/settings.json with the desktop's default application.",
      [](const Call&) { return open_claude_settings(); });
}

}  // namespace vandrels::desktop::ipc
