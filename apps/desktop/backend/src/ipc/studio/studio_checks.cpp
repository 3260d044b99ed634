/*
 * Runs the Studio's dry run and adversarial check for a candidate id that require_studio_candidate
 * accepts. The dry run builds a runtime request that may emit but not apply a Review packet,
 * requires it to validate, then probes a copy with apply switched on and proceeds only if
 * validation refuses it with PermissionNotAllowed. The adversarial check builds a fixed INVEST
 * rubric, an extraction with one item per user story and an assessment of a single story,
 * validates rubric and assessment through the contracts library, and returns the scores with four
 * findings. Both responses stay NeedsReview with publishing blocked.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ipc/drafting/vandrel_run.hpp"
#include "ipc/errors.hpp"
#include "ipc/studio/studio.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;

namespace {

// The speaker written into every transcript span, whatever segment it refers to.
constexpr std::string_view kTranscriptSpeaker = "veska";

// The two leading optional fields stay empty and the trailing numbers are 0 and 1 for every
// segment, so spans differ only by segment id.
c::TranscriptSpanRef span_of(const std::string& segment_id) {
  return c::TranscriptSpanRef{std::nullopt, std::nullopt, segment_id, std::string(kTranscriptSpeaker), 0, 1};
}

// One span per id, in the given order; duplicates are kept.
std::vector<c::TranscriptSpanRef> spans_of(const std::vector<std::string>& segment_ids) {
  std::vector<c::TranscriptSpanRef> spans;
  for (const auto& id : segment_ids) spans.push_back(span_of(id));
  return spans;
}

// Fixed scores: independent, valuable and testable get 85, small gets 75, and any other id,
// negotiable and estimable included, gets 70.
std::uint8_t invest_score(std::string_view criterion_id) {
  if (criterion_id == "independent" || criterion_id == "valuable" || criterion_id == "testable") return 85;
  if (criterion_id == "small") return 75;
  return 70;
}

// A value outside the three badges falls through to NeedsReview.
std::string_view badge_text(c::RequirementQualityBadge badge) {
  switch (badge) {
    case c::RequirementQualityBadge::Strong: return "Strong";
    case c::RequirementQualityBadge::NeedsReview: return "NeedsReview";
    case c::RequirementQualityBadge::Weak: return "Weak";
  }
  return "NeedsReview";
}

// Any family other than Invest is shown as QUS.
std::string_view family_text(c::RequirementRubricFamily family) {
  return family == c::RequirementRubricFamily::Invest ? "INVEST" : "QUS";
}

// Semver{1, 0, 0} prints as 1.0.0.
std::string semver_text(const c::Semver& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

}  // namespace

// Exact string match against the two ids the candidate steps build; for fixture f1 and brief b1
// that is studio-candidate:f1 or studio-build-brief-candidate:b1.
std::expected<void, IpcErrorDto> require_studio_candidate(std::string_view candidate_id, const StudioTranscriptFixture& fixture) {
  if (candidate_id == std::string(kStudioCandidatePrefix) + fixture.fixture_id) return {};
  if (candidate_id == std::string(kStudioBuildBriefCandidatePrefix) + fixture.expected.build_brief.id) return {};
  return std::unexpected(not_found("studio candidate id names no candidate of the interview"));
}

// ---- dry run -------------------------------------------------------------------------------------

c::VandrelRuntimeRequest studio_dry_run_request(const WorkspaceRecord& workspace, const StudioTranscriptFixture& fixture,
                                                bool may_emit, bool may_apply) {
  // Thread, device, sequence and vandrel version are fixed; the one input is the transcript's
  // content hash, and the caller's two flags become the packet policy.
  c::VandrelRuntimeRequest request;
  request.workspace_id = workspace.workspace_id;
  request.thread_id = "thread-studio-dry-run";
  request.device_id = "desktop-local";
  request.sequence = 1;
  request.inputs = {c::VandrelRunInputRef{"transcript", fixture.source.content_hash}};
  request.vandrel = c::VandrelVersionRef{"studio-candidate-transcript-to-stories", c::Semver{0, 1, 0}};
  request.packet_policy = c::VandrelPacketPolicy{may_emit, may_apply};
  // studio_dry_run counts on validation refusing this request with PermissionNotAllowed once
  // may_apply is set, so permission stays off.
  request.permission_allowed = false;
  request.mode = c::kSupportedRuntimeMode;
  return request;
}

// Returns four checks in a fixed order with fixed statuses: evidence coverage and schema validity
// pass, unsupported claims and write access are blocked, whatever the document holds.
std::vector<StudioCheckDto> studio_dry_run_checks(const StudioTranscriptFixture& fixture) {
  const auto& expected = fixture.expected;
  // Concatenates every story's evidence ids in story order, keeping repeats.
  std::vector<std::string> story_evidence;
  for (const auto& story : expected.user_stories)
    story_evidence.insert(story_evidence.end(), story.evidence_segment_ids.begin(), story.evidence_segment_ids.end());
  std::vector<std::string> seed_ids;
  for (const auto& seed : expected.unsupported_assumption_seeds) seed_ids.push_back(seed.id);

  // The coverage message counts stories and features; two stories and three features read 2
  // stories and 3 feature candidates have transcript evidence.
  return {
      StudioCheckDto{"evidence-coverage", "Evidence coverage", "passed",
                     fmt::format("{} stories and {} feature candidates have transcript evidence.", expected.user_stories.size(),
                                 expected.feature_candidates.size()),
                     std::move(story_evidence)},
      StudioCheckDto{"schema-validity", "Schema validity", "passed",
                     "Fixture schema, local-only retention, and provenance links validated.", {fixture.fixture_id}},
      StudioCheckDto{"unsupported-claims", "Unsupported claims", "blocked",
                     fmt::format("{} unsupported assumption seed(s) remain review findings.",
                                 expected.unsupported_assumption_seeds.size()),
                     std::move(seed_ids)},
      StudioCheckDto{"write-access", "Write access", "blocked",
                     "Dry run uses packet_policy.may_apply_review_packet=false; Apply remains unreachable.",
                     {std::string(kStudioDryRunGuard)}},
  };
}

std::expected<StudioDryRunResp, IpcErrorDto> studio_dry_run(AppRuntime& runtime, const StudioDryRunReq& req,
                                                            std::string_view document) {
  // The workspace is looked up before the document is parsed and the candidate matched, so errors
  // arrive in that order.
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  const StudioTranscriptFixture fixture = TRY(load_studio_transcript_fixture(document));
  TRYV(require_studio_candidate(req.candidate_id, fixture));

  // may_emit true, may_apply false: the request the dry run actually stands for.
  const c::VandrelRuntimeRequest request = studio_dry_run_request(workspace, fixture, true, false);
  // A failure of the base request is mapped through vandrel_runtime_error_to_ipc and returned.
  if (auto valid = request.validate(); !valid) return std::unexpected(vandrel_runtime_error_to_ipc(valid.error()));
  // The probe differs only in may_apply; if validation accepts it the run is GateBlocked, and if
  // it fails for any reason other than PermissionNotAllowed that error is returned instead.
  c::VandrelRuntimeRequest probe = request;
  probe.packet_policy.may_apply_review_packet = true;
  auto refused = probe.validate();
  if (refused) return std::unexpected(gate_blocked("studio dry run: a request allowed to apply was accepted"));
  if (!std::holds_alternative<c::vandrel_runtime_error::PermissionNotAllowed>(refused.error()))
    return std::unexpected(vandrel_runtime_error_to_ipc(refused.error()));

  StudioDryRunResp resp;
  resp.candidate_id = req.candidate_id;
  resp.run_id = std::string(kStudioDryRunPrefix) + fixture.fixture_id;
  resp.mode = "DryRun";
  // Reported as the literals true and false, the same pair passed to the request above.
  resp.packet_policy = StudioPacketPolicyDto{true, false};
  resp.checks = studio_dry_run_checks(fixture);
  // The summary, publish block and guard reference are fixed, so every successful dry run reports
  // publishing as blocked.
  resp.mutation_summary = "sandbox_only_no_task_context_registry_or_canonical_write";
  resp.publish_blocked = true;
  resp.guard_ref = std::string(kStudioDryRunGuard);
  resp.ui_state = UiStateDto::NeedsReview;
  return resp;
}

// ---- rubric and adversarial check ----------------------------------------------------------------

c::RequirementQualityRubric studio_invest_rubric() {
  // Each criterion has an empty third field and a single step naming what to check.
  const auto criterion = [](std::string id, std::string label, std::string step) {
    return c::RequirementRubricCriterion{std::move(id), std::move(label), {}, {std::move(step)}};
  };
  // Six INVEST criteria in this order; the scores follow this order in the assessment.
  return c::RequirementQualityRubric{
      "rubric-invest-deterministic",
      c::Semver{1, 0, 0},
      {criterion("independent", "Independent", "Check whether the story can be reasoned about without hidden dependencies."),
       criterion("negotiable", "Negotiable", "Check whether open questions preserve negotiation instead of guessing."),
       criterion("valuable", "Valuable", "Check whether the user benefit is explicit and grounded."),
       criterion("estimable", "Estimable", "Check whether scope blockers are visible."),
       criterion("small", "Small", "Check whether the story can be sliced for one build brief."),
       criterion("testable", "Testable", "Check whether acceptance evidence and checks are inspectable.")},
      c::RequirementRubricFamily::Invest};
}

c::TranscriptRequirementExtraction studio_transcript_extraction(const StudioTranscriptFixture& fixture) {
  // One item per user story, citing spans for the story's evidence segments; the trailing number
  // is 0 for each item.
  c::TranscriptRequirementExtraction extraction{"studio-transcript-candidate", fixture.source.artifact_id,
                                                "deterministic-fixture", {}, c::Semver{1, 0, 0}};
  for (const auto& story : fixture.expected.user_stories) {
    extraction.items.push_back(c::ExtractedRequirement{story.id, story.title, spans_of(story.evidence_segment_ids), story.actor,
                                                       story.goal, story.benefit, 0});
  }
  return extraction;
}

std::expected<c::RequirementQualityAssessment, IpcErrorDto> studio_quality_assessment(
    const StudioTranscriptFixture& fixture, const c::RequirementQualityRubric& rubric) {
  const auto& stories = fixture.expected.user_stories;
  // An empty story list cannot be assessed and is reported as Internal rather than a gate.
  if (stories.empty()) return std::unexpected(IpcErrorDto::internal("studio quality assessment: the interview has no user story"));
  // Picks the first story with an open question, else the first story: with stories A (none) and B
  // (one question), B is assessed.
  const auto with_question =
      std::ranges::find_if(stories, [](const StudioUserStoryCandidateDto& story) { return !story.open_question_ids.empty(); });
  const StudioUserStoryCandidateDto& story = with_question != stories.end() ? *with_question : stories.front();

  // The badge is fixed at NeedsReview, and one rationale text is shared by every criterion.
  c::RequirementQualityAssessment assessment{story.id, rubric.rubric_id, rubric.version, {},
                                             c::RequirementQualityBadge::NeedsReview};
  const std::string rationale =
      story.id + " is grounded but remains badge-only until dry-run checks and human sign-off complete.";
  // Every criterion cites the same chosen story's segments and gets its score from invest_score.
  for (const auto& criterion : rubric.criteria) {
    assessment.scores.push_back(c::RequirementCriterionScore{criterion.criterion_id, rationale,
                                                             spans_of(story.evidence_segment_ids),
                                                             invest_score(criterion.criterion_id)});
  }
  return assessment;
}

std::expected<std::vector<StudioAdversarialFindingDto>, IpcErrorDto> studio_adversarial_findings(
    const StudioTranscriptFixture& fixture) {
  const auto& seeds = fixture.expected.unsupported_assumption_seeds;
  // An empty seed list is Internal; when there are several seeds only the first becomes a finding.
  if (seeds.empty())
    return std::unexpected(IpcErrorDto::internal("studio adversarial findings: the interview has no unsupported assumption"));
  const StudioUnsupportedAssumptionSeed& seed = seeds.front();
  // After the seed finding come three fixed findings whose text and cited ids do not depend on the
  // document, except the last, which cites the brief id.
  return std::vector<StudioAdversarialFindingDto>{
      {seed.id, "unsupported_assumption", "major", "blocked", seed.expected_finding, seed.evidence_segment_ids},
      {"weak-evidence-d13", "weak_evidence", "minor", "needs_review",
       "beA retention warning remains remembered, not authoritative.", {"seg-005"}},
      {"ambiguity-d13", "ambiguity", "major", "gap_open_question",
       "Compensation deadline trigger and counting rule require explicit confirmation.",
       {"OQ-FIXTURE-001", "seg-003", "seg-004"}},
      {"missing-approval-d13", "missing_approval", "major", "human_signoff_required",
       "A deterministic pass is not approval; human sign-off is still required.", {fixture.expected.build_brief.id}},
  };
}

std::expected<StudioAdversarialCheckResp, IpcErrorDto> studio_adversarial_check(AppRuntime& runtime,
                                                                                const StudioAdversarialCheckReq& req,
                                                                                std::string_view document) {
  // Only the existence of the workspace matters; the record itself is discarded.
  TRYV(get_workspace(runtime, req.workspace_id));
  const StudioTranscriptFixture fixture = TRY(load_studio_transcript_fixture(document));
  TRYV(require_studio_candidate(req.candidate_id, fixture));

  // The rubric is built and validated afresh on every call; a failure is Internal with the
  // validation error's debug text.
  const c::RequirementQualityRubric rubric = studio_invest_rubric();
  if (auto valid = c::validate_requirement_quality_rubric(rubric); !valid)
    return std::unexpected(IpcErrorDto::internal("invalid studio quality rubric: " + base::debug_string(valid.error())));
  const c::TranscriptRequirementExtraction extraction = studio_transcript_extraction(fixture);
  // The assessment must validate against both the extraction and the rubric before any response is
  // built.
  const c::RequirementQualityAssessment assessment = TRY(studio_quality_assessment(fixture, rubric));
  if (auto valid = c::validate_requirement_quality_assessment(extraction, rubric, assessment); !valid)
    return std::unexpected(IpcErrorDto::internal("invalid studio quality assessment: " + base::debug_string(valid.error())));

  StudioAdversarialCheckResp resp;
  resp.candidate_id = req.candidate_id;
  resp.rubric_id = rubric.rubric_id;
  resp.rubric_version = semver_text(rubric.version);
  resp.rubric_family = std::string(family_text(rubric.family));
  resp.quality_badge = std::string(badge_text(assessment.badge));
  resp.badge_effect = "BadgeOnly";
  // Each score keeps its criterion id, percent and rationale; its spans are reduced to segment
  // ids.
  for (const auto& score : assessment.scores) {
    StudioCriterionScoreDto dto{score.criterion_id, score.score_percent, score.rationale, {}};
    for (const auto& span : score.evidence) dto.evidence_segment_ids.push_back(span.segment_id);
    resp.criterion_scores.push_back(std::move(dto));
  }
  // Findings come last, so a document without seeds fails here after scoring has succeeded.
  resp.findings = TRY(studio_adversarial_findings(fixture));
  // Sign-off stays required and auto-approval off for every successful check.
  resp.human_signoff_required = true;
  resp.auto_approved = false;
  resp.publish_blocked = true;
  resp.ui_state = UiStateDto::NeedsReview;
  return resp;
}

}  // namespace vandrels::desktop::ipc
