/*
 * Registers the two read-only vandrel registry commands, list and get, and forwards each to a
 * function that runs over the runtime's vandrel registry.
 */
#include "ipc/areas.hpp"
#include "ipc/registry/vandrel_registry.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

void register_registry_commands(CommandRegistry& registry) {
  // Both commands declare Runtime and Req, so run_call rejects them before this lambda runs if the
  // runtime state is missing or the payload lacks "req".
  registry.add<VandrelRegistryListReq, VandrelRegistryListResp>(
      "vandrel_registry_list", {Arg::Runtime, Arg::Req},
      "REAL: lists the published vandrels of the built-in registry as guided actions (title, goal, capabilities, outputs). "
      "The workspace id is not looked up.",
      [](const Call& call, VandrelRegistryListReq req) {
        return list_vandrel_registry_actions(call.runtime().vandrel_registry(), req);
      });
  registry.add<VandrelRegistryGetReq, VandrelRegistryGetResp>(
      "vandrel_registry_get", {Arg::Runtime, Arg::Req},
      "REAL: the guided action of one vandrel version of the built-in registry; the id and version must match exactly.",
      [](const Call& call, VandrelRegistryGetReq req) {
        return get_vandrel_registry_action(call.runtime().vandrel_registry(), req);
      });
}

}  // namespace vandrels::desktop::ipc
