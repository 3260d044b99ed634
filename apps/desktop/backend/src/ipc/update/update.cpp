/*
 * Serves the updater's two IPC commands and the hooks that set the updater up. update_status and
 * submit_update_intent each first ask whether any harness run is active. Each then decides inside
 * updater_state_.with whether the install flow should start, and calls the start hook only after
 * that callback returns. flow_started is never reset here, so within one runtime the hook is fired
 * by at most one call. updater_enable_live swaps the preview for the live updater, which then
 * needs updater_set_available before anything can start.
 */
#include "ipc/update/update.hpp"

#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/desktop/self_update.hpp"

namespace vandrels::desktop::ipc {

namespace {

IpcErrorDto poisoned_state() { return IpcErrorDto::internal("updater state poisoned"); }

// The live updater can only install what a check has found; the offline preview (no live
// updater) only records that the flow started.
bool nothing_to_install(const UpdaterRuntimeState& s) { return s.live_updater_enabled && !s.available; }

}  // namespace

UpdateStatusResp update_status_response(const UpdaterRuntimeState& state, bool active_runs) {
  UpdateStatusResp r;
  r.available = state.available;
  r.pending_intent = state.pending_intent;
  r.flow_started = state.flow_started;
  r.active_runs = active_runs;
  r.live_updater_enabled = state.live_updater_enabled;
  // Running whenever any run is active, otherwise Success; nothing else feeds ui_state.
  r.ui_state = active_runs ? UiStateDto::Running : UiStateDto::Success;
  return r;
}

std::expected<UpdateStatusResp, IpcErrorDto> AppRuntime::update_status() {
  auto active = any_harness_run_active();
  if (!active) return std::unexpected(active.error());
  bool fire = false;
  auto answer = updater_state_.with([&](UpdaterRuntimeState& s) {
    // A while-idle intent is consumed by the first poll that sees no active run; if the live
    // updater has found nothing, the intent is dropped without starting the flow.
    if (!*active && s.pending_intent == UpdateIntentDto::WhileIdle) {
      s.pending_intent.reset();
      if (!nothing_to_install(s)) {
        // Only the first start fires the hook; a later idle poll finds flow_started already set.
        fire = !s.flow_started;
        s.flow_started = true;
      }
    }
    return update_status_response(s, *active);
  });
  if (!answer) return std::unexpected(poisoned_state());
  // Called after the state callback has returned, never inside it.
  if (fire) fire_updater_start_hook();
  return *answer;
}

std::expected<UpdateIntentResp, IpcErrorDto> AppRuntime::submit_update_intent(UpdateIntentDto intent) {
  auto active = any_harness_run_active();
  if (!active) return std::unexpected(active.error());
  bool fire = false;
  auto answer = updater_state_.with([&](UpdaterRuntimeState& s) {
    UpdateIntentResp r;
    r.intent = intent;
    // Checked before the intent: a live updater with no available update answers NothingToInstall
    // for Now and WhileIdle alike, unless the flow has already started.
    if (!s.flow_started && nothing_to_install(s)) {
      // Starting now would use up the one flow of this process on an empty slot.
      r.outcome = UpdateIntentOutcomeDto::NothingToInstall;
    } else if (*active && intent == UpdateIntentDto::WhileIdle) {
      s.pending_intent = UpdateIntentDto::WhileIdle;
      r.outcome = UpdateIntentOutcomeDto::PendingIdle;
    } else {
      s.pending_intent.reset();
      fire = !s.flow_started;
      s.flow_started = true;
      r.outcome = UpdateIntentOutcomeDto::StartedOffline;
    }
    r.status = update_status_response(s, *active);
    r.ui_state = UiStateDto::Success;
    return r;
  });
  if (!answer) return std::unexpected(poisoned_state());
  if (fire) fire_updater_start_hook();
  return *answer;
}

void AppRuntime::updater_enable_live(webview::AppHandle app) {
  updater_state_.try_with([](UpdaterRuntimeState& s) {
    s.available.reset();
    // A waiting intent was given for the preview that is now withdrawn.
    s.pending_intent.reset();
    s.live_updater_enabled = true;
  });
  updater_start_hook_.try_with([&](std::function<void()>& hook) {
    hook = [app = std::move(app)] { self_update::install(app); };
  });
}

void AppRuntime::updater_set_available(UpdateAvailableDto update) {
  updater_state_.try_with([&](UpdaterRuntimeState& s) { s.available = std::move(update); });
}

void AppRuntime::fire_updater_start_hook() {
  updater_start_hook_.try_with([](std::function<void()>& hook) {
    if (hook) hook();
  });
}

}  // namespace vandrels::desktop::ipc
