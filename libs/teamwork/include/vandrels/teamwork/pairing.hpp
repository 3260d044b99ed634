#pragma once
// Device pairing over sample data: the host invites a device, sees it waiting and approves it
// into a trusted teammate with a role. The invitation, the joining device, its key material and
// the approval are fixed samples checked by the pairing contract at the fixed teamwork clock. No
// QR image, socket or key exchange exists here, and nothing is kept: the approved device and
// channel are answered, never stored, so a later status still shows the joiner pending.
//
// The proof and the fingerprint are placeholders, not evidence: a real pairing must check that
// the proof is a signature by the joining key over the invitation's code and channel, that the
// fingerprint is the digest of that key, and that the approver is the authenticated host.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrels/contracts/collab.hpp"

namespace vandrels::teamwork {

inline constexpr std::string_view kSampleInvitationCode = "524-918";
inline constexpr std::string_view kPairingHostDeviceId = "device-host";

// "workspace" when nothing is left. Trims White_Space, lower-cases ASCII letters, keeps ASCII
// letters and digits and turns every other character (a multi-byte one counting once) into its
// own hyphen, then trims hyphens.
std::string pairing_slug(std::string_view display_name);

// The sample invitation of the workspace: channel "pairing-channel-<slug>", host "device-host",
// code "524-918" carried in a "vandrels-pairing:" URI, open from 1800000 to 2700000.
contracts::LocalPairingInvitation b28_pairing_invitation(const contracts::WorkspaceId& workspace_id,
                                                         std::string_view display_name);

// Teal Mac's join request for the invitation, presenting `presented_code`.
contracts::LocalPairingJoinRequest b28_sample_join_request(contracts::LocalPairingInvitation invitation,
                                                           std::string presented_code);
// The host's approval of the join request at the approval instant, granting `role`.
contracts::LocalPairingApproval b28_sample_approval(contracts::LocalPairingJoinRequest join, contracts::Role role);

struct B28PairingStart {
  std::string channel_id;
  std::string invitation_code;
  contracts::DeviceId joiner_device_id;
  std::string joiner_display_name;
  std::int64_t expires_at_ms = 0;
  contracts::TrustState trust = contracts::TrustState::Pending;
  friend bool operator==(const B28PairingStart&, const B28PairingStart&) = default;
};

struct B28PairingDeviceStatus {
  contracts::DeviceId device_id;
  std::string display_name;
  contracts::TrustState trust = contracts::TrustState::Pending;
  friend bool operator==(const B28PairingDeviceStatus&, const B28PairingDeviceStatus&) = default;
};

struct B28PairingApproval {
  contracts::TeammateDevice device;
  contracts::DeviceId device_id;
  std::string display_name;
  std::string channel_id;
  contracts::WorkspaceId workspace_id;
  contracts::TrustState trust = contracts::TrustState::Trusted;
};

namespace b28_pairing_error {
struct Contract {
  contracts::LocalPairingError error;
  friend bool operator==(const Contract&, const Contract&) = default;
};
struct UnrecognizedDevice {
  contracts::DeviceId device_id;
  friend bool operator==(const UnrecognizedDevice&, const UnrecognizedDevice&) = default;
};
struct UnsupportedRole {
  std::string role;  // trimmed and lower-cased
  friend bool operator==(const UnsupportedRole&, const UnsupportedRole&) = default;
};
}  // namespace b28_pairing_error

using B28PairingError =
    std::variant<b28_pairing_error::Contract, b28_pairing_error::UnrecognizedDevice, b28_pairing_error::UnsupportedRole>;

// The invitation checked at its issue time; the sample joiner, pending.
std::expected<B28PairingStart, B28PairingError> b28_pairing_begin(const contracts::WorkspaceId& workspace_id,
                                                                  std::string_view display_name);
// The sample joiner, pending, whatever the workspace.
std::vector<B28PairingDeviceStatus> b28_pairing_status(const contracts::WorkspaceId& workspace_id);
// Only "device-teal-mac" exactly; the role text "viewer", "reviewer" or "editor" after trimming
// and lower-casing, of which the sample policy allows the last two.
std::expected<B28PairingApproval, B28PairingError> b28_pairing_approve(const contracts::WorkspaceId& workspace_id,
                                                                       std::string_view device_id, std::string_view role);

}  // namespace vandrels::teamwork
