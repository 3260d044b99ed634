/*
 * Assembles a fixed, repeatable outcome for a run that turns a local transcript into user stories,
 * using fixed ids and timestamps. run_once checks three things in order: that every story fixture
 * cites only known transcript segments, that a runtime request built for the published vandrel
 * validates, and that the assembled outcome validates. Each helper below builds one piece of that
 * outcome from the shared constants. As a result the output name and digest, the grounding check
 * and the review packet id match across the run record, its outputs and the output bundle.
 */
#include "vandrels/drafting/transcript_harness.hpp"

#include <algorithm>
#include <utility>

#include "vandrels/base/result.hpp"
#include "vandrels/drafting/published_vandrel.hpp"

namespace vandrels::drafting {

namespace c = vandrels::contracts;

namespace {

constexpr std::string_view kUserStoriesDigest = "sha256:sample-veska-user-stories-v1";
constexpr std::string_view kQualityCheckName = "adversarial story grounding";
constexpr std::string_view kCapabilityLabel = "Read the selected local transcript";
constexpr std::uint8_t kOutputFormatCode = 7;

c::QualityCheck grounding_check() { return c::QualityCheck{std::string(kQualityCheckName), true, true}; }

c::VandrelRunOutputRef user_stories_output() {
  return c::VandrelRunOutputRef{std::string(kUserStoriesOutputName), std::string(kUserStoriesDigest), c::kStrictestMateriality};
}

// The one capability requirement and its grant carry the same label and the same three numbers.
// The transcript input is the same one the run record lists.
c::VandrelRuntimeRequest runtime_request(const c::VandrelVersionRef& vandrel) {
  c::VandrelRuntimeRequest request;
  request.workspace_id = "workspace-f03";
  request.thread_id = "thread-f03";
  request.device_id = "device-f03";
  request.sequence = 1;
  request.inputs = {transcript_input_ref()};
  request.capabilities = {c::CapabilityRequirement{std::string(kCapabilityLabel), 1, 1, 0}};
  request.grants = {c::VandrelRuntimeCapabilityGrant{std::string(kCapabilityLabel), 1, 1, 0, true}};
  request.vandrel = vandrel;
  request.packet_policy = c::VandrelPacketPolicy{true, false};
  request.permission_allowed = true;
  request.mode = c::kSupportedRuntimeMode;
  return request;
}

// requested_version is copied into pinned_version as given, nullopt included. The checkpoint and
// audit ids match the after-run entry of checkpoint_plan.
c::VandrelRun run_record(std::string_view run_id, const c::VandrelVersionRef& vandrel,
                         const std::optional<c::Semver>& requested_version) {
  c::VandrelRun run;
  run.run_id = std::string(run_id);
  run.vandrel_id = vandrel.vandrel_id;
  run.inputs = {transcript_input_ref()};
  run.outputs = {user_stories_output()};
  run.provenance = {c::VandrelEvidenceRef{"deterministic", "fixture-extractor", "1"}};
  run.approvals = {c::VandrelRunApproval{"adversarial check and human signoff recorded", 12, true}};
  run.quality_results = {grounding_check()};
  run.checkpoint_refs = {"checkpoint-f03-run"};
  run.audit_refs = {"audit-f03-run"};
  run.pinned_version = requested_version;
  run.started_at = 10;
  run.finished_at = 11;
  run.state = c::VandrelRunState::Completed;
  return run;
}

c::VandrelOutputBundle output_bundle(std::string_view run_id, const c::VandrelVersionRef& vandrel) {
  c::VandrelOutputObject object;
  object.name = std::string(kUserStoriesOutputName);
  object.digest = std::string(kUserStoriesDigest);
  object.evidence = {c::VandrelEvidenceRef{"C-F03", "Veska transcript segments", transcript_input_ref().digest}};
  object.quality_checks = {grounding_check()};
  object.review_packet_id = std::string(kTranscriptRunPacketId);
  object.contains_raw_content = false;
  object.materiality = c::kStrictestMateriality;
  object.format = kOutputFormatCode;
  object.encoding = 0;
  return c::VandrelOutputBundle{vandrel, std::string(run_id), {std::move(object)}};
}

// Places two checkpoints around the run, both for OpKind::VandrelRun. The after-run pair is the
// one run_record cites.
c::VandrelCheckpointPlan checkpoint_plan(std::string_view run_id, const c::VandrelVersionRef& vandrel) {
  using Phase = c::CheckpointPhase;
  return c::VandrelCheckpointPlan{vandrel,
                                  std::string(run_id),
                                  {
                                      {"checkpoint-f03-pre", "audit-f03-pre", Phase::BeforeRun, true, true, c::OpKind::VandrelRun},
                                      {"checkpoint-f03-run", "audit-f03-run", Phase::AfterRun, true, true, c::OpKind::VandrelRun},
                                  },
                                  true};
}

// Wraps a runtime validation error in the Runtime alternative, so every check in run_once reports
// the same error type.
std::expected<void, F03VandrelError> runtime_checked(c::RuntimeResult<void> checked) {
  if (!checked) return std::unexpected(f03_vandrel_error::Runtime{std::move(checked).error()});
  return {};
}

}  // namespace

// Every cited segment is among the five known ones, so this fixture passes
// validate_story_grounding. The third story cites two segments, and seg-005 is cited by none.
F03TranscriptVandrelHarness F03TranscriptVandrelHarness::create() {
  return F03TranscriptVandrelHarness({"seg-001", "seg-002", "seg-003", "seg-004", "seg-005"},
                                     {
                                         {"US-FIXTURE-001", {"seg-001"}},
                                         {"US-FIXTURE-002", {"seg-002"}},
                                         {"US-FIXTURE-003", {"seg-003", "seg-004"}},
                                     });
}

// Reports the first story, in list order, that cites a segment not in segments_, together with
// that segment. An empty list, or a story citing nothing, passes.
std::expected<void, F03VandrelError> F03TranscriptVandrelHarness::validate_story_grounding(
    const std::vector<StoryFixture>& stories) const {
  for (const StoryFixture& story : stories)
    for (const std::string& segment : story.segment_ids)
      if (std::find(segments_.begin(), segments_.end(), segment) == segments_.end())
        return std::unexpected(f03_vandrel_error::UngroundedStory{story.story_id, segment});
  return {};
}

std::expected<c::VandrelRuntimeOutcome, F03VandrelError> F03TranscriptVandrelHarness::run_once(
    std::string_view run_id, const std::optional<c::Semver>& requested_version) const {
  // Grounding is checked before anything is built, so an ungrounded fixture yields no outcome at
  // all.
  TRYV(validate_story_grounding(stories_));
  const c::VandrelVersionRef vandrel = c::VandrelVersionRef::from_vandrel(published_vandrel());
  TRYV(runtime_checked(runtime_request(vandrel).validate()));

  c::VandrelRuntimeOutcome outcome;
  outcome.run = run_record(run_id, vandrel, requested_version);
  outcome.outputs = {user_stories_output()};
  outcome.review_packet_ids = {c::PacketId(kTranscriptRunPacketId)};
  outcome.output_bundle = output_bundle(run_id, vandrel);
  outcome.checkpoint_plan = checkpoint_plan(run_id, vandrel);
  // The outcome is validated only once every field is set, and is returned only if that check
  // passes.
  TRYV(runtime_checked(outcome.validate()));
  return outcome;
}

}  // namespace vandrels::drafting
