#pragma once
// The handoff commands over the handoff service. Only an accept writes: it stages the accepted
// bundle as a Review packet without file changes, based on the workspace's current checkpoint.
// None pushes an event, takes a workspace claim or touches a file.

#include <expected>
#include <string_view>

#include "ipc/teamwork/teamwork_dto.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/teamwork/handoff.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

inline constexpr std::string_view kHandoffSourceKind = "handoff";

std::expected<HandoffInboxListResp, IpcErrorDto> list_handoff_inbox(const HandoffInboxListReq& req);
std::expected<HandoffOpenResp, IpcErrorDto> open_handoff(const HandoffOpenReq& req);
// Conflict when the packet was already applied, partially applied or discarded, or is staged in
// another workspace: such a packet is never overwritten. Nothing is written on any failure.
std::expected<HandoffAcceptResp, IpcErrorDto> accept_handoff(AppRuntime& runtime, const HandoffAcceptReq& req);
// The reason is not kept.
std::expected<HandoffRejectResp, IpcErrorDto> reject_handoff(const HandoffRejectReq& req);
// A placeholder for a later send: checks nothing, stores nothing.
HandoffSendForReviewResp send_handoff_for_review(const HandoffSendForReviewReq& req);

// A bundle that names no fixture answers NotFound, a refused manifest GateBlocked.
IpcErrorDto handoff_service_error_to_ipc(const teamwork::HandoffServiceError& error);

}  // namespace vandrels::desktop::ipc
