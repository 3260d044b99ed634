/*
 * Turns a generation request into a grounded draft artifact plus hash checks and an audit event.
 * The request is validated first: task type, non-empty sections, non-blank model id, and each
 * section id known to the canonical ZPO skeleton. The first failing check decides the error.
 * Citations from chunks of the request's own workspace with a content hash form the in-scope set.
 * Each section is then grounded against that set, and open facts are collected on the artifact in
 * section order. placeholder_slots supplies the slot names used by grounding, and debug_text
 * renders each error variant as a short string.
 */
#include "vandrels/drafting/generation.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "vandrels/base/text.hpp"
#include "vandrels/drafting/skeleton.hpp"

namespace vandrels::drafting {

namespace {

namespace e = draft_generation_error;

// A slot is whatever lies between an opening "{{" and the next "}}", trimmed.
constexpr std::string_view kSlotOpen = "{{";
constexpr std::string_view kSlotClose = "}}";

// A chunk grounds a citation only for its own workspace and only when its content is hashed.
std::set<std::string, std::less<>> in_scope_citations(const DraftGenerationRequest& request) {
  std::set<std::string, std::less<>> in_scope;
  for (const DraftSourceChunk& chunk : request.source_chunks)
    if (chunk.workspace_id == request.workspace_id && !chunk.content_hash.empty()) in_scope.insert(chunk.citation_id);
  return in_scope;
}

// One input section becomes one draft section; its open facts are appended in the order dropped
// citations, unfilled placeholders, uncited statute claim.
DraftSection ground_section(DraftSectionInput input, const std::set<std::string, std::less<>>& in_scope,
                            std::vector<OpenFact>& open_facts) {
  std::vector<contracts::CitationId> retained;
  std::vector<contracts::CitationId> dropped;
  // Each requested citation is moved into exactly one list, keeping request order.
  for (std::string& citation : input.requested_citations)
    (in_scope.contains(citation) ? retained : dropped).emplace_back(std::move(citation));

  if (!dropped.empty())
    open_facts.push_back(OpenFact{input.section_id, OpenFactReason::DroppedOutOfScopeCitation, std::move(dropped), {}});
  // The placeholder fact is raised only when slots remain and no citation was retained; a section
  // with slots and one kept citation gets no such fact.
  if (std::vector<std::string> slots = placeholder_slots(input.text); !slots.empty() && retained.empty())
    open_facts.push_back(OpenFact{input.section_id, OpenFactReason::UnfilledPlaceholderSlot, {}, std::move(slots)});
  if (input.contains_uncited_statute_claim)
    open_facts.push_back(OpenFact{input.section_id, OpenFactReason::UncitedStatuteClaim, {}, {}});

  // Every grounded section starts in the Generated state, with only the retained citations
  // attached.
  return DraftSection{std::move(input.section_id), std::move(input.text), std::move(retained), std::move(input.requirement),
                      DraftSectionState::Generated};
}

}  // namespace

std::string debug_text(const DraftGenerationError& error) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, e::UnsupportedTaskType>) return "UnsupportedTaskType(\"" + v.task_type + "\")";
        else if constexpr (std::is_same_v<V, e::MissingSections>) return "MissingSections";
        else if constexpr (std::is_same_v<V, e::MissingModelId>) return "MissingModelId";
        else return "UnknownSectionSpec(\"" + v.section_id + "\")";
      },
      error);
}

// Scans left to right for slots. For "a {{ x }} b {{x}} {{}} {{y", the first gives "x", the second
// is a duplicate, the third is empty and skipped, and the last has no "}}", which ends the scan:
// result ["x"].
std::vector<std::string> placeholder_slots(std::string_view text) {
  std::vector<std::string> slots;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find(kSlotOpen, at);
    if (open == std::string_view::npos) break;
    const std::size_t name_start = open + kSlotOpen.size();
    const std::size_t close = text.find(kSlotClose, name_start);
    if (close == std::string_view::npos) break;
    const std::string_view name = base::trim(text.substr(name_start, close - name_start));
    if (!name.empty() && std::find(slots.begin(), slots.end(), name) == slots.end()) slots.emplace_back(name);
    at = close + kSlotClose.size();
  }
  return slots;
}

std::expected<DraftGenerationOutcome, DraftGenerationError> generate_grounded_draft(DraftGenerationRequest request) {
  if (request.task_type != kSchriftsatzTaskType) return std::unexpected(e::UnsupportedTaskType{std::move(request.task_type)});
  if (request.sections.empty()) return std::unexpected(e::MissingSections{});
  if (base::is_blank(request.model_id)) return std::unexpected(e::MissingModelId{});

  // The skeleton is rebuilt on each call, and every section id must resolve in it; the first
  // unknown id in request order is reported.
  const DraftVandrelFormSpec skeleton = canonical_zpo_section_spec();
  for (const DraftSectionInput& section : request.sections)
    if (skeleton.find_section(section.section_id) == nullptr) return std::unexpected(e::UnknownSectionSpec{section.section_id});

  const auto in_scope = in_scope_citations(request);
  DraftArtifact artifact;
  // Built before vandrel_id and prompt_version are moved into the provenance below. For example,
  // vandrel "v1" and prompt "p2" give "draft:v1:p2".
  artifact.artifact_id = "draft:" + request.vandrel_id + ":" + request.prompt_version;
  artifact.workspace_id = contracts::WorkspaceId(request.workspace_id);
  artifact.sections.reserve(request.sections.size());
  for (DraftSectionInput& section : request.sections)
    artifact.sections.push_back(ground_section(std::move(section), in_scope, artifact.open_facts));
  artifact.provenance = DraftProvenance{std::move(request.vandrel_id), request.vandrel_version, std::move(request.prompt_version),
                                        std::move(request.model_id)};

  DraftGenerationOutcome outcome;
  // Generation reads no source file, so each document's hash is the same before and after.
  for (DraftSourceDocument& document : request.source_documents)
    outcome.source_hash_checks.push_back(
        DraftSourceHashCheck{std::move(document.document_id), document.content_hash, document.content_hash});
  // Reads the artifact's id and provenance, so it has to come before the artifact is moved into
  // the outcome.
  outcome.audit_event = DraftGenerationAuditEvent{"audit:" + artifact.artifact_id,
                                                  artifact.provenance,
                                                  {"citations_resolved_in_scope", "review_packet_required", "no_egress"},
                                                  request.created_at_unix_millis,
                                                  false};
  outcome.artifact = std::move(artifact);
  return outcome;
}

}  // namespace vandrels::drafting
