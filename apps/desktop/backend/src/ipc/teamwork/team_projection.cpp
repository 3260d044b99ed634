/*
 * Projects the teamwork service's discovery, pairing, presence and activity data into IPC DTOs.
 * Every command taking a request runs safe_workspace_segment on each id it forwards before calling
 * the service. Service enums become either fixed strings (trust, presence) or the DTO enums
 * through the to_dto overloads. Lists answer Idle when empty and Success otherwise through
 * list_state, and pairing failures go through pairing_error_to_ipc. Service results are local
 * values, so their strings and vectors are moved into the reply rather than copied.
 */
#include "ipc/teamwork/team_projection.hpp"

#include <string>
#include <utility>

#include "ipc/errors.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/teamwork/discovery.hpp"
#include "vandrels/teamwork/presence.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace t = vandrels::teamwork;

namespace {

// Trust states map to capitalised text; a value outside the three enumerators falls through the
// switch and answers "Pending".
std::string trust_text(c::TrustState trust) {
  switch (trust) {
    case c::TrustState::Pending:
      return "Pending";
    case c::TrustState::Trusted:
      return "Trusted";
    case c::TrustState::Revoked:
      return "Revoked";
  }
  return "Pending";
}

// Presence maps to lowercase text; a value outside the four enumerators answers "offline".
std::string presence_text(c::PresenceState presence) {
  switch (presence) {
    case c::PresenceState::Offline:
      return "offline";
    case c::PresenceState::Online:
      return "online";
    case c::PresenceState::Away:
      return "away";
    case c::PresenceState::WaitingForPacket:
      return "waiting_for_packet";
  }
  return "offline";
}

// Keeps an absent packet id absent, so DTO fields never carry an empty string for "no packet".
std::optional<std::string> id_text(const std::optional<c::PacketId>& id) {
  if (!id) return std::nullopt;
  return id->text();
}

// Shared by the three list projections: Idle for no rows, Success for one or more.
UiStateDto list_state(bool empty) { return empty ? UiStateDto::Idle : UiStateDto::Success; }

// The three to_dto overloads map each teamwork enumerator to the DTO enumerator of the same name;
// an out-of-range value answers the first DTO enumerator.
LocalDiscoveryServiceKindDto to_dto(t::DiscoveryServiceKind kind) {
  switch (kind) {
    case t::DiscoveryServiceKind::CandidateServer:
      return LocalDiscoveryServiceKindDto::CandidateServer;
    case t::DiscoveryServiceKind::CandidateClient:
      return LocalDiscoveryServiceKindDto::CandidateClient;
    case t::DiscoveryServiceKind::ServerHealth:
      return LocalDiscoveryServiceKindDto::ServerHealth;
  }
  return LocalDiscoveryServiceKindDto::CandidateServer;
}

LocalDiscoveryTrustStateDto to_dto(t::DiscoveryTrustState trust) {
  switch (trust) {
    case t::DiscoveryTrustState::UntrustedCandidate:
      return LocalDiscoveryTrustStateDto::UntrustedCandidate;
    case t::DiscoveryTrustState::PairingRequired:
      return LocalDiscoveryTrustStateDto::PairingRequired;
    case t::DiscoveryTrustState::TrustedPaired:
      return LocalDiscoveryTrustStateDto::TrustedPaired;
  }
  return LocalDiscoveryTrustStateDto::UntrustedCandidate;
}

LocalDiscoveryPairingHandoffDto to_dto(t::DiscoveryPairingHandoff handoff) {
  switch (handoff) {
    case t::DiscoveryPairingHandoff::None:
      return LocalDiscoveryPairingHandoffDto::None;
    case t::DiscoveryPairingHandoff::InviteCodeRequired:
      return LocalDiscoveryPairingHandoffDto::InviteCodeRequired;
    case t::DiscoveryPairingHandoff::QrRequired:
      return LocalDiscoveryPairingHandoffDto::QrRequired;
    case t::DiscoveryPairingHandoff::PinnedServerKeyRequired:
      return LocalDiscoveryPairingHandoffDto::PinnedServerKeyRequired;
  }
  return LocalDiscoveryPairingHandoffDto::None;
}

}  // namespace

// Only an unrecognised device answers NotFound, with its id quoted; an unsupported role answers
// GateBlocked quoting the role. The error is otherwise read as the Contract alternative and
// answers GateBlocked with its debug text.
IpcErrorDto pairing_error_to_ipc(const t::B28PairingError& error) {
  if (const auto* device = std::get_if<t::b28_pairing_error::UnrecognizedDevice>(&error))
    return not_found("pairing device " + base::debug_quote(device->device_id.text()));
  if (const auto* role = std::get_if<t::b28_pairing_error::UnsupportedRole>(&error))
    return gate_blocked("pairing role " + base::debug_quote(role->role));
  return gate_blocked("pairing: " + base::debug_string(std::get<t::b28_pairing_error::Contract>(error).error));
}

