// The updater's status and the user's install intent.

#include "ipc/areas.hpp"
#include "ipc/update/update.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

void register_update_commands(CommandRegistry& registry) {
  // Takes no request; the poll's side effect of starting a waiting install lives in
  // AppRuntime::update_status.
  registry.add_without_request<UpdateStatusResp>(
      "update_status", {Arg::Runtime}, "REAL: reads the updater state; an idle poll starts a waiting while-idle install.",
      [](const Call& call) { return call.runtime().update_status(); });
  // Only the request's intent reaches the runtime; its outcome and the status after it come back
  // in UpdateIntentResp.
  registry.add<UpdateIntentReq, UpdateIntentResp>(
      "update_submit_intent", {Arg::Runtime, Arg::Req},
      "REAL: starts the install flow now, or once no agent run is active; at most once per process unless it fails.",
      [](const Call& call, UpdateIntentReq req) { return call.runtime().submit_update_intent(req.intent); });
}

}  // namespace vandrels::desktop::ipc
