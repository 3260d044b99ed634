/*
 * Tests the vandrel contracts in the order they apply. It covers definition validation, the guided
 * action built from a published vandrel, and publish requests. It then covers runtime requests
 * with capability grants, and finally the run record, outcome, output bundle, output object and
 * checkpoint plan checked after a run. The fixture builders produce one consistent set of records
 * that share the vandrel id, version kV1, input and output names, digests and the run id passed
 * in, so each test can break a single field. `expect_check_order` proves each validator's order of
 * checks, and case tables cover state- and materiality-dependent edges.
 */
#include "vandrels/contracts/vandrel.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "validator_order.hpp"

namespace vandrels::contracts {
namespace {

using testing::expect_check_order;
using testing::OrderedBreaks;

namespace reg = vandrel_registry_error;
namespace rt = vandrel_runtime_error;
namespace run_e = vandrel_run_error;

// ---- fixtures: the built-in published vandrel and its deterministic run ---------------------------

const Semver kV1{1, 0, 0};
// The run output, the outcome's output ref and the bundle object all carry this same digest, so
// the outcome's cross-checks agree.
constexpr const char* kStoriesDigest = "sha256:sample-veska-user-stories-v1";
// The transcript input digest, also used as the evidence source of the output object.
constexpr const char* kTranscriptDigest = "sha256:sample-veska-interview-transcript-fixture-v1";

// A Published vandrel that passes `validate`. Its only output comes from the first step at
// materiality 0 with approval required, and it has approvals, quality checks and examples, which
// the published state needs.
Vandrel published_vandrel() {
  return Vandrel{
      .id = "vandrel-transcript-to-stories",
      .name = "Transcript to user stories",
      .description = "Extract grounded workflow stories from a counsel interview transcript",
      .inputs = {{"transcript", "Sample local transcript", true}},
      .steps = {{"extract-grounded-stories", "Extract grounded stories", std::nullopt, std::nullopt, false, 1},
                {"adversarial-review", "Adversarial grounding review", std::nullopt, std::nullopt, false, 4}},
      .capabilities = {{"Read the selected local transcript", 1, 1, 0}},
      .outputs = {{"user_stories", "extract-grounded-stories", true, 0, 5}},
      .approvals = {{"Publish only after adversarial grounding review", true}},
      .quality_checks = {{"adversarial story grounding", true, true}},
      .examples = {{"Veska transcript", "fixtures/veska/transcript.json", "expected/veska/user-stories.json"}},
      .version_record = {"lumen-release-kit", {"fixtures/veska/transcript.json"}, {}, "deterministic fixture",
                         "F-03 release-gate vandrel", 1},
      .schema_version = 1,
      .version = kV1,
      .state = VandrelState::Published,
  };
}

// A request that passes. It uses mode 3 and one input, and its one capability requirement is
// matched by a granted grant with the same three classifiers. Its packet policy may stage a packet
// but not apply one.
VandrelRuntimeRequest harness_request() {
  return VandrelRuntimeRequest{
      .workspace_id = "workspace-f03",
      .thread_id = "thread-f03",
      .device_id = "device-f03",
      .sequence = 1,
      .inputs = {{"transcript", kTranscriptDigest}},
      .capabilities = {{"Read the selected local transcript", 1, 1, 0}},
      .grants = {{"Read the selected local transcript", 1, 1, 0, true}},
      .vandrel = VandrelVersionRef{"vandrel-transcript-to-stories", kV1},
      .packet_policy = {true, false},
      .permission_allowed = true,
      .mode = 3,
  };
}

// A Completed run with one input and one output at materiality 0, plus provenance, checkpoint and
// audit refs, an approval and a quality result. The version is a parameter, so tests can leave it
// unpinned or pin a mismatching one.
VandrelRun harness_run(const std::string& run_id, std::optional<Semver> version) {
  return VandrelRun{
      .run_id = run_id,
      .vandrel_id = "vandrel-transcript-to-stories",
      .inputs = {{"transcript", kTranscriptDigest}},
      .outputs = {{"user_stories", kStoriesDigest, 0}},
      .approval_notes = {},
      .provenance = {{"deterministic", "fixture-extractor", "1"}},
      .approvals = {{"adversarial check and human signoff recorded", 12, true}},
      .quality_results = {{"adversarial story grounding", true, true}},
      .checkpoint_refs = {"checkpoint-f03-run"},
      .audit_refs = {"audit-f03-run"},
      .pinned_version = version,
      .started_at = 10,
      .finished_at = 11,
      .state = VandrelRunState::Completed,
  };
}

// The bundle object for the run's output. It has the same name and digest, evidence and quality
// checks, and a review packet id. It carries no raw content and has materiality 0 and format 7.
VandrelOutputObject stories_object() {
  return VandrelOutputObject{
      .name = "user_stories",
      .digest = kStoriesDigest,
      .evidence = {{"C-F03", "Veska transcript segments", kTranscriptDigest}},
      .quality_checks = {{"adversarial story grounding", true, true}},
      .review_packet_id = "packet-f03",
      .contains_raw_content = false,
      .materiality = 0,
      .format = 7,
      .encoding = 0,
  };
}

// Both entries are recorded, marked and of kind VandrelRun, one before and one after the run, and
// the plan allows a post-run marker.
VandrelCheckpointPlan harness_plan(const std::string& run_id) {
  return VandrelCheckpointPlan{
      .vandrel = {"vandrel-transcript-to-stories", kV1},
      .run_id = run_id,
      .entries = {{"checkpoint-f03-pre", "audit-f03-pre", CheckpointPhase::BeforeRun, true, true, OpKind::VandrelRun},
                  {"checkpoint-f03-run", "audit-f03-run", CheckpointPhase::AfterRun, true, true, OpKind::VandrelRun}},
      .post_marker_allowed = true,
  };
}

// The run, bundle and plan all share `run_id`, and the output refs equal the run's outputs, so
// every cross-check in the outcome agrees.
VandrelRuntimeOutcome harness_outcome(const std::string& run_id, std::optional<Semver> version) {
  return VandrelRuntimeOutcome{
      .run = harness_run(run_id, version),
      .outputs = {{"user_stories", kStoriesDigest, 0}},
      .review_packet_ids = {PacketId{"packet-f03"}},
      .output_bundle = VandrelOutputBundle{{"vandrel-transcript-to-stories", kV1}, run_id, {stories_object()}},
      .checkpoint_plan = harness_plan(run_id),
  };
}

// ---- definition ----------------------------------------------------------------------------------

TEST(VandrelDefinition, ChecksInOrder) {
  using V = Vandrel;
  // Order: schema version, name, description, then non-empty inputs, steps and outputs, then
  // capabilities, then for outputs their name, producing step, reviewing step and approval flag,
  // and last the approvals, quality checks and examples the state needs. An em-space-only
  // capability counts as blank, and its error carries the capability's fourth field.
  OrderedBreaks<V, VandrelRegistryError> steps = {
      {[](V& v) { v.schema_version = 2; }, reg::UnsupportedSchemaVersion{1, 2}},
      {[](V& v) { v.name = "  "; }, reg::BlankName{}},
      {[](V& v) { v.description = ""; }, reg::BlankDescription{}},
      {[](V& v) { v.inputs.clear(); }, reg::MissingInputs{}},
      {[](V& v) { v.steps.clear(); }, reg::MissingSteps{}},
      {[](V& v) { v.outputs.clear(); }, reg::MissingOutputs{}},
      {[](V& v) { v.capabilities.push_back({"\u2003", 2, 2, 9}); }, reg::BlankCapability{9}},
      {[](V& v) { v.outputs[0].name = " "; }, reg::BlankOutputName{}},
      {[](V& v) { v.outputs[0].step_id = "extract"; }, reg::UnknownOutputStep{"user_stories", "extract"}},
      {[](V& v) { v.steps[0].kind = kUnreviewedStepKind; },
       reg::OutputStepNotReviewed{"user_stories", "extract-grounded-stories"}},
      {[](V& v) { v.outputs[0].approval_required = false; }, reg::OutputApprovalMissing{"user_stories"}},
      {[](V& v) { v.approvals.clear(); }, reg::MissingApprovals{}},
      {[](V& v) { v.quality_checks.clear(); }, reg::MissingQualityChecks{}},
      {[](V& v) { v.examples.clear(); }, reg::MissingExamples{}},
  };
  // The member validator is wrapped so the harness can call it on a const record.
  expect_check_order(published_vandrel(), steps, [](const V& v) { return v.validate(); });
}

TEST(VandrelDefinition, Edges) {
  struct Case {
    const char* name;
    std::function<void(Vandrel&)> change;
    std::optional<VandrelRegistryError> expected;
  };
  const Case cases[] = {
      {"a blank id is not checked", [](auto& v) { v.id = ""; }, std::nullopt},
      {"an early state needs no approvals, checks or examples",
       [](auto& v) {
         v.state = VandrelState::Draft;
         v.approvals.clear();
         v.quality_checks.clear();
         v.examples.clear();
       },
       std::nullopt},
      {"a state ready to publish needs examples",
       [](auto& v) {
         v.state = VandrelState::ReadyToPublish;
         v.examples.clear();
       },
       reg::MissingExamples{}},
      {"an absent approval flag is missing", [](auto& v) { v.outputs[0].approval_required.reset(); },
       reg::OutputApprovalMissing{"user_stories"}},
      {"materiality 1 needs no reviewing step or approval flag",
       [](auto& v) {
         v.outputs[0].materiality = 1;
         v.outputs[0].approval_required.reset();
         v.steps[0].kind = kUnreviewedStepKind;
       },
       std::nullopt},
      {"an output of the review step", [](auto& v) { v.outputs[0].step_id = "adversarial-review"; }, std::nullopt},
  };
  // Each case edits a fresh published vandrel, so the one named change is its only difference from
  // a passing definition.
  for (const auto& c : cases) {
    auto v = published_vandrel();
    c.change(v);
    auto r = v.validate();
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.expected) << c.name;
  }
}

TEST(GuidedAction, FromPublished) {
  // A published vandrel yields an action holding its version ref, name, description, capability
  // labels and output names.
  auto action = GuidedVandrelAction::from_published(published_vandrel());
  ASSERT_TRUE(action);
  EXPECT_EQ(*action, (GuidedVandrelAction{{"vandrel-transcript-to-stories", kV1},
                                          "Transcript to user stories",
                                          "Extract grounded workflow stories from a counsel interview transcript",
                                          {"Read the selected local transcript"},
                                          {"user_stories"}}));
  struct Case {
    VandrelState state;
    VandrelRegistryError expected;
  };
  // ReadyToPublish gets its own NotYetPublished error. Every other non-published state, including
  // a value outside the named enumerators, gets NotPublishable.
  const Case cases[] = {
      {VandrelState::ReadyToPublish, reg::NotYetPublished{"vandrel-transcript-to-stories", VandrelState::ReadyToPublish}},
      {VandrelState::Draft, reg::NotPublishable{"vandrel-transcript-to-stories", VandrelState::Draft}},
      {VandrelState::Retired, reg::NotPublishable{"vandrel-transcript-to-stories", VandrelState::Retired}},
      {static_cast<VandrelState>(9), reg::NotPublishable{"vandrel-transcript-to-stories", static_cast<VandrelState>(9)}},
  };
  for (const auto& c : cases) {
    auto v = published_vandrel();
    v.state = c.state;
    EXPECT_EQ(GuidedVandrelAction::from_published(v).error(), c.expected) << static_cast<int>(c.state);
  }
  // A definition error is passed through as is rather than being turned into a state error.
  auto invalid = published_vandrel();
  invalid.name = "";
  EXPECT_EQ(GuidedVandrelAction::from_published(invalid).error(), VandrelRegistryError{reg::BlankName{}});
  EXPECT_EQ(b::debug_string(VandrelRegistryError{reg::NotYetPublished{"v", VandrelState::ReadyToPublish}}),
            R"(NotYetPublished { vandrel_id: "v", state: ReadyToPublish })");
}

TEST(PublishRequest, ConditionsInOrder) {
  // Starts from ReadyToPublish with every requirement flag set; this request passes.
  auto studio = [] {
    VandrelPublishRequest r{published_vandrel(), true, true, true, true};
    r.vandrel.state = VandrelState::ReadyToPublish;
    return r;
  };
  using P = VandrelPublishRequest;
  // Order: the vandrel's own definition, then a publishable state, then four recorded
  // requirements, each named by a string in the error.
  OrderedBreaks<P, VandrelRegistryError> steps = {
      {[](P& p) { p.vandrel.description = ""; }, reg::BlankDescription{}},
      {[](P& p) { p.vandrel.state = VandrelState::InReview; },
       reg::NotPublishable{"vandrel-transcript-to-stories", VandrelState::InReview}},
      {[](P& p) { p.version_pinned = false; }, reg::PublishRequirementMissing{"version pin"}},
      {[](P& p) { p.checkpoint_refs_recorded = false; }, reg::PublishRequirementMissing{"checkpoint refs"}},
      {[](P& p) { p.audit_refs_recorded = false; }, reg::PublishRequirementMissing{"audit refs"}},
      {[](P& p) { p.material_output_approved = false; }, reg::PublishRequirementMissing{"material output approval"}},
  };
  expect_check_order(studio(), steps, [](const P& p) { return p.validate(); });

  // On success the result is the reference of the vandrel being published.
  EXPECT_EQ(studio().validate(), (VandrelVersionRef{"vandrel-transcript-to-stories", kV1}));
  auto published = studio();
  // A vandrel already in the Published state is accepted too, unlike InReview.
  published.vandrel.state = VandrelState::Published;
  EXPECT_TRUE(published.validate());
  // Without a material output the approval of material output is not needed.
  auto immaterial = studio();
  immaterial.material_output_approved = false;
  immaterial.vandrel.outputs[0].materiality = kNotMaterial;
  EXPECT_TRUE(immaterial.validate());
  auto one_is_material = immaterial;
  // The added output has no approval flag and counts as material, so the material output approval
  // is required again.
  one_is_material.vandrel.outputs.push_back({"notes", "adversarial-review", std::nullopt, 1, 0});
  EXPECT_EQ(one_is_material.validate().error(), VandrelRegistryError{reg::PublishRequirementMissing{"material output approval"}});
}

// ---- runtime request -----------------------------------------------------------------------------

// The request of a Studio dry run: it may stage a Review packet but never apply one.
VandrelRuntimeRequest studio_dry_run_request(bool may_apply) {
  // No capabilities and no grants are needed, and permission is not allowed. That passes only
  // while the policy does not let the run apply a packet.
  return VandrelRuntimeRequest{
      .workspace_id = "ws-1",
      .thread_id = "thread-studio-dry-run",
      .device_id = "desktop-local",
      .sequence = 1,
      .inputs = {{"transcript", kTranscriptDigest}},
      .capabilities = {},
      .grants = {},
      .vandrel = VandrelVersionRef{"studio-candidate-transcript-to-stories", Semver{0, 1, 0}},
      .packet_policy = {true, may_apply},
      .permission_allowed = false,
      .mode = 3,
  };
}

TEST(RuntimeRequest, ChecksInOrder) {
  using R = VandrelRuntimeRequest;
  // Order: a vandrel ref, mode 3, inputs present and none blank, then permission when the policy
  // may apply a packet, and last every capability requirement matched by a grant. The
  // unmatched-capability error carries the requirement's fourth field.
  OrderedBreaks<R, VandrelRuntimeError> steps = {
      {[](R& r) { r.vandrel.reset(); }, rt::MissingVandrelRef{}},
      {[](R& r) { r.mode = 2; }, rt::UnsupportedMode{2}},
      {[](R& r) { r.inputs.clear(); }, rt::MissingInputs{}},
      {[](R& r) { r.inputs.push_back({"second", " "}); }, rt::BlankInput{}},
      {[](R& r) {
         r.packet_policy.may_apply_review_packet = true;
         r.permission_allowed = false;
       },
       rt::PermissionNotAllowed{}},
      {[](R& r) { r.grants.clear(); }, rt::CapabilityNotGranted{0}},
  };
  expect_check_order(harness_request(), steps, [](const R& r) { return r.validate(); });
}

// Applying a packet needs the request's permission flag, while staging alone does not.
TEST(RuntimeRequest, StudioDryRunProof) {
  EXPECT_TRUE(studio_dry_run_request(false).validate());
  auto probe = studio_dry_run_request(true);
  EXPECT_EQ(probe.validate().error(), VandrelRuntimeError{rt::PermissionNotAllowed{}});
  probe.permission_allowed = true;
  EXPECT_TRUE(probe.validate());
}

TEST(RuntimeRequest, GrantMatching) {
  struct Case {
    const char* name;
    VandrelRuntimeCapabilityGrant grant;
    bool matches;
  };
  // A grant matches a requirement by its three classifiers and its granted flag. Its label only
  // has to be non-blank and is not compared with the requirement's label.
  const Case cases[] = {
      {"same classifiers, granted, labelled", {"any label at all", 1, 1, 0, true}, true},
      {"not granted", {"Read the selected local transcript", 1, 1, 0, false}, false},
      {"blank label", {" ", 1, 1, 0, true}, false},
      {"other kind", {"l", 2, 1, 0, true}, false},
      {"other scope", {"l", 1, 2, 0, true}, false},
      {"other access", {"l", 1, 1, 1, true}, false},
  };
  for (const auto& c : cases) {
    auto request = harness_request();
    request.grants = {c.grant};
    auto r = request.validate();
    EXPECT_EQ(r.has_value(), c.matches) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), VandrelRuntimeError{rt::CapabilityNotGranted{0}}) << c.name;
    }
  }
  // Each requirement needs its own grant; the first unmatched one is reported.
  auto request = harness_request();
  // No grant has these classifiers, and the error reports this requirement's fourth field, 2.
  request.capabilities.push_back({"Write the draft", 3, 1, 2});
  EXPECT_EQ(request.validate().error(), VandrelRuntimeError{rt::CapabilityNotGranted{2}});
}

