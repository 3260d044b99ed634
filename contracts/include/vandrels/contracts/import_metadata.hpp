#pragma once
// Matter metadata read off the paths and file names of an imported export: the clerk, the matter
// number, the matter's short title and the court file reference, each with where it came from,
// plus the gaps left open. Everything here is a proposal that becomes canonical only through a
// Review packet.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

// Only the first four are derived; the others exist for candidates edited by hand. The variant
// name appears in gap messages.
enum class ImportMetadataField : std::uint8_t {
  Sachbearbeiter,
  Aktennummer,
  Aktenkurzbezeichnung,
  Geschaeftszeichen,
  Party,
  Court,
  Date,
};
constexpr auto describe(b::Tag<ImportMetadataField>) {
  return b::enumeration<ImportMetadataField>("ImportMetadataField", "Sachbearbeiter", "Aktennummer", "Aktenkurzbezeichnung",
                                             "Geschaeftszeichen", "Party", "Court", "Date");
}
std::string_view import_metadata_field_name(ImportMetadataField field);

struct ImportMetadataRequest {
  std::vector<std::string> source_paths;    // imported relative paths
  std::vector<std::string> filename_hints;  // file names or paths searched for a court reference
  std::optional<std::string> candidate_id;
  std::optional<std::string> import_batch_id;
  friend bool operator==(const ImportMetadataRequest&, const ImportMetadataRequest&) = default;
};
constexpr auto describe(b::Tag<ImportMetadataRequest>) {
  using R = ImportMetadataRequest;
  return b::record<R>("ImportMetadataRequest", b::field("source_paths", &R::source_paths),
                      b::field("filename_hints", &R::filename_hints), b::field("candidate_id", &R::candidate_id),
                      b::field("import_batch_id", &R::import_batch_id));
}

enum class ImportMetadataSourceKind : std::uint8_t { PathSegment, Filename };
constexpr auto describe(b::Tag<ImportMetadataSourceKind>) {
  return b::enumeration<ImportMetadataSourceKind>("ImportMetadataSourceKind", "PathSegment", "Filename");
}

struct ImportMetadataSourceRef {
  ImportMetadataSourceKind kind = ImportMetadataSourceKind::PathSegment;
  std::string source_path;   // the whole path or hint the value came from
  std::string segment_text;  // the part of it the value was read from
  friend bool operator==(const ImportMetadataSourceRef&, const ImportMetadataSourceRef&) = default;
};
constexpr auto describe(b::Tag<ImportMetadataSourceRef>) {
  using R = ImportMetadataSourceRef;
  return b::record<R>("ImportMetadataSourceRef", b::field("kind", &R::kind), b::field("source_path", &R::source_path),
                      b::field("segment_text", &R::segment_text));
}

enum class ImportMetadataConfidence : std::uint8_t { High, Medium, Low };
constexpr auto describe(b::Tag<ImportMetadataConfidence>) {
  return b::enumeration<ImportMetadataConfidence>("ImportMetadataConfidence", "High", "Medium", "Low");
}

struct ImportMetadataFieldCandidate {
  ImportMetadataField field = ImportMetadataField::Sachbearbeiter;
  std::string value;
  ImportMetadataConfidence confidence = ImportMetadataConfidence::High;
  bool editable = true;
  ImportMetadataSourceRef source;
  friend bool operator==(const ImportMetadataFieldCandidate&, const ImportMetadataFieldCandidate&) = default;
};
constexpr auto describe(b::Tag<ImportMetadataFieldCandidate>) {
  using R = ImportMetadataFieldCandidate;
  return b::record<R>("ImportMetadataFieldCandidate", b::field("field", &R::field), b::field("value", &R::value),
                      b::field("confidence", &R::confidence), b::field("editable", &R::editable),
                      b::field("source", &R::source));
}

enum class ImportMetadataGapKind : std::uint8_t { MissingPathShape, MissingField, ConflictingHighConfidenceValues };
constexpr auto describe(b::Tag<ImportMetadataGapKind>) {
  return b::enumeration<ImportMetadataGapKind>("ImportMetadataGapKind", "MissingPathShape", "MissingField",
                                               "ConflictingHighConfidenceValues");
}

