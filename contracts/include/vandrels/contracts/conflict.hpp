#pragma once
// A conflict found while staging a Review packet. Until it carries a resolution it blocks apply.

#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

namespace conflict_resolution {
VANDRELS_UNIT_ALT(TakeOurs)
VANDRELS_UNIT_ALT(TakeTheirs)
VANDRELS_UNIT_ALT(KeepBoth)
VANDRELS_UNIT_ALT(Manual)
VANDRELS_UNIT_ALT(DenyReScope)
// Resolved without a person; `rendered` is the merged text that was chosen.
struct AutoResolved {
  std::string rendered;
  friend bool operator==(const AutoResolved&, const AutoResolved&) = default;
};
constexpr auto describe(b::Tag<AutoResolved>) {
  return b::record<AutoResolved>("AutoResolved", b::field("rendered", &AutoResolved::rendered));
}
}  // namespace conflict_resolution

struct ConflictResolution
    : std::variant<conflict_resolution::TakeOurs, conflict_resolution::TakeTheirs, conflict_resolution::KeepBoth,
                   conflict_resolution::Manual, conflict_resolution::DenyReScope, conflict_resolution::AutoResolved> {
  using variant::variant;
  friend bool operator==(const ConflictResolution&, const ConflictResolution&) = default;
};
constexpr auto describe(b::Tag<ConflictResolution>) {
  namespace r = conflict_resolution;
  return b::variant_of<ConflictResolution, r::TakeOurs, r::TakeTheirs, r::KeepBoth, r::Manual, r::DenyReScope, r::AutoResolved>(
             "ConflictResolution", "TakeOurs", "TakeTheirs", "KeepBoth", "Manual", "DenyReScope", "AutoResolved")
      .tagged(b::Tagging::Internal, "kind");
}

struct ConflictObject {
  std::string conflict_id;
  std::string class_label;  // for example "baseMoved"
  std::string path;
  std::string summary;
  std::string ours;    // the side the packet proposes
  std::string theirs;  // the side found in the workspace
  std::vector<std::string> choices;
  std::optional<ConflictResolution> resolution;

  bool resolved() const { return resolution.has_value(); }
  friend bool operator==(const ConflictObject&, const ConflictObject&) = default;
};
constexpr auto describe(b::Tag<ConflictObject>) {
  using R = ConflictObject;
  return b::record<R>("ConflictObject", b::field("conflict_id", &R::conflict_id), b::field("class_label", &R::class_label),
                      b::field("path", &R::path), b::field("summary", &R::summary), b::field("ours", &R::ours),
                      b::field("theirs", &R::theirs), b::field("choices", &R::choices),
                      b::field("resolution", &R::resolution));
}

}  // namespace vandrels::contracts
