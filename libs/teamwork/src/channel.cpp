/*
 * Builds the teamwork sample data anew on each call from the workspace id alone: three fixed
 * placeholder keys, the sample channel and its three teammate devices. The channel and the device
 * list are meant to be read together. The channel's member list names all three device ids, but
 * its encryption recipients are only the Teal Mac and Elm Windows keys, so the revoked device is a
 * member without being a recipient.
 */
#include "vandrels/teamwork/channel.hpp"

namespace vandrels::teamwork {

namespace c = vandrels::contracts;

// Distinct fill bytes keep the three keys pairwise unequal, which is the only property the keys
// need to have.
c::PublicKey teal_mac_key() { return {0x11, 0x11, 0x11}; }
c::PublicKey elm_windows_key() { return {0x22, 0x22, 0x22}; }
c::PublicKey host_key() { return {0x33, 0x33, 0x33}; }

c::SharedWorkspaceChannel b29_channel(const c::WorkspaceId& workspace_id) {
  c::SharedWorkspaceChannel channel;
  channel.channel_id = "channel-b29-local";
  channel.workspace_id = workspace_id;
  channel.member_device_ids = {c::DeviceId(std::string(kTealMacDeviceId)), c::DeviceId("device-elm-win"),
                               c::DeviceId("device-revoked")};
  channel.policy = c::ChannelPolicySnapshot{workspace_id, {c::Role::Reviewer, c::Role::Editor}, false, true};
  // The revoked device holds host_key(), which is not in this list, so it gets no recipient entry
  // even though it is a member.
  channel.encryption = c::ChannelEncryption{{teal_mac_key(), elm_windows_key()}, std::string(c::kChannelCipher),
                                            std::string(c::kChannelSignature)};
  channel.cursor = "cursor-b29-current";
  channel.share_store_status = c::share_store_status::Ready{};
  channel.carried_flag = true;
  return channel;
}

std::vector<c::TeammateDevice> b29_sample_devices(const c::WorkspaceId& workspace_id) {
  // Builds one device tied only to the requested workspace, with no account binding and no
  // revocation record; the revoked state lives only in trust_status.
  auto device = [&](std::string_view id, std::string_view name, std::int64_t last_seen, c::PublicKey key,
                    c::TrustState trust, c::Role role, c::PresenceState presence) {
    return c::TeammateDevice{
        .device_id = c::DeviceId(std::string(id)),
        .display_name = std::string(name),
        .account_binding = std::nullopt,
        .workspace_ids = {workspace_id},
        .revocation = std::nullopt,
        .public_key = std::move(key),
        .trust_status = trust,
        .role = role,
        .last_seen_ms = last_seen,
        .presence = presence,
    };
  };
  // Last-seen times are measured against the reference time 3600000. Teal Mac at 3570000 is 30000
  // ms before it and reads "current"; Elm Windows sits exactly at it; the old laptop at 2700000 is
  // 900000 ms before it and reads "last seen 15m ago".
  return {
      device(kTealMacDeviceId, kTealMacDisplayName, 3570000, teal_mac_key(), c::TrustState::Trusted, c::Role::Reviewer,
             c::PresenceState::WaitingForPacket),
      device("device-elm-win", "Elm Windows", kPresenceReferenceMs, elm_windows_key(), c::TrustState::Trusted,
             c::Role::Editor, c::PresenceState::Online),
      device("device-revoked", "Old laptop", kInvitationExpiresAtMs, host_key(), c::TrustState::Revoked, c::Role::Reviewer,
             c::PresenceState::Offline),
  };
}

}  // namespace vandrels::teamwork
