#pragma once
// What teammates exchange: handoff bundles and their open and send-for-review requests, the local
// pairing of a device (invitation, join request, the host's approval) and the rule that says
// whether a device may use a shared workspace channel. No cryptography happens here: keys are
// compared as bytes and the channel only records the names of its algorithms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

VANDRELS_TEXT_ID(BundleId)
VANDRELS_TEXT_ID(DeviceAccountBinding)

using PublicKey = std::vector<std::uint8_t>;

struct CheckpointObjectRef {
  std::string id;
  std::string digest;       // for example a "sha256:" digest
  std::uint32_t size = 0;   // never zero
  friend bool operator==(const CheckpointObjectRef&, const CheckpointObjectRef&) = default;
};
constexpr auto describe(b::Tag<CheckpointObjectRef>) {
  using R = CheckpointObjectRef;
  return b::record<R>("CheckpointObjectRef", b::field("id", &R::id), b::field("digest", &R::digest),
                      b::field("size", &R::size));
}

struct EncryptedEventRef {
  std::string id;
  std::string digest;
  std::uint64_t size = 0;  // never zero
  friend bool operator==(const EncryptedEventRef&, const EncryptedEventRef&) = default;
};
constexpr auto describe(b::Tag<EncryptedEventRef>) {
  using R = EncryptedEventRef;
  return b::record<R>("EncryptedEventRef", b::field("id", &R::id), b::field("digest", &R::digest), b::field("size", &R::size));
}

// The policy a channel was shared under: its workspace, the roles it admits, and whether it is
// open. Handoff manifests and pairing invitations under a closed policy are refused.
struct ChannelPolicySnapshot {
  WorkspaceId workspace_id;
  std::vector<Role> allowed_roles;
  bool carried_flag = false;  // carried unchanged; no rule reads it
  bool pairing_open = false;
  friend bool operator==(const ChannelPolicySnapshot&, const ChannelPolicySnapshot&) = default;
};
constexpr auto describe(b::Tag<ChannelPolicySnapshot>) {
  using R = ChannelPolicySnapshot;
  return b::record<R>("ChannelPolicySnapshot", b::field("workspace_id", &R::workspace_id),
                      b::field("allowed_roles", &R::allowed_roles), b::field("carried_flag", &R::carried_flag),
                      b::field("pairing_open", &R::pairing_open));
}

// ---- handoff bundles -------------------------------------------------------------------------

namespace handoff_manifest_error {
struct UnsupportedSchemaVersion {
  std::uint32_t expected = 1;
  std::uint32_t found = 0;
  friend bool operator==(const UnsupportedSchemaVersion&, const UnsupportedSchemaVersion&) = default;
};
constexpr auto describe(b::Tag<UnsupportedSchemaVersion>) {
  return b::record<UnsupportedSchemaVersion>("UnsupportedSchemaVersion",
                                             b::field("expected", &UnsupportedSchemaVersion::expected),
                                             b::field("found", &UnsupportedSchemaVersion::found));
}
// The bundle's workspace and the workspace it is addressed to (by its target or by its channel
// policy) differ.
struct WorkspaceMismatch {
  std::string workspace_id;
  std::string target_workspace_id;
  friend bool operator==(const WorkspaceMismatch&, const WorkspaceMismatch&) = default;
};
constexpr auto describe(b::Tag<WorkspaceMismatch>) {
  return b::record<WorkspaceMismatch>("WorkspaceMismatch", b::field("workspace_id", &WorkspaceMismatch::workspace_id),
                                      b::field("target_workspace_id", &WorkspaceMismatch::target_workspace_id));
}
VANDRELS_UNIT_ALT(NotSealed)
VANDRELS_UNIT_ALT(EmptyBundle)
VANDRELS_TUPLE_ALT(InvalidEventRef, std::string)       // the reference's id
VANDRELS_TUPLE_ALT(InvalidCheckpointRef, std::string)  // the reference's id
VANDRELS_UNIT_ALT(ChannelClosed)                       // the channel policy is not open
}  // namespace handoff_manifest_error

