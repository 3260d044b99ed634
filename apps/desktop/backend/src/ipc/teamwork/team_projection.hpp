#pragma once
// The teamwork commands that only project built-in sample data: the local discovery inventory,
// pairing, presence and activity. They take only their request, read and write nothing, keep
// nothing between calls and never read the clock; a pairing approval is answered, not stored.

#include <expected>

#include "ipc/teamwork/teamwork_dto.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/teamwork/pairing.hpp"

namespace vandrels::desktop::ipc {

LocalDiscoverySidecarResp local_discovery_sidecar();

// Forbidden for an unsafe workspace id, GateBlocked for a blank display name.
std::expected<PairingBeginResp, IpcErrorDto> pairing_begin(const PairingBeginReq& req);
std::expected<PairingStatusResp, IpcErrorDto> pairing_status(const PairingStatusReq& req);
// Forbidden for an unsafe workspace or device id, NotFound for another device, GateBlocked for a
// role the sample channel does not grant.
std::expected<PairingApproveResp, IpcErrorDto> pairing_approve(const PairingApproveReq& req);

std::expected<PresenceListResp, IpcErrorDto> presence_list(const PresenceListReq& req);
std::expected<ActivityListResp, IpcErrorDto> activity_list(const ActivityListReq& req);

// An unrecognised device answers NotFound, every other refusal GateBlocked.
IpcErrorDto pairing_error_to_ipc(const teamwork::B28PairingError& error);

}  // namespace vandrels::desktop::ipc
