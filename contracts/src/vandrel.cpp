/*
 * Validation rules for vandrel definitions, publish requests, runtime requests, runs and run
 * outcomes; each validator stops at the first failing rule and returns it. Definition validation
 * feeds from_published and publish requests. Outcome validation runs the run's own checks, then
 * the output bundle, whose objects are each checked against the run output of the same name, then
 * the checkpoint plan. Material outputs add requirements at each layer: checkpoint and audit refs,
 * approvals, review packets, a bundle, and recorded checkpoints before and after the run.
 */
#include "vandrels/contracts/vandrel.hpp"

#include <algorithm>

namespace vandrels::contracts {

namespace {

namespace reg = vandrel_registry_error;
namespace run_e = vandrel_run_error;
namespace rt = vandrel_runtime_error;

// A definition with any other schema version is refused before any other field is read.
constexpr std::uint32_t kSchemaVersion = 1;

// ReadyToPublish counts as publishable, so its definitions already need approvals, quality checks
// and examples.
bool is_publishable(VandrelState state) { return state == VandrelState::ReadyToPublish || state == VandrelState::Published; }

template <class List, class Pred>
bool any(const List& list, Pred pred) {
  return std::any_of(list.begin(), list.end(), pred);
}

bool has_material(const std::vector<VandrelOutputField>& outputs) {
  return any(outputs, [](const auto& o) { return is_material(o.materiality); });
}

// Every output needs a name and a step_id naming one of the definition's steps. Only outputs at
// kStrictestMateriality must also come from a step whose kind is not kUnreviewedStepKind, and have
// approval_required equal to true.
RegistryResult<void> validate_output(const VandrelOutputField& output, const std::vector<VandrelStep>& steps) {
  if (is_blank(output.name)) return std::unexpected(reg::BlankOutputName{});
  const auto step = std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.id == output.step_id; });
  if (step == steps.end()) return std::unexpected(reg::UnknownOutputStep{output.name, output.step_id});
  if (output.materiality != kStrictestMateriality) return {};
  if (step->kind == kUnreviewedStepKind) return std::unexpected(reg::OutputStepNotReviewed{output.name, step->id});
  if (output.approval_required != true) return std::unexpected(reg::OutputApprovalMissing{output.name});
  return {};
}

// A run without a pinned version never matches, so bundles and plans for unpinned runs are
// refused.
bool same_vandrel(const VandrelVersionRef& ref, const VandrelRun& run) {
  return run.pinned_version && ref.vandrel_id == run.vandrel_id && ref.version == *run.pinned_version;
}

// Kind, scope and access must all match, the grant must be granted, and its label must not be
// blank; a matching but unlabelled grant satisfies nothing.
bool grant_matches(const VandrelRuntimeCapabilityGrant& grant, const CapabilityRequirement& requirement) {
  return grant.granted && grant.kind == requirement.kind && grant.scope == requirement.scope &&
         grant.access == requirement.access && !is_blank(grant.label);
}

bool evidence_blank(const VandrelEvidenceRef& ref) { return is_blank(ref.id) || is_blank(ref.label) || is_blank(ref.digest); }

bool output_ref_blank(const VandrelRunOutputRef& ref) { return is_blank(ref.name) || is_blank(ref.digest); }

}  // namespace

// ---- definition ----------------------------------------------------------------------------------

RegistryResult<void> Vandrel::validate() const {
  if (schema_version != kSchemaVersion) return std::unexpected(reg::UnsupportedSchemaVersion{kSchemaVersion, schema_version});
  if (is_blank(name)) return std::unexpected(reg::BlankName{});
  if (is_blank(description)) return std::unexpected(reg::BlankDescription{});
  if (inputs.empty()) return std::unexpected(reg::MissingInputs{});
  if (steps.empty()) return std::unexpected(reg::MissingSteps{});
  if (outputs.empty()) return std::unexpected(reg::MissingOutputs{});
  // Capabilities may be absent; only the labels of those present are checked.
  for (const auto& capability : capabilities)
    if (is_blank(capability.label)) return std::unexpected(reg::BlankCapability{capability.access});
  for (const auto& output : outputs) TRYV(validate_output(output, steps));
  // Only publishable states need approvals, quality checks and examples, checked in that order.
  if (is_publishable(state)) {
    if (approvals.empty()) return std::unexpected(reg::MissingApprovals{});
    if (quality_checks.empty()) return std::unexpected(reg::MissingQualityChecks{});
    if (examples.empty()) return std::unexpected(reg::MissingExamples{});
  }
  return {};
}

