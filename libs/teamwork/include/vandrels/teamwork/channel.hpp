#pragma once
// The shared sample data of the teamwork projections: the fixed teamwork clock, the sample shared
// workspace channel, its three teammate devices and their placeholder keys. Everything is built
// from the requested workspace id alone; nothing reads the system clock, nothing is cached, and
// no trust is persisted from it. The keys are three-byte placeholders compared by equality only.

#include <cstdint>
#include <string_view>
#include <vector>

#include "vandrels/contracts/collab.hpp"

namespace vandrels::teamwork {

// Unix milliseconds of the fixed teamwork clock.
inline constexpr std::int64_t kInvitationIssuedAtMs = 1800000;
inline constexpr std::int64_t kInvitationExpiresAtMs = 2700000;
inline constexpr std::int64_t kApprovalAtMs = 1800010;
inline constexpr std::int64_t kPresenceReferenceMs = 3600000;
// A device seen at most this long before the reference time is current; also one minute.
inline constexpr std::int64_t kCurrentWindowMs = 60000;

inline constexpr std::string_view kTealMacDeviceId = "device-teal-mac";
inline constexpr std::string_view kTealMacDisplayName = "Teal Mac";
inline constexpr std::string_view kWaitingPacketId = "packet-f02";

// Pairwise distinct; the revoked device and the pairing host carry the host key.
contracts::PublicKey teal_mac_key();
contracts::PublicKey elm_windows_key();
contracts::PublicKey host_key();

// The sample channel "channel-b29-local" of the workspace: Teal Mac, Elm Windows and the revoked
// device as members, Reviewer and Editor allowed, the two trusted devices' keys as recipients,
// cursor "cursor-b29-current", review sharing ready.
contracts::SharedWorkspaceChannel b29_channel(const contracts::WorkspaceId& workspace_id);

// Teal Mac (waiting for a packet), Elm Windows (online) and the revoked old laptop (offline), in
// this order, each sharing only the workspace.
std::vector<contracts::TeammateDevice> b29_sample_devices(const contracts::WorkspaceId& workspace_id);

}  // namespace vandrels::teamwork