// ---- run and outcome -----------------------------------------------------------------------------

TEST(RuntimeOutcome, DeterministicRunPasses) {
  // An empty run id passes as well, so the outcome checks that the run, bundle and plan ids agree
  // but not that they are non-blank.
  for (const char* run_id : {"run-1", ""}) EXPECT_TRUE(harness_outcome(run_id, kV1).validate()) << '"' << run_id << '"';
}

TEST(RuntimeOutcome, VersionPin) {
  struct Case {
    std::optional<Semver> requested;
    VandrelRuntimeError expected;
  };
  // An unpinned run fails inside the run check and is wrapped as InvalidRun. A pinned version
  // other than kV1, even a patch apart, passes the run check but fails when the bundle's vandrel
  // ref is compared with the run.
  const Case cases[] = {
      {std::nullopt, rt::InvalidRun{run_e::MissingVersion{}}},
      {Semver{1, 0, 1}, rt::BundleVandrelMismatch{}},
      {Semver{2, 3, 4}, rt::BundleVandrelMismatch{}},
  };
  for (const auto& c : cases) EXPECT_EQ(harness_outcome("run-1", c.requested).validate().error(), c.expected);
  // A nested error prints as the outer name with the inner one in parentheses.
  EXPECT_EQ(b::debug_string(VandrelRuntimeError{rt::InvalidRun{run_e::MissingVersion{}}}), "InvalidRun(MissingVersion)");
}

