#pragma once
// The update commands: the page polls the updater state and submits the user's intent to update
// now or once no agent run is active.

#include <optional>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/desktop/ipc/updater_state.hpp"

namespace vandrels::desktop::ipc {

// NothingToInstall answers a request made while the live updater has found nothing: the flow is
// not started, so it stays available for the update a later check finds.
enum class UpdateIntentOutcomeDto : std::uint8_t { PendingIdle, StartedOffline, NothingToInstall };
constexpr auto describe(b::Tag<UpdateIntentOutcomeDto>) {
  return b::enumeration<UpdateIntentOutcomeDto>("UpdateIntentOutcomeDto", "PendingIdle", "StartedOffline", "NothingToInstall");
}

struct UpdateIntentReq {
  UpdateIntentDto intent = UpdateIntentDto::Now;
};
constexpr auto describe(b::Tag<UpdateIntentReq>) {
  return b::record<UpdateIntentReq>("UpdateIntentReq", b::field("intent", &UpdateIntentReq::intent));
}

struct UpdateStatusResp {
  std::optional<UpdateAvailableDto> available;
  std::optional<UpdateIntentDto> pending_intent;
  bool flow_started = false;
  bool active_runs = false;
  bool live_updater_enabled = false;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const UpdateStatusResp&, const UpdateStatusResp&) = default;
};
constexpr auto describe(b::Tag<UpdateStatusResp>) {
  using T = UpdateStatusResp;
  return b::record<T>("UpdateStatusResp", b::field("available", &T::available), b::field("pending_intent", &T::pending_intent),
                      b::field("flow_started", &T::flow_started), b::field("active_runs", &T::active_runs),
                      b::field("live_updater_enabled", &T::live_updater_enabled), b::field("ui_state", &T::ui_state));
}

struct UpdateIntentResp {
  UpdateIntentDto intent = UpdateIntentDto::Now;
  UpdateIntentOutcomeDto outcome = UpdateIntentOutcomeDto::StartedOffline;
  UpdateStatusResp status;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<UpdateIntentResp>) {
  using T = UpdateIntentResp;
  return b::record<T>("UpdateIntentResp", b::field("intent", &T::intent), b::field("outcome", &T::outcome),
                      b::field("status", &T::status), b::field("ui_state", &T::ui_state));
}

// The status as the page sees it; running while an agent run is active.
UpdateStatusResp update_status_response(const UpdaterRuntimeState& state, bool active_runs);

}  // namespace vandrels::desktop::ipc
