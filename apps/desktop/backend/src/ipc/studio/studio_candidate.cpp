/*
 * Builds the two Studio proposals from the interview document: the transcript candidate, which
 * repackages the document's source, segments and expected findings, and the Build Brief draft,
 * which first passes every reference in the brief through validate_studio_build_brief_request.
 * Both steps look the workspace up before parsing the document, so an unknown workspace fails
 * first, and both return NeedsReview. Candidate ids are only the prefixes from studio.hpp joined
 * to the fixture or brief id, which is what require_studio_candidate matches later.
 */
#include <algorithm>
#include <set>

#include "ipc/errors.hpp"
#include "ipc/studio/studio.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/contracts/common.hpp"

namespace vandrels::desktop::ipc {

namespace {

// Stamped as mutation_policy on both the transcript candidate and the Build Brief draft.
constexpr std::string_view kProposalOnly = "proposal_only_no_canonical_write";
constexpr std::string_view kAgentSelfServe = "agent_self_serve";

// The set holds views into the records' id strings, so it must not outlive them; repeated ids
// collapse into one entry.
std::set<std::string_view> ids_of(const auto& records) {
  std::set<std::string_view> ids;
  for (const auto& record : records) ids.insert(record.id);
  return ids;
}

// An empty refs list passes, since all_of over nothing is true.
bool all_within(const std::vector<std::string>& refs, const std::set<std::string_view>& known) {
  return std::ranges::all_of(refs, [&](const std::string& ref) { return known.contains(ref); });
}

}  // namespace

std::expected<StudioCreateFromTranscriptResp, IpcErrorDto> create_studio_candidate_from_transcript(
    AppRuntime& runtime, const StudioCreateFromTranscriptReq& req, std::string_view document) {
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  StudioTranscriptFixture fixture = TRY(load_studio_transcript_fixture(document));
  // An absent artifact id is accepted; only a given id that differs from the document's is
  // NotFound.
  if (req.transcript_artifact_id && *req.transcript_artifact_id != fixture.source.artifact_id)
    return std::unexpected(not_found("studio transcript artifact is not the interview's"));

  StudioTranscriptCandidateDto candidate;
  candidate.workspace_id = workspace.workspace_id;
  // Built before fixture_id is moved out on the next line; for a fixture id f1 this gives
  // studio-candidate:f1.
  candidate.candidate_id = std::string(kStudioCandidatePrefix) + fixture.fixture_id;
  candidate.fixture_id = std::move(fixture.fixture_id);
  candidate.source_artifact_id = std::move(fixture.source.artifact_id);
  candidate.source_name = std::move(fixture.source.source_name);
  candidate.source_kind = std::move(fixture.source.source_kind);
  candidate.duration_minutes = fixture.source.duration_minutes;
  candidate.content_hash = std::move(fixture.source.content_hash);
  candidate.retention_class = std::move(fixture.source.retention_class);
  candidate.egress = std::move(fixture.source.egress);
  candidate.mutation_policy = std::string(kProposalOnly);
  candidate.scoped_grant = "none";
  candidate.review_packet_required_on_accept = true;
  // The fixture is this function's own value, so its fields can be moved out without affecting any
  // caller.
  candidate.transcript_segments = std::move(fixture.transcript_segments);
  StudioFixtureExpected& expected = fixture.expected;
  candidate.user_stories = std::move(expected.user_stories);
  candidate.task_proposals = std::move(expected.task_proposals);
  candidate.open_questions = std::move(expected.open_questions);
  candidate.feature_candidates = std::move(expected.feature_candidates);
  // Copied before build_brief is moved on the next line; reading it afterwards would see a
  // moved-from vector.
  candidate.provenance_refs = expected.build_brief.handoff_bundle.provenance_refs;
  candidate.build_brief = std::move(expected.build_brief);
  // Each seed becomes one finding with its fields moved across; no seeds means an empty findings
  // list.
  for (auto& seed : expected.unsupported_assumption_seeds) {
    candidate.unsupported_assumption_findings.push_back(StudioUnsupportedAssumptionFindingDto{
        std::move(seed.id), std::move(seed.claim), std::move(seed.expected_finding), std::move(seed.evidence_segment_ids)});
  }
  return StudioCreateFromTranscriptResp{std::move(candidate), UiStateDto::NeedsReview};
}

// Checks run in this order and the first failure is returned, so a wrong id reports NotFound even
// when the brief is also unanswered.
std::expected<void, IpcErrorDto> validate_studio_build_brief_request(const StudioTranscriptFixture& fixture,
                                                                     const StudioDraftFromBuildBriefReq& req) {
  const StudioBuildBriefDto& brief = fixture.expected.build_brief;
  if (req.build_brief_id != brief.id) return std::unexpected(not_found("studio build brief id is not the interview's"));
  if (req.authoring_path != kAgentSelfServe) return std::unexpected(gate_blocked("studio authoring path is not agent_self_serve"));
  if (brief.answered_open_questions.empty()) return std::unexpected(gate_blocked("studio build brief has no answered question"));

  // Id sets of everything the brief may point at; they view strings inside fixture, which the
  // caller keeps alive for this call.
  const auto stories = ids_of(fixture.expected.user_stories);
  const auto segments = ids_of(fixture.transcript_segments);
  const auto questions = ids_of(fixture.expected.open_questions);
  const auto features = ids_of(fixture.expected.feature_candidates);
  if (!features.contains(brief.selected_candidate_id))
    return std::unexpected(gate_blocked("studio build brief selects no feature candidate of the interview"));
  // Empty story or segment lists pass these checks.
  if (!all_within(brief.source_story_ids, stories))
    return std::unexpected(gate_blocked("studio build brief names a story the interview lacks"));
  if (!all_within(brief.linked_evidence_segment_ids, segments))
    return std::unexpected(gate_blocked("studio build brief names a segment the interview lacks"));
  // Every answer must carry non-blank answer and field text and name a known open question; one
  // bad answer blocks the whole brief.
  for (const auto& answer : brief.answered_open_questions) {
    if (contracts::is_blank(answer.answer) || !questions.contains(answer.question_id) ||
        contracts::is_blank(answer.build_brief_field))
      return std::unexpected(gate_blocked("studio build brief answer is blank or names no open question"));
  }
  // Each provenance ref must be a segment or a story id; an open-question or feature id here is
  // refused.
  const bool provenance_known = std::ranges::all_of(brief.handoff_bundle.provenance_refs, [&](const std::string& ref) {
    return segments.contains(ref) || stories.contains(ref);
  });
  if (!provenance_known) return std::unexpected(gate_blocked("studio handoff provenance names neither segment nor story"));
  return {};
}

std::expected<StudioDraftFromBuildBriefResp, IpcErrorDto> studio_draft_from_build_brief(
    AppRuntime& runtime, const StudioDraftFromBuildBriefReq& req, std::string_view document) {
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  const StudioTranscriptFixture fixture = TRY(load_studio_transcript_fixture(document));
  TRYV(validate_studio_build_brief_request(fixture, req));
  const StudioBuildBriefDto& brief = fixture.expected.build_brief;
  const auto& features = fixture.expected.feature_candidates;
  // Validation already confirmed the selected id, so this miss branch only guards the dereference
  // below.
  const auto selected = std::ranges::find(features, brief.selected_candidate_id, &StudioFeatureCandidateDto::id);
  if (selected == features.end()) return std::unexpected(gate_blocked("studio build brief selects no feature candidate"));

  StudioBuildBriefDraftDto draft;
  draft.workspace_id = workspace.workspace_id;
  // The same prefix-plus-id form that require_studio_candidate accepts for a dry run or
  // adversarial check.
  draft.candidate_id = std::string(kStudioBuildBriefCandidatePrefix) + brief.id;
  draft.build_brief_id = brief.id;
  draft.selected_feature_candidate_id = selected->id;
  // Title and goal come from the selected feature; a feature titled Sync becomes Agent draft:
  // Sync.
  draft.title = "Agent draft: " + selected->title;
  draft.goal = selected->why;
  draft.authoring_path = req.authoring_path;
  // Owner and draft version are fixed text, not taken from the document.
  draft.owner = "local-device";
  draft.draft_version = "0.1.0";
  draft.mutation_policy = std::string(kProposalOnly);
  draft.source_story_ids = brief.source_story_ids;
  draft.evidence_segment_ids = brief.linked_evidence_segment_ids;
  // Question ids keep the order of the brief's answers.
  for (const auto& answer : brief.answered_open_questions) draft.answered_question_ids.push_back(answer.question_id);
  // The input, step, capability and output lists are fixed text, the same for every brief.
  draft.input_names = {"build_brief", "source_stories", "linked_evidence", "answered_open_questions"};
  draft.step_titles = {"Load bounded Build Brief", "Draft vandrel steps from selected feature",
                       "Run dry-run and adversarial checks", "Stage publish Review packet after human sign-off"};
  draft.capability_labels = {"local Studio authoring", "dry-run only before publish",
                             "personal registry staging after approval"};
  draft.output_names = {"draft_vandrel_candidate", "review_packet_ready_publish_request"};
  draft.dry_run_required = true;
  draft.adversarial_check_required = true;
  draft.human_signoff_required = true;
  draft.review_packet_required_on_accept = true;
  return StudioDraftFromBuildBriefResp{std::move(draft), UiStateDto::NeedsReview};
}

}  // namespace vandrels::desktop::ipc