TEST(RunRecord, ChecksInOrder) {
  using R = VandrelRun;
  // Order: version pin, inputs and outputs present, then blank input names, output digests,
  // approval notes and provenance labels, then checkpoint and audit refs, and last the sign-offs
  // of a completed run. BlankApproval names the note's id, and a tab-only note counts as blank.
  OrderedBreaks<R, VandrelRunError> steps = {
      {[](R& r) { r.pinned_version.reset(); }, run_e::MissingVersion{}},
      {[](R& r) { r.inputs.clear(); }, run_e::MissingRunInputs{}},
      {[](R& r) { r.outputs.clear(); }, run_e::MissingRunOutputs{}},
      {[](R& r) { r.inputs[0].name = ""; }, run_e::BlankRunInput{}},
      {[](R& r) { r.outputs[0].digest = " "; }, run_e::BlankRunOutput{}},
      {[](R& r) { r.approval_notes = {{"a-1", "fine"}, {"a-2", "\t"}}; }, run_e::BlankApproval{"a-2"}},
      {[](R& r) { r.provenance[0].label = ""; }, run_e::BlankRunEvidence{}},
      {[](R& r) { r.checkpoint_refs.clear(); }, run_e::MissingRunCheckpoint{}},
      {[](R& r) { r.audit_refs.clear(); }, run_e::MissingRunAudit{}},
      {[](R& r) { r.approvals.clear(); }, run_e::MissingRunApproval{}},
      {[](R& r) { r.quality_results.clear(); }, run_e::MissingQualityResult{}},
  };
  expect_check_order(harness_run("run-1", kV1), steps, [](const R& r) { return r.validate(); });

  auto running = harness_run("run-1", kV1);
  running.state = VandrelRunState::Running;
  running.approvals.clear();
  running.quality_results.clear();
  EXPECT_TRUE(running.validate());  // sign-offs are due only once the run completed
}

