/*
 * Turns the sample channel and its devices into display labels for the team view, and produces the
 * fixed activity list. b24_team_view_status rebuilds the channel and devices for the workspace and
 * labels the channel's review-sharing status once. It reuses that label on every device, and adds
 * each device's last-seen, lease and admission values. Nothing is cached, and two calls for the
 * same workspace give equal results.
 */
#include "vandrels/teamwork/presence.hpp"

#include <fmt/format.h>

#include <limits>

#include "vandrels/teamwork/channel.hpp"

namespace vandrels::teamwork {

namespace c = vandrels::contracts;

std::string b29_last_seen_label(std::optional<std::int64_t> last_seen_ms) {
  if (!last_seen_ms) return "not seen yet";
  std::int64_t delta = 0;
  // Only a very early time can overflow, and only upwards.
  if (__builtin_sub_overflow(kPresenceReferenceMs, *last_seen_ms, &delta)) delta = std::numeric_limits<std::int64_t>::max();
  if (delta <= kCurrentWindowMs) return "current";
  // Whole minutes are truncated: 900000 ms gives "15m" and 119999 ms gives "1m".
  return fmt::format("last seen {}m ago", delta / kCurrentWindowMs);
}

std::string b24_advisory_lease_label(const c::SharedWorkspaceChannel& channel, const c::TeammateDevice& device) {
  // Admission is checked before presence, so a device the channel does not admit reads "Advisory
  // only" whatever its presence.
  if (!channel.admits_device(device)) return "Advisory only";
  switch (device.presence) {
    case c::PresenceState::Online:
    case c::PresenceState::Away:
      return "Available for review";
    case c::PresenceState::Offline:
      return "Not currently available";
    case c::PresenceState::WaitingForPacket:
      return "Waiting on Review packet";
  }
  // Reached only for a presence value outside the cases listed above.
  return "Advisory only";
}

std::string share_store_status_label(const c::ShareStoreStatus& status) {
  // Delay is tested first, so a status that reports itself delayed gets that label before the
  // Unavailable check runs.
  if (status.is_delayed()) return "Review sharing delayed";
  if (std::holds_alternative<c::share_store_status::Unavailable>(status)) return "Review sharing unavailable";
  // Every other alternative, not only Ready, is labelled ready.
  return "Review sharing ready";
}

B24TeamViewStatus b24_team_view_status(const c::WorkspaceId& workspace_id) {
  const c::SharedWorkspaceChannel channel = b29_channel(workspace_id);
  B24TeamViewStatus status;
  status.share_store_status_label = share_store_status_label(channel.share_store_status);
  for (const c::TeammateDevice& device : b29_sample_devices(workspace_id)) {
    std::optional<c::PacketId> waiting;
    // Only a device waiting for a packet gets a waiting packet id, and it is always the sample
    // packet.
    if (device.presence == c::PresenceState::WaitingForPacket) waiting = c::PacketId(std::string(kWaitingPacketId));
    // The same channel-wide sharing label and status are copied into every device entry.
    status.devices.push_back(B29PresenceDevice{device.device_id, device.display_name, b29_last_seen_label(device.last_seen_ms),
                                               b24_advisory_lease_label(channel, device), status.share_store_status_label,
                                               std::move(waiting), channel.share_store_status, channel.admits_device(device),
                                               device.presence});
  }
  // Freshness depends only on whether the cursor is non-empty; the sample channel always has one,
  // so the view reads current.
  status.view_freshness_label = channel.cursor.empty() ? "View freshness unknown" : "View is current";
  return status;
}

std::vector<B29ActivityItem> b29_activity_projection(const c::WorkspaceId& workspace_id) {
  const c::SharedWorkspaceChannel channel = b29_channel(workspace_id);
  return {
      B29ActivityItem{c::AuditEventId("audit-b29-current"), "Team view current at " + channel.cursor, std::nullopt},
      B29ActivityItem{c::AuditEventId("audit-b29-waiting-packet"),
                      fmt::format("{} is waiting for {}", kTealMacDisplayName, kWaitingPacketId),
                      c::PacketId(std::string(kWaitingPacketId))},
      B29ActivityItem{c::AuditEventId("audit-b29-advisory-only"), "Revoked device remains advisory only", std::nullopt},
  };
}

}  // namespace vandrels::teamwork
