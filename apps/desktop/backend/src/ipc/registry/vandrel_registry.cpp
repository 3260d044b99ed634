/*
 * Maps between the contract's vandrel records and the page's DTOs, and answers the list and get
 * commands by reading a WorkspaceVandrelRegistry. Registry and conversion errors pass through
 * vandrel_registry_error_to_ipc.
 */
#include "ipc/registry/vandrel_registry.hpp"

#include <utility>

#include "ipc/drafting/vandrel_run.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;

VandrelVersionRefDto vandrel_version_ref_dto(const c::VandrelVersionRef& ref) {
  // A field-by-field copy: the id, then major, minor and patch.
  return VandrelVersionRefDto{ref.vandrel_id, SemverDto{ref.version.major, ref.version.minor, ref.version.patch}};
}

c::VandrelVersionRef vandrel_version_ref_from_dto(const VandrelVersionRefDto& dto) {
  return c::VandrelVersionRef{dto.vandrel_id, c::Semver{dto.version.major, dto.version.minor, dto.version.patch}};
}

GuidedVandrelActionDto guided_vandrel_action_dto(c::GuidedVandrelAction action) {
  return GuidedVandrelActionDto{vandrel_version_ref_dto(action.vandrel), std::move(action.title), std::move(action.goal),
                                std::move(action.capability_labels), std::move(action.output_names)};
}

std::expected<VandrelRegistryListResp, IpcErrorDto> list_vandrel_registry_actions(const c::WorkspaceVandrelRegistry& registry,
                                                                                  const VandrelRegistryListReq& req) {
  // The actor is fixed as "desktop-local" with the Reviewer role. The workspace id is only wrapped
  // and passed on.
  auto actions = registry.list_guided_actions(c::WorkspaceId(req.workspace_id),
                                              c::VandrelRegistryActor{"desktop-local", c::Role::Reviewer});
  if (!actions) return std::unexpected(vandrel_registry_error_to_ipc(actions.error()));
  VandrelRegistryListResp resp;
  for (auto& action : *actions) resp.actions.push_back(guided_vandrel_action_dto(std::move(action)));
  // An empty list answers Idle and any other list answers Success.
  resp.ui_state = resp.actions.empty() ? UiStateDto::Idle : UiStateDto::Success;
  return resp;
}

std::expected<VandrelRegistryGetResp, IpcErrorDto> get_vandrel_registry_action(const c::WorkspaceVandrelRegistry& registry,
                                                                                const VandrelRegistryGetReq& req) {
  auto definition = registry.get_version(vandrel_version_ref_from_dto(req.vandrel));
  if (!definition) return std::unexpected(vandrel_registry_error_to_ipc(definition.error()));
  // A definition can be found yet still fail to become a guided action. That second error is
  // mapped the same way as a lookup failure.
  auto action = c::GuidedVandrelAction::from_published(*definition);
  if (!action) return std::unexpected(vandrel_registry_error_to_ipc(action.error()));
  return VandrelRegistryGetResp{guided_vandrel_action_dto(std::move(*action)), UiStateDto::Success};
}

}  // namespace vandrels::desktop::ipc