TEST(RuntimeOutcome, ChecksInOrder) {
  using O = VandrelRuntimeOutcome;
  // Order: the run's own check, then output refs present and equal to the run's outputs including
  // materiality, then the bundle's presence and run id, a review packet for material output, and
  // last the plan's presence and run id.
  OrderedBreaks<O, VandrelRuntimeError> steps = {
      {[](O& o) { o.run.pinned_version.reset(); }, rt::InvalidRun{run_e::MissingVersion{}}},
      {[](O& o) { o.outputs.clear(); }, rt::MissingOutputRefs{}},
      {[](O& o) { o.outputs = {{"user_stories", kStoriesDigest, 1}}; }, rt::OutputRefsMismatch{}},
      {[](O& o) { o.output_bundle.reset(); }, rt::MissingOutputBundle{}},
      {[](O& o) { o.output_bundle->run_id = "run-2"; }, rt::BundleRunMismatch{}},
      {[](O& o) { o.review_packet_ids.clear(); }, rt::MaterialOutputNotApproved{}},
      {[](O& o) { o.checkpoint_plan.reset(); }, rt::MissingCheckpointPlan{}},
      {[](O& o) { o.checkpoint_plan->run_id = "run-2"; }, rt::PlanRunMismatch{}},
  };
  expect_check_order(harness_outcome("run-1", kV1), steps, [](const O& o) { return o.validate(); });

  auto extra = harness_outcome("run-1", kV1);
  // A duplicated ref also mismatches, so the refs must equal the run's outputs in count and not
  // merely cover them.
  extra.outputs.push_back(extra.outputs[0]);
  EXPECT_EQ(extra.validate().error(), VandrelRuntimeError{rt::OutputRefsMismatch{}});
}

