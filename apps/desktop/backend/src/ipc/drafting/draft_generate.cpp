/*
 * Turns a page's draft-generation request into a grounded draft. draft_generate first proves the
 * workspace exists, then requires the request to carry exactly one fixed committed source set,
 * converts the request into the drafting library's form with its version and creation time
 * checked, and runs generation. A generation failure is mapped variant by variant into the
 * command's error form; a success is mapped back with its artifact, source hash checks and audit
 * event, the safety flags taken from the artifact.
 */
#include "ipc/drafting/draft_generate.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ipc/drafting/draft_artifact.hpp"
#include "ipc/helpers.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace d = vandrels::drafting;

namespace {

constexpr std::string_view kCommittedDocumentId = "source-doc-1";
constexpr std::string_view kCommittedDocumentHash = "blake3:source-doc-1-before";
constexpr std::string_view kInScopeCitation = "chunk-in-scope";
constexpr std::string_view kInScopeHash = "blake3:chunk-in-scope";
constexpr std::string_view kOtherCitation = "chunk-other-workspace";
constexpr std::string_view kOtherWorkspace = "workspace-other";
constexpr std::string_view kOtherHash = "blake3:chunk-other";

// -2^63 and 2^63 are exact doubles; the first fits a signed 64-bit value, the second does not.
constexpr double kTwoTo63 = 9223372036854775808.0;

// True when some chunk matches all three fields at once; a chunk with the right citation but
// another workspace or hash does not count.
bool has_chunk(const std::vector<DraftSourceChunkDto>& chunks, std::string_view citation, std::string_view workspace,
               std::string_view hash) {
  return std::any_of(chunks.begin(), chunks.end(), [&](const DraftSourceChunkDto& c) {
    return c.citation_id == citation && c.workspace_id == workspace && c.content_hash == hash;
  });
}

}  // namespace

std::expected<void, IpcErrorDto> validate_committed_draft_source_set(const DraftGenerationRequestDto& request,
                                                                     std::string_view workspace_id) {
  const auto& documents = request.source_documents;
  // Exactly one document, with both its id and hash equal to the committed values; a second
  // document, even a duplicate, fails the size test.
  if (documents.size() != 1 || documents[0].document_id != kCommittedDocumentId ||
      documents[0].content_hash != kCommittedDocumentHash)
    return std::unexpected(gate_blocked("draft source documents are not the committed set"));
  const auto& chunks = request.source_chunks;
  // Two chunks alone are not enough: each must carry one of the two known citation ids, and the
  // two has_chunk tests then require one of each with its own workspace and hash. Two copies of
  // the in-scope chunk pass the size and id tests but fail the second has_chunk test.
  const bool known_ids = std::all_of(chunks.begin(), chunks.end(), [](const DraftSourceChunkDto& c) {
    return c.citation_id == kInScopeCitation || c.citation_id == kOtherCitation;
  });
  if (chunks.size() != 2 || !known_ids || !has_chunk(chunks, kInScopeCitation, workspace_id, kInScopeHash) ||
      !has_chunk(chunks, kOtherCitation, kOtherWorkspace, kOtherHash))
    return std::unexpected(gate_blocked("draft source chunks are not the committed set"));
  return {};
}

std::expected<std::int64_t, IpcErrorDto> created_at_millis(double value) {
  // Worked cases: 1.5 fails the whole-number test, 9223372036854775808.0 fails the upper bound,
  // -9223372036854775808.0 passes and converts exactly, and NaN fails the finite test.
  if (!std::isfinite(value) || std::trunc(value) != value || value < -kTwoTo63 || value >= kTwoTo63)
    return std::unexpected(gate_blocked("draft creation time is not a whole signed 64-bit number"));
  // The checks above keep this cast in range; converting an out-of-range double to an integer is
  // undefined behaviour.
  return static_cast<std::int64_t>(value);
}

