/*
 * Derives a matter metadata proposal through the contracts layer and converts it into the
 * command's DTOs. The handler builds a contract request from the command request and maps
 * derivation failures to command errors. It then converts the candidate with the to_dto overloads
 * and stages a review packet only on request. Enumerations cross the boundary by numeric value,
 * not by name.
 */
#include "ipc/import/matter_metadata.hpp"

#include "ipc/errors.hpp"
#include "vandrels/contracts/import_metadata.hpp"

namespace vandrels::desktop::ipc {

namespace {

namespace c = contracts;

// The command's enumerations list the contract's variants in the same order.
template <class Dto, class Contract>
Dto same_variant(Contract value) {
  // Because the cast goes through the underlying number, a contract value of 2 becomes the DTO
  // variant with value 2, such as MatterMetadataConfidenceDto::Low; reordering either enum
  // silently changes the mapping.
  return static_cast<Dto>(static_cast<std::uint8_t>(value));
}

MatterMetadataSourceRefDto to_dto(const c::ImportMetadataSourceRef& source) {
  return {same_variant<MatterMetadataSourceKindDto>(source.kind), source.source_path, source.segment_text};
}

MatterMetadataCandidateDto to_dto(const c::ImportMetadataCandidate& candidate) {
  MatterMetadataCandidateDto out;
  out.candidate_id = candidate.candidate_id;
  for (const auto& f : candidate.fields)
    out.fields.push_back({same_variant<MatterMetadataFieldDto>(f.field), f.value,
                          same_variant<MatterMetadataConfidenceDto>(f.confidence), f.editable, to_dto(f.source)});
  for (const auto& g : candidate.gaps) {
    MatterMetadataGapDto gap;
    // The optional parts of a gap stay empty in the DTO when the contract leaves them empty.
    if (g.field) gap.field = same_variant<MatterMetadataFieldDto>(*g.field);
    gap.kind = same_variant<MatterMetadataGapKindDto>(g.kind);
    gap.message = g.message;
    gap.editable = g.editable;
    if (g.source) gap.source = to_dto(*g.source);
    out.gaps.push_back(std::move(gap));
  }
  out.proposal_only = candidate.proposal_only;
  out.canonical_write_attempted = candidate.canonical_write_attempted;
  out.review_packet_required = candidate.review_packet_required;
  return out;
}

}  // namespace

std::expected<MatterMetadataCandidateResp, IpcErrorDto> matter_metadata_candidate(const MatterMetadataCandidateReq& req) {
  c::ImportMetadataRequest request{req.source_paths, req.filename_hints, req.candidate_id, req.import_batch_id};
  auto derived = c::derive_import_metadata_candidate(std::move(request));
  if (!derived) {
    // A conflict between high-confidence values is reported as Internal with the field's name;
    // every other derivation error becomes Forbidden with one fixed message.
    if (const auto* conflicting = std::get_if<c::import_metadata_error::ConflictingValues>(&derived.error()))
      return std::unexpected(IpcErrorDto::internal("conflicting high-confidence import metadata field: " +
                                                   std::string(c::import_metadata_field_name(conflicting->value))));
    return std::unexpected(forbidden("matter metadata: an unsafe source path or hint"));
  }
  MatterMetadataCandidateResp resp;
  resp.candidate = to_dto(*derived);
  // An empty optional compares unequal to true, so only an explicit true stages a packet.
  if (req.stage_review_packet == true) {
    const c::ImportMetadataReviewStage stage = c::stage_import_metadata_candidate_for_review(*derived);
    resp.staged_review_packet = MatterMetadataReviewStageDto{stage.candidate_id, stage.staged_packet_id, stage.proposal_only,
                                                             stage.canonical_write_attempted, stage.apply_required};
  }
  resp.ui_state = UiStateDto::NeedsReview;
  return resp;
}

}  // namespace vandrels::desktop::ipc