struct HandoffManifestError
    : detail::VariantOf<handoff_manifest_error::UnsupportedSchemaVersion, handoff_manifest_error::WorkspaceMismatch,
                        handoff_manifest_error::NotSealed, handoff_manifest_error::EmptyBundle,
                        handoff_manifest_error::InvalidEventRef, handoff_manifest_error::InvalidCheckpointRef,
                        handoff_manifest_error::ChannelClosed, void> {
  using variant::variant;
  friend bool operator==(const HandoffManifestError&, const HandoffManifestError&) = default;
};
constexpr auto describe(b::Tag<HandoffManifestError>) {
  return describe_variant<HandoffManifestError>(
      "HandoffManifestError", std::array<std::string_view, 7>{"UnsupportedSchemaVersion", "WorkspaceMismatch", "NotSealed",
                                                              "EmptyBundle", "InvalidEventRef", "InvalidCheckpointRef",
                                                              "ChannelClosed"});
}

struct HandoffBundleManifest {
  BundleId bundle_id;
  DeviceId source_device_id;
  WorkspaceId workspace_id;
  std::string target_workspace_id;  // must equal workspace_id
  std::string audit_ref;            // audit reference of the sending side
  bool sealed = false;              // sealed by its sender; must be set
  bool carried_flag = false;        // carried unchanged; no rule reads it
  std::vector<PacketId> review_packet_ids;
  std::vector<CheckpointObjectRef> checkpoint_refs;
  std::vector<EncryptedEventRef> event_refs;
  std::vector<DeviceId> recipient_device_ids;
  std::optional<DeviceId> reviewer_device_id;
  std::uint64_t created_at = 0;
  std::uint32_t schema_version = 1;
  ChannelPolicySnapshot channel_policy;  // its workspace must be the bundle's, and it must be open
  std::vector<AuditEventId> audit_event_ids;
  friend bool operator==(const HandoffBundleManifest&, const HandoffBundleManifest&) = default;

  // First failure wins: schema version, the target and the policy's workspace, the seal, the
  // policy being open, a bundle with neither packets nor events, then each event reference and
  // each checkpoint reference in order (zero size or blank digest).
  std::expected<void, HandoffManifestError> validate() const;
};
constexpr auto describe(b::Tag<HandoffBundleManifest>) {
  using R = HandoffBundleManifest;
  return b::record<R>("HandoffBundleManifest", b::field("bundle_id", &R::bundle_id),
                      b::field("source_device_id", &R::source_device_id), b::field("workspace_id", &R::workspace_id),
                      b::field("target_workspace_id", &R::target_workspace_id), b::field("audit_ref", &R::audit_ref),
                      b::field("sealed", &R::sealed), b::field("carried_flag", &R::carried_flag),
                      b::field("review_packet_ids", &R::review_packet_ids), b::field("checkpoint_refs", &R::checkpoint_refs),
                      b::field("event_refs", &R::event_refs), b::field("recipient_device_ids", &R::recipient_device_ids),
                      b::field("reviewer_device_id", &R::reviewer_device_id), b::field("created_at", &R::created_at),
                      b::field("schema_version", &R::schema_version), b::field("channel_policy", &R::channel_policy),
                      b::field("audit_event_ids", &R::audit_event_ids));
}

namespace handoff_request_error {
VANDRELS_TUPLE_ALT(Manifest, HandoffManifestError)
VANDRELS_UNIT_ALT(MissingReviewPacket)
}  // namespace handoff_request_error

struct HandoffRequestError
    : detail::VariantOf<handoff_request_error::Manifest, handoff_request_error::MissingReviewPacket, void> {
  using variant::variant;
  friend bool operator==(const HandoffRequestError&, const HandoffRequestError&) = default;
};
constexpr auto describe(b::Tag<HandoffRequestError>) {
  return describe_variant<HandoffRequestError>("HandoffRequestError",
                                               std::array<std::string_view, 2>{"Manifest", "MissingReviewPacket"});
}

