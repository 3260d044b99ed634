#pragma once
// `vandrel_run`: runs the published transcript vandrel for one workspace through its
// deterministic harness and stages the golden user-stories document as a new workspace file in
// one Review packet. Nothing canonical changes: no workspace file, no version store, no claim;
// the packet becomes canonical only when it is applied.

#include <expected>
#include <string>
#include <string_view>

#include "ipc/drafting/drafting_dto.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/contracts/vandrel.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/drafting/transcript_harness.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// Where an applied run puts its document, relative to the workspace.
inline constexpr std::string_view kVandrelRunStoriesPath = "vandrel-runs/veska/user-stories.json";
inline constexpr std::string_view kVandrelRunSourceKind = "vandrel_run";

std::expected<VandrelRunResp, IpcErrorDto> run_bundled_vandrel(AppRuntime& runtime, const VandrelRunReq& req);

// The outcome names one packet id for every run; each workspace stages under its own id, that
// id followed by "-" and the workspace id's stable key.
std::string vandrel_run_packet_id(std::string_view outcome_packet_id, std::string_view workspace_id);

// The Review packet of a run, based on the workspace's current checkpoint, ready for review.
// GateBlocked when the outcome names no packet.
std::expected<contracts::ReviewPacket, IpcErrorDto> review_packet_from_vandrel_outcome(
    const WorkspaceRecord& workspace, const contracts::VandrelRuntimeOutcome& outcome,
    const contracts::VandrelVersionRef& requested);

// Stores the packet, stamped with the clock, in status "ready_for_review". Conflict when a
// packet of that id was already applied, partially applied or discarded, or belongs to another
// workspace.
std::expected<void, IpcErrorDto> persist_vandrel_review_packet(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                               const contracts::ReviewPacket& packet);

// Not found answers NotFound, Forbidden Forbidden, a store failure Internal
// "vandrel registry store error: <message>", every other refusal GateBlocked.
IpcErrorDto vandrel_registry_error_to_ipc(const contracts::VandrelRegistryError& error);
// The store failure answers Internal "vandrel runtime store error: <message>", every other
// refusal GateBlocked.
IpcErrorDto vandrel_runtime_error_to_ipc(const contracts::VandrelRuntimeError& error);
// An ungrounded story answers GateBlocked; the registry and runtime errors map as above.
IpcErrorDto f03_vandrel_error_to_ipc(const drafting::F03VandrelError& error);

}  // namespace vandrels::desktop::ipc
