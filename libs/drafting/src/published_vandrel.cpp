/*
 * Defines the single bundled published vandrel, transcript to user stories, and serves it through
 * BundledVandrelRegistry. published_vandrel fills every field from fixed constants.
 * published_definitions rebuilds the one-element list on each call, so list_guided_actions and
 * get_version each work on fresh copies. transcript_input_ref pairs the transcript input name with
 * a fixed hash reference string.
 */
#include "vandrels/drafting/published_vandrel.hpp"

#include <utility>

#include "vandrels/base/result.hpp"

namespace vandrels::drafting {

namespace c = vandrels::contracts;

namespace {

constexpr std::string_view kTranscriptCapabilityLabel = "Read the selected local transcript";
constexpr std::string_view kExtractStepId = "extract-grounded-stories";
constexpr std::string_view kTranscriptPath = "fixtures/veska/transcript.json";

// Step kinds: 1 extracts, 4 reviews adversarially.
constexpr std::uint8_t kExtractStepKind = 1;
constexpr std::uint8_t kAdversarialReviewStepKind = 4;
constexpr std::uint8_t kStructuredJsonFormat = 5;

// A fresh copy per call lets get_version move its match out without affecting later calls.
std::vector<c::Vandrel> published_definitions() { return {published_vandrel()}; }

}  // namespace

c::Vandrel published_vandrel() {
  c::Vandrel v;
  v.id = std::string(kTranscriptVandrelId);
  v.name = "Transcript to user stories";
  v.description = "Extract grounded workflow stories from a counsel interview transcript";
  v.inputs = {c::VandrelInput{std::string(kTranscriptInputName), "Sample local transcript", true}};
  // Two steps, extraction first and then adversarial review, using the step kinds defined above.
  v.steps = {
      c::VandrelStep{std::string(kExtractStepId), "Extract grounded stories", std::nullopt, std::nullopt, false, kExtractStepKind},
      c::VandrelStep{"adversarial-review", "Adversarial grounding review", std::nullopt, std::nullopt, false,
                     kAdversarialReviewStepKind},
  };
  v.capabilities = {c::CapabilityRequirement{std::string(kTranscriptCapabilityLabel), 1, 1, 0}};
  // The output field names the extract step id, tying the stories output to that step.
  v.outputs = {c::VandrelOutputField{std::string(kUserStoriesOutputName), std::string(kExtractStepId), true,
                                     c::kStrictestMateriality, kStructuredJsonFormat}};
  v.approvals = {c::ApprovalRequirement{"Publish only after adversarial grounding review", true}};
  v.quality_checks = {c::QualityCheck{"adversarial story grounding", true, true}};
  v.examples = {c::VandrelExample{"Veska transcript", std::string(kTranscriptPath), "expected/veska/user-stories.json"}};
  // The version record's source list holds the same transcript path the example uses.
  v.version_record = c::VandrelVersionRecord{"lumen-release-kit",     {std::string(kTranscriptPath)}, {}, "deterministic fixture",
                                             "F-03 release-gate vandrel", 1};
  v.schema_version = 1;
  v.version = c::Semver{1, 0, 0};
  v.state = c::VandrelState::Published;
  return v;
}

c::VandrelRunInputRef transcript_input_ref() {
  return c::VandrelRunInputRef{std::string(kTranscriptInputName), "sha256:sample-veska-interview-transcript-fixture-v1"};
}

c::RegistryResult<std::vector<c::GuidedVandrelAction>> BundledVandrelRegistry::list_guided_actions(
    const c::WorkspaceId&, const c::VandrelRegistryActor&) const {
  std::vector<c::GuidedVandrelAction> actions;
  // TRY returns the first conversion error from the method; otherwise there is one action per
  // published definition.
  for (const c::Vandrel& definition : published_definitions()) actions.push_back(TRY(c::GuidedVandrelAction::from_published(definition)));
  return actions;
}

c::RegistryResult<c::Vandrel> BundledVandrelRegistry::get_version(const c::VandrelVersionRef& ref) const {
  // A match needs both the id and the exact version; the definition is moved out of this call's
  // own temporary list.
  for (c::Vandrel& definition : published_definitions())
    if (definition.id == ref.vandrel_id && definition.version == ref.version) return std::move(definition);
  // Reached for an unknown id or any unpublished version, and carries back the requested pair.
  return std::unexpected(c::vandrel_registry_error::NotFound{ref.vandrel_id, ref.version});
}

}  // namespace vandrels::drafting