// Requires a full definition check first. ReadyToPublish gets its own NotYetPublished error and
// any other non-Published state gets NotPublishable. Capability labels and output names are copied
// in definition order.
RegistryResult<GuidedVandrelAction> GuidedVandrelAction::from_published(const Vandrel& definition) {
  TRYV(definition.validate());
  if (definition.state == VandrelState::ReadyToPublish)
    return std::unexpected(reg::NotYetPublished{definition.id, definition.state});
  if (definition.state != VandrelState::Published) return std::unexpected(reg::NotPublishable{definition.id, definition.state});
  GuidedVandrelAction action{VandrelVersionRef::from_vandrel(definition), definition.name, definition.description, {}, {}};
  for (const auto& capability : definition.capabilities) action.capability_labels.push_back(capability.label);
  for (const auto& output : definition.outputs) action.output_names.push_back(output.name);
  return action;
}

// Requirement flags are checked in a fixed order. The material-output approval flag is only
// demanded when some output is material, so a definition whose outputs are all immaterial
// publishes with that flag false.
RegistryResult<VandrelVersionRef> VandrelPublishRequest::validate() const {
  TRYV(vandrel.validate());
  if (!is_publishable(vandrel.state)) return std::unexpected(reg::NotPublishable{vandrel.id, vandrel.state});
  if (!version_pinned) return std::unexpected(reg::PublishRequirementMissing{"version pin"});
  if (!checkpoint_refs_recorded) return std::unexpected(reg::PublishRequirementMissing{"checkpoint refs"});
  if (!audit_refs_recorded) return std::unexpected(reg::PublishRequirementMissing{"audit refs"});
  if (!material_output_approved && has_material(vandrel.outputs))
    return std::unexpected(reg::PublishRequirementMissing{"material output approval"});
  return VandrelVersionRef::from_vandrel(vandrel);
}

// ---- runtime request -----------------------------------------------------------------------------

RuntimeResult<void> VandrelRuntimeRequest::validate() const {
  if (!vandrel) return std::unexpected(rt::MissingVandrelRef{});
  if (mode != kSupportedRuntimeMode) return std::unexpected(rt::UnsupportedMode{mode});
  if (inputs.empty()) return std::unexpected(rt::MissingInputs{});
  for (const auto& input : inputs)
    if (is_blank(input.name) || is_blank(input.digest)) return std::unexpected(rt::BlankInput{});
  // Only a policy that may apply review packets needs explicit permission; otherwise
  // permission_allowed is not consulted.
  if (packet_policy.may_apply_review_packet && !permission_allowed) return std::unexpected(rt::PermissionNotAllowed{});
  for (const auto& requirement : capabilities) {
    // Each requirement needs at least one matching grant; extra grants are ignored, and the error
    // names the access of the first unmet requirement.
    const bool granted = any(grants, [&](const auto& grant) { return grant_matches(grant, requirement); });
    if (!granted) return std::unexpected(rt::CapabilityNotGranted{requirement.access});
  }
  return {};
}

// ---- run -----------------------------------------------------------------------------------------

bool VandrelRun::has_material_output() const {
  return any(outputs, [](const auto& o) { return is_material(o.materiality); });
}

// Basic run fields are checked for every run. A material output then requires checkpoint and audit
// refs. Only a Completed material run also needs approvals and quality results, so a material run
// in any other state passes without approvals.
std::expected<void, VandrelRunError> VandrelRun::validate() const {
  if (!pinned_version) return std::unexpected(run_e::MissingVersion{});
  if (inputs.empty()) return std::unexpected(run_e::MissingRunInputs{});
  if (outputs.empty()) return std::unexpected(run_e::MissingRunOutputs{});
  if (any(inputs, [](const auto& i) { return is_blank(i.name) || is_blank(i.digest); }))
    return std::unexpected(run_e::BlankRunInput{});
  if (any(outputs, output_ref_blank)) return std::unexpected(run_e::BlankRunOutput{});
  for (const auto& note : approval_notes)
    if (is_blank(note.text)) return std::unexpected(run_e::BlankApproval{note.approval_id});
  if (any(provenance, evidence_blank)) return std::unexpected(run_e::BlankRunEvidence{});
  if (!has_material_output()) return {};
  if (checkpoint_refs.empty()) return std::unexpected(run_e::MissingRunCheckpoint{});
  if (audit_refs.empty()) return std::unexpected(run_e::MissingRunAudit{});
  if (state != VandrelRunState::Completed) return {};
  if (approvals.empty()) return std::unexpected(run_e::MissingRunApproval{});
  if (quality_results.empty()) return std::unexpected(run_e::MissingQualityResult{});
  return {};
}

// ---- outcome -------------------------------------------------------------------------------------

