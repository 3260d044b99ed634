/*
 * Serves the handoff inbox and the open, accept and reject operations over one sample manifest and
 * two damaged copies of it. fixture_manifest maps a requested id to one of these manifests.
 * b26_open_handoff runs that manifest through the send-for-review check and then the open-handoff
 * check. Accept and reject both go through open, so a bundle that fails those checks fails all
 * three. The inbox does not use fixture_manifest and lists only the undamaged sample.
 */
#include "vandrels/teamwork/handoff.hpp"

#include <utility>

#include "vandrels/base/result.hpp"

namespace vandrels::teamwork {

namespace c = vandrels::contracts;

namespace {

// The bundle a requested id names, or none.
std::optional<c::HandoffBundleManifest> fixture_manifest(std::string_view bundle_id) {
  // Every variant starts from a fresh sample, so the damage applied below never reaches the sample
  // or another variant.
  c::HandoffBundleManifest manifest = sample_manifest();
  // The sample keeps its own id; only the damaged variants are renamed below.
  if (bundle_id == kSampleBundleId) return manifest;
  if (bundle_id == kMissingReviewBundleId) {
    // With no Review packets left, this variant cannot meet the send-for-review requirement that
    // b26_open_handoff checks first.
    manifest.review_packet_ids.clear();
  } else if (bundle_id == kTamperedBundleId) {
    // front() relies on the sample carrying exactly one checkpoint ref; emptying its digest is
    // what sets the tampered variant apart.
    manifest.checkpoint_refs.front().digest.clear();
  } else {
    return std::nullopt;
  }
  // Renaming keeps the opened bundle_id equal to the requested id, for example
  // "handoff-f02-tampered" rather than "handoff-f02".
  manifest.bundle_id = c::BundleId(std::string(bundle_id));
  return manifest;
}

// Wraps a contract error so that both open checks report through the same Validation alternative.
std::unexpected<HandoffServiceError> validation(c::HandoffRequestError error) {
  return std::unexpected<HandoffServiceError>(handoff_service_error::Validation{std::move(error)});
}

}  // namespace

c::HandoffBundleManifest sample_manifest() {
  const c::WorkspaceId workspace("workspace-f02");
  c::HandoffBundleManifest manifest;
  manifest.bundle_id = c::BundleId(std::string(kSampleBundleId));
  manifest.source_device_id = c::DeviceId("device-owner");
  manifest.workspace_id = workspace;
  // The target holds the workspace's text, so both workspace fields name "workspace-f02".
  manifest.target_workspace_id = workspace.text();
  manifest.audit_ref = "audit-f02";
  manifest.sealed = true;
  manifest.carried_flag = false;
  manifest.review_packet_ids = {c::PacketId("packet-f02")};
  manifest.checkpoint_refs = {c::CheckpointObjectRef{"checkpoint-f02", "sha256:sample-checkpoint-f02", 2}};
  manifest.event_refs = {c::EncryptedEventRef{"event-f02", "sha256:sample-event-f02", 128}};
  manifest.recipient_device_ids = {};
  manifest.reviewer_device_id = c::DeviceId("device-reviewer");
  manifest.created_at = 1;
  manifest.schema_version = 1;
  manifest.channel_policy = c::ChannelPolicySnapshot{workspace, {c::Role::Reviewer, c::Role::Owner}, false, true};
  manifest.audit_event_ids = {c::AuditEventId("audit-f02")};
  return manifest;
}

std::vector<B26HandoffInboxItem> b26_handoff_inbox(const c::WorkspaceId& workspace_id) {
  c::HandoffBundleManifest manifest = sample_manifest();
  // The workspace ids are compared exactly, so any workspace other than "workspace-f02" gets an
  // empty inbox.
  if (manifest.workspace_id != workspace_id) return {};
  std::optional<c::PacketId> first;
  // This is guarded even though the sample has one packet, so the item stays well formed if the
  // manifest ever has none.
  if (!manifest.review_packet_ids.empty()) first = manifest.review_packet_ids.front();
  return {B26HandoffInboxItem{manifest.bundle_id, manifest.workspace_id, manifest.source_device_id, std::move(first),
                              kHandoffReadyStatus}};
}

std::expected<B26OpenedHandoff, HandoffServiceError> b26_open_handoff(const c::BundleId& bundle_id) {
  auto manifest = fixture_manifest(bundle_id.text());
  // An unknown id is answered with the id exactly as given, before any validation runs.
  if (!manifest) return std::unexpected(handoff_service_error::BundleNotFound{bundle_id});
  // Sending for review asks for a Review packet on top of the manifest rules, so a bundle of
  // events only is refused here although it would open.
  if (auto sent = c::SendForReviewRequest{*manifest}.validate(); !sent) return validation(std::move(sent).error());
  if (auto opened = c::OpenHandoffRequest{*manifest}.validate(); !opened) return validation(std::move(opened).error());
  // For the sample and both variants, checkpoint_count is 1.
  return B26OpenedHandoff{manifest->bundle_id,
                          manifest->workspace_id,
                          manifest->source_device_id,
                          manifest->review_packet_ids,
                          *manifest,
                          static_cast<std::uint32_t>(manifest->checkpoint_refs.size())};
}

std::expected<B26AcceptedHandoff, HandoffServiceError> b26_accept_handoff(const c::BundleId& bundle_id) {
  // TRY hands open's error straight back, so accept fails exactly when open does.
  B26OpenedHandoff opened = TRY(b26_open_handoff(bundle_id));
  // The send-for-review rule has made sure there is a first packet.
  c::PacketId first = opened.review_packet_ids.front();
  return B26AcceptedHandoff{std::move(opened.bundle_id), std::move(opened.workspace_id), std::move(first),
                            std::move(opened.manifest)};
}

std::expected<c::BundleId, HandoffServiceError> b26_reject_handoff(const c::BundleId& bundle_id) {
  // Reject only requires the bundle to open, so an id that open refuses cannot be rejected either.
  return TRY(b26_open_handoff(bundle_id)).bundle_id;
}

}  // namespace vandrels::teamwork