// Takes no request and checks nothing; the inventory is a local copy, so each profile and record
// string is moved into the reply.
LocalDiscoverySidecarResp local_discovery_sidecar() {
  t::DiscoveryInventory inventory = t::local_discovery_inventory();
  LocalDiscoverySidecarResp resp;
  resp.profile = LocalDiscoverySidecarProfileDto{std::move(inventory.profile.local_user_id),
                                                 std::move(inventory.profile.device_id),
                                                 std::move(inventory.profile.device_label)};
  resp.service_types = std::move(inventory.service_types);
  for (auto& record : inventory.records)
    resp.records.push_back(LocalDiscoveryRecordDto{std::move(record.candidate_id), to_dto(record.service_kind),
                                                   std::move(record.service_type), std::move(record.instance_name),
                                                   std::move(record.host_label), record.port, to_dto(record.trust_state),
                                                   to_dto(record.pairing_handoff), std::move(record.safe_capability_labels),
                                                   std::move(record.health_label), std::move(record.key_fingerprint_hint)});
  // The four policy flags are copied as the inventory states them, overriding the DTO's defaults.
  resp.raw_port_scan_permitted = inventory.raw_port_scan_permitted;
  resp.arbitrary_subnet_scan_permitted = inventory.arbitrary_subnet_scan_permitted;
  resp.pre_trust_sensitive_metadata_permitted = inventory.pre_trust_sensitive_metadata_permitted;
  resp.no_egress_by_default = inventory.no_egress_by_default;
  resp.pairing_copy = std::move(inventory.pairing_copy);
  resp.ui_state = UiStateDto::Success;
  return resp;
}

std::expected<PairingBeginResp, IpcErrorDto> pairing_begin(const PairingBeginReq& req) {
  TRYV(safe_workspace_segment(req.workspace_id));
  // A blank display name is refused here, after the segment check and before the service is
  // called, so the service never sees one.
  if (base::is_blank(req.display_name)) return std::unexpected(gate_blocked("pairing display name is blank"));
  auto start = t::b28_pairing_begin(c::WorkspaceId(req.workspace_id), req.display_name);
  if (!start) return std::unexpected(pairing_error_to_ipc(start.error()));
  // The expiry is sent as decimal text via std::to_string, so 1234 milliseconds answers "1234".
  return PairingBeginResp{std::move(start->channel_id), std::move(start->invitation_code),
                          std::to_string(start->expires_at_ms), UiStateDto::Success};
}

std::expected<PairingStatusResp, IpcErrorDto> pairing_status(const PairingStatusReq& req) {
  TRYV(safe_workspace_segment(req.workspace_id));
  PairingStatusResp resp;
  // Each device's trust becomes text through trust_text; devices keep the service's order.
  for (const auto& device : t::b28_pairing_status(c::WorkspaceId(req.workspace_id)))
    resp.devices.push_back(PairingDeviceStatusDto{device.device_id.text(), device.display_name, trust_text(device.trust)});
  resp.ui_state = list_state(resp.devices.empty());
  return resp;
}

std::expected<PairingApproveResp, IpcErrorDto> pairing_approve(const PairingApproveReq& req) {
  TRYV(safe_workspace_segment(req.workspace_id));
  // The device id gets the same segment check as the workspace id; the role text is passed
  // unchecked and the service decides whether it is granted.
  TRYV(safe_workspace_segment(req.device_id));
  auto approval = t::b28_pairing_approve(c::WorkspaceId(req.workspace_id), req.device_id, req.approved_role);
  if (!approval) return std::unexpected(pairing_error_to_ipc(approval.error()));
  return PairingApproveResp{approval->device_id.text(), trust_text(approval->trust), UiStateDto::Success};
}

std::expected<PresenceListResp, IpcErrorDto> presence_list(const PresenceListReq& req) {
  TRYV(safe_workspace_segment(req.workspace_id));
  // The team view is held locally so its rows and labels can be moved into the reply.
  t::B24TeamViewStatus view = t::b24_team_view_status(c::WorkspaceId(req.workspace_id));
  PresenceListResp resp;
  for (auto& row : view.devices)
    resp.devices.push_back(PresenceDeviceDto{row.device_id.text(), std::move(row.display_name), presence_text(row.presence),
                                             std::move(row.last_seen_label), std::move(row.advisory_lease_label),
                                             std::move(row.share_store_status_label), id_text(row.waiting_packet_id)});
  // Both view-wide labels are copied beside the per-device rows; a view with no devices still
  // carries them, with ui_state Idle.
  resp.view_freshness_label = std::move(view.view_freshness_label);
  resp.share_store_status_label = std::move(view.share_store_status_label);
  resp.ui_state = list_state(resp.devices.empty());
  return resp;
}

std::expected<ActivityListResp, IpcErrorDto> activity_list(const ActivityListReq& req) {
  TRYV(safe_workspace_segment(req.workspace_id));
  ActivityListResp resp;
  // An event without a packet keeps packet_id absent through id_text.
  for (auto& item : t::b29_activity_projection(c::WorkspaceId(req.workspace_id)))
    resp.items.push_back(ActivityItemDto{item.audit_event_id.text(), std::move(item.summary), id_text(item.packet_id)});
  resp.ui_state = list_state(resp.items.empty());
  return resp;
}

}  // namespace vandrels::desktop::ipc
