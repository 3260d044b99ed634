/*
 * Declares the matter metadata command's request, response and nested DTOs, each paired with a
 * describe function that lists its name and its fields or variants. The response nests a candidate
 * holding field candidates and gaps, both of which point at a source reference, plus an optional
 * review stage. matter_metadata.cpp fills these from the contract types and maps enumerations by
 * numeric value, so each enum here must keep the contract's variant order.
 */
#pragma once
// Matter metadata candidates from the paths and file names of an export: a proposal only; it
// writes nothing and names the Review packet that would carry it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// The names passed to enumeration follow the variant order; a new variant goes in the contract's
// position, both here and in this list.
enum class MatterMetadataFieldDto : std::uint8_t { Sachbearbeiter, Aktennummer, Aktenkurzbezeichnung, Geschaeftszeichen, Party, Court, Date };
constexpr auto describe(b::Tag<MatterMetadataFieldDto>) {
  return b::enumeration<MatterMetadataFieldDto>("MatterMetadataFieldDto", "Sachbearbeiter", "Aktennummer", "Aktenkurzbezeichnung",
                                                "Geschaeftszeichen", "Party", "Court", "Date")
      .rule(b::Rename::CamelCase);
}
enum class MatterMetadataConfidenceDto : std::uint8_t { High, Medium, Low };
constexpr auto describe(b::Tag<MatterMetadataConfidenceDto>) {
  return b::enumeration<MatterMetadataConfidenceDto>("MatterMetadataConfidenceDto", "High", "Medium", "Low").rule(b::Rename::CamelCase);
}
enum class MatterMetadataSourceKindDto : std::uint8_t { PathSegment, Filename };
constexpr auto describe(b::Tag<MatterMetadataSourceKindDto>) {
  return b::enumeration<MatterMetadataSourceKindDto>("MatterMetadataSourceKindDto", "PathSegment", "Filename")
      .rule(b::Rename::CamelCase);
}
// A gap of this kind travels inside a successful candidate; a derivation that fails outright on
// conflicting values yields an Internal error and no candidate.
enum class MatterMetadataGapKindDto : std::uint8_t { MissingPathShape, MissingField, ConflictingHighConfidenceValues };
constexpr auto describe(b::Tag<MatterMetadataGapKindDto>) {
  return b::enumeration<MatterMetadataGapKindDto>("MatterMetadataGapKindDto", "MissingPathShape", "MissingField",
                                                  "ConflictingHighConfidenceValues")
      .rule(b::Rename::CamelCase);
}

// Records the source path and the text taken from it; kind tells whether that text is a path
// segment or a file name.
struct MatterMetadataSourceRefDto {
  MatterMetadataSourceKindDto kind = MatterMetadataSourceKindDto::PathSegment;
  std::string source_path;
  std::string segment_text;
};
constexpr auto describe(b::Tag<MatterMetadataSourceRefDto>) {
  using R = MatterMetadataSourceRefDto;
  return b::record<R>("MatterMetadataSourceRefDto", b::field("kind", &R::kind), b::field("source_path", &R::source_path),
                      b::field("segment_text", &R::segment_text));
}

// These defaults matter only for default construction; the conversion sets every member from the
// contract field.
struct MatterMetadataFieldCandidateDto {
  MatterMetadataFieldDto field = MatterMetadataFieldDto::Sachbearbeiter;
  std::string value;
  MatterMetadataConfidenceDto confidence = MatterMetadataConfidenceDto::High;
  bool editable = true;
  MatterMetadataSourceRefDto source;
};
constexpr auto describe(b::Tag<MatterMetadataFieldCandidateDto>) {
  using R = MatterMetadataFieldCandidateDto;
  return b::record<R>("MatterMetadataFieldCandidateDto", b::field("field", &R::field), b::field("value", &R::value),
                      b::field("confidence", &R::confidence), b::field("editable", &R::editable), b::field("source", &R::source));
}

