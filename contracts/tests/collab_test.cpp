/*
 * Exercises the collaboration contracts: handoff manifest and request validation, local pairing
 * from invitation through join to approval, channel admission of teammate devices, and share-store
 * delay states. The fixtures nest: sample_approval wraps sample_join, which wraps
 * sample_invitation, so changing an earlier fixture reaches every later check. Ordered-break
 * tables pair a mutation with the error it must produce, listed in the order the validators are
 * expected to check. Case tables change one thing at a time from a passing sample.
 */
#include "vandrels/contracts/collab.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "validator_order.hpp"

namespace vandrels::contracts {
namespace {

using testing::expect_check_order;
using testing::OrderedBreaks;

// ---- fixtures: the teamwork samples --------------------------------------------------------------

const PublicKey kTealKey = {0x11, 0x11, 0x11};
const PublicKey kElmKey = {0x22, 0x22, 0x22};
const PublicKey kHostKey = {0x33, 0x33, 0x33};
// Must stay equal to the manifest's target_workspace_id string, since the manifest check compares
// the two and reports a WorkspaceMismatch otherwise.
const WorkspaceId kWorkspace{"workspace-f02"};

// Passes manifest validation and both handoff requests as built; its checkpoint and event refs
// each have a non-blank digest and a nonzero third field, which the ref checks require.
HandoffBundleManifest sample_manifest() {
  return HandoffBundleManifest{
      .bundle_id = BundleId{"handoff-f02"},
      .source_device_id = DeviceId{"device-owner"},
      .workspace_id = kWorkspace,
      .target_workspace_id = "workspace-f02",
      .audit_ref = "audit-f02",
      .sealed = true,
      .carried_flag = false,
      .review_packet_ids = {PacketId{"packet-f02"}},
      .checkpoint_refs = {{"checkpoint-f02", "sha256:sample-checkpoint-f02", 2}},
      .event_refs = {{"event-f02", "sha256:sample-event-f02", 128}},
      .recipient_device_ids = {DeviceId{"device-reviewer"}},
      .reviewer_device_id = DeviceId{"device-reviewer"},
      .created_at = 1,
      .schema_version = 1,
      .channel_policy = {kWorkspace, {Role::Reviewer, Role::Owner}, false, true},
      .audit_event_ids = {AuditEventId{"audit-f02"}},
  };
}

// Valid for any now from 1800000 up to, but not including, 2700000; it uses transport 2, so it
// needs its pairing URI.
LocalPairingInvitation sample_invitation(const WorkspaceId& workspace) {
  return LocalPairingInvitation{
      .channel_id = "pairing-channel-teal-mac",
      .workspace_id = workspace,
      .host_device_id = DeviceId{"device-host"},
      .host_public_key = kHostKey,
      .pairing_code = "524-918",
      .channel = {workspace, {Role::Reviewer, Role::Editor}, false, true},
      .cursor = "pairing-cursor-b28",
      .pairing_uri = "vandrels-pairing:524-918",
      .issued_at_ms = 1800000,
      .expires_at_ms = 2700000,
      .schema_version = 1,
      .transport = 2,
  };
}

// Presents the invitation's own code at 1800005, inside the window, from a device other than the
// host.
LocalPairingJoinRequest sample_join(const WorkspaceId& workspace) {
  return LocalPairingJoinRequest{
      .invitation = sample_invitation(workspace),
      .device_id = DeviceId{"device-teal-mac"},
      .device_display_name = "Teal Mac",
      .device_public_key = kTealKey,
      .presented_code = "524-918",
      .requested_at = 1800005,
      .key_fingerprint = "blake3:b28-deterministic-pairing",
      .proof = {0xde, 0xad, 0xbe, 0xef},
  };
}

// Approved at 1800010 by the host device acting as Owner; role becomes approved_role, which
// approval accepts only as Reviewer or Editor.
LocalPairingApproval sample_approval(const WorkspaceId& workspace, Role role) {
  return LocalPairingApproval{
      .join_request = sample_join(workspace),
      .approver_device_id = DeviceId{"device-host"},
      .approver_role = Role::Owner,
      .now_ms = 1800010,
      .approved = true,
      .approved_role = role,
      .audit_event_id = AuditEventId{"audit-b28-pairing"},
  };
}

// Lists the revoked device as a member, but only the first two sampled devices' keys are
// recipients.
SharedWorkspaceChannel sample_channel(const WorkspaceId& workspace) {
  return SharedWorkspaceChannel{
      .channel_id = "channel-b29-local",
      .workspace_id = workspace,
      .member_device_ids = {DeviceId{"device-teal-mac"}, DeviceId{"device-elm-win"}, DeviceId{"device-revoked"}},
      .policy = {workspace, {Role::Reviewer, Role::Editor}, false, true},
      .encryption = {{kTealKey, kElmKey}, "xchacha20poly1305", "ed25519"},
      .cursor = "cursor-b29-current",
      .share_store_status = share_store_status::Ready{},
      .carried_flag = true,
      .account_bindings = {},
  };
}

// Builds a device that may share only the given workspace, leaving empty the two optional slots
// after its name and workspace list.
TeammateDevice device(const char* id, const char* name, std::int64_t last_seen, PublicKey key, TrustState trust, Role role,
                      PresenceState presence, const WorkspaceId& workspace) {
  return TeammateDevice{DeviceId{id}, name,           std::nullopt, {workspace}, std::nullopt, std::move(key),
                        trust,        role,           last_seen,    presence};
}

// The third device is Revoked, reuses the host key and is offline, so it differs from the first
// two in trust, key and presence.
std::vector<TeammateDevice> sample_devices(const WorkspaceId& workspace) {
  return {device("device-teal-mac", "Teal Mac", 3570000, kTealKey, TrustState::Trusted, Role::Reviewer,
                 PresenceState::WaitingForPacket, workspace),
          device("device-elm-win", "Elm Windows", 3600000, kElmKey, TrustState::Trusted, Role::Editor, PresenceState::Online,
                 workspace),
          device("device-revoked", "Old laptop", 2700000, kHostKey, TrustState::Revoked, Role::Reviewer,
                 PresenceState::Offline, workspace)};
}

// ---- handoff -------------------------------------------------------------------------------------

TEST(HandoffManifest, ChecksInOrder) {
  namespace e = handoff_manifest_error;
  using M = HandoffBundleManifest;
  // A channel-policy workspace differing only in letter case still mismatches, so the comparison
  // is exact. Among event refs the zero-valued one is reported before the blank-digest one because
  // refs are checked in list order. A tab-and-space digest counts as blank.
  OrderedBreaks<M, HandoffManifestError> steps = {
      {[](M& m) { m.schema_version = 2; }, e::UnsupportedSchemaVersion{1, 2}},
      {[](M& m) { m.target_workspace_id = "workspace-other"; }, e::WorkspaceMismatch{"workspace-f02", "workspace-other"}},
      {[](M& m) { m.channel_policy.workspace_id = WorkspaceId{"Workspace-f02"}; },
       e::WorkspaceMismatch{"workspace-f02", "Workspace-f02"}},
      {[](M& m) { m.sealed = false; }, e::NotSealed{}},
      {[](M& m) { m.channel_policy.pairing_open = false; }, e::ChannelClosed{}},
      {[](M& m) {
         m.review_packet_ids.clear();
         m.event_refs.clear();
       },
       e::EmptyBundle{}},
      {[](M& m) {
         // Restores a review packet so the bundle is no longer empty and the failure moves on to
         // the event refs.
         m.review_packet_ids = {PacketId{"p"}};
         m.event_refs = {{"event-ok", "sha256:x", 1}, {"event-empty", "sha256:y", 0}, {"event-blank", " ", 5}};
       },
       e::InvalidEventRef{"event-empty"}},
      {[](M& m) { m.event_refs = {{"event-ok", "sha256:x", 1}, {"event-blank", "\t ", 5}}; }, e::InvalidEventRef{"event-blank"}},
      {[](M& m) { m.checkpoint_refs = {{"cp-ok", "sha256:a", 1}, {"cp-zero", "sha256:b", 0}}; }, e::InvalidCheckpointRef{"cp-zero"}},
      {[](M& m) { m.checkpoint_refs = {{"cp-ok", "sha256:a", 1}, {"cp-blank", "", 3}}; }, e::InvalidCheckpointRef{"cp-blank"}},
  };
  expect_check_order(sample_manifest(), steps, [](const M& m) { return m.validate(); });
}

TEST(HandoffRequests, SampleBundleAndItsVariants) {
  namespace r = handoff_request_error;
  // Three manifest variants: without review packets, with an emptied checkpoint digest, and with
  // neither packets nor events.
  HandoffBundleManifest missing_review = sample_manifest();
  missing_review.bundle_id = BundleId{"handoff-f02-missing-review"};
  missing_review.review_packet_ids.clear();
  HandoffBundleManifest tampered = sample_manifest();
  tampered.bundle_id = BundleId{"handoff-f02-tampered"};
  tampered.checkpoint_refs[0].digest = "";
  HandoffBundleManifest bare = missing_review;
  bare.event_refs.clear();

  struct Case {
    const char* name;
    HandoffBundleManifest manifest;
    std::optional<HandoffRequestError> open, send;
  };
  const HandoffRequestError tampered_error = r::Manifest{handoff_manifest_error::InvalidCheckpointRef{"checkpoint-f02"}};
  const HandoffRequestError bare_error = r::Manifest{handoff_manifest_error::EmptyBundle{}};
  // Opening does not need a review packet but sending does. When the manifest itself fails, both
  // requests report the same wrapped manifest error, so the manifest is checked before the
  // review-packet rule.
  const Case cases[] = {
      {"sample", sample_manifest(), std::nullopt, std::nullopt},
      {"missing review opens but cannot be sent", missing_review, std::nullopt, r::MissingReviewPacket{}},
      {"tampered fails on its checkpoint after the intact event", tampered, tampered_error, tampered_error},
      {"without events as well it is empty", bare, bare_error, bare_error},
  };
  for (const auto& c : cases) {
    // Both requests wrap the same manifest, so differences in their results come only from their
    // own rules.
    auto open = OpenHandoffRequest{c.manifest}.validate();
    auto send = SendForReviewRequest{c.manifest}.validate();
    EXPECT_EQ(open ? std::nullopt : std::optional(open.error()), c.open) << c.name;
    EXPECT_EQ(send ? std::nullopt : std::optional(send.error()), c.send) << c.name;
  }
  EXPECT_EQ(b::debug_string(tampered_error), R"(Manifest(InvalidCheckpointRef("checkpoint-f02")))");
}

// ---- pairing -------------------------------------------------------------------------------------

TEST(PairingInvitation, WindowIsHalfOpen) {
  const auto invitation = sample_invitation(kWorkspace);
  struct Case {
    std::int64_t issued, expires, now;
    std::optional<LocalPairingError> expected;
  };
  namespace e = local_pairing_error;
  // The window is half-open, [issued, expires): now equal to expires has expired, one millisecond
  // earlier has not. An empty or reversed window is InvalidWindow whatever now is, even long after
  // expiry, so the window check comes before the expiry check.
  const Case cases[] = {
      {1800000, 2700000, 1800000, std::nullopt},
      {1800000, 2700000, 2699999, std::nullopt},
      {1800000, 2700000, 2700000, e::InvitationExpired{}},
      {1800000, 2700000, 0, std::nullopt},  // the issue time is not compared with now
      {1800000, 1800000, 0, e::InvalidWindow{}},
      {1800000, 1800000, 9000000, e::InvalidWindow{}},
      {2700000, 1800000, 1800000, e::InvalidWindow{}},
  };
  for (const auto& c : cases) {
    auto inv = invitation;
    inv.issued_at_ms = c.issued;
    inv.expires_at_ms = c.expires;
    auto r = inv.validate_at(c.now);
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.expected) << c.issued << " " << c.expires << " " << c.now;
  }
}

TEST(PairingInvitation, ChecksInOrder) {
  namespace e = local_pairing_error;
  using I = LocalPairingInvitation;
  // A whitespace-only code or URI counts as blank. The expected WorkspaceMismatch names the
  // invitation's workspace first and the channel's second. The last break moves expiry to 1800005,
  // before the validation time of 1800010.
  OrderedBreaks<I, LocalPairingError> steps = {
      {[](I& i) { i.schema_version = 0; }, e::UnsupportedSchemaVersion{1, 0}},
      {[](I& i) { i.pairing_code = "  "; }, e::BlankPairingCode{}},
      {[](I& i) { i.pairing_uri = " "; }, e::MissingPairingUri{}},
      {[](I& i) { i.host_public_key.clear(); }, e::MissingHostKey{}},
      {[](I& i) { i.channel.workspace_id = WorkspaceId{"elsewhere"}; }, e::WorkspaceMismatch{"workspace-f02", "elsewhere"}},
      {[](I& i) { i.channel.pairing_open = false; }, e::PairingClosed{}},
      {[](I& i) { i.issued_at_ms = i.expires_at_ms; }, e::InvalidWindow{}},
      {[](I& i) { i.expires_at_ms = 1800005; }, e::InvitationExpired{}},
  };
  expect_check_order(sample_invitation(kWorkspace), steps,
                                           [](const I& i) { return i.validate_at(1800010); });

  // A code typed by hand needs no pairing URI; any other transport does.
  auto typed = sample_invitation(kWorkspace);
  typed.transport = kPairingTransportTypedCode;
  typed.pairing_uri.reset();
  EXPECT_TRUE(typed.validate_at(1800000));
  // The URI is still absent here, so only the transport value decides the outcome.
  typed.transport = 1;
  EXPECT_EQ(typed.validate_at(1800000).error(), LocalPairingError{e::MissingPairingUri{}});
}

TEST(PairingJoinRequest, ChecksInOrder) {
  namespace e = local_pairing_error;
  using J = LocalPairingJoinRequest;
  // Invitation checks run before the request's own: an expiry of 1800001 already fails at 1800010.
  // A lone non-breaking space counts as a blank device name, and a device id equal to the host's
  // is refused as self-pairing.
  OrderedBreaks<J, LocalPairingError> steps = {
      {[](J& j) { j.invitation.expires_at_ms = 1800000 + 1; }, e::InvitationExpired{}},
      {[](J& j) { j.presented_code = ""; }, e::InvalidJoinRequest{}},
      {[](J& j) { j.device_id = DeviceId{"device-host"}; }, e::SelfPairing{}},
      {[](J& j) { j.device_display_name = "\u00a0"; }, e::BlankDeviceName{}},
      {[](J& j) { j.device_public_key.clear(); }, e::MissingDeviceKey{}},
  };
  expect_check_order(sample_join(kWorkspace), steps, [](const J& j) { return j.validate_at(1800010); });
}

TEST(PairingJoinRequest, EveryProofOfTheRequestIsNeeded) {
  struct Case {
    const char* name;
    std::function<void(LocalPairingJoinRequest&)> change;
  };
  // Each change alone must yield the same generic InvalidJoinRequest. The presented code must
  // equal the invitation's exactly, with no trimming, and a request time of zero counts as
  // missing. A newline-only fingerprint or an empty proof fails too.
  const Case cases[] = {
      {"blank presented code", [](auto& j) { j.presented_code = " "; }},
      {"a code other than the invitation's", [](auto& j) { j.presented_code = "524-919"; }},
      {"the code with surrounding blanks", [](auto& j) { j.presented_code = " 524-918"; }},
      {"no request time", [](auto& j) { j.requested_at = 0; }},
      {"blank key fingerprint", [](auto& j) { j.key_fingerprint = "\n"; }},
      {"empty proof", [](auto& j) { j.proof.clear(); }},
  };
  for (const auto& c : cases) {
    auto join = sample_join(kWorkspace);
    c.change(join);
    auto r = join.validate_at(1800010);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), LocalPairingError{local_pairing_error::InvalidJoinRequest{}}) << c.name;
  }
}

