#pragma once
// The team view: which teammates share the workspace's review channel, whether each is reachable
// for review and how fresh the view is, labelled against the fixed presence reference time. It
// is advisory only: presence, leases and review-sharing status never authorise an apply or a
// sync. Also the activity projection: recent teamwork events as audit ids and one-line summaries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/collab.hpp"

namespace vandrels::teamwork {

struct B29PresenceDevice {
  contracts::DeviceId device_id;
  std::string display_name;
  std::string last_seen_label;
  std::string advisory_lease_label;
  std::string share_store_status_label;
  std::optional<contracts::PacketId> waiting_packet_id;
  contracts::ShareStoreStatus share_store_status;
  bool admitted = false;
  contracts::PresenceState presence = contracts::PresenceState::Offline;
  friend bool operator==(const B29PresenceDevice&, const B29PresenceDevice&) = default;
};

struct B24TeamViewStatus {
  std::string share_store_status_label;
  std::vector<B29PresenceDevice> devices;  // in the order of the sample devices
  std::string view_freshness_label;
  friend bool operator==(const B24TeamViewStatus&, const B24TeamViewStatus&) = default;
};

// "not seen yet" without a time; "current" up to one minute before the reference time and for
// any time after it; else "last seen <whole minutes>m ago". The gap saturates at the largest
// 64-bit value instead of overflowing.
std::string b29_last_seen_label(std::optional<std::int64_t> last_seen_ms);

// "Advisory only" for a device the channel does not admit; else by presence.
std::string b24_advisory_lease_label(const contracts::SharedWorkspaceChannel& channel,
                                     const contracts::TeammateDevice& device);

std::string share_store_status_label(const contracts::ShareStoreStatus& status);

// The sample channel and its three devices for the workspace.
B24TeamViewStatus b24_team_view_status(const contracts::WorkspaceId& workspace_id);

struct B29ActivityItem {
  contracts::AuditEventId audit_event_id;
  std::string summary;
  std::optional<contracts::PacketId> packet_id;
  friend bool operator==(const B29ActivityItem&, const B29ActivityItem&) = default;
};

// Three items from the sample channel; only its cursor reaches a summary.
std::vector<B29ActivityItem> b29_activity_projection(const contracts::WorkspaceId& workspace_id);

}  // namespace vandrels::teamwork
