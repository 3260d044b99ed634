#pragma once
// The handoff service: a teammate's work arriving as a handoff bundle. In this version it knows
// one sample bundle and two damaged variants of it and judges them with the collaboration
// contracts. It reads no archive, decrypts and verifies nothing and writes nowhere; digests are
// labels. Staging an accepted bundle as a Review packet is the command layer's business.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrels/contracts/collab.hpp"

namespace vandrels::teamwork {

inline constexpr std::string_view kSampleBundleId = "handoff-f02";
inline constexpr std::string_view kMissingReviewBundleId = "handoff-f02-missing-review";
inline constexpr std::string_view kTamperedBundleId = "handoff-f02-tampered";
inline constexpr std::string_view kHandoffReadyStatus = "ready_for_review";

// The sample bundle's manifest, built anew on every call.
contracts::HandoffBundleManifest sample_manifest();

struct B26HandoffInboxItem {
  contracts::BundleId bundle_id;
  contracts::WorkspaceId workspace_id;
  contracts::DeviceId source_device_id;
  std::optional<contracts::PacketId> review_packet_id;
  std::string_view status = kHandoffReadyStatus;
  friend bool operator==(const B26HandoffInboxItem&, const B26HandoffInboxItem&) = default;
};

struct B26OpenedHandoff {
  contracts::BundleId bundle_id;
  contracts::WorkspaceId workspace_id;
  contracts::DeviceId source_device_id;
  std::vector<contracts::PacketId> review_packet_ids;
  contracts::HandoffBundleManifest manifest;
  std::uint32_t checkpoint_count = 0;  // how many checkpoint references the manifest lists
};

struct B26AcceptedHandoff {
  contracts::BundleId bundle_id;
  contracts::WorkspaceId workspace_id;
  contracts::PacketId review_packet_id;  // the manifest's first
  contracts::HandoffBundleManifest manifest;
};

namespace handoff_service_error {
struct Validation {
  contracts::HandoffRequestError error;
  friend bool operator==(const Validation&, const Validation&) = default;
};
struct BundleNotFound {
  contracts::BundleId bundle_id;
  friend bool operator==(const BundleNotFound&, const BundleNotFound&) = default;
};
}  // namespace handoff_service_error

using HandoffServiceError = std::variant<handoff_service_error::Validation, handoff_service_error::BundleNotFound>;

// The sample bundle when the workspace id is exactly its workspace's; the damaged variants are
// never listed. Validates nothing.
std::vector<B26HandoffInboxItem> b26_handoff_inbox(const contracts::WorkspaceId& workspace_id);

// The bundle of exactly that id (no trimming, no case folding), checked as a send-for-review
// request first and then as an open request.
std::expected<B26OpenedHandoff, HandoffServiceError> b26_open_handoff(const contracts::BundleId& bundle_id);
// Opens the bundle and hands over its first Review packet id. Writes nothing.
std::expected<B26AcceptedHandoff, HandoffServiceError> b26_accept_handoff(const contracts::BundleId& bundle_id);
// Opens the bundle and answers its id. Records nothing: a rejected bundle still opens.
std::expected<contracts::BundleId, HandoffServiceError> b26_reject_handoff(const contracts::BundleId& bundle_id);

}  // namespace vandrels::teamwork