struct OpenHandoffRequest {
  HandoffBundleManifest manifest;
  friend bool operator==(const OpenHandoffRequest&, const OpenHandoffRequest&) = default;
  std::expected<void, HandoffRequestError> validate() const;
};
constexpr auto describe(b::Tag<OpenHandoffRequest>) {
  return b::record<OpenHandoffRequest>("OpenHandoffRequest", b::field("manifest", &OpenHandoffRequest::manifest));
}

// A bundle sent for review must carry a Review packet; one that only carries events may be opened
// but not sent.
struct SendForReviewRequest {
  HandoffBundleManifest manifest;
  friend bool operator==(const SendForReviewRequest&, const SendForReviewRequest&) = default;
  std::expected<void, HandoffRequestError> validate() const;
};
constexpr auto describe(b::Tag<SendForReviewRequest>) {
  return b::record<SendForReviewRequest>("SendForReviewRequest", b::field("manifest", &SendForReviewRequest::manifest));
}

// ---- devices and channels ----------------------------------------------------------------------

enum class TrustState : std::uint8_t { Pending, Trusted, Revoked };
constexpr auto describe(b::Tag<TrustState>) {
  return b::enumeration<TrustState>("TrustState", "Pending", "Trusted", "Revoked");
}

enum class PresenceState : std::uint8_t { Offline, Online, Away, WaitingForPacket };
constexpr auto describe(b::Tag<PresenceState>) {
  return b::enumeration<PresenceState>("PresenceState", "Offline", "Online", "Away", "WaitingForPacket");
}

struct TeammateDevice {
  DeviceId device_id;
  std::string display_name;
  std::optional<DeviceAccountBinding> account_binding;
  std::vector<WorkspaceId> workspace_ids;  // the workspaces it may share
  std::optional<std::string> revocation;   // present when revoked; such a device is never admitted
  PublicKey public_key;
  TrustState trust_status = TrustState::Pending;
  Role role = Role::Viewer;
  std::optional<std::int64_t> last_seen_ms;
  PresenceState presence = PresenceState::Offline;
  friend bool operator==(const TeammateDevice&, const TeammateDevice&) = default;
};
constexpr auto describe(b::Tag<TeammateDevice>) {
  using R = TeammateDevice;
  return b::record<R>("TeammateDevice", b::field("device_id", &R::device_id), b::field("display_name", &R::display_name),
                      b::field("account_binding", &R::account_binding), b::field("workspace_ids", &R::workspace_ids),
                      b::field("revocation", &R::revocation), b::field("public_key", &R::public_key),
                      b::field("trust_status", &R::trust_status), b::field("role", &R::role),
                      b::field("last_seen_ms", &R::last_seen_ms), b::field("presence", &R::presence));
}

// Names of the algorithms fixed at pairing; nothing is encrypted or signed here.
struct ChannelEncryption {
  std::vector<PublicKey> recipient_keys;
  std::string cipher;
  std::string signature;
  friend bool operator==(const ChannelEncryption&, const ChannelEncryption&) = default;
};
constexpr auto describe(b::Tag<ChannelEncryption>) {
  using R = ChannelEncryption;
  return b::record<R>("ChannelEncryption", b::field("recipient_keys", &R::recipient_keys), b::field("cipher", &R::cipher),
                      b::field("signature", &R::signature));
}

namespace share_store_status {
VANDRELS_UNIT_ALT(Ready)
VANDRELS_UNIT_ALT(Unavailable)
VANDRELS_TUPLE_ALT(DelayedPendingEvents, std::uint32_t)  // events not yet shared
VANDRELS_TUPLE_ALT(DelayedPeersOffline, std::uint32_t)   // members not reachable
VANDRELS_TUPLE_ALT(DelayedUntil, std::int64_t)           // Unix milliseconds of the next attempt
}  // namespace share_store_status