struct MatterMetadataGapDto {
  // Empty when the contract gap names no field; source below is likewise empty when the gap has no
  // source.
  std::optional<MatterMetadataFieldDto> field;
  MatterMetadataGapKindDto kind = MatterMetadataGapKindDto::MissingField;
  std::string message;
  bool editable = true;
  std::optional<MatterMetadataSourceRefDto> source;
};
constexpr auto describe(b::Tag<MatterMetadataGapDto>) {
  using R = MatterMetadataGapDto;
  return b::record<R>("MatterMetadataGapDto", b::field("field", &R::field), b::field("kind", &R::kind),
                      b::field("message", &R::message), b::field("editable", &R::editable), b::field("source", &R::source));
}

// The three flags are overwritten by the conversion with the contract candidate's values.
struct MatterMetadataCandidateDto {
  std::string candidate_id;
  std::vector<MatterMetadataFieldCandidateDto> fields;
  std::vector<MatterMetadataGapDto> gaps;
  bool proposal_only = true;
  bool canonical_write_attempted = false;
  bool review_packet_required = true;
};
constexpr auto describe(b::Tag<MatterMetadataCandidateDto>) {
  using R = MatterMetadataCandidateDto;
  return b::record<R>("MatterMetadataCandidateDto", b::field("candidate_id", &R::candidate_id), b::field("fields", &R::fields),
                      b::field("gaps", &R::gaps), b::field("proposal_only", &R::proposal_only),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("review_packet_required", &R::review_packet_required));
}

struct MatterMetadataReviewStageDto {
  std::string candidate_id;
  // Empty when the staging step returns no packet id.
  std::optional<std::string> staged_packet_id;
  bool proposal_only = true;
  bool canonical_write_attempted = false;
  bool apply_required = true;
};
constexpr auto describe(b::Tag<MatterMetadataReviewStageDto>) {
  using R = MatterMetadataReviewStageDto;
  return b::record<R>("MatterMetadataReviewStageDto", b::field("candidate_id", &R::candidate_id),
                      b::field("staged_packet_id", &R::staged_packet_id), b::field("proposal_only", &R::proposal_only),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("apply_required", &R::apply_required));
}

// Both id fields and both lists go into the contract request unchanged; stage_review_packet is
// read only by the handler, which stages a packet when it is explicitly true.
struct MatterMetadataCandidateReq {
  std::optional<std::string> candidate_id;
  std::optional<std::string> import_batch_id;
  std::vector<std::string> source_paths;
  std::vector<std::string> filename_hints;
  std::optional<bool> stage_review_packet;
};
constexpr auto describe(b::Tag<MatterMetadataCandidateReq>) {
  using R = MatterMetadataCandidateReq;
  return b::record<R>("MatterMetadataCandidateReq", b::field("candidate_id", &R::candidate_id, b::kDefault),
                      b::field("import_batch_id", &R::import_batch_id, b::kDefault),
                      b::field("source_paths", &R::source_paths, b::kDefault),
                      b::field("filename_hints", &R::filename_hints, b::kDefault),
                      b::field("stage_review_packet", &R::stage_review_packet, b::kDefault));
}

struct MatterMetadataCandidateResp {
  MatterMetadataCandidateDto candidate;
  std::optional<MatterMetadataReviewStageDto> staged_review_packet;
  // The handler sets NeedsReview on every success, matching this default.
  UiStateDto ui_state = UiStateDto::NeedsReview;
};
constexpr auto describe(b::Tag<MatterMetadataCandidateResp>) {
  using R = MatterMetadataCandidateResp;
  return b::record<R>("MatterMetadataCandidateResp", b::field("candidate", &R::candidate),
                      b::field("staged_review_packet", &R::staged_review_packet), b::field("ui_state", &R::ui_state));
}

// Fails with Internal when derivation meets conflicting values and with Forbidden on any other
// derivation error.
std::expected<MatterMetadataCandidateResp, IpcErrorDto> matter_metadata_candidate(const MatterMetadataCandidateReq& req);

}  // namespace vandrels::desktop::ipc
