#pragma once
// The Studio's steps. Each looks the workspace up first, then loads the interview document
// anew (the compiled-in one unless a caller passes another text) and passes either failure on
// unchanged. Candidates are never stored: an id alone names one. Only the publish writes, one
// Review packet row; nothing here writes a workspace file, takes a claim or pushes an event.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/studio/studio_dto.hpp"
#include "ipc/studio/studio_fixture.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/contracts/transcription.hpp"
#include "vandrels/contracts/vandrel.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

inline constexpr std::string_view kStudioCandidatePrefix = "studio-candidate:";
inline constexpr std::string_view kStudioBuildBriefCandidatePrefix = "studio-build-brief-candidate:";
inline constexpr std::string_view kStudioDryRunPrefix = "studio-dry-run:";
inline constexpr std::string_view kStudioAdversarialPrefix = "studio-adversarial:";
inline constexpr std::string_view kStudioDryRunGuard = "DryRunCannotApplyReviewPacket";

// ---- candidate and draft -------------------------------------------------------------------------

std::expected<StudioCreateFromTranscriptResp, IpcErrorDto> create_studio_candidate_from_transcript(
    AppRuntime& runtime, const StudioCreateFromTranscriptReq& req, std::string_view document = studio_fixture_document());

// NotFound for another Build Brief id; GateBlocked for another authoring path, a Build Brief
// without answers, or one whose references name nothing in the document.
std::expected<void, IpcErrorDto> validate_studio_build_brief_request(const StudioTranscriptFixture& fixture,
                                                                     const StudioDraftFromBuildBriefReq& req);

std::expected<StudioDraftFromBuildBriefResp, IpcErrorDto> studio_draft_from_build_brief(
    AppRuntime& runtime, const StudioDraftFromBuildBriefReq& req, std::string_view document = studio_fixture_document());

// ---- dry run and adversarial check ---------------------------------------------------------------

// Accepts exactly the transcript candidate and the build-brief candidate of the document.
std::expected<void, IpcErrorDto> require_studio_candidate(std::string_view candidate_id, const StudioTranscriptFixture& fixture);

contracts::VandrelRuntimeRequest studio_dry_run_request(const WorkspaceRecord& workspace,
                                                        const StudioTranscriptFixture& fixture, bool may_emit,
                                                        bool may_apply);
std::vector<StudioCheckDto> studio_dry_run_checks(const StudioTranscriptFixture& fixture);

std::expected<StudioDryRunResp, IpcErrorDto> studio_dry_run(AppRuntime& runtime, const StudioDryRunReq& req,
                                                            std::string_view document = studio_fixture_document());

contracts::RequirementQualityRubric studio_invest_rubric();
contracts::TranscriptRequirementExtraction studio_transcript_extraction(const StudioTranscriptFixture& fixture);
// Internal when the document has no user story to assess.
std::expected<contracts::RequirementQualityAssessment, IpcErrorDto> studio_quality_assessment(
    const StudioTranscriptFixture& fixture, const contracts::RequirementQualityRubric& rubric);
// Internal when the document has no unsupported-assumption seed.
std::expected<std::vector<StudioAdversarialFindingDto>, IpcErrorDto> studio_adversarial_findings(
    const StudioTranscriptFixture& fixture);

std::expected<StudioAdversarialCheckResp, IpcErrorDto> studio_adversarial_check(
    AppRuntime& runtime, const StudioAdversarialCheckReq& req, std::string_view document = studio_fixture_document());

// ---- publish -------------------------------------------------------------------------------------

inline constexpr std::string_view kStudioHumanSignoffId = "human-signoff:local-reviewer";
inline constexpr std::string_view kStudioCapabilityGrantId = "capability-grant:personal-registry";
inline constexpr std::string_view kStudioPublishSourceKind = "studio_publish";
// A change note longer than this is refused.
inline constexpr std::size_t kStudioChangelogMaxBytes = 16 * 1024;

// GateBlocked, in this order: a blank or oversized changelog, then a dry-run, adversarial-check,
// sign-off or grant id that is absent or not exactly the expected text.
std::expected<void, IpcErrorDto> require_studio_publish_gates(const StudioPublishToPersonalRegistryReq& req,
                                                              const StudioTranscriptFixture& fixture);
std::vector<StudioCheckDto> studio_publish_checks(const StudioPublishToPersonalRegistryReq& req,
                                                  const StudioTranscriptFixture& fixture);
// "packet-studio-publish-" and the fixture id after its first "." with "." turned into "-",
// then "-" and the workspace id's stable key: each workspace stages its own packet.
std::string studio_publish_packet_id(const StudioTranscriptFixture& fixture, std::string_view workspace_id);
// "personal-registry/vandrels/<id>.json", relative to the workspace.
std::string studio_personal_registry_path(std::string_view vandrel_id);
// The personal registry record: compact JSON, keys in ascending byte order, no final line feed.
std::string studio_personal_registry_record(const StudioPublishToPersonalRegistryReq& req,
                                            const contracts::VandrelVersionRef& vandrel, std::string_view owner,
                                            std::string_view rollback_ref);

std::expected<StudioPublishToPersonalRegistryResp, IpcErrorDto> studio_publish_to_personal_registry(
    AppRuntime& runtime, const StudioPublishToPersonalRegistryReq& req, std::string_view document = studio_fixture_document());

}  // namespace vandrels::desktop::ipc