TEST(RuntimeOutcome, ImmaterialRunNeedsNoBundlePlanOrPacket) {
  // With every output at kNotMaterial, the run needs no checkpoint, audit, approval or quality
  // records, and the outcome needs no packet, bundle or plan.
  auto outcome = harness_outcome("run-1", kV1);
  outcome.run.outputs[0].materiality = kNotMaterial;
  outcome.outputs[0].materiality = kNotMaterial;
  outcome.run.checkpoint_refs.clear();
  outcome.run.audit_refs.clear();
  outcome.run.approvals.clear();
  outcome.run.quality_results.clear();
  outcome.review_packet_ids.clear();
  outcome.output_bundle.reset();
  outcome.checkpoint_plan.reset();
  EXPECT_TRUE(outcome.validate());
  // A bundle that is present is still checked.
  outcome.output_bundle = VandrelOutputBundle{{"vandrel-transcript-to-stories", kV1}, "run-1", {}};
  EXPECT_EQ(outcome.validate().error(), VandrelRuntimeError{rt::EmptyOutputBundle{}});
}

TEST(OutputBundle, ChecksInOrder) {
  using B = VandrelOutputBundle;
  const auto run = harness_run("run-1", kV1);
  // Order: the run id, then the bundle's vandrel ref against the run's vandrel id and pinned
  // version, then a non-empty object list, then each object named after a run output, then the
  // object's own checks.
  OrderedBreaks<B, VandrelRuntimeError> steps = {
      {[](B& bundle) { bundle.run_id = "run-x"; }, rt::BundleRunMismatch{}},
      {[](B& bundle) { bundle.vandrel.vandrel_id = "vandrel-other"; }, rt::BundleVandrelMismatch{}},
      {[](B& bundle) { bundle.objects.clear(); }, rt::EmptyOutputBundle{}},
      {[](B& bundle) {
         bundle.objects = {stories_object(), stories_object()};
         bundle.objects[1].name = "summary";
       },
       rt::UnknownOutputObject{"summary"}},
      {[](B& bundle) { bundle.objects[0].digest = ""; }, rt::BlankObjectRef{"user_stories"}},
  };
  expect_check_order(*harness_outcome("run-1", kV1).output_bundle, steps,
                     [&](const B& bundle) { return bundle.validate_for_run(run); });
  // A run without a pinned version cannot match the bundle's versioned ref.
  auto unpinned = run;
  unpinned.pinned_version.reset();
  EXPECT_EQ(harness_outcome("run-1", kV1).output_bundle->validate_for_run(unpinned).error(),
            VandrelRuntimeError{rt::BundleVandrelMismatch{}});
}

