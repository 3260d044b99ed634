/*
 * Each request and answer is a plain struct paired with a describe overload. That overload names
 * the record and lists every field with its name and member pointer, or for the three enums the
 * enumerator names in declaration order. List and item DTOs compare field by field through a
 * defaulted operator==. Exactly three request fields are marked b::kDefault: accept's packet_id,
 * reject's reason and send's target_device_id. Response defaults such as ui_state are overwritten
 * by the handlers that fill them.
 */
#pragma once
// The requests and answers of the teamwork commands: handoffs, the local discovery inventory,
// pairing, presence and activity.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// ---- handoffs ------------------------------------------------------------------------------------

struct HandoffInboxListReq {
  // Passed through safe_workspace_segment before the inbox is read.
  std::string workspace_id;
};
constexpr auto describe(b::Tag<HandoffInboxListReq>) {
  return b::record<HandoffInboxListReq>("HandoffInboxListReq", b::field("workspace_id", &HandoffInboxListReq::workspace_id));
}

struct HandoffInboxItemDto {
  std::string bundle_id;
  std::string source_device_id;
  // Absent when the inbox item names no review packet; never an empty string.
  std::optional<std::string> review_packet_id;
  std::string status;
  // Defaulted equality compares all four fields, the optional packet id included.
  friend bool operator==(const HandoffInboxItemDto&, const HandoffInboxItemDto&) = default;
};
constexpr auto describe(b::Tag<HandoffInboxItemDto>) {
  using R = HandoffInboxItemDto;
  return b::record<R>("HandoffInboxItemDto", b::field("bundle_id", &R::bundle_id),
                      b::field("source_device_id", &R::source_device_id), b::field("review_packet_id", &R::review_packet_id),
                      b::field("status", &R::status));
}

struct HandoffInboxListResp {
  std::vector<HandoffInboxItemDto> items;
  // list_handoff_inbox sets Success when any item is present and leaves Idle for an empty inbox.
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<HandoffInboxListResp>) {
  using R = HandoffInboxListResp;
  return b::record<R>("HandoffInboxListResp", b::field("items", &R::items), b::field("ui_state", &R::ui_state));
}

struct HandoffOpenReq {
  std::string bundle_id;
};
constexpr auto describe(b::Tag<HandoffOpenReq>) {
  return b::record<HandoffOpenReq>("HandoffOpenReq", b::field("bundle_id", &HandoffOpenReq::bundle_id));
}

struct HandoffOpenResp {
  std::string bundle_id;
  std::string workspace_id;
  std::string source_device_id;
  // Holds the packet ids in the order the opened bundle lists them; may be empty.
  std::vector<std::string> review_packet_ids;
  // Copied from the opened bundle's checkpoint count; stays 0 only if the bundle reports none.
  std::uint32_t checkpoint_count = 0;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<HandoffOpenResp>) {
  using R = HandoffOpenResp;
  return b::record<R>("HandoffOpenResp", b::field("bundle_id", &R::bundle_id), b::field("workspace_id", &R::workspace_id),
                      b::field("source_device_id", &R::source_device_id),
                      b::field("review_packet_ids", &R::review_packet_ids),
                      b::field("checkpoint_count", &R::checkpoint_count), b::field("ui_state", &R::ui_state));
}

struct HandoffAcceptReq {
  std::string bundle_id;
  // When present it must equal the accepted bundle's packet id, or accept answers GateBlocked;
  // when absent no match is checked.
  std::optional<std::string> packet_id;
};
constexpr auto describe(b::Tag<HandoffAcceptReq>) {
  using R = HandoffAcceptReq;
  return b::record<R>("HandoffAcceptReq", b::field("bundle_id", &R::bundle_id),
                      b::field("packet_id", &R::packet_id, b::kDefault));
}

struct HandoffAcceptResp {
  std::string bundle_id;
  // Optional in the type, but accept_handoff always fills it with the staged packet id.
  std::optional<std::string> staged_review_packet_id;
  UiStateDto ui_state = UiStateDto::NeedsReview;
};
constexpr auto describe(b::Tag<HandoffAcceptResp>) {
  using R = HandoffAcceptResp;
  return b::record<R>("HandoffAcceptResp", b::field("bundle_id", &R::bundle_id),
                      b::field("staged_review_packet_id", &R::staged_review_packet_id), b::field("ui_state", &R::ui_state));
}