TEST(PairingApproval, ChecksInOrder) {
  namespace e = local_pairing_error;
  using A = LocalPairingApproval;
  // now_ms equal to the expiry fails first, so approval re-checks the invitation window. The
  // approver must be the invitation's host device and act as Owner.
  OrderedBreaks<A, LocalPairingError> steps = {
      {[](A& a) { a.now_ms = 2700000; }, e::InvitationExpired{}},
      {[](A& a) { a.approved = false; }, e::NotApproved{}},
      {[](A& a) { a.approver_device_id = DeviceId{"device-elm-win"}; },
       e::ApproverNotHost{DeviceId{"device-elm-win"}, DeviceId{"device-host"}}},
      {[](A& a) { a.approver_role = Role::Editor; }, e::ApproverNotOwner{}},
      {[](A& a) { a.approved_role = Role::Viewer; }, e::RoleNotAllowed{Role::Viewer}},
  };
  expect_check_order(sample_approval(kWorkspace, Role::Reviewer), steps,
                     [](const A& a) { return approve_local_pairing(a); });
  // Owner is refused as an approved role as well, so only Reviewer and Editor pass.
  EXPECT_EQ(approve_local_pairing(sample_approval(kWorkspace, Role::Owner)).error(),
            LocalPairingError{e::RoleNotAllowed{Role::Owner}});
  EXPECT_EQ(b::debug_string(LocalPairingError{e::RoleNotAllowed{Role::Viewer}}), "RoleNotAllowed(Viewer)");
}

