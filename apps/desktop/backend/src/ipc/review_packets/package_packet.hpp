#pragma once
// The package side of a stored Review packet: the stored spellings of lifecycle actions and
// member kinds, and the stored form of a package lifecycle proposal with its conversions to and
// from the contract record. The package lifecycle staging writes these proposals; the Review
// packet payload nests them under its "packageLifecycle" proposal.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// "install", "switch", "upgrade" (also "update"), "rollback", each also with a capital first
// letter; anything else is GateBlocked.
std::expected<contracts::PackageLifecycleAction, IpcErrorDto> package_lifecycle_action_from_store(std::string_view text);
// "vocabulary", "compliance", "vandrel", "connector", "vertical", each also with a capital
// first letter; anything else is GateBlocked.
std::expected<contracts::PackKind, IpcErrorDto> pack_kind_from_store(std::string_view text);
// The lower-case names the payload stores.
std::string package_lifecycle_action_to_store(contracts::PackageLifecycleAction action);
std::string pack_kind_to_store(contracts::PackKind kind);

// `status` is "verified", "unverified" or "quarantined"; `reason` only for a quarantine.
struct PersistedPublisherVerification {
  std::string status;
  std::optional<std::string> reason;

  static PersistedPublisherVerification from_contract(const contracts::PublisherVerification& verification);
  // Never fails: an unknown status, also "Verified", is taken as unverified, and a quarantine
  // without a reason gets "publisher quarantined".
  contracts::PublisherVerification to_contract() const;
  friend bool operator==(const PersistedPublisherVerification&, const PersistedPublisherVerification&) = default;
};
constexpr auto describe(b::Tag<PersistedPublisherVerification>) {
  using R = PersistedPublisherVerification;
  return b::record<R>("PersistedPublisherVerification", b::field("status", &R::status),
                      b::field("reason", &R::reason, b::kSkipIfNone | b::kDefault));
}

// The "packageLifecycle" proposal: its own keys are snake_case. Versions are "major.minor.patch".
struct PersistedPackageLifecycleProposal {
  std::string action;
  std::string package_id;
  std::string target_version;
  std::optional<std::string> previous_version;
  std::string publisher;
  PersistedPublisherVerification publisher_verification;
  std::string content_hash;
  std::vector<std::string> affected_members;
  std::vector<std::string> capability_requirements;
  std::vector<std::string> retention_requirements;
  std::string changelog;

  static PersistedPackageLifecycleProposal from_contract(const contracts::PackageLifecycleProposal& proposal);
  // GateBlocked for an unknown action, a version that does not parse or an unknown member kind.
  std::expected<contracts::PackageLifecycleProposal, IpcErrorDto> to_contract() const;
  friend bool operator==(const PersistedPackageLifecycleProposal&, const PersistedPackageLifecycleProposal&) = default;
};
constexpr auto describe(b::Tag<PersistedPackageLifecycleProposal>) {
  using R = PersistedPackageLifecycleProposal;
  return b::record<R>("PersistedPackageLifecycleProposal", b::field("action", &R::action),
                      b::field("package_id", &R::package_id), b::field("target_version", &R::target_version),
                      b::field("previous_version", &R::previous_version, b::kSkipIfNone | b::kDefault),
                      b::field("publisher", &R::publisher),
                      b::field("publisher_verification", &R::publisher_verification),
                      b::field("content_hash", &R::content_hash), b::field("affected_members", &R::affected_members),
                      b::field("capability_requirements", &R::capability_requirements),
                      b::field("retention_requirements", &R::retention_requirements),
                      b::field("changelog", &R::changelog))
      .rule(b::Rename::SnakeCase);
}

}  // namespace vandrels::desktop::ipc
