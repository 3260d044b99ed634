/*
 * Converts package lifecycle proposals between the contract form and the stored form, which uses
 * strings. Reading parses each string and fails on the first one it does not know; writing always
 * uses the lower-case spelling. The proposal conversions build on the action, kind, version and
 * publisher verification helpers here.
 */
#include "ipc/review_packets/package_packet.hpp"

#include <utility>

#include "ipc/helpers.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;

namespace {

// Parses the text through parse_semver, whose error propagates through TRY, then copies the three
// parts into a contract Semver.
std::expected<c::Semver, IpcErrorDto> version_from_store(std::string_view text) {
  SemverDto v = TRY(parse_semver(text));
  return c::Semver{v.major, v.minor, v.patch};
}

}  // namespace

std::expected<c::PackageLifecycleAction, IpcErrorDto> package_lifecycle_action_from_store(std::string_view text) {
  using A = c::PackageLifecycleAction;
  // Matching is exact and case-sensitive, so only all-lower-case or capitalised spellings are read
  // and "UPGRADE" is refused. "update" and "Update" also map to Upgrade.
  static constexpr std::pair<std::string_view, A> kSpellings[] = {
      {"install", A::Install}, {"Install", A::Install}, {"switch", A::Switch},     {"Switch", A::Switch},
      {"upgrade", A::Upgrade}, {"Upgrade", A::Upgrade}, {"update", A::Upgrade},    {"Update", A::Upgrade},
      {"rollback", A::Rollback}, {"Rollback", A::Rollback},
  };
  for (const auto& [spelling, action] : kSpellings)
    if (text == spelling) return action;
  // The error message quotes the unknown text through debug_quote.
  return std::unexpected(gate_blocked("unknown package lifecycle action " + base::debug_quote(text)));
}

std::expected<c::PackKind, IpcErrorDto> pack_kind_from_store(std::string_view text) {
  using K = c::PackKind;
  static constexpr std::pair<std::string_view, K> kSpellings[] = {
      {"vocabulary", K::Vocabulary}, {"Vocabulary", K::Vocabulary}, {"compliance", K::Compliance},
      {"Compliance", K::Compliance}, {"vandrel", K::Vandrel},       {"Vandrel", K::Vandrel},
      {"connector", K::Connector},   {"Connector", K::Connector},   {"vertical", K::Vertical},
      {"Vertical", K::Vertical},
  };
  for (const auto& [spelling, kind] : kSpellings)
    if (text == spelling) return kind;
  return std::unexpected(gate_blocked("unknown pack kind " + base::debug_quote(text)));
}

// Always writes the lower-case spelling. A stored "Update" therefore reads back as Upgrade and is
// written out again as "upgrade".
std::string package_lifecycle_action_to_store(c::PackageLifecycleAction action) {
  switch (action) {
    case c::PackageLifecycleAction::Install: return "install";
    case c::PackageLifecycleAction::Switch: return "switch";
    case c::PackageLifecycleAction::Upgrade: return "upgrade";
    case c::PackageLifecycleAction::Rollback: return "rollback";
  }
  // Reached only for a value outside the named enumerators, which is then stored as "install".
  return "install";
}

std::string pack_kind_to_store(c::PackKind kind) {
  switch (kind) {
    case c::PackKind::Vocabulary: return "vocabulary";
    case c::PackKind::Compliance: return "compliance";
    case c::PackKind::Vandrel: return "vandrel";
    case c::PackKind::Connector: return "connector";
    case c::PackKind::Vertical: return "vertical";
  }
  // Likewise, a value outside the named kinds is stored as "vocabulary".
  return "vocabulary";
}

// ---- records -----------------------------------------------------------------------------------

PersistedPublisherVerification PersistedPublisherVerification::from_contract(const c::PublisherVerification& verification) {
  namespace v = c::publisher_verification;
  // Only a quarantine keeps a reason. A verified publisher stores no reason, and any other
  // alternative is stored as "unverified".
  if (const auto* q = std::get_if<v::Quarantined>(&verification)) return {"quarantined", q->reason};
  if (std::holds_alternative<v::Verified>(verification)) return {"verified", std::nullopt};
  return {"unverified", std::nullopt};
}

c::PublisherVerification PersistedPublisherVerification::to_contract() const {
  namespace v = c::publisher_verification;
  // The comparisons are exact and lower-case.
  if (status == "quarantined") return v::Quarantined{reason.value_or("publisher quarantined")};
  if (status == "verified") return v::Verified{};
  return v::Unverified{};
}

// Copies field by field. Versions are rendered by c::display, member kinds by pack_kind_to_store
// in their original order, and an absent previous version stays absent.
PersistedPackageLifecycleProposal PersistedPackageLifecycleProposal::from_contract(const c::PackageLifecycleProposal& p) {
  PersistedPackageLifecycleProposal out;
  out.action = package_lifecycle_action_to_store(p.action);
  out.package_id = p.package_id;
  out.target_version = c::display(p.target_version);
  if (p.previous_version) out.previous_version = c::display(*p.previous_version);
  out.publisher = p.publisher;
  out.publisher_verification = PersistedPublisherVerification::from_contract(p.publisher_verification);
  out.content_hash = p.content_hash;
  out.affected_members.reserve(p.affected_members.size());
  for (c::PackKind kind : p.affected_members) out.affected_members.push_back(pack_kind_to_store(kind));
  out.capability_requirements = p.capability_requirements;
  out.retention_requirements = p.retention_requirements;
  out.changelog = p.changelog;
  return out;
}

// Stops at the first field that fails, in this order: action, target version, previous version,
// then each affected member. For example, members ["vandrel", "Bogus"] fail on the second with
// GateBlocked.
std::expected<c::PackageLifecycleProposal, IpcErrorDto> PersistedPackageLifecycleProposal::to_contract() const {
  c::PackageLifecycleProposal out;
  out.action = TRY(package_lifecycle_action_from_store(action));
  out.package_id = package_id;
  out.target_version = TRY(version_from_store(target_version));
  if (previous_version) out.previous_version = TRY(version_from_store(*previous_version));
  out.publisher = publisher;
  out.publisher_verification = publisher_verification.to_contract();
  out.content_hash = content_hash;
  out.affected_members.reserve(affected_members.size());
  for (const auto& member : affected_members) out.affected_members.push_back(TRY(pack_kind_from_store(member)));
  out.capability_requirements = capability_requirements;
  out.retention_requirements = retention_requirements;
  out.changelog = changelog;
  return out;
}

}  // namespace vandrels::desktop::ipc