// How review sharing of a channel stands; advisory only, it never authorises anything.
struct ShareStoreStatus
    : detail::VariantOf<share_store_status::Ready, share_store_status::Unavailable, share_store_status::DelayedPendingEvents,
                        share_store_status::DelayedPeersOffline, share_store_status::DelayedUntil, void> {
  using variant::variant;
  friend bool operator==(const ShareStoreStatus&, const ShareStoreStatus&) = default;
  bool is_delayed() const { return index() >= 2; }
};
constexpr auto describe(b::Tag<ShareStoreStatus>) {
  return describe_variant<ShareStoreStatus>(
      "ShareStoreStatus",
      std::array<std::string_view, 5>{"Ready", "Unavailable", "DelayedPendingEvents", "DelayedPeersOffline", "DelayedUntil"});
}

struct SharedWorkspaceChannel {
  std::string channel_id;
  WorkspaceId workspace_id;  // the shared workspace
  std::vector<DeviceId> member_device_ids;
  ChannelPolicySnapshot policy;  // the workspace and roles recorded at pairing
  ChannelEncryption encryption;
  std::string cursor;
  ShareStoreStatus share_store_status = share_store_status::Ready{};
  bool carried_flag = false;  // carried unchanged; no rule reads it
  std::vector<DeviceAccountBinding> account_bindings;
  friend bool operator==(const SharedWorkspaceChannel&, const SharedWorkspaceChannel&) = default;

  // True only when, in this order: the device is a member, its public key is a recipient key, it
  // is trusted and not revoked, it may share this workspace, the policy names this workspace, and
  // its role is allowed. All comparisons are exact.
  bool admits_device(const TeammateDevice& device) const;
};
constexpr auto describe(b::Tag<SharedWorkspaceChannel>) {
  using R = SharedWorkspaceChannel;
  return b::record<R>("SharedWorkspaceChannel", b::field("channel_id", &R::channel_id),
                      b::field("workspace_id", &R::workspace_id), b::field("member_device_ids", &R::member_device_ids),
                      b::field("policy", &R::policy), b::field("encryption", &R::encryption), b::field("cursor", &R::cursor),
                      b::field("share_store_status", &R::share_store_status), b::field("carried_flag", &R::carried_flag),
                      b::field("account_bindings", &R::account_bindings));
}

// ---- pairing -------------------------------------------------------------------------------------

namespace local_pairing_error {
struct UnsupportedSchemaVersion {
  std::uint32_t expected = 1;
  std::uint32_t found = 0;
  friend bool operator==(const UnsupportedSchemaVersion&, const UnsupportedSchemaVersion&) = default;
};
constexpr auto describe(b::Tag<UnsupportedSchemaVersion>) {
  return b::record<UnsupportedSchemaVersion>("UnsupportedSchemaVersion",
                                             b::field("expected", &UnsupportedSchemaVersion::expected),
                                             b::field("found", &UnsupportedSchemaVersion::found));
}
VANDRELS_UNIT_ALT(BlankPairingCode)
VANDRELS_UNIT_ALT(MissingPairingUri)
VANDRELS_UNIT_ALT(MissingHostKey)
struct WorkspaceMismatch {
  std::string workspace_id;
  std::string channel_workspace_id;
  friend bool operator==(const WorkspaceMismatch&, const WorkspaceMismatch&) = default;
};
constexpr auto describe(b::Tag<WorkspaceMismatch>) {
  return b::record<WorkspaceMismatch>("WorkspaceMismatch", b::field("workspace_id", &WorkspaceMismatch::workspace_id),
                                      b::field("channel_workspace_id", &WorkspaceMismatch::channel_workspace_id));
}
VANDRELS_UNIT_ALT(PairingClosed)
VANDRELS_UNIT_ALT(InvalidWindow)
VANDRELS_UNIT_ALT(InvitationExpired)
VANDRELS_UNIT_ALT(InvalidJoinRequest)
VANDRELS_UNIT_ALT(SelfPairing)
VANDRELS_UNIT_ALT(BlankDeviceName)
VANDRELS_UNIT_ALT(MissingDeviceKey)
VANDRELS_UNIT_ALT(NotApproved)
struct ApproverNotHost {
  DeviceId approver_device_id;
  DeviceId host_device_id;
  friend bool operator==(const ApproverNotHost&, const ApproverNotHost&) = default;
};
constexpr auto describe(b::Tag<ApproverNotHost>) {
  return b::record<ApproverNotHost>("ApproverNotHost", b::field("approver_device_id", &ApproverNotHost::approver_device_id),
                                    b::field("host_device_id", &ApproverNotHost::host_device_id));
}
VANDRELS_UNIT_ALT(ApproverNotOwner)
VANDRELS_TUPLE_ALT(RoleNotAllowed, Role)
}  // namespace local_pairing_error

