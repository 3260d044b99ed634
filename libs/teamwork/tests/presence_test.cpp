// The sample channel and devices, the presence labels and the activity projection.

#include <gtest/gtest.h>

#include <limits>

#include "vandrels/teamwork/channel.hpp"
#include "vandrels/teamwork/presence.hpp"

namespace vandrels::teamwork {
namespace {

namespace c = vandrels::contracts;

// For either workspace, the channel policy carries that workspace id and admits the first two
// sample devices but not the third.
TEST(SampleChannel, AdmitsExactlyTheTwoTrustedDevicesForAnyWorkspace) {
  for (const char* id : {"ws1", "workspace-f02"}) {
    const c::WorkspaceId workspace(id);
    const auto channel = b29_channel(workspace);
    EXPECT_EQ(channel.policy.workspace_id, workspace);
    std::vector<bool> admitted;
    for (const auto& device : b29_sample_devices(workspace)) admitted.push_back(channel.admits_device(device));
    EXPECT_EQ(admitted, (std::vector<bool>{true, true, false})) << id;
  }
  // Two workspaces differ only in their workspace fields.
  auto one = b29_channel(c::WorkspaceId("a"));
  auto two = b29_channel(c::WorkspaceId("b"));
  // Once both workspace fields are copied across, the channels compare equal, so nothing else in a
  // channel depends on the workspace.
  two.workspace_id = one.workspace_id;
  two.policy.workspace_id = one.policy.workspace_id;
  EXPECT_EQ(one, two);
  // The three sample keys are pairwise distinct.
  EXPECT_NE(teal_mac_key(), elm_windows_key());
  EXPECT_NE(elm_windows_key(), host_key());
  EXPECT_NE(teal_mac_key(), host_key());
}

// Up to 60000 ms before the reference, and any time after it, the label is "current". Earlier
// times show whole minutes, rounded down: 60001 and 119999 ms both give 1m, and 120000 ms gives
// 2m. For kMin the difference overflows std::int64_t, and the label saturates at kMax / 60000
// minutes.
TEST(LastSeenLabel, BoundariesAndSaturation) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::int64_t> seen;
    std::string label;
  } cases[] = {
      {std::nullopt, "not seen yet"},
      {kPresenceReferenceMs, "current"},
      {kPresenceReferenceMs - 60000, "current"},
      {kPresenceReferenceMs - 60001, "last seen 1m ago"},
      {kPresenceReferenceMs - 119999, "last seen 1m ago"},
      {kPresenceReferenceMs - 120000, "last seen 2m ago"},
      {kPresenceReferenceMs + 1, "current"},
      {kMax, "current"},
      {0, "last seen 60m ago"},
      {kMin, "last seen " + std::to_string(kMax / 60000) + "m ago"},
      {kMin + kPresenceReferenceMs, "last seen " + std::to_string(kMax / 60000) + "m ago"},
  };
  // In the failure message, -1 stands for a device that has never been seen.
  for (const auto& [seen, label] : cases) EXPECT_EQ(b29_last_seen_label(seen), label) << seen.value_or(-1);
}

// A device the channel does not admit is always "Advisory only", whatever its presence. For an
// admitted device the label follows its presence, and Online and Away share one label.
TEST(AdvisoryLease, AdmissionDecidesBeforePresence) {
  const c::WorkspaceId workspace("ws1");
  const auto channel = b29_channel(workspace);
  auto devices = b29_sample_devices(workspace);
  // As the channel test shows, device 0 is admitted and device 2 is not.
  c::TeammateDevice admitted = devices[0];
  c::TeammateDevice revoked = devices[2];
  struct Case {
    c::PresenceState presence;
    const char* admitted_label;
  } cases[] = {{c::PresenceState::Online, "Available for review"},
               {c::PresenceState::Away, "Available for review"},
               {c::PresenceState::Offline, "Not currently available"},
               {c::PresenceState::WaitingForPacket, "Waiting on Review packet"}};
  for (const auto& [presence, label] : cases) {
    admitted.presence = presence;
    revoked.presence = presence;
    EXPECT_EQ(b24_advisory_lease_label(channel, admitted), label);
    EXPECT_EQ(b24_advisory_lease_label(channel, revoked), "Advisory only");
  }
}

TEST(ShareStoreLabel, EveryStatus) {
  namespace s = c::share_store_status;
  EXPECT_EQ(share_store_status_label(s::Ready{}), "Review sharing ready");
  EXPECT_EQ(share_store_status_label(s::Unavailable{}), "Review sharing unavailable");
  // All three delayed kinds share one label, whatever their payload.
  for (const c::ShareStoreStatus delayed : {c::ShareStoreStatus(s::DelayedPendingEvents{1}),
                                            c::ShareStoreStatus(s::DelayedPeersOffline{2}), c::ShareStoreStatus(s::DelayedUntil{3})})
    EXPECT_EQ(share_store_status_label(delayed), "Review sharing delayed");
}

// The third device is the one that is not admitted, and it was last seen 15 minutes before the
// reference.
TEST(TeamView, TheSampleRows) {
  const auto view = b24_team_view_status(c::WorkspaceId("ws1"));
  EXPECT_EQ(view.share_store_status_label, "Review sharing ready");
  EXPECT_EQ(view.view_freshness_label, "View is current");
  ASSERT_EQ(view.devices.size(), 3u);
  struct Row {
    const char* id;
    const char* name;
    const char* seen;
    const char* lease;
    std::optional<c::PacketId> waiting;
    bool admitted;
  } rows[] = {
      {"device-teal-mac", "Teal Mac", "current", "Waiting on Review packet", c::PacketId("packet-f02"), true},
      {"device-elm-win", "Elm Windows", "current", "Available for review", std::nullopt, true},
      {"device-revoked", "Old laptop", "last seen 15m ago", "Advisory only", std::nullopt, false},
  };
  // The fixed count of 3 is safe because the ASSERT_EQ above stops the test when the size differs.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& got = view.devices[i];
    EXPECT_EQ(got.device_id, c::DeviceId(rows[i].id));
    EXPECT_EQ(got.display_name, rows[i].name);
    EXPECT_EQ(got.last_seen_label, rows[i].seen);
    EXPECT_EQ(got.advisory_lease_label, rows[i].lease);
    EXPECT_EQ(got.waiting_packet_id, rows[i].waiting);
    EXPECT_EQ(got.admitted, rows[i].admitted);
    // Every row repeats the share-store label of the whole view.
    EXPECT_EQ(got.share_store_status_label, "Review sharing ready");
  }
}

TEST(Activity, ThreeItemsEndingInTheCursor) {
  const std::vector<B29ActivityItem> expected{
      {c::AuditEventId("audit-b29-current"), "Team view current at cursor-b29-current", std::nullopt},
      {c::AuditEventId("audit-b29-waiting-packet"), "Teal Mac is waiting for packet-f02", c::PacketId("packet-f02")},
      {c::AuditEventId("audit-b29-advisory-only"), "Revoked device remains advisory only", std::nullopt},
  };
  // The projection is the same for any workspace id, "other_ws" included.
  EXPECT_EQ(b29_activity_projection(c::WorkspaceId("ws1")), expected);
  EXPECT_EQ(b29_activity_projection(c::WorkspaceId("other_ws")), expected);
}

}  // namespace
}  // namespace vandrels::teamwork
