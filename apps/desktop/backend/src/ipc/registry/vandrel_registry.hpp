#pragma once
// The vandrel registry as the page sees it: its published vandrels as guided actions, listed
// whole or fetched by exact version. Both read only the registry; nothing is stored, looked up
// in the Workspace Store or written.

#include <expected>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/contracts/vandrel.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

struct GuidedVandrelActionDto {
  VandrelVersionRefDto vandrel;
  std::string title;
  std::string goal;
  std::vector<std::string> capability_labels;
  std::vector<std::string> output_names;
  friend bool operator==(const GuidedVandrelActionDto&, const GuidedVandrelActionDto&) = default;
};
constexpr auto describe(b::Tag<GuidedVandrelActionDto>) {
  using R = GuidedVandrelActionDto;
  return b::record<R>("GuidedVandrelActionDto", b::field("vandrel", &R::vandrel), b::field("title", &R::title),
                      b::field("goal", &R::goal), b::field("capability_labels", &R::capability_labels),
                      b::field("output_names", &R::output_names));
}

struct VandrelRegistryListReq {
  std::string workspace_id;
  friend bool operator==(const VandrelRegistryListReq&, const VandrelRegistryListReq&) = default;
};
constexpr auto describe(b::Tag<VandrelRegistryListReq>) {
  return b::record<VandrelRegistryListReq>("VandrelRegistryListReq",
                                           b::field("workspace_id", &VandrelRegistryListReq::workspace_id));
}

struct VandrelRegistryListResp {
  std::vector<GuidedVandrelActionDto> actions;
  UiStateDto ui_state = UiStateDto::Idle;
  friend bool operator==(const VandrelRegistryListResp&, const VandrelRegistryListResp&) = default;
};
constexpr auto describe(b::Tag<VandrelRegistryListResp>) {
  return b::record<VandrelRegistryListResp>("VandrelRegistryListResp", b::field("actions", &VandrelRegistryListResp::actions),
                                            b::field("ui_state", &VandrelRegistryListResp::ui_state));
}

struct VandrelRegistryGetReq {
  VandrelVersionRefDto vandrel;
  friend bool operator==(const VandrelRegistryGetReq&, const VandrelRegistryGetReq&) = default;
};
constexpr auto describe(b::Tag<VandrelRegistryGetReq>) {
  return b::record<VandrelRegistryGetReq>("VandrelRegistryGetReq", b::field("vandrel", &VandrelRegistryGetReq::vandrel));
}

struct VandrelRegistryGetResp {
  GuidedVandrelActionDto action;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const VandrelRegistryGetResp&, const VandrelRegistryGetResp&) = default;
};
constexpr auto describe(b::Tag<VandrelRegistryGetResp>) {
  return b::record<VandrelRegistryGetResp>("VandrelRegistryGetResp", b::field("action", &VandrelRegistryGetResp::action),
                                           b::field("ui_state", &VandrelRegistryGetResp::ui_state));
}

VandrelVersionRefDto vandrel_version_ref_dto(const contracts::VandrelVersionRef& ref);
contracts::VandrelVersionRef vandrel_version_ref_from_dto(const VandrelVersionRefDto& dto);
GuidedVandrelActionDto guided_vandrel_action_dto(contracts::GuidedVandrelAction action);

// Every guided action of the registry, in its order, for the actor "desktop-local" as Reviewer;
// the workspace id is passed on, never looked up. All or nothing: the first definition that
// cannot be listed answers its error. uiState success, or idle for an empty list.
std::expected<VandrelRegistryListResp, IpcErrorDto> list_vandrel_registry_actions(
    const contracts::WorkspaceVandrelRegistry& registry, const VandrelRegistryListReq& req);
// The action of exactly that id and version (case significant): NotFound otherwise,
// GateBlocked for a definition that is not published or not valid.
std::expected<VandrelRegistryGetResp, IpcErrorDto> get_vandrel_registry_action(
    const contracts::WorkspaceVandrelRegistry& registry, const VandrelRegistryGetReq& req);

}  // namespace vandrels::desktop::ipc
