/*
 * Validates handoff bundle manifests and the requests that carry them, decides whether a shared
 * channel admits a teammate device, and checks local pairing invitations and join requests against
 * a caller-supplied clock. Every validator checks its conditions in a fixed order and returns only
 * the first failure. Request validators reuse the manifest check, converting its error through
 * wrap. Approving a pairing validates the join request, which first validates its invitation. It
 * then consumes the approval to build a trusted device and a two-member channel.
 */
#include "vandrels/contracts/collab.hpp"

#include <algorithm>

namespace vandrels::contracts {

namespace {

// Linear search that works for any container with begin and end whose elements compare with ==.
template <class List, class T>
bool contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Lifts a manifest error into the Manifest alternative of the request error, so both request
// validators return one error type; success passes through as an empty value.
std::expected<void, HandoffRequestError> wrap(std::expected<void, HandoffManifestError> result) {
  if (!result) return std::unexpected(handoff_request_error::Manifest{std::move(result).error()});
  return {};
}

}  // namespace

// A schema version of 2, for example, yields UnsupportedSchemaVersion{1, 2} before any workspace
// check runs.
std::expected<void, HandoffManifestError> HandoffBundleManifest::validate() const {
  namespace e = handoff_manifest_error;
  if (schema_version != 1) return std::unexpected(e::UnsupportedSchemaVersion{1, schema_version});
  if (target_workspace_id != workspace_id.text())
    return std::unexpected(e::WorkspaceMismatch{workspace_id.text(), target_workspace_id});
  // The target id is compared as text first; the channel policy must then name the same workspace,
  // and the mismatch reports the policy's id.
  if (channel_policy.workspace_id != workspace_id)
    return std::unexpected(e::WorkspaceMismatch{workspace_id.text(), channel_policy.workspace_id.text()});
  if (!sealed) return std::unexpected(e::NotSealed{});
  if (!channel_policy.pairing_open) return std::unexpected(e::ChannelClosed{});
  // A bundle needs at least one review packet or event ref; checkpoint refs alone do not count.
  if (review_packet_ids.empty() && event_refs.empty()) return std::unexpected(e::EmptyBundle{});
  // Each event ref needs a nonzero size and a non-blank digest, and the first bad ref is reported
  // by id; an empty checkpoint list passes the following loop.
  for (const auto& ref : event_refs)
    if (ref.size == 0 || is_blank(ref.digest)) return std::unexpected(e::InvalidEventRef{ref.id});
  for (const auto& ref : checkpoint_refs)
    if (is_blank(ref.digest) || ref.size == 0) return std::unexpected(e::InvalidCheckpointRef{ref.id});
  return {};
}

std::expected<void, HandoffRequestError> OpenHandoffRequest::validate() const { return wrap(manifest.validate()); }

// Sending for review is stricter than the manifest check, which also accepts a bundle of event
// refs with no review packet.
std::expected<void, HandoffRequestError> SendForReviewRequest::validate() const {
  TRYV(wrap(manifest.validate()));
  if (manifest.review_packet_ids.empty()) return std::unexpected(handoff_request_error::MissingReviewPacket{});
  return {};
}

bool SharedWorkspaceChannel::admits_device(const TeammateDevice& device) const {
  // A pure conjunction: the device must appear both by id and by public key, carry no revocation,
  // be trusted, list this workspace, and hold a role that the policy allows.
  return contains(member_device_ids, device.device_id) && contains(encryption.recipient_keys, device.public_key) &&
         device.trust_status == TrustState::Trusted && !device.revocation && contains(device.workspace_ids, workspace_id) &&
         policy.workspace_id == workspace_id && contains(policy.allowed_roles, device.role);
}

PairingResult LocalPairingInvitation::validate_at(std::int64_t now_ms) const {
  namespace e = local_pairing_error;
  if (schema_version != 1) return std::unexpected(e::UnsupportedSchemaVersion{1, schema_version});
  if (is_blank(pairing_code)) return std::unexpected(e::BlankPairingCode{});
  // Only the typed-code transport may omit the URI; any other transport needs a URI that is
  // present and non-blank.
  if (transport != kPairingTransportTypedCode && (!pairing_uri || is_blank(*pairing_uri)))
    return std::unexpected(e::MissingPairingUri{});
  if (host_public_key.empty()) return std::unexpected(e::MissingHostKey{});
  if (channel.workspace_id != workspace_id)
    return std::unexpected(e::WorkspaceMismatch{workspace_id.text(), channel.workspace_id.text()});
  if (!channel.pairing_open) return std::unexpected(e::PairingClosed{});
  // The window must be non-empty, so issued_at 1000 with expires_at 1000 is InvalidWindow whatever
  // now is.
  if (issued_at_ms >= expires_at_ms) return std::unexpected(e::InvalidWindow{});
  // Expiry is exclusive: now equal to expires_at_ms counts as expired. A now before issued_at_ms
  // is not checked.
  if (now_ms >= expires_at_ms) return std::unexpected(e::InvitationExpired{});
  return {};
}

PairingResult LocalPairingJoinRequest::validate_at(std::int64_t now_ms) const {
  namespace e = local_pairing_error;
  // Invitation errors take precedence over any fault in the join request itself.
  TRYV(invitation.validate_at(now_ms));
  // The presented code is compared with the invitation's so that a joiner who never saw the
  // invitation cannot pair by presenting any text at all.
  const bool presents_invitation_code = !is_blank(presented_code) && presented_code == invitation.pairing_code;
  // A requested_at of zero is treated as missing, and all four faults collapse into one
  // InvalidJoinRequest.
  if (!presents_invitation_code || requested_at == 0 || is_blank(key_fingerprint) || proof.empty())
    return std::unexpected(e::InvalidJoinRequest{});
  if (device_id == invitation.host_device_id) return std::unexpected(e::SelfPairing{});
  if (is_blank(device_display_name)) return std::unexpected(e::BlankDeviceName{});
  if (device_public_key.empty()) return std::unexpected(e::MissingDeviceKey{});
  return {};
}

// The approval is taken by value, so moving fields out of join and invitation below consumes only
// this copy.
std::expected<LocalPairingApprovalOutcome, LocalPairingError> approve_local_pairing(LocalPairingApproval approval) {
  namespace e = local_pairing_error;
  LocalPairingJoinRequest& join = approval.join_request;
  LocalPairingInvitation& invitation = join.invitation;
  TRYV(join.validate_at(approval.now_ms));
  if (!approval.approved) return std::unexpected(e::NotApproved{});
  if (approval.approver_device_id != invitation.host_device_id)
    return std::unexpected(e::ApproverNotHost{approval.approver_device_id, invitation.host_device_id});
  // The approver must be the invitation's host device and also hold the Owner role.
  if (approval.approver_role != Role::Owner) return std::unexpected(e::ApproverNotOwner{});
  if (!contains(invitation.channel.allowed_roles, approval.approved_role))
    return std::unexpected(e::RoleNotAllowed{approval.approved_role});

  // The device starts trusted, offline and bound only to the invitation's workspace. Its public
  // key is copied rather than moved because the channel below moves the same key into its
  // encryption. Building the device after the channel would therefore read a moved-from key.
  TeammateDevice device{
      .device_id = join.device_id,
      .display_name = std::move(join.device_display_name),
      .account_binding = std::nullopt,
      .workspace_ids = {invitation.workspace_id},
      .revocation = std::nullopt,
      .public_key = join.device_public_key,
      .trust_status = TrustState::Trusted,
      .role = approval.approved_role,
      .last_seen_ms = std::nullopt,
      .presence = PresenceState::Offline,
  };
  // Member ids and recipient keys are both listed host first and joiner second, and the
  // invitation's channel policy becomes the channel's policy.
  SharedWorkspaceChannel channel{
      .channel_id = std::move(invitation.channel_id),
      .workspace_id = invitation.workspace_id,
      .member_device_ids = {invitation.host_device_id, join.device_id},
      .policy = std::move(invitation.channel),
      .encryption = ChannelEncryption{{std::move(invitation.host_public_key), std::move(join.device_public_key)},
                                      std::string(kChannelCipher), std::string(kChannelSignature)},
      .cursor = std::move(invitation.cursor),
      .share_store_status = share_store_status::Ready{},
      .carried_flag = true,
      .account_bindings = {},
  };
  return LocalPairingApprovalOutcome{std::move(device), std::move(channel), std::move(approval.audit_event_id)};
}

}  // namespace vandrels::contracts
