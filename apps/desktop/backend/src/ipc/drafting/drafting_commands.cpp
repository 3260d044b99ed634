#include "ipc/areas.hpp"
#include "ipc/drafting/vandrel_run.hpp"

namespace vandrels::desktop::ipc {

void register_drafting_commands(CommandRegistry& registry) {
  registry.add<VandrelRunReq, VandrelRunResp>(
      "vandrel_run", {Arg::Runtime, Arg::Req},
      "Runs the published transcript vandrel (\"vandrel-transcript-to-stories\" 1.0.0) in the workspace and stages its "
      "user stories as a Review packet that creates vandrel-runs/veska/user-stories.json when applied. The answer's "
      "checkpoint ids are the run plan's, not save points of the workspace.",
      [](const Call& call, VandrelRunReq req) { return run_bundled_vandrel(call.runtime(), req); });
}

}  // namespace vandrels::desktop::ipc