TEST(PairingApproval, OutcomeIsATrustedDeviceOnItsOwnChannel) {
  // Uses a workspace other than kWorkspace so the outcome can be seen to take its workspace from
  // the invitation chain.
  const WorkspaceId workspace{"ws-acme"};
  for (Role role : {Role::Reviewer, Role::Editor}) {
    auto outcome = approve_local_pairing(sample_approval(workspace, role));
    ASSERT_TRUE(outcome);
    // The device takes its id, name and key from the join, plus the approved role, Trusted status,
    // no last-seen time and Offline presence.
    const TeammateDevice expected_device{DeviceId{"device-teal-mac"}, "Teal Mac", std::nullopt, {workspace}, std::nullopt,
                                         kTealKey, TrustState::Trusted, role, std::nullopt, PresenceState::Offline};
    EXPECT_EQ(outcome->device, expected_device);
    const SharedWorkspaceChannel& channel = outcome->channel;
    EXPECT_EQ(channel.channel_id, "pairing-channel-teal-mac");
    EXPECT_EQ(channel.workspace_id, workspace);
    // Host first, then the joiner; recipient keys follow the same order, and the channel id,
    // policy and cursor come from the invitation.
    EXPECT_EQ(channel.member_device_ids, (std::vector<DeviceId>{DeviceId{"device-host"}, DeviceId{"device-teal-mac"}}));
    EXPECT_EQ(channel.policy, sample_invitation(workspace).channel);
    EXPECT_EQ(channel.encryption, (ChannelEncryption{{kHostKey, kTealKey}, "xchacha20poly1305", "ed25519"}));
    EXPECT_EQ(channel.cursor, "pairing-cursor-b28");
    EXPECT_EQ(channel.share_store_status, ShareStoreStatus{share_store_status::Ready{}});
    EXPECT_TRUE(channel.carried_flag);
    EXPECT_EQ(outcome->audit_event_id, AuditEventId{"audit-b28-pairing"});
    // The outcome must pass its own channel's admission rule.
    EXPECT_TRUE(channel.admits_device(outcome->device));
  }
}