struct HandoffRejectReq {
  std::string bundle_id;
  // reject_handoff never reads it, so any text given here is dropped.
  std::optional<std::string> reason;
};
constexpr auto describe(b::Tag<HandoffRejectReq>) {
  using R = HandoffRejectReq;
  return b::record<R>("HandoffRejectReq", b::field("bundle_id", &R::bundle_id), b::field("reason", &R::reason, b::kDefault));
}

struct HandoffRejectResp {
  std::string bundle_id;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<HandoffRejectResp>) {
  using R = HandoffRejectResp;
  return b::record<R>("HandoffRejectResp", b::field("bundle_id", &R::bundle_id), b::field("ui_state", &R::ui_state));
}

struct HandoffSendForReviewReq {
  std::string workspace_id;
  std::string packet_id;
  // send_handoff_for_review reads only packet_id; workspace_id and this field are accepted and
  // ignored.
  std::optional<std::string> target_device_id;
};
constexpr auto describe(b::Tag<HandoffSendForReviewReq>) {
  using R = HandoffSendForReviewReq;
  return b::record<R>("HandoffSendForReviewReq", b::field("workspace_id", &R::workspace_id),
                      b::field("packet_id", &R::packet_id), b::field("target_device_id", &R::target_device_id, b::kDefault));
}

struct HandoffSendForReviewResp {
  // Always filled by send_handoff_for_review with "pending-handoff-bundle:" followed by the packet
  // id.
  std::optional<std::string> bundle_id;
  std::string packet_id;
  UiStateDto ui_state = UiStateDto::NeedsReview;
};
constexpr auto describe(b::Tag<HandoffSendForReviewResp>) {
  using R = HandoffSendForReviewResp;
  return b::record<R>("HandoffSendForReviewResp", b::field("bundle_id", &R::bundle_id), b::field("packet_id", &R::packet_id),
                      b::field("ui_state", &R::ui_state));
}

// ---- local discovery -----------------------------------------------------------------------------

enum class LocalDiscoveryServiceKindDto : std::uint8_t { CandidateServer, CandidateClient, ServerHealth };
// The names follow the enumerators in declaration order; team_projection's to_dto fills this enum
// by matching enumerator names.
constexpr auto describe(b::Tag<LocalDiscoveryServiceKindDto>) {
  return b::enumeration<LocalDiscoveryServiceKindDto>("LocalDiscoveryServiceKindDto", "CandidateServer", "CandidateClient",
                                                      "ServerHealth");
}

enum class LocalDiscoveryTrustStateDto : std::uint8_t { UntrustedCandidate, PairingRequired, TrustedPaired };
// Names in declaration order, mirroring the three teamwork discovery trust states one to one.
constexpr auto describe(b::Tag<LocalDiscoveryTrustStateDto>) {
  return b::enumeration<LocalDiscoveryTrustStateDto>("LocalDiscoveryTrustStateDto", "UntrustedCandidate", "PairingRequired",
                                                     "TrustedPaired");
}

enum class LocalDiscoveryPairingHandoffDto : std::uint8_t { None, InviteCodeRequired, QrRequired, PinnedServerKeyRequired };
// Names in declaration order, mirroring the four teamwork pairing handoff kinds one to one.
constexpr auto describe(b::Tag<LocalDiscoveryPairingHandoffDto>) {
  return b::enumeration<LocalDiscoveryPairingHandoffDto>("LocalDiscoveryPairingHandoffDto", "None", "InviteCodeRequired",
                                                         "QrRequired", "PinnedServerKeyRequired");
}

// Filled by moving the inventory profile's three strings in.
struct LocalDiscoverySidecarProfileDto {
  std::string local_user_id;
  std::string device_id;
  std::string device_label;
};
constexpr auto describe(b::Tag<LocalDiscoverySidecarProfileDto>) {
  using R = LocalDiscoverySidecarProfileDto;
  return b::record<R>("LocalDiscoverySidecarProfileDto", b::field("local_user_id", &R::local_user_id),
                      b::field("device_id", &R::device_id), b::field("device_label", &R::device_label));
}