// Invitation checks, then join checks, then approval checks, in the order they are made.
struct LocalPairingError
    : detail::VariantOf<local_pairing_error::UnsupportedSchemaVersion, local_pairing_error::BlankPairingCode,
                        local_pairing_error::MissingPairingUri, local_pairing_error::MissingHostKey,
                        local_pairing_error::WorkspaceMismatch, local_pairing_error::PairingClosed,
                        local_pairing_error::InvalidWindow, local_pairing_error::InvitationExpired,
                        local_pairing_error::InvalidJoinRequest, local_pairing_error::SelfPairing,
                        local_pairing_error::BlankDeviceName, local_pairing_error::MissingDeviceKey,
                        local_pairing_error::NotApproved, local_pairing_error::ApproverNotHost,
                        local_pairing_error::ApproverNotOwner, local_pairing_error::RoleNotAllowed, void> {
  using variant::variant;
  friend bool operator==(const LocalPairingError&, const LocalPairingError&) = default;
};
constexpr auto describe(b::Tag<LocalPairingError>) {
  return describe_variant<LocalPairingError>(
      "LocalPairingError",
      std::array<std::string_view, 16>{"UnsupportedSchemaVersion", "BlankPairingCode", "MissingPairingUri", "MissingHostKey",
                                       "WorkspaceMismatch", "PairingClosed", "InvalidWindow", "InvitationExpired",
                                       "InvalidJoinRequest", "SelfPairing", "BlankDeviceName", "MissingDeviceKey",
                                       "NotApproved", "ApproverNotHost", "ApproverNotOwner", "RoleNotAllowed"});
}

using PairingResult = std::expected<void, LocalPairingError>;

// A code typed by hand needs no pairing URI; every other transport carries the code in one.
inline constexpr std::uint32_t kPairingTransportTypedCode = 0;

struct LocalPairingInvitation {
  std::string channel_id;
  WorkspaceId workspace_id;
  DeviceId host_device_id;
  PublicKey host_public_key;
  std::string pairing_code;
  ChannelPolicySnapshot channel;  // must name this workspace and be open
  std::string cursor;
  std::optional<std::string> pairing_uri;
  std::int64_t issued_at_ms = 0;
  std::int64_t expires_at_ms = 0;
  std::uint32_t schema_version = 1;
  std::uint32_t transport = kPairingTransportTypedCode;
  friend bool operator==(const LocalPairingInvitation&, const LocalPairingInvitation&) = default;

