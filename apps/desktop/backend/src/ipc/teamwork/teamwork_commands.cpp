/*
 * Registers the eleven teamwork IPC commands with the command registry. Each entry gives a command
 * name, the arguments it takes and a description, plus a lambda that forwards the decoded request
 * to the matching function of handoff.hpp or team_projection.hpp. The four handoff commands other
 * than send_for_review declare the runtime, but only handoff_accept uses it, through
 * call.runtime().
 */
#include "ipc/areas.hpp"
#include "ipc/teamwork/handoff.hpp"
#include "ipc/teamwork/team_projection.hpp"

namespace vandrels::desktop::ipc {

void register_teamwork_commands(CommandRegistry& registry) {
  registry.add<HandoffInboxListReq, HandoffInboxListResp>(
      "handoff_inbox_list", {Arg::Runtime, Arg::Req},
      "REAL: the sample teammate handoffs waiting for the workspace (the sample bundle waits for \"workspace-f02\").",
      [](const Call&, HandoffInboxListReq req) { return list_handoff_inbox(req); });
  registry.add<HandoffOpenReq, HandoffOpenResp>(
      "handoff_open", {Arg::Runtime, Arg::Req},
      "REAL: opens a sample handoff bundle and checks its manifest; decrypts and verifies nothing.",
      [](const Call&, HandoffOpenReq req) { return open_handoff(req); });
  registry.add<HandoffAcceptReq, HandoffAcceptResp>(
      "handoff_accept", {Arg::Runtime, Arg::Req},
      "REAL: accepts a sample handoff bundle and stages it as a Review packet without file changes on the workspace's current "
      "checkpoint; a packet already applied, partially applied or discarded is never overwritten.",
      [](const Call& call, HandoffAcceptReq req) { return accept_handoff(call.runtime(), req); });
  registry.add<HandoffRejectReq, HandoffRejectResp>(
      "handoff_reject", {Arg::Runtime, Arg::Req},
      "REAL: turns a sample handoff bundle down; nothing records it and the reason is not kept.",
      [](const Call&, HandoffRejectReq req) { return reject_handoff(req); });
  registry.add<HandoffSendForReviewReq, HandoffSendForReviewResp>(
      "handoff_send_for_review", {Arg::Req},
      "PENDING: placeholder for sending a packet to a teammate: sends and stores nothing, answers a pending bundle id.",
      [](const Call&, HandoffSendForReviewReq req) -> std::expected<HandoffSendForReviewResp, IpcErrorDto> {
        return send_handoff_for_review(req);
      });
  // Registered without a request type, so no request is decoded; it declares only the runtime and
  // never fails.
  registry.add_without_request<LocalDiscoverySidecarResp>(
      "local_discovery_sidecar", {Arg::Runtime},
      "REAL: the local discovery inventory: fixed candidates and service types; nothing is advertised, browsed or sent.",
      [](const Call&) -> std::expected<LocalDiscoverySidecarResp, IpcErrorDto> { return local_discovery_sidecar(); });
  registry.add<PairingBeginReq, PairingBeginResp>(
      "pairing_begin", {Arg::Req},
      "REAL: issues the sample pairing invitation for the workspace; nothing is stored and no network is used.",
      [](const Call&, PairingBeginReq req) { return pairing_begin(req); });
  // The role is forwarded as text; the service answers GateBlocked for a role it does not grant.
  registry.add<PairingApproveReq, PairingApproveResp>(
      "pairing_approve", {Arg::Req},
      "REAL: approves the sample joining device with a role (reviewer or editor); the trust is answered, never stored.",
      [](const Call&, PairingApproveReq req) { return pairing_approve(req); });
  registry.add<PairingStatusReq, PairingStatusResp>(
      "pairing_status", {Arg::Req}, "REAL: the devices waiting to pair with the workspace (the sample joiner, pending).",
      [](const Call&, PairingStatusReq req) { return pairing_status(req); });
  registry.add<PresenceListReq, PresenceListResp>(
      "presence_list", {Arg::Req},
      "REAL: advisory presence of the sample teammates sharing the workspace's review channel; it authorises nothing.",
      [](const Call&, PresenceListReq req) { return presence_list(req); });
  registry.add<ActivityListReq, ActivityListResp>(
      "activity_list", {Arg::Req}, "REAL: recent teamwork events of the workspace as audit ids and one-line summaries (sample).",
      [](const Call&, ActivityListReq req) { return activity_list(req); });
}

}  // namespace vandrels::desktop::ipc