struct LocalDiscoveryRecordDto {
  std::string candidate_id;
  LocalDiscoveryServiceKindDto service_kind = LocalDiscoveryServiceKindDto::CandidateServer;
  std::string service_type;
  std::string instance_name;
  std::string host_label;
  // A uint16_t, so any port from 0 to 65535 fits; 0 is only the default before the inventory value
  // is copied in.
  std::uint16_t port = 0;
  LocalDiscoveryTrustStateDto trust_state = LocalDiscoveryTrustStateDto::UntrustedCandidate;
  LocalDiscoveryPairingHandoffDto pairing_handoff = LocalDiscoveryPairingHandoffDto::None;
  // Moved whole from the inventory record; may be empty.
  std::vector<std::string> safe_capability_labels;
  std::string health_label;
  // Absent when the inventory record gives no fingerprint hint.
  std::optional<std::string> key_fingerprint_hint;
};
constexpr auto describe(b::Tag<LocalDiscoveryRecordDto>) {
  using R = LocalDiscoveryRecordDto;
  return b::record<R>("LocalDiscoveryRecordDto", b::field("candidate_id", &R::candidate_id),
                      b::field("service_kind", &R::service_kind), b::field("service_type", &R::service_type),
                      b::field("instance_name", &R::instance_name), b::field("host_label", &R::host_label),
                      b::field("port", &R::port), b::field("trust_state", &R::trust_state),
                      b::field("pairing_handoff", &R::pairing_handoff),
                      b::field("safe_capability_labels", &R::safe_capability_labels),
                      b::field("health_label", &R::health_label), b::field("key_fingerprint_hint", &R::key_fingerprint_hint));
}

struct LocalDiscoverySidecarResp {
  LocalDiscoverySidecarProfileDto profile;
  std::vector<std::string> service_types;
  std::vector<LocalDiscoveryRecordDto> records;
  // The four policy flags default to no scanning, no sensitive pre-trust metadata and no egress;
  // local_discovery_sidecar overwrites all four with the inventory's values.
  bool raw_port_scan_permitted = false;
  bool arbitrary_subnet_scan_permitted = false;
  bool pre_trust_sensitive_metadata_permitted = false;
  bool no_egress_by_default = true;
  // Moved from the inventory's pairing text.
  std::string pairing_copy;
  // local_discovery_sidecar always answers Success.
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<LocalDiscoverySidecarResp>) {
  using R = LocalDiscoverySidecarResp;
  return b::record<R>("LocalDiscoverySidecarResp", b::field("profile", &R::profile),
                      b::field("service_types", &R::service_types), b::field("records", &R::records),
                      b::field("raw_port_scan_permitted", &R::raw_port_scan_permitted),
                      b::field("arbitrary_subnet_scan_permitted", &R::arbitrary_subnet_scan_permitted),
                      b::field("pre_trust_sensitive_metadata_permitted", &R::pre_trust_sensitive_metadata_permitted),
                      b::field("no_egress_by_default", &R::no_egress_by_default), b::field("pairing_copy", &R::pairing_copy),
                      b::field("ui_state", &R::ui_state));
}

// ---- pairing -------------------------------------------------------------------------------------

struct PairingBeginReq {
  std::string workspace_id;
  // pairing_begin refuses a blank value with GateBlocked before the service is asked.
  std::string display_name;
};
constexpr auto describe(b::Tag<PairingBeginReq>) {
  return b::record<PairingBeginReq>("PairingBeginReq", b::field("workspace_id", &PairingBeginReq::workspace_id),
                                    b::field("display_name", &PairingBeginReq::display_name));
}

// `expiresAt` is the expiry's Unix milliseconds as decimal text.
struct PairingBeginResp {
  // The invitation's channel and code are moved from the service's start result.
  std::string channel_id;
  std::string invitation_code;
  std::string expires_at;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<PairingBeginResp>) {
  using R = PairingBeginResp;
  return b::record<R>("PairingBeginResp", b::field("channel_id", &R::channel_id),
                      b::field("invitation_code", &R::invitation_code), b::field("expires_at", &R::expires_at),
                      b::field("ui_state", &R::ui_state));
}

struct PairingStatusReq {
  std::string workspace_id;
};
constexpr auto describe(b::Tag<PairingStatusReq>) {
  return b::record<PairingStatusReq>("PairingStatusReq", b::field("workspace_id", &PairingStatusReq::workspace_id));
}

// `trustStatus` is "Pending", "Trusted" or "Revoked".
struct PairingDeviceStatusDto {
  std::string device_id;
  std::string display_name;
  std::string trust_status;
  friend bool operator==(const PairingDeviceStatusDto&, const PairingDeviceStatusDto&) = default;
};
constexpr auto describe(b::Tag<PairingDeviceStatusDto>) {
  using R = PairingDeviceStatusDto;
  return b::record<R>("PairingDeviceStatusDto", b::field("device_id", &R::device_id),
                      b::field("display_name", &R::display_name), b::field("trust_status", &R::trust_status));
}