TEST(OutputObject, ChecksInOrder) {
  using Obj = VandrelOutputObject;
  const VandrelRunOutputRef output{"user_stories", kStoriesDigest, 0};
  // Order: name, digest, materiality equal to the output ref's, no raw content, a supported
  // format, then grounding by a review packet, evidence and quality checks, and last no blank
  // evidence or quality-check entries.
  OrderedBreaks<Obj, VandrelRuntimeError> steps = {
      {[](Obj& o) { o.name = ""; }, rt::BlankObjectName{}},
      {[](Obj& o) { o.digest = " "; }, rt::BlankObjectRef{"user_stories"}},
      {[](Obj& o) { o.materiality = 1; }, rt::ObjectClassMismatch{"user_stories"}},
      {[](Obj& o) { o.contains_raw_content = true; }, rt::RawContentInObject{"user_stories"}},
      {[](Obj& o) { o.format = kUnsupportedMaterialFormat; }, rt::UnsupportedObjectFormat{"user_stories"}},
      {[](Obj& o) { o.review_packet_id.reset(); }, rt::MissingObjectGrounding{"user_stories"}},
      {[](Obj& o) { o.evidence.clear(); }, rt::MissingObjectEvidence{"user_stories"}},
      {[](Obj& o) { o.quality_checks.clear(); }, rt::MissingObjectQualityChecks{"user_stories"}},
      {[](Obj& o) { o.evidence.push_back({"C-2", "", "sha256:z"}); }, rt::BlankObjectEvidence{"user_stories"}},
      {[](Obj& o) { o.quality_checks.push_back({" ", false, false}); }, rt::BlankObjectQualityCheck{"user_stories"}},
  };
  expect_check_order(stories_object(), steps, [&](const Obj& o) { return o.validate_against(output); });

  // A material object of class 1 is grounded by a Review packet alone; an immaterial one needs
  // no grounding and may take any format.
  VandrelOutputObject packet_only = stories_object();
  // The output ref passed below also has materiality 1; otherwise the class check would fail
  // first.
  packet_only.materiality = 1;
  packet_only.evidence.clear();
  packet_only.quality_checks.clear();
  EXPECT_TRUE(packet_only.validate_against({"user_stories", kStoriesDigest, 1}));
  VandrelOutputObject immaterial = packet_only;
  immaterial.materiality = kNotMaterial;
  immaterial.review_packet_id.reset();
  immaterial.format = kUnsupportedMaterialFormat;
  EXPECT_TRUE(immaterial.validate_against({"user_stories", kStoriesDigest, kNotMaterial}));
}