struct ImportMetadataGap {
  std::optional<ImportMetadataField> field;
  ImportMetadataGapKind kind = ImportMetadataGapKind::MissingField;
  std::string message;
  bool editable = true;
  std::optional<ImportMetadataSourceRef> source;
  friend bool operator==(const ImportMetadataGap&, const ImportMetadataGap&) = default;
};
constexpr auto describe(b::Tag<ImportMetadataGap>) {
  using R = ImportMetadataGap;
  return b::record<R>("ImportMetadataGap", b::field("field", &R::field), b::field("kind", &R::kind),
                      b::field("message", &R::message), b::field("editable", &R::editable), b::field("source", &R::source));
}

struct ImportMetadataCandidate {
  std::string candidate_id;
  std::vector<ImportMetadataFieldCandidate> fields;
  std::vector<ImportMetadataGap> gaps;
  bool proposal_only = true;
  bool canonical_write_attempted = false;
  bool review_packet_required = true;
  friend bool operator==(const ImportMetadataCandidate&, const ImportMetadataCandidate&) = default;
};
constexpr auto describe(b::Tag<ImportMetadataCandidate>) {
  using R = ImportMetadataCandidate;
  return b::record<R>("ImportMetadataCandidate", b::field("candidate_id", &R::candidate_id), b::field("fields", &R::fields),
                      b::field("gaps", &R::gaps), b::field("proposal_only", &R::proposal_only),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("review_packet_required", &R::review_packet_required));
}

struct ImportMetadataReviewStage {
  std::string candidate_id;
  std::string staged_packet_id;
  bool proposal_only = true;
  bool canonical_write_attempted = false;
  bool apply_required = true;
  friend bool operator==(const ImportMetadataReviewStage&, const ImportMetadataReviewStage&) = default;
};
constexpr auto describe(b::Tag<ImportMetadataReviewStage>) {
  using R = ImportMetadataReviewStage;
  return b::record<R>("ImportMetadataReviewStage", b::field("candidate_id", &R::candidate_id),
                      b::field("staged_packet_id", &R::staged_packet_id), b::field("proposal_only", &R::proposal_only),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("apply_required", &R::apply_required));
}

namespace import_metadata_error {
VANDRELS_TUPLE_ALT(UnsafePath, std::string)                 // the offending path or hint
VANDRELS_TUPLE_ALT(ConflictingValues, ImportMetadataField)  // two different high-confidence values
}  // namespace import_metadata_error

struct ImportMetadataError
    : detail::VariantOf<import_metadata_error::UnsafePath, import_metadata_error::ConflictingValues, void> {
  using variant::variant;
  friend bool operator==(const ImportMetadataError&, const ImportMetadataError&) = default;
};
constexpr auto describe(b::Tag<ImportMetadataError>) {
  return describe_variant<ImportMetadataError>("ImportMetadataError",
                                               std::array<std::string_view, 2>{"UnsafePath", "ConflictingValues"});
}

// A path is refused when it holds a NUL or one of its "/"-separated pieces is exactly "..".
// Nothing else is checked (a leading "/", backslashes and "." pass): this keeps metadata
// provenance honest and must never be used to confine file-system access.
std::expected<void, std::string> reject_unsafe_path(std::string_view path);

// Adds a value for a field. The first value wins, except that two different high-confidence
// values are a conflict: the gap is recorded and the field is returned as the failure.
std::expected<void, ImportMetadataField> push_unique_field(ImportMetadataCandidate& candidate, ImportMetadataField field,
                                                           std::string value, ImportMetadataConfidence confidence,
                                                           ImportMetadataSourceRef source);

std::expected<ImportMetadataCandidate, ImportMetadataError> derive_import_metadata_candidate(ImportMetadataRequest request);

ImportMetadataReviewStage stage_import_metadata_candidate_for_review(const ImportMetadataCandidate& candidate);

}  // namespace vandrels::contracts