struct PairingStatusResp {
  std::vector<PairingDeviceStatusDto> devices;
  // pairing_status sets Success when any device is listed and leaves Idle for none.
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<PairingStatusResp>) {
  using R = PairingStatusResp;
  return b::record<R>("PairingStatusResp", b::field("devices", &R::devices), b::field("ui_state", &R::ui_state));
}

struct PairingApproveReq {
  std::string workspace_id;
  std::string device_id;
  // Forwarded as given; a role the service refuses comes back as GateBlocked quoting this text.
  std::string approved_role;
};
constexpr auto describe(b::Tag<PairingApproveReq>) {
  using R = PairingApproveReq;
  return b::record<R>("PairingApproveReq", b::field("workspace_id", &R::workspace_id), b::field("device_id", &R::device_id),
                      b::field("approved_role", &R::approved_role));
}

struct PairingApproveResp {
  std::string device_id;
  // Built by trust_text from the approval's trust, so it uses the same three values as
  // PairingDeviceStatusDto.
  std::string trust_status;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<PairingApproveResp>) {
  using R = PairingApproveResp;
  return b::record<R>("PairingApproveResp", b::field("device_id", &R::device_id), b::field("trust_status", &R::trust_status),
                      b::field("ui_state", &R::ui_state));
}

// ---- presence and activity -----------------------------------------------------------------------

struct PresenceListReq {
  // Checked as a path segment before the team view is built.
  std::string workspace_id;
};
constexpr auto describe(b::Tag<PresenceListReq>) {
  return b::record<PresenceListReq>("PresenceListReq", b::field("workspace_id", &PresenceListReq::workspace_id));
}

// `status` is "offline", "online", "away" or "waiting_for_packet".
struct PresenceDeviceDto {
  std::string device_id;
  std::string display_name;
  std::string status;
  // The three label fields are moved from the team view row as the service words them.
  std::string last_seen_label;
  std::string advisory_lease_label;
  std::string share_store_status_label;
  // Absent when the device waits on no packet.
  std::optional<std::string> waiting_packet_id;
  // Defaulted equality covers all seven fields.
  friend bool operator==(const PresenceDeviceDto&, const PresenceDeviceDto&) = default;
};
constexpr auto describe(b::Tag<PresenceDeviceDto>) {
  using R = PresenceDeviceDto;
  return b::record<R>("PresenceDeviceDto", b::field("device_id", &R::device_id), b::field("display_name", &R::display_name),
                      b::field("status", &R::status), b::field("last_seen_label", &R::last_seen_label),
                      b::field("advisory_lease_label", &R::advisory_lease_label),
                      b::field("share_store_status_label", &R::share_store_status_label),
                      b::field("waiting_packet_id", &R::waiting_packet_id));
}

struct PresenceListResp {
  std::vector<PresenceDeviceDto> devices;
  // Both labels describe the whole view and are filled even when devices is empty.
  std::string view_freshness_label;
  std::string share_store_status_label;
  // presence_list sets Success when any device is listed and leaves Idle for none.
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<PresenceListResp>) {
  using R = PresenceListResp;
  return b::record<R>("PresenceListResp", b::field("devices", &R::devices),
                      b::field("view_freshness_label", &R::view_freshness_label),
                      b::field("share_store_status_label", &R::share_store_status_label), b::field("ui_state", &R::ui_state));
}

struct ActivityListReq {
  std::string workspace_id;
};
constexpr auto describe(b::Tag<ActivityListReq>) {
  return b::record<ActivityListReq>("ActivityListReq", b::field("workspace_id", &ActivityListReq::workspace_id));
}

struct ActivityItemDto {
  std::string audit_event_id;
  std::string summary;
  // Absent when the event names no packet.
  std::optional<std::string> packet_id;
  friend bool operator==(const ActivityItemDto&, const ActivityItemDto&) = default;
};
constexpr auto describe(b::Tag<ActivityItemDto>) {
  using R = ActivityItemDto;
  return b::record<R>("ActivityItemDto", b::field("audit_event_id", &R::audit_event_id), b::field("summary", &R::summary),
                      b::field("packet_id", &R::packet_id));
}

struct ActivityListResp {
  std::vector<ActivityItemDto> items;
  // activity_list sets Success for one or more items and leaves Idle for none.
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<ActivityListResp>) {
  using R = ActivityListResp;
  return b::record<R>("ActivityListResp", b::field("items", &R::items), b::field("ui_state", &R::ui_state));
}

}  // namespace vandrels::desktop::ipc
