/*
 * Converts draft artifacts between the drafting library's records and the command forms the page
 * sends and receives. The to-form direction copies every field, turning citation ids into their
 * display text, enums into their numeric counterparts and the version into text. The from-form
 * direction refuses blank ids, an empty section list and any safety flag off its fixed value
 * before it builds the record, and converts provenance last. owned_draft_artifact puts a workspace
 * lookup and an exact workspace-id match in front of that conversion, so commands that take an
 * artifact call it first.
 */
#include "ipc/drafting/draft_artifact.hpp"

#include "ipc/helpers.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace d = vandrels::drafting;

namespace {

// The command forms list the same variants in the same order as the drafting records.
static_assert(static_cast<int>(DraftSectionStateDto::Accepted) == static_cast<int>(d::DraftSectionState::Accepted));
// Every enum conversion below is a plain cast, so it relies on equal numeric values; these asserts
// check one variant of each pair at compile time.
static_assert(static_cast<int>(OpenFactReasonDto::UnfilledPlaceholderSlot) ==
              static_cast<int>(d::OpenFactReason::UnfilledPlaceholderSlot));

// Each citation becomes its display text, in list order; an empty list gives an empty list.
std::vector<std::string> citation_texts(const std::vector<c::CitationId>& citations) {
  std::vector<std::string> out;
  out.reserve(citations.size());
  for (const auto& citation : citations) out.push_back(citation.display());
  return out;
}

// The reverse of citation_texts: each text goes to the CitationId constructor unchanged, with no
// blank test here.
std::vector<c::CitationId> citation_ids(const std::vector<std::string>& texts) {
  std::vector<c::CitationId> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace

DraftSectionDto draft_section_to_dto(const d::DraftSection& section) {
  return DraftSectionDto{section.section_id, section.text, citation_texts(section.citations), section.requirement,
                         static_cast<DraftSectionStateDto>(section.state)};
}

OpenFactDto open_fact_to_dto(const d::OpenFact& fact) {
  return OpenFactDto{fact.section_id, static_cast<OpenFactReasonDto>(fact.reason), citation_texts(fact.dropped_citations),
                     fact.missing_slots};
}

DraftProvenanceDto draft_provenance_to_dto(const d::DraftProvenance& provenance) {
  return DraftProvenanceDto{provenance.vandrel_id, c::display(provenance.vandrel_version), provenance.prompt_version,
                            provenance.model_id};
}

DraftArtifactDto draft_artifact_to_dto(const d::DraftArtifact& artifact) {
  DraftArtifactDto dto;
  dto.artifact_id = artifact.artifact_id;
  dto.workspace_id = artifact.workspace_id.display();
  for (const auto& section : artifact.sections) dto.sections.push_back(draft_section_to_dto(section));
  for (const auto& fact : artifact.open_facts) dto.open_facts.push_back(open_fact_to_dto(fact));
  dto.provenance = draft_provenance_to_dto(artifact.provenance);
  dto.review_packet_required = artifact.review_packet_required;
  dto.canonical_write_attempted = artifact.canonical_write_attempted;
  dto.local_only = artifact.local_only;
  return dto;
}

// Blank texts are tested before the version is parsed, so a blank version reports the blank-text
// failure rather than a parse failure.
std::expected<d::DraftProvenance, IpcErrorDto> draft_provenance_from_dto(const DraftProvenanceDto& dto) {
  for (const std::string* text : {&dto.vandrel_id, &dto.vandrel_version, &dto.prompt_version, &dto.model_id})
    if (c::is_blank(*text)) return std::unexpected(gate_blocked("draft provenance with a blank text"));
  const SemverDto version = TRY(parse_semver(dto.vandrel_version));
  return d::DraftProvenance{dto.vandrel_id, c::Semver{version.major, version.minor, version.patch}, dto.prompt_version,
                            dto.model_id};
}

std::expected<d::DraftArtifact, IpcErrorDto> draft_artifact_from_dto(const DraftArtifactDto& dto) {
  // The checks run in this order and the first one that fails is returned; an artifact with a
  // blank id and no sections, for example, reports only the blank id.
  if (c::is_blank(dto.artifact_id)) return std::unexpected(gate_blocked("draft artifact with a blank id"));
  if (dto.sections.empty()) return std::unexpected(gate_blocked("draft artifact without sections"));
  if (dto.canonical_write_attempted) return std::unexpected(forbidden("draft artifact claims a canonical write"));
  if (!dto.local_only) return std::unexpected(forbidden("draft artifact not local only"));
  if (!dto.review_packet_required) return std::unexpected(forbidden("draft artifact without a required Review packet"));

  d::DraftArtifact artifact;
  artifact.artifact_id = dto.artifact_id;
  artifact.workspace_id = c::WorkspaceId(dto.workspace_id);
  artifact.sections.reserve(dto.sections.size());
  for (const auto& section : dto.sections) {
    // A blank section id aborts the whole conversion even when earlier sections were fine; the
    // partly filled artifact is dropped.
    if (c::is_blank(section.section_id)) return std::unexpected(gate_blocked("draft section with a blank id"));
    artifact.sections.push_back(d::DraftSection{section.section_id, section.text, citation_ids(section.citations),
                                                section.requirement, static_cast<d::DraftSectionState>(section.state)});
  }
  artifact.open_facts.reserve(dto.open_facts.size());
  // Open facts get no checks: section ids, reasons and missing slots pass through as sent.
  for (const auto& fact : dto.open_facts)
    artifact.open_facts.push_back(d::OpenFact{fact.section_id, static_cast<d::OpenFactReason>(fact.reason),
                                              citation_ids(fact.dropped_citations), fact.missing_slots});
  // Provenance is converted after the sections, so a blank section id is reported ahead of a bad
  // provenance.
  artifact.provenance = TRY(draft_provenance_from_dto(dto.provenance));
  // The three flags are set to the same fixed values the checks above required of the input.
  artifact.review_packet_required = true;
  artifact.canonical_write_attempted = false;
  artifact.local_only = true;
  return artifact;
}

std::expected<d::DraftArtifact, IpcErrorDto> owned_draft_artifact(AppRuntime& runtime, std::string_view workspace_id,
                                                                  const DraftArtifactDto& dto) {
  // The lookup runs before the id comparison, so a missing workspace gives its lookup failure even
  // when the artifact names another workspace.
  TRYV(get_workspace(runtime, workspace_id));
  // The comparison is byte-exact: "ws-1" and "ws-1 " differ and are refused as Forbidden.
  if (dto.workspace_id != workspace_id) return std::unexpected(forbidden("draft artifact of another workspace"));
  return draft_artifact_from_dto(dto);
}

}  // namespace vandrels::desktop::ipc