TEST(CheckpointPlan, ChecksInOrder) {
  using P = VandrelCheckpointPlan;
  const auto run = harness_run("run-1", kV1);
  // Order: the run id and the vandrel ref against the run, then each entry's op kind, blank
  // checkpoint id and blank audit ref, then permission for a marked after-run entry, and last that
  // both the before-run and after-run entries are recorded.
  OrderedBreaks<P, VandrelRuntimeError> steps = {
      {[](P& p) { p.run_id = "run-x"; }, rt::PlanRunMismatch{}},
      {[](P& p) { p.vandrel.version = Semver{1, 0, 1}; }, rt::PlanVandrelMismatch{}},
      {[](P& p) { p.entries[0].op_kind = OpKind::ApplyPacket; }, rt::PlanEntryNotVandrelRun{OpKind::ApplyPacket}},
      {[](P& p) { p.entries[0].checkpoint_id = " "; }, rt::PlanEntryBlankCheckpoint{}},
      {[](P& p) { p.entries[1].audit_ref = ""; }, rt::PlanEntryBlankAudit{}},
      {[](P& p) { p.post_marker_allowed = false; }, rt::PlanEntryMarked{}},
      {[](P& p) { p.entries[0].recorded = false; }, rt::MissingPreRunCheckpoint{}},
      {[](P& p) { p.entries[1].recorded = false; }, rt::MissingPostRunCheckpoint{}},
  };
  expect_check_order(harness_plan("run-1"), steps, [&](const P& p) { return p.validate_for_run(run); });

  // A before-run marker is never refused; only an after-run one needs the plan's permission.
  auto plan = harness_plan("run-1");
  // With the permission off, the plan passes once the after-run entry is unmarked, while the
  // before-run entry stays marked.
  plan.post_marker_allowed = false;
  plan.entries[1].marked = false;
  EXPECT_TRUE(plan.validate_for_run(run));
  EXPECT_EQ(b::debug_string(VandrelRuntimeError{rt::PlanEntryNotVandrelRun{OpKind::ApplyPacket}}),
            "PlanEntryNotVandrelRun(ApplyPacket)");
}

TEST(VandrelRecords, DebugForms) {
  // Enums print by enumerator name, structs in field-listing form with nested structs inline, and
  // single-payload error alternatives as the name with the payload in parentheses.
  EXPECT_EQ(b::debug_string(VandrelRunState::Completed), "Completed");
  EXPECT_EQ(b::debug_string(VandrelVersionRef{"vandrel-transcript-to-stories", kV1}),
            R"(VandrelVersionRef { vandrel_id: "vandrel-transcript-to-stories", version: Semver { major: 1, minor: 0, patch: 0 } })");
  EXPECT_EQ(b::debug_string(VandrelRegistryError{reg::PublishRequirementMissing{"version pin"}}),
            R"(PublishRequirementMissing("version pin"))");
}

}  // namespace
}  // namespace vandrels::contracts