RuntimeResult<void> VandrelOutputObject::validate_against(const VandrelRunOutputRef& output) const {
  // Materiality must equal the run's output ref, and raw content is refused outright. Material
  // objects need a supported format and either evidence or a review packet id.
  // kStrictestMateriality objects need evidence and quality checks whatever their packet. Blank
  // evidence refs and blank check names are refused at every materiality.
  if (is_blank(name)) return std::unexpected(rt::BlankObjectName{});
  if (is_blank(digest)) return std::unexpected(rt::BlankObjectRef{name});
  if (materiality != output.materiality) return std::unexpected(rt::ObjectClassMismatch{name});
  if (contains_raw_content) return std::unexpected(rt::RawContentInObject{name});
  if (is_material(materiality)) {
    if (format == kUnsupportedMaterialFormat) return std::unexpected(rt::UnsupportedObjectFormat{name});
    if (evidence.empty() && !review_packet_id) return std::unexpected(rt::MissingObjectGrounding{name});
  }
  if (materiality == kStrictestMateriality) {
    if (evidence.empty()) return std::unexpected(rt::MissingObjectEvidence{name});
    if (quality_checks.empty()) return std::unexpected(rt::MissingObjectQualityChecks{name});
  }
  if (any(evidence, evidence_blank)) return std::unexpected(rt::BlankObjectEvidence{name});
  if (any(quality_checks, [](const auto& check) { return is_blank(check.name); }))
    return std::unexpected(rt::BlankObjectQualityCheck{name});
  return {};
}

RuntimeResult<void> VandrelOutputBundle::validate_for_run(const VandrelRun& run) const {
  if (run_id != run.run_id) return std::unexpected(rt::BundleRunMismatch{});
  if (!same_vandrel(vandrel, run)) return std::unexpected(rt::BundleVandrelMismatch{});
  if (objects.empty()) return std::unexpected(rt::EmptyOutputBundle{});
  // Objects are matched to run outputs by name only, taking the first match, so objects sharing a
  // name are all checked against the same output ref.
  for (const auto& object : objects) {
    const auto output =
        std::find_if(run.outputs.begin(), run.outputs.end(), [&](const auto& o) { return o.name == object.name; });
    if (output == run.outputs.end()) return std::unexpected(rt::UnknownOutputObject{object.name});
    TRYV(object.validate_against(*output));
  }
  return {};
}

RuntimeResult<void> VandrelCheckpointPlan::validate_for_run(const VandrelRun& run) const {
  if (run_id != run.run_id) return std::unexpected(rt::PlanRunMismatch{});
  if (!same_vandrel(vandrel, run)) return std::unexpected(rt::PlanVandrelMismatch{});
  // Every entry must pass these checks, and a marked AfterRun entry is refused unless
  // post_marker_allowed is set.
  for (const auto& entry : entries) {
    if (entry.op_kind != OpKind::VandrelRun) return std::unexpected(rt::PlanEntryNotVandrelRun{entry.op_kind});
    if (is_blank(entry.checkpoint_id)) return std::unexpected(rt::PlanEntryBlankCheckpoint{});
    if (is_blank(entry.audit_ref)) return std::unexpected(rt::PlanEntryBlankAudit{});
    if (!post_marker_allowed && entry.phase == CheckpointPhase::AfterRun && entry.marked)
      return std::unexpected(rt::PlanEntryMarked{});
  }
  if (!run.has_material_output()) return {};
  // Unrecorded entries do not count: a material run needs a recorded BeforeRun and a recorded
  // AfterRun entry, and a missing pre-run one is reported first.
  const auto recorded_at = [&](CheckpointPhase phase) {
    return any(entries, [&](const auto& e) { return e.recorded && e.phase == phase; });
  };
  if (!recorded_at(CheckpointPhase::BeforeRun)) return std::unexpected(rt::MissingPreRunCheckpoint{});
  if (!recorded_at(CheckpointPhase::AfterRun)) return std::unexpected(rt::MissingPostRunCheckpoint{});
  return {};
}

RuntimeResult<void> VandrelRuntimeOutcome::validate() const {
  // A failing run check is wrapped in InvalidRun and returned before anything else is looked at.
  if (auto valid = run.validate(); !valid) return std::unexpected(rt::InvalidRun{std::move(valid).error()});
  if (outputs.empty()) return std::unexpected(rt::MissingOutputRefs{});
  // The outcome's output refs must compare equal to the run's as a whole, not merely cover them.
  if (outputs != run.outputs) return std::unexpected(rt::OutputRefsMismatch{});
  const bool material = run.has_material_output();
  // A bundle is optional for immaterial runs but is still validated when present.
  if (!output_bundle && material) return std::unexpected(rt::MissingOutputBundle{});
  if (output_bundle) TRYV(output_bundle->validate_for_run(run));
  if (!material) return {};
  // Material outputs need at least one review packet id and a checkpoint plan, and the plan's own
  // result is returned.
  if (review_packet_ids.empty()) return std::unexpected(rt::MaterialOutputNotApproved{});
  if (!checkpoint_plan) return std::unexpected(rt::MissingCheckpointPlan{});
  return checkpoint_plan->validate_for_run(run);
}

}  // namespace vandrels::contracts