  // The window is half-open: valid up to, not at, the expiry instant. The issue time is not
  // compared with now.
  PairingResult validate_at(std::int64_t now_ms) const;
};
constexpr auto describe(b::Tag<LocalPairingInvitation>) {
  using R = LocalPairingInvitation;
  return b::record<R>("LocalPairingInvitation", b::field("channel_id", &R::channel_id),
                      b::field("workspace_id", &R::workspace_id), b::field("host_device_id", &R::host_device_id),
                      b::field("host_public_key", &R::host_public_key), b::field("pairing_code", &R::pairing_code),
                      b::field("channel", &R::channel), b::field("cursor", &R::cursor), b::field("pairing_uri", &R::pairing_uri),
                      b::field("issued_at_ms", &R::issued_at_ms), b::field("expires_at_ms", &R::expires_at_ms),
                      b::field("schema_version", &R::schema_version), b::field("transport", &R::transport));
}

struct LocalPairingJoinRequest {
  LocalPairingInvitation invitation;
  DeviceId device_id;
  std::string device_display_name;
  PublicKey device_public_key;
  std::string presented_code;  // must be the invitation's code
  std::uint64_t requested_at = 0;
  std::string key_fingerprint;
  std::vector<std::uint8_t> proof;
  friend bool operator==(const LocalPairingJoinRequest&, const LocalPairingJoinRequest&) = default;

  // The invitation's checks at now; then a join request without the invitation's code, a request
  // time, a key fingerprint or a proof is invalid; then the host cannot pair with itself, and the
  // joining device needs a name and a key.
  PairingResult validate_at(std::int64_t now_ms) const;
};
constexpr auto describe(b::Tag<LocalPairingJoinRequest>) {
  using R = LocalPairingJoinRequest;
  return b::record<R>("LocalPairingJoinRequest", b::field("invitation", &R::invitation), b::field("device_id", &R::device_id),
                      b::field("device_display_name", &R::device_display_name),
                      b::field("device_public_key", &R::device_public_key), b::field("presented_code", &R::presented_code),
                      b::field("requested_at", &R::requested_at), b::field("key_fingerprint", &R::key_fingerprint),
                      b::field("proof", &R::proof));
}

// The host's decision on a join request.
struct LocalPairingApproval {
  LocalPairingJoinRequest join_request;
  DeviceId approver_device_id;
  Role approver_role = Role::Viewer;
  std::int64_t now_ms = 0;
  bool approved = false;
  Role approved_role = Role::Viewer;
  AuditEventId audit_event_id;
  friend bool operator==(const LocalPairingApproval&, const LocalPairingApproval&) = default;
};
constexpr auto describe(b::Tag<LocalPairingApproval>) {
  using R = LocalPairingApproval;
  return b::record<R>("LocalPairingApproval", b::field("join_request", &R::join_request),
                      b::field("approver_device_id", &R::approver_device_id), b::field("approver_role", &R::approver_role),
                      b::field("now_ms", &R::now_ms), b::field("approved", &R::approved),
                      b::field("approved_role", &R::approved_role), b::field("audit_event_id", &R::audit_event_id));
}

// The new trusted device and the channel fixed at pairing: the host and the joining device as
// members and recipients, in that order, the invitation's policy and cursor.
struct LocalPairingApprovalOutcome {
  TeammateDevice device;
  SharedWorkspaceChannel channel;
  AuditEventId audit_event_id;
  friend bool operator==(const LocalPairingApprovalOutcome&, const LocalPairingApprovalOutcome&) = default;
};
constexpr auto describe(b::Tag<LocalPairingApprovalOutcome>) {
  using R = LocalPairingApprovalOutcome;
  return b::record<R>("LocalPairingApprovalOutcome", b::field("device", &R::device), b::field("channel", &R::channel),
                      b::field("audit_event_id", &R::audit_event_id));
}

inline constexpr std::string_view kChannelCipher = "xchacha20poly1305";
inline constexpr std::string_view kChannelSignature = "ed25519";

// The join request's checks at the approval's now; then the host must have approved, be the
// approver, in role Owner, and grant a role the channel allows.
std::expected<LocalPairingApprovalOutcome, LocalPairingError> approve_local_pairing(LocalPairingApproval approval);

}  // namespace vandrels::contracts
