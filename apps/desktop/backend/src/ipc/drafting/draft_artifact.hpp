#pragma once
// The draft artifact between the page and the drafting library: its command form both ways, and
// the ownership rule every command that takes an artifact applies before anything else.

#include <expected>
#include <string_view>

#include "ipc/drafting/drafting_dto.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/drafting/draft.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

DraftSectionDto draft_section_to_dto(const drafting::DraftSection& section);
OpenFactDto open_fact_to_dto(const drafting::OpenFact& fact);
// The version as "major.minor.patch", without padding.
DraftProvenanceDto draft_provenance_to_dto(const drafting::DraftProvenance& provenance);
DraftArtifactDto draft_artifact_to_dto(const drafting::DraftArtifact& artifact);

// GateBlocked for a blank text, tested in field order, then for a version the shared version
// parser refuses. Texts are kept untrimmed.
std::expected<drafting::DraftProvenance, IpcErrorDto> draft_provenance_from_dto(const DraftProvenanceDto& dto);
// In order, the first failure deciding: a blank artifact id or no sections (GateBlocked); a
// safety flag off its fixed value (Forbidden: canonical write attempted, then not local only,
// then no Review packet required); a blank section id (GateBlocked); the provenance. Open facts
// and the workspace id are taken as they stand.
std::expected<drafting::DraftArtifact, IpcErrorDto> draft_artifact_from_dto(const DraftArtifactDto& dto);

// The workspace must exist (NotFound, or the lookup's own failure), the artifact must name it
// exactly (Forbidden), and the artifact must convert.
std::expected<drafting::DraftArtifact, IpcErrorDto> owned_draft_artifact(AppRuntime& runtime, std::string_view workspace_id,
                                                                        const DraftArtifactDto& dto);

}  // namespace vandrels::desktop::ipc