// ---- admission -----------------------------------------------------------------------------------

TEST(SharedChannel, SampleAdmission) {
  // The result holds for any workspace name that channel and devices share: the two trusted
  // devices are admitted and the revoked one is not.
  for (const WorkspaceId& workspace : {WorkspaceId{"workspace-f02"}, WorkspaceId{"acme"}}) {
    const auto channel = sample_channel(workspace);
    std::vector<bool> admitted;
    for (const auto& d : sample_devices(workspace)) admitted.push_back(channel.admits_device(d));
    EXPECT_EQ(admitted, (std::vector<bool>{true, true, false})) << workspace.text();
  }
}

TEST(SharedChannel, EachConditionRefusesAlone) {
  struct Case {
    const char* name;
    std::function<void(SharedWorkspaceChannel&, TeammateDevice&)> change;
    bool admitted;
  };
  // Each case changes one thing from an admitted pair. Membership and device id are compared
  // exactly, and the key must equal a whole recipient key. Pending status or any revocation text
  // refuses even a trusted device. The device's workspace list and the policy's workspace must
  // both match, and Owner is outside the sampled roles. An unlisted account binding and presence
  // do not affect admission.
  const Case cases[] = {
      {"as sampled", [](auto&, auto&) {}, true},
      {"not a member", [](auto& c, auto&) { c.member_device_ids.erase(c.member_device_ids.begin()); }, false},
      {"member id differs in case", [](auto&, auto& d) { d.device_id = DeviceId{"Device-teal-mac"}; }, false},
      {"key not a recipient", [](auto&, auto& d) { d.public_key = kHostKey; }, false},
      {"key differs in one byte", [](auto&, auto& d) { d.public_key = {0x11, 0x11, 0x12}; }, false},
      {"key is a prefix of a recipient", [](auto&, auto& d) { d.public_key = {0x11, 0x11}; }, false},
      {"pending", [](auto&, auto& d) { d.trust_status = TrustState::Pending; }, false},
      {"trusted but carries a revocation", [](auto&, auto& d) { d.revocation = "lost"; }, false},
      {"may not share this workspace", [](auto&, auto& d) { d.workspace_ids = {WorkspaceId{"other"}}; }, false},
      {"policy names another workspace", [](auto& c, auto&) { c.policy.workspace_id = WorkspaceId{"other"}; }, false},
      {"role not allowed", [](auto&, auto& d) { d.role = Role::Owner; }, false},
      {"an account binding the channel does not list", [](auto&, auto& d) { d.account_binding = DeviceAccountBinding{"acct"}; },
       true},
      {"presence does not matter", [](auto&, auto& d) { d.presence = PresenceState::Away; }, true},
  };
  for (const auto& c : cases) {
    auto channel = sample_channel(kWorkspace);
    // Index 0 is the first sampled device, which is admitted as sampled.
    auto d = sample_devices(kWorkspace)[0];
    c.change(channel, d);
    EXPECT_EQ(channel.admits_device(d), c.admitted) << c.name;
  }
}