std::expected<d::DraftGenerationRequest, IpcErrorDto> draft_generation_request_into_runtime(DraftGenerationRequestDto request,
                                                                                          std::string_view workspace_id) {
  // The version is parsed before the time is checked, so a request bad in both reports the
  // version.
  const SemverDto version = TRY(parse_semver(request.vandrel_version));
  const std::int64_t created_at = TRY(created_at_millis(request.created_at_unix_millis));

  d::DraftGenerationRequest out;
  // The workspace id comes from the command argument, not the request body; chunk workspace ids
  // still move over as sent.
  out.workspace_id = std::string(workspace_id);
  out.task_type = std::move(request.task_type);
  out.vandrel_id = std::move(request.vandrel_id);
  out.vandrel_version = contracts::Semver{version.major, version.minor, version.patch};
  out.prompt_version = std::move(request.prompt_version);
  out.model_id = std::move(request.model_id);
  out.created_at_unix_millis = created_at;
  for (auto& chunk : request.source_chunks)
    out.source_chunks.push_back(
        d::DraftSourceChunk{std::move(chunk.citation_id), std::move(chunk.workspace_id), std::move(chunk.content_hash)});
  for (auto& document : request.source_documents)
    out.source_documents.push_back(d::DraftSourceDocument{std::move(document.document_id), std::move(document.content_hash)});
  for (auto& section : request.sections)
    out.sections.push_back(d::DraftSectionInput{std::move(section.section_id), std::move(section.text),
                                                std::move(section.requirement), std::move(section.requested_citations),
                                                section.contains_uncited_statute_claim});
  return out;
}

DraftGenerationOutcomeDto draft_generation_outcome_to_dto(const d::DraftGenerationOutcome& outcome) {
  DraftGenerationOutcomeDto dto;
  dto.artifact = draft_artifact_to_dto(outcome.artifact);
  for (const auto& check : outcome.source_hash_checks)
    dto.source_hash_checks.push_back(DraftSourceHashCheckDto{check.document_id, check.before_hash, check.after_hash});
  const d::DraftGenerationAuditEvent& event = outcome.audit_event;
  // The audit time goes back to the page as a double; magnitudes beyond 2^53 lose precision there.
  dto.audit_event = DraftGenerationAuditEventDto{event.audit_ref, static_cast<double>(event.at_unix_millis),
                                                 draft_provenance_to_dto(event.provenance), event.gate_results,
                                                 event.egress_attempted};
  // The three response flags mirror the artifact's, so they always agree with dto.artifact.
  dto.review_packet_required = outcome.artifact.review_packet_required;
  dto.canonical_write_attempted = outcome.artifact.canonical_write_attempted;
  dto.local_only = outcome.artifact.local_only;
  dto.ui_state = UiStateDto::Success;
  return dto;
}

DraftGenerationErrorDto draft_generation_error_to_dto(const d::DraftGenerationError& error) {
  namespace e = d::draft_generation_error;
  // Each named alternative maps to its command counterpart; any other alternative reaches the last
  // branch, which builds UnknownSectionSpec from v.section_id.
  return std::visit(
      [](const auto& v) -> DraftGenerationErrorDto {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, e::UnsupportedTaskType>) return draft_error::UnsupportedTaskType{v.task_type};
        else if constexpr (std::is_same_v<V, e::MissingSections>) return draft_error::MissingSections{};
        else if constexpr (std::is_same_v<V, e::MissingModelId>) return draft_error::MissingModelId{};
        else return draft_error::UnknownSectionSpec{v.section_id};
      },
      error);
}

std::expected<DraftGenerationOutcomeDto, IpcErrorDto> draft_generate(AppRuntime& runtime, DraftGenerateReq req) {
  TRYV(get_workspace(runtime, req.workspace_id));
  TRYV(validate_committed_draft_source_set(req.request, req.workspace_id));
  // The request was taken by value and is moved through, so its strings move into the drafting
  // record.
  d::DraftGenerationRequest request = TRY(draft_generation_request_into_runtime(std::move(req.request), req.workspace_id));
  auto outcome = d::generate_grounded_draft(std::move(request));
  // Only generation's own failures become draft_generation errors; earlier failures keep their
  // lookup or GateBlocked codes.
  if (!outcome) return std::unexpected(IpcErrorDto::draft_generation(draft_generation_error_to_dto(outcome.error())));
  return draft_generation_outcome_to_dto(*outcome);
}

}  // namespace vandrels::desktop::ipc
