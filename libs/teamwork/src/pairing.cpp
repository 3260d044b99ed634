/*
 * Runs the sample pairing flow. A slug made from the display name names the invitation channel,
 * and b28_pairing_begin builds the invitation and checks it at its issue time. b28_pairing_approve
 * rebuilds the same invitation, wraps it in Teal Mac's join request and the host's approval, and
 * passes them to approve_local_pairing. Each call rebuilds its samples from the workspace id and
 * fixed constants, so begin and approve share no state and can be called in any order. Status
 * never reflects an approval.
 */
#include "vandrels/teamwork/pairing.hpp"

#include <utility>

#include "vandrels/base/text.hpp"
#include "vandrels/teamwork/channel.hpp"

namespace vandrels::teamwork {

namespace c = vandrels::contracts;

namespace {

// An invitation carried by QR code or link: it needs its pairing URI.
constexpr std::uint32_t kPairingTransportUri = 2;
constexpr std::string_view kSampleFingerprint = "blake3:b28-deterministic-pairing";
constexpr std::string_view kApprovalAuditEventId = "audit-b28-pairing";

// The caller must trim and lower-case the text first; "owner" and any other word are refused.
std::optional<c::Role> parse_pairing_role(std::string_view text) {
  if (text == "viewer") return c::Role::Viewer;
  if (text == "reviewer") return c::Role::Reviewer;
  if (text == "editor") return c::Role::Editor;
  return std::nullopt;
}

}  // namespace

std::string pairing_slug(std::string_view display_name) {
  const std::string_view trimmed = base::trim(display_name);
  std::string slug;
  // at advances by bytes: one for an ASCII letter or digit, the decoded length for a multi-byte
  // character, and one for a byte that does not decode.
  for (std::size_t at = 0; at < trimmed.size();) {
    const char byte = trimmed[at];
    if (base::is_ascii_alnum(byte)) {
      slug.push_back(base::ascii_to_lower(byte));
      ++at;
      continue;
    }
    slug.push_back('-');
    // Decoding keeps a multi-byte character to a single hyphen instead of one per byte; a byte
    // that fails to decode is skipped alone.
    const auto decoded = base::decode_utf8_at(trimmed, at);
    at += decoded ? decoded->length : 1;
  }
  // Worked example: "  Teal Mac!  " trims to "Teal Mac!", maps to "teal-mac-" and loses its edge
  // hyphens to give "teal-mac". "!!!" maps to "---", which has no other character and falls back
  // to "workspace".
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "workspace";
  // Runs of hyphens inside the slug are kept, so "a  b" gives "a--b".
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

c::LocalPairingInvitation b28_pairing_invitation(const c::WorkspaceId& workspace_id, std::string_view display_name) {
  c::LocalPairingInvitation invitation;
  // For the display name "Teal Mac", the channel is "pairing-channel-teal-mac".
  invitation.channel_id = "pairing-channel-" + pairing_slug(display_name);
  invitation.workspace_id = workspace_id;
  invitation.host_device_id = c::DeviceId(std::string(kPairingHostDeviceId));
  invitation.host_public_key = host_key();
  invitation.pairing_code = std::string(kSampleInvitationCode);
  invitation.channel = c::ChannelPolicySnapshot{workspace_id, {c::Role::Reviewer, c::Role::Editor}, false, true};
  invitation.cursor = "pairing-cursor-b28";
  // The URI repeats the code, so an invitation carried by QR code or link holds the same code that
  // the join request later presents.
  invitation.pairing_uri = "vandrels-pairing:" + std::string(kSampleInvitationCode);
  invitation.issued_at_ms = kInvitationIssuedAtMs;
  invitation.expires_at_ms = kInvitationExpiresAtMs;
  invitation.schema_version = 1;
  invitation.transport = kPairingTransportUri;
  return invitation;
}

c::LocalPairingJoinRequest b28_sample_join_request(c::LocalPairingInvitation invitation, std::string presented_code) {
  c::LocalPairingJoinRequest join;
  join.invitation = std::move(invitation);
  join.device_id = c::DeviceId(std::string(kTealMacDeviceId));
  join.device_display_name = std::string(kTealMacDisplayName);
  join.device_public_key = teal_mac_key();
  join.presented_code = std::move(presented_code);
  // The request is stamped at the issue instant, the start of the invitation's window from 1800000
  // to 2700000.
  join.requested_at = static_cast<std::uint64_t>(kInvitationIssuedAtMs);
  join.key_fingerprint = std::string(kSampleFingerprint);
  join.proof = {0x62, 0x32, 0x38, 0x70};  // a placeholder, not a signature
  return join;
}

c::LocalPairingApproval b28_sample_approval(c::LocalPairingJoinRequest join, c::Role role) {
  c::LocalPairingApproval approval;
  approval.join_request = std::move(join);
  approval.approver_device_id = c::DeviceId(std::string(kPairingHostDeviceId));
  // The approver is the pairing host acting as Owner. now_ms is 1800010, ten milliseconds after
  // issue and well before expiry at 2700000.
  approval.approver_role = c::Role::Owner;
  approval.now_ms = kApprovalAtMs;
  approval.approved = true;
  approval.approved_role = role;
  approval.audit_event_id = c::AuditEventId(std::string(kApprovalAuditEventId));
  return approval;
}

std::expected<B28PairingStart, B28PairingError> b28_pairing_begin(const c::WorkspaceId& workspace_id,
                                                                  std::string_view display_name) {
  c::LocalPairingInvitation invitation = b28_pairing_invitation(workspace_id, display_name);
  // The check uses the fixed issue instant rather than the system clock, so the same inputs give
  // the same outcome on every call.
  if (auto valid = invitation.validate_at(kInvitationIssuedAtMs); !valid)
    return std::unexpected(b28_pairing_error::Contract{std::move(valid).error()});
  return B28PairingStart{std::move(invitation.channel_id),
                         std::move(invitation.pairing_code),
                         c::DeviceId(std::string(kTealMacDeviceId)),
                         std::string(kTealMacDisplayName),
                         invitation.expires_at_ms,
                         c::TrustState::Pending};
}

std::vector<B28PairingDeviceStatus> b28_pairing_status(const c::WorkspaceId&) {
  return {B28PairingDeviceStatus{c::DeviceId(std::string(kTealMacDeviceId)), std::string(kTealMacDisplayName),
                                 c::TrustState::Pending}};
}

std::expected<B28PairingApproval, B28PairingError> b28_pairing_approve(const c::WorkspaceId& workspace_id,
                                                                       std::string_view device_id, std::string_view role) {
  // The device is checked before the role, so an unknown device is reported even when the role
  // text is also bad.
  if (device_id != kTealMacDeviceId)
    return std::unexpected(b28_pairing_error::UnrecognizedDevice{c::DeviceId(std::string(device_id))});
  // For example, "  Reviewer " becomes "reviewer" and parses, while " Owner" becomes "owner" and
  // is refused with that lowered text.
  std::string role_text = base::ascii_to_lower(base::trim(role));
  const auto parsed = parse_pairing_role(role_text);
  if (!parsed) return std::unexpected(b28_pairing_error::UnsupportedRole{std::move(role_text)});

  // The invitation is rebuilt from Teal Mac's display name, so its channel is
  // "pairing-channel-teal-mac" whatever name begin was given.
  c::LocalPairingInvitation invitation = b28_pairing_invitation(workspace_id, kTealMacDisplayName);
  // The code is copied before the invitation is moved into the join request, so the joiner
  // presents exactly the invitation's own code.
  std::string code = invitation.pairing_code;
  auto outcome = c::approve_local_pairing(b28_sample_approval(b28_sample_join_request(std::move(invitation), std::move(code)), *parsed));
  // Any contract failure, including the contract's refusal of a parsed role, comes back wrapped as
  // Contract.
  if (!outcome) return std::unexpected(b28_pairing_error::Contract{std::move(outcome).error()});
  // The device is copied whole, and its id, name and trust are also lifted into top-level fields;
  // the channel and workspace ids are moved out of the outcome's channel.
  B28PairingApproval approval{outcome->device,
                              outcome->device.device_id,
                              outcome->device.display_name,
                              std::move(outcome->channel.channel_id),
                              std::move(outcome->channel.workspace_id),
                              outcome->device.trust_status};
  return approval;
}

}  // namespace vandrels::teamwork