TEST(SharedChannel, RevokedDeviceNeverAdmitted) {
  auto channel = sample_channel(kWorkspace);
  auto revoked = sample_devices(kWorkspace)[2];
  // Adding its key as a recipient and its role to the policy clears every other obstacle, so the
  // next expectations isolate trust state.
  channel.encryption.recipient_keys.push_back(revoked.public_key);
  channel.policy.allowed_roles.push_back(revoked.role);
  EXPECT_FALSE(channel.admits_device(revoked));
  revoked.trust_status = TrustState::Trusted;
  EXPECT_TRUE(channel.admits_device(revoked));  // only the revocation kept it out
}

TEST(SharedChannel, DelayedShareStoreStates) {
  // Only the three Delayed alternatives report delayed; Unavailable does not, even though nothing
  // can be shared.
  EXPECT_FALSE(ShareStoreStatus{share_store_status::Ready{}}.is_delayed());
  EXPECT_FALSE(ShareStoreStatus{share_store_status::Unavailable{}}.is_delayed());
  EXPECT_TRUE(ShareStoreStatus{share_store_status::DelayedPendingEvents{3}}.is_delayed());
  EXPECT_TRUE(ShareStoreStatus{share_store_status::DelayedPeersOffline{1}}.is_delayed());
  EXPECT_TRUE(ShareStoreStatus{share_store_status::DelayedUntil{5}}.is_delayed());
}

}  // namespace
}  // namespace vandrels::contracts
