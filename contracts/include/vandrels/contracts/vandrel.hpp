#pragma once
// A vandrel is a published, versioned workflow definition. This module holds the definition, its
// version reference and registry entry, the publish request, the runtime request, the run record
// and its outcome (output bundle and checkpoint plan), and their pure validators, which check in
// a fixed order and answer the first failure.
//
// Materiality: output class 0 and 1 are material, 2 is not; class 0 is the strictest.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

inline constexpr std::uint8_t kStrictestMateriality = 0;
inline constexpr std::uint8_t kNotMaterial = 2;
constexpr bool is_material(std::uint8_t materiality) { return materiality != kNotMaterial; }

// Only the last two states can be published; only the last one is listed.
enum class VandrelState : std::uint8_t { Draft, InReview, ReadyToPublish, Published, Retired };
constexpr auto describe(b::Tag<VandrelState>) {
  return b::enumeration<VandrelState>("VandrelState", "Draft", "InReview", "ReadyToPublish", "Published", "Retired");
}

struct VandrelInput {
  std::string name;
  std::string label;
  bool required = false;
  friend bool operator==(const VandrelInput&, const VandrelInput&) = default;
};
constexpr auto describe(b::Tag<VandrelInput>) {
  return b::record<VandrelInput>("VandrelInput", b::field("name", &VandrelInput::name), b::field("label", &VandrelInput::label),
                                 b::field("required", &VandrelInput::required));
}

// A step of kind 0 does not review what it produces, so it cannot produce an output of the
// strictest materiality.
inline constexpr std::uint8_t kUnreviewedStepKind = 0;

struct VandrelStep {
  std::string id;
  std::string title;
  std::optional<std::string> instructions_ref;
  std::optional<std::string> tool_ref;
  bool optional_step = false;
  std::uint8_t kind = kUnreviewedStepKind;
  friend bool operator==(const VandrelStep&, const VandrelStep&) = default;
};
constexpr auto describe(b::Tag<VandrelStep>) {
  using R = VandrelStep;
  return b::record<R>("VandrelStep", b::field("id", &R::id), b::field("title", &R::title),
                      b::field("instructions_ref", &R::instructions_ref), b::field("tool_ref", &R::tool_ref),
                      b::field("optional_step", &R::optional_step), b::field("kind", &R::kind));
}

// Identified by its three classifiers; the label is for people.
struct CapabilityRequirement {
  std::string label;
  std::uint8_t kind = 0;
  std::uint8_t scope = 0;
  std::uint8_t access = 0;
  friend bool operator==(const CapabilityRequirement&, const CapabilityRequirement&) = default;
};
constexpr auto describe(b::Tag<CapabilityRequirement>) {
  using R = CapabilityRequirement;
  return b::record<R>("CapabilityRequirement", b::field("label", &R::label), b::field("kind", &R::kind),
                      b::field("scope", &R::scope), b::field("access", &R::access));
}

struct VandrelOutputField {
  std::string name;
  std::string step_id;  // the step that produces it
  std::optional<bool> approval_required;
  std::uint8_t materiality = kNotMaterial;
  std::uint8_t format = 0;
  friend bool operator==(const VandrelOutputField&, const VandrelOutputField&) = default;
};
constexpr auto describe(b::Tag<VandrelOutputField>) {
  using R = VandrelOutputField;
  return b::record<R>("VandrelOutputField", b::field("name", &R::name), b::field("step_id", &R::step_id),
                      b::field("approval_required", &R::approval_required), b::field("materiality", &R::materiality),
                      b::field("format", &R::format));
}

struct ApprovalRequirement {
  std::string label;
  bool required = false;
  friend bool operator==(const ApprovalRequirement&, const ApprovalRequirement&) = default;
};
constexpr auto describe(b::Tag<ApprovalRequirement>) {
  return b::record<ApprovalRequirement>("ApprovalRequirement", b::field("label", &ApprovalRequirement::label),
                                        b::field("required", &ApprovalRequirement::required));
}

struct QualityCheck {
  std::string name;
  bool blocking = false;
  bool passed = false;
  friend bool operator==(const QualityCheck&, const QualityCheck&) = default;
};
constexpr auto describe(b::Tag<QualityCheck>) {
  return b::record<QualityCheck>("QualityCheck", b::field("name", &QualityCheck::name),
                                 b::field("blocking", &QualityCheck::blocking), b::field("passed", &QualityCheck::passed));
}

struct VandrelExample {
  std::string title;
  std::string input_path;
  std::string expected_path;
  friend bool operator==(const VandrelExample&, const VandrelExample&) = default;
};
constexpr auto describe(b::Tag<VandrelExample>) {
  using R = VandrelExample;
  return b::record<R>("VandrelExample", b::field("title", &R::title), b::field("input_path", &R::input_path),
                      b::field("expected_path", &R::expected_path));
}

// Where the definition came from.
struct VandrelVersionRecord {
  std::string origin;
  std::vector<std::string> source_refs;
  std::vector<std::string> derived_refs;
  std::string note;
  std::string release_label;
  std::uint64_t revision = 0;
  friend bool operator==(const VandrelVersionRecord&, const VandrelVersionRecord&) = default;
};
constexpr auto describe(b::Tag<VandrelVersionRecord>) {
  using R = VandrelVersionRecord;
  return b::record<R>("VandrelVersionRecord", b::field("origin", &R::origin), b::field("source_refs", &R::source_refs),
                      b::field("derived_refs", &R::derived_refs), b::field("note", &R::note),
                      b::field("release_label", &R::release_label), b::field("revision", &R::revision));
}

// ---- registry errors -----------------------------------------------------------------------------

namespace vandrel_registry_error {
struct NotFound {
  std::string vandrel_id;
  Semver version;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
constexpr auto describe(b::Tag<NotFound>) {
  return b::record<NotFound>("NotFound", b::field("vandrel_id", &NotFound::vandrel_id), b::field("version", &NotFound::version));
}
struct UnsupportedSchemaVersion {
  std::uint32_t expected = 1;
  std::uint32_t found = 0;
  friend bool operator==(const UnsupportedSchemaVersion&, const UnsupportedSchemaVersion&) = default;
};
constexpr auto describe(b::Tag<UnsupportedSchemaVersion>) {
  return b::record<UnsupportedSchemaVersion>("UnsupportedSchemaVersion",
                                             b::field("expected", &UnsupportedSchemaVersion::expected),
                                             b::field("found", &UnsupportedSchemaVersion::found));
}
VANDRELS_UNIT_ALT(BlankName)
VANDRELS_UNIT_ALT(BlankDescription)
VANDRELS_UNIT_ALT(MissingInputs)
VANDRELS_UNIT_ALT(MissingSteps)
VANDRELS_UNIT_ALT(MissingOutputs)
VANDRELS_TUPLE_ALT(BlankCapability, std::uint8_t)  // the capability's access classifier
VANDRELS_UNIT_ALT(BlankOutputName)
struct UnknownOutputStep {
  std::string output;
  std::string step;
  friend bool operator==(const UnknownOutputStep&, const UnknownOutputStep&) = default;
};
constexpr auto describe(b::Tag<UnknownOutputStep>) {
  return b::record<UnknownOutputStep>("UnknownOutputStep", b::field("output", &UnknownOutputStep::output),
                                      b::field("step", &UnknownOutputStep::step));
}
struct OutputStepNotReviewed {
  std::string output;
  std::string step;
  friend bool operator==(const OutputStepNotReviewed&, const OutputStepNotReviewed&) = default;
};
constexpr auto describe(b::Tag<OutputStepNotReviewed>) {
  return b::record<OutputStepNotReviewed>("OutputStepNotReviewed", b::field("output", &OutputStepNotReviewed::output),
                                          b::field("step", &OutputStepNotReviewed::step));
}
VANDRELS_TUPLE_ALT(OutputApprovalMissing, std::string)  // the output's name
VANDRELS_UNIT_ALT(MissingApprovals)
VANDRELS_UNIT_ALT(MissingQualityChecks)
VANDRELS_UNIT_ALT(MissingExamples)
struct NotYetPublished {
  std::string vandrel_id;
  VandrelState state = VandrelState::Draft;
  friend bool operator==(const NotYetPublished&, const NotYetPublished&) = default;
};
constexpr auto describe(b::Tag<NotYetPublished>) {
  return b::record<NotYetPublished>("NotYetPublished", b::field("vandrel_id", &NotYetPublished::vandrel_id),
                                    b::field("state", &NotYetPublished::state));
}
struct NotPublishable {
  std::string vandrel_id;
  VandrelState state = VandrelState::Draft;
  friend bool operator==(const NotPublishable&, const NotPublishable&) = default;
};
constexpr auto describe(b::Tag<NotPublishable>) {
  return b::record<NotPublishable>("NotPublishable", b::field("vandrel_id", &NotPublishable::vandrel_id),
                                   b::field("state", &NotPublishable::state));
}
VANDRELS_TUPLE_ALT(PublishRequirementMissing, std::string)  // "version pin", "checkpoint refs", ...
VANDRELS_TUPLE_ALT(Forbidden, std::string)
VANDRELS_TUPLE_ALT(Store, std::string)
}  // namespace vandrel_registry_error

// The error of a registry and of the definition checks. The command layer tells apart only
// `NotFound`, `Forbidden` and `Store`; every other variant is a gate refusal.
struct VandrelRegistryError
    : detail::VariantOf<vandrel_registry_error::NotFound, vandrel_registry_error::UnsupportedSchemaVersion,
                        vandrel_registry_error::BlankName, vandrel_registry_error::BlankDescription,
                        vandrel_registry_error::MissingInputs, vandrel_registry_error::MissingSteps,
                        vandrel_registry_error::MissingOutputs, vandrel_registry_error::BlankCapability,
                        vandrel_registry_error::BlankOutputName, vandrel_registry_error::UnknownOutputStep,
                        vandrel_registry_error::OutputStepNotReviewed, vandrel_registry_error::OutputApprovalMissing,
                        vandrel_registry_error::MissingApprovals, vandrel_registry_error::MissingQualityChecks,
                        vandrel_registry_error::MissingExamples, vandrel_registry_error::NotYetPublished,
                        vandrel_registry_error::NotPublishable, vandrel_registry_error::PublishRequirementMissing,
                        vandrel_registry_error::Forbidden, vandrel_registry_error::Store, void> {
  using variant::variant;
  friend bool operator==(const VandrelRegistryError&, const VandrelRegistryError&) = default;
};
constexpr auto describe(b::Tag<VandrelRegistryError>) {
  return describe_variant<VandrelRegistryError>(
      "VandrelRegistryError",
      std::array<std::string_view, 20>{"NotFound", "UnsupportedSchemaVersion", "BlankName", "BlankDescription",
                                       "MissingInputs", "MissingSteps", "MissingOutputs", "BlankCapability",
                                       "BlankOutputName", "UnknownOutputStep", "OutputStepNotReviewed",
                                       "OutputApprovalMissing", "MissingApprovals", "MissingQualityChecks",
                                       "MissingExamples", "NotYetPublished", "NotPublishable",
                                       "PublishRequirementMissing", "Forbidden", "Store"});
}

template <class T>
using RegistryResult = std::expected<T, VandrelRegistryError>;

// ---- definition, reference, registry entry, publish request --------------------------------------

struct Vandrel {
  std::string id;
  std::string name;
  std::string description;
  std::vector<VandrelInput> inputs;
  std::vector<VandrelStep> steps;
  std::vector<CapabilityRequirement> capabilities;
  std::vector<VandrelOutputField> outputs;
  std::vector<ApprovalRequirement> approvals;
  std::vector<QualityCheck> quality_checks;
  std::vector<VandrelExample> examples;
  VandrelVersionRecord version_record;
  std::uint32_t schema_version = 1;
  Semver version;
  VandrelState state = VandrelState::Draft;
  friend bool operator==(const Vandrel&, const Vandrel&) = default;

  // Schema version; name and description; inputs, steps and outputs present; capability labels;
  // each output named, produced by a listed step, and when of the strictest materiality produced
  // by a reviewing step and marked as requiring approval; a publishable definition also needs
  // approvals, quality checks and examples. The id is not checked.
  RegistryResult<void> validate() const;
};
constexpr auto describe(b::Tag<Vandrel>) {
  using R = Vandrel;
  return b::record<R>("Vandrel", b::field("id", &R::id), b::field("name", &R::name), b::field("description", &R::description),
                      b::field("inputs", &R::inputs), b::field("steps", &R::steps), b::field("capabilities", &R::capabilities),
                      b::field("outputs", &R::outputs), b::field("approvals", &R::approvals),
                      b::field("quality_checks", &R::quality_checks), b::field("examples", &R::examples),
                      b::field("version_record", &R::version_record), b::field("schema_version", &R::schema_version),
                      b::field("version", &R::version), b::field("state", &R::state));
}

struct VandrelVersionRef {
  std::string vandrel_id;
  Semver version;
  friend bool operator==(const VandrelVersionRef&, const VandrelVersionRef&) = default;

  static VandrelVersionRef from_vandrel(const Vandrel& definition) { return {definition.id, definition.version}; }
};
constexpr auto describe(b::Tag<VandrelVersionRef>) {
  return b::record<VandrelVersionRef>("VandrelVersionRef", b::field("vandrel_id", &VandrelVersionRef::vandrel_id),
                                      b::field("version", &VandrelVersionRef::version));
}

// The registry's entry for a published definition.
struct GuidedVandrelAction {
  VandrelVersionRef vandrel;
  std::string title;
  std::string goal;
  std::vector<std::string> capability_labels;
  std::vector<std::string> output_names;
  friend bool operator==(const GuidedVandrelAction&, const GuidedVandrelAction&) = default;

  // A valid definition in the published state; one still ready to publish is not yet published.
  static RegistryResult<GuidedVandrelAction> from_published(const Vandrel& definition);
};
constexpr auto describe(b::Tag<GuidedVandrelAction>) {
  using R = GuidedVandrelAction;
  return b::record<R>("GuidedVandrelAction", b::field("vandrel", &R::vandrel), b::field("title", &R::title),
                      b::field("goal", &R::goal), b::field("capability_labels", &R::capability_labels),
                      b::field("output_names", &R::output_names));
}

struct VandrelPublishRequest {
  Vandrel vandrel;
  bool version_pinned = false;
  bool checkpoint_refs_recorded = false;
  bool audit_refs_recorded = false;
  bool material_output_approved = false;
  friend bool operator==(const VandrelPublishRequest&, const VandrelPublishRequest&) = default;

  // The definition's checks, a publishable state, then the conditions in order: "version pin",
  // "checkpoint refs", "audit refs", and "material output approval" when an output is material.
  RegistryResult<VandrelVersionRef> validate() const;
};
constexpr auto describe(b::Tag<VandrelPublishRequest>) {
  using R = VandrelPublishRequest;
  return b::record<R>("VandrelPublishRequest", b::field("vandrel", &R::vandrel), b::field("version_pinned", &R::version_pinned),
                      b::field("checkpoint_refs_recorded", &R::checkpoint_refs_recorded),
                      b::field("audit_refs_recorded", &R::audit_refs_recorded),
                      b::field("material_output_approved", &R::material_output_approved));
}

// Who asks the registry for its listing.
struct VandrelRegistryActor {
  std::string actor_id;
  Role role = Role::Viewer;
  friend bool operator==(const VandrelRegistryActor&, const VandrelRegistryActor&) = default;
};
constexpr auto describe(b::Tag<VandrelRegistryActor>) {
  return b::record<VandrelRegistryActor>("VandrelRegistryActor", b::field("actor_id", &VandrelRegistryActor::actor_id),
                                         b::field("role", &VandrelRegistryActor::role));
}

// A registry of definitions.
class WorkspaceVandrelRegistry {
 public:
  virtual ~WorkspaceVandrelRegistry() = default;
  virtual RegistryResult<std::vector<GuidedVandrelAction>> list_guided_actions(const WorkspaceId& workspace,
                                                                               const VandrelRegistryActor& actor) const = 0;
  virtual RegistryResult<Vandrel> get_version(const VandrelVersionRef& ref) const = 0;
};

// ---- runtime errors ------------------------------------------------------------------------------

namespace vandrel_run_error {
VANDRELS_UNIT_ALT(MissingVersion)
VANDRELS_UNIT_ALT(MissingRunInputs)
VANDRELS_UNIT_ALT(MissingRunOutputs)
VANDRELS_UNIT_ALT(BlankRunInput)
VANDRELS_UNIT_ALT(BlankRunOutput)
VANDRELS_TUPLE_ALT(BlankApproval, std::string)  // the approval note's id
VANDRELS_UNIT_ALT(BlankRunEvidence)
VANDRELS_UNIT_ALT(MissingRunCheckpoint)  // a material run without checkpoint refs
VANDRELS_UNIT_ALT(MissingRunAudit)       // a material run without audit refs
VANDRELS_UNIT_ALT(MissingRunApproval)    // a completed material run without approvals
VANDRELS_UNIT_ALT(MissingQualityResult)  // a completed material run without quality results
}  // namespace vandrel_run_error

struct VandrelRunError
    : detail::VariantOf<vandrel_run_error::MissingVersion, vandrel_run_error::MissingRunInputs,
                        vandrel_run_error::MissingRunOutputs, vandrel_run_error::BlankRunInput,
                        vandrel_run_error::BlankRunOutput, vandrel_run_error::BlankApproval,
                        vandrel_run_error::BlankRunEvidence, vandrel_run_error::MissingRunCheckpoint,
                        vandrel_run_error::MissingRunAudit, vandrel_run_error::MissingRunApproval,
                        vandrel_run_error::MissingQualityResult, void> {
  using variant::variant;
  friend bool operator==(const VandrelRunError&, const VandrelRunError&) = default;
};
constexpr auto describe(b::Tag<VandrelRunError>) {
  return describe_variant<VandrelRunError>(
      "VandrelRunError",
      std::array<std::string_view, 11>{"MissingVersion", "MissingRunInputs", "MissingRunOutputs", "BlankRunInput",
                                       "BlankRunOutput", "BlankApproval", "BlankRunEvidence", "MissingRunCheckpoint",
                                       "MissingRunAudit", "MissingRunApproval", "MissingQualityResult"});
}

namespace vandrel_runtime_error {
// the request
VANDRELS_UNIT_ALT(MissingVandrelRef)
VANDRELS_TUPLE_ALT(UnsupportedMode, std::uint8_t)
VANDRELS_UNIT_ALT(MissingInputs)
VANDRELS_UNIT_ALT(BlankInput)
VANDRELS_UNIT_ALT(PermissionNotAllowed)                // Apply asked for without the permission
VANDRELS_TUPLE_ALT(CapabilityNotGranted, std::uint8_t)  // the requirement's access classifier
// the outcome
VANDRELS_TUPLE_ALT(InvalidRun, VandrelRunError)
VANDRELS_UNIT_ALT(MissingOutputRefs)
VANDRELS_UNIT_ALT(OutputRefsMismatch)
VANDRELS_UNIT_ALT(MissingOutputBundle)
VANDRELS_UNIT_ALT(MaterialOutputNotApproved)  // a material output without a Review packet
VANDRELS_UNIT_ALT(MissingCheckpointPlan)
// the bundle and its objects
VANDRELS_UNIT_ALT(BundleRunMismatch)
VANDRELS_UNIT_ALT(BundleVandrelMismatch)
VANDRELS_UNIT_ALT(EmptyOutputBundle)
VANDRELS_TUPLE_ALT(UnknownOutputObject, std::string)
VANDRELS_UNIT_ALT(BlankObjectName)
VANDRELS_TUPLE_ALT(BlankObjectRef, std::string)
VANDRELS_TUPLE_ALT(ObjectClassMismatch, std::string)
VANDRELS_TUPLE_ALT(RawContentInObject, std::string)
VANDRELS_TUPLE_ALT(UnsupportedObjectFormat, std::string)
VANDRELS_TUPLE_ALT(MissingObjectGrounding, std::string)
VANDRELS_TUPLE_ALT(MissingObjectEvidence, std::string)
VANDRELS_TUPLE_ALT(MissingObjectQualityChecks, std::string)
VANDRELS_TUPLE_ALT(BlankObjectEvidence, std::string)
VANDRELS_TUPLE_ALT(BlankObjectQualityCheck, std::string)
// the checkpoint plan
VANDRELS_UNIT_ALT(PlanRunMismatch)
VANDRELS_UNIT_ALT(PlanVandrelMismatch)
VANDRELS_TUPLE_ALT(PlanEntryNotVandrelRun, OpKind)
VANDRELS_UNIT_ALT(PlanEntryBlankCheckpoint)
VANDRELS_UNIT_ALT(PlanEntryBlankAudit)
VANDRELS_UNIT_ALT(PlanEntryMarked)
VANDRELS_UNIT_ALT(MissingPreRunCheckpoint)
VANDRELS_UNIT_ALT(MissingPostRunCheckpoint)
// the store behind a runtime
VANDRELS_TUPLE_ALT(Store, std::string)
}  // namespace vandrel_runtime_error

// The command layer singles out `Store`; every other variant is a gate refusal.
struct VandrelRuntimeError
    : detail::VariantOf<
          vandrel_runtime_error::MissingVandrelRef, vandrel_runtime_error::UnsupportedMode, vandrel_runtime_error::MissingInputs,
          vandrel_runtime_error::BlankInput, vandrel_runtime_error::PermissionNotAllowed,
          vandrel_runtime_error::CapabilityNotGranted, vandrel_runtime_error::InvalidRun, vandrel_runtime_error::MissingOutputRefs,
          vandrel_runtime_error::OutputRefsMismatch, vandrel_runtime_error::MissingOutputBundle,
          vandrel_runtime_error::MaterialOutputNotApproved, vandrel_runtime_error::MissingCheckpointPlan,
          vandrel_runtime_error::BundleRunMismatch, vandrel_runtime_error::BundleVandrelMismatch,
          vandrel_runtime_error::EmptyOutputBundle, vandrel_runtime_error::UnknownOutputObject,
          vandrel_runtime_error::BlankObjectName, vandrel_runtime_error::BlankObjectRef,
          vandrel_runtime_error::ObjectClassMismatch, vandrel_runtime_error::RawContentInObject,
          vandrel_runtime_error::UnsupportedObjectFormat, vandrel_runtime_error::MissingObjectGrounding,
          vandrel_runtime_error::MissingObjectEvidence, vandrel_runtime_error::MissingObjectQualityChecks,
          vandrel_runtime_error::BlankObjectEvidence, vandrel_runtime_error::BlankObjectQualityCheck,
          vandrel_runtime_error::PlanRunMismatch, vandrel_runtime_error::PlanVandrelMismatch,
          vandrel_runtime_error::PlanEntryNotVandrelRun, vandrel_runtime_error::PlanEntryBlankCheckpoint,
          vandrel_runtime_error::PlanEntryBlankAudit, vandrel_runtime_error::PlanEntryMarked,
          vandrel_runtime_error::MissingPreRunCheckpoint, vandrel_runtime_error::MissingPostRunCheckpoint,
          vandrel_runtime_error::Store, void> {
  using variant::variant;
  friend bool operator==(const VandrelRuntimeError&, const VandrelRuntimeError&) = default;
};
constexpr auto describe(b::Tag<VandrelRuntimeError>) {
  return describe_variant<VandrelRuntimeError>(
      "VandrelRuntimeError",
      std::array<std::string_view, 35>{
          "MissingVandrelRef",       "UnsupportedMode",          "MissingInputs",           "BlankInput",
          "PermissionNotAllowed",    "CapabilityNotGranted",     "InvalidRun",              "MissingOutputRefs",
          "OutputRefsMismatch",      "MissingOutputBundle",      "MaterialOutputNotApproved", "MissingCheckpointPlan",
          "BundleRunMismatch",       "BundleVandrelMismatch",    "EmptyOutputBundle",       "UnknownOutputObject",
          "BlankObjectName",         "BlankObjectRef",           "ObjectClassMismatch",     "RawContentInObject",
          "UnsupportedObjectFormat", "MissingObjectGrounding",   "MissingObjectEvidence",   "MissingObjectQualityChecks",
          "BlankObjectEvidence",     "BlankObjectQualityCheck",  "PlanRunMismatch",         "PlanVandrelMismatch",
          "PlanEntryNotVandrelRun",  "PlanEntryBlankCheckpoint", "PlanEntryBlankAudit",     "PlanEntryMarked",
          "MissingPreRunCheckpoint", "MissingPostRunCheckpoint", "Store"});
}

template <class T>
using RuntimeResult = std::expected<T, VandrelRuntimeError>;

// ---- runtime request -----------------------------------------------------------------------------

struct VandrelRunInputRef {
  std::string name;
  std::string digest;
  friend bool operator==(const VandrelRunInputRef&, const VandrelRunInputRef&) = default;
};
constexpr auto describe(b::Tag<VandrelRunInputRef>) {
  return b::record<VandrelRunInputRef>("VandrelRunInputRef", b::field("name", &VandrelRunInputRef::name),
                                       b::field("digest", &VandrelRunInputRef::digest));
}

// Matches a requirement with the same three classifiers when granted under a non-blank label.
struct VandrelRuntimeCapabilityGrant {
  std::string label;
  std::uint8_t kind = 0;
  std::uint8_t scope = 0;
  std::uint8_t access = 0;
  bool granted = false;
  friend bool operator==(const VandrelRuntimeCapabilityGrant&, const VandrelRuntimeCapabilityGrant&) = default;
};
constexpr auto describe(b::Tag<VandrelRuntimeCapabilityGrant>) {
  using R = VandrelRuntimeCapabilityGrant;
  return b::record<R>("VandrelRuntimeCapabilityGrant", b::field("label", &R::label), b::field("kind", &R::kind),
                      b::field("scope", &R::scope), b::field("access", &R::access), b::field("granted", &R::granted));
}

// What a run may do with Review packets.
struct VandrelPacketPolicy {
  bool may_emit_review_packet = false;
  bool may_apply_review_packet = false;
  friend bool operator==(const VandrelPacketPolicy&, const VandrelPacketPolicy&) = default;
};
constexpr auto describe(b::Tag<VandrelPacketPolicy>) {
  return b::record<VandrelPacketPolicy>("VandrelPacketPolicy",
                                        b::field("may_emit_review_packet", &VandrelPacketPolicy::may_emit_review_packet),
                                        b::field("may_apply_review_packet", &VandrelPacketPolicy::may_apply_review_packet));
}

// The only mode a runtime request may ask for.
inline constexpr std::uint8_t kSupportedRuntimeMode = 3;

struct VandrelRuntimeRequest {
  std::string workspace_id;
  std::string thread_id;
  std::string device_id;
  std::uint64_t sequence = 0;
  std::vector<VandrelRunInputRef> inputs;
  std::vector<CapabilityRequirement> capabilities;
  std::vector<VandrelRuntimeCapabilityGrant> grants;
  std::optional<VandrelVersionRef> vandrel;
  VandrelPacketPolicy packet_policy;
  bool permission_allowed = false;  // without it a request to apply is refused
  std::uint8_t mode = 0;
  friend bool operator==(const VandrelRuntimeRequest&, const VandrelRuntimeRequest&) = default;

  // A vandrel reference, the supported mode, non-blank inputs, no Apply without permission, then
  // every capability requirement matched by a grant.
  RuntimeResult<void> validate() const;
};
constexpr auto describe(b::Tag<VandrelRuntimeRequest>) {
  using R = VandrelRuntimeRequest;
  return b::record<R>("VandrelRuntimeRequest", b::field("workspace_id", &R::workspace_id),
                      b::field("thread_id", &R::thread_id), b::field("device_id", &R::device_id),
                      b::field("sequence", &R::sequence), b::field("inputs", &R::inputs),
                      b::field("capabilities", &R::capabilities), b::field("grants", &R::grants),
                      b::field("vandrel", &R::vandrel), b::field("packet_policy", &R::packet_policy),
                      b::field("permission_allowed", &R::permission_allowed), b::field("mode", &R::mode));
}

// ---- run record ----------------------------------------------------------------------------------

enum class VandrelRunState : std::uint8_t { Queued, Running, Completed, Failed, Cancelled };
constexpr auto describe(b::Tag<VandrelRunState>) {
  return b::enumeration<VandrelRunState>("VandrelRunState", "Queued", "Running", "Completed", "Failed", "Cancelled");
}

struct VandrelRunOutputRef {
  std::string name;
  std::string digest;  // the object reference
  std::uint8_t materiality = kNotMaterial;
  friend bool operator==(const VandrelRunOutputRef&, const VandrelRunOutputRef&) = default;
};
constexpr auto describe(b::Tag<VandrelRunOutputRef>) {
  return b::record<VandrelRunOutputRef>("VandrelRunOutputRef", b::field("name", &VandrelRunOutputRef::name),
                                        b::field("digest", &VandrelRunOutputRef::digest),
                                        b::field("materiality", &VandrelRunOutputRef::materiality));
}

// An approval given during the run, as text.
struct VandrelApprovalNote {
  std::string approval_id;
  std::string text;
  friend bool operator==(const VandrelApprovalNote&, const VandrelApprovalNote&) = default;
};
constexpr auto describe(b::Tag<VandrelApprovalNote>) {
  return b::record<VandrelApprovalNote>("VandrelApprovalNote", b::field("approval_id", &VandrelApprovalNote::approval_id),
                                        b::field("text", &VandrelApprovalNote::text));
}

struct VandrelEvidenceRef {
  std::string id;
  std::string label;
  std::string digest;
  friend bool operator==(const VandrelEvidenceRef&, const VandrelEvidenceRef&) = default;
};
constexpr auto describe(b::Tag<VandrelEvidenceRef>) {
  return b::record<VandrelEvidenceRef>("VandrelEvidenceRef", b::field("id", &VandrelEvidenceRef::id),
                                       b::field("label", &VandrelEvidenceRef::label),
                                       b::field("digest", &VandrelEvidenceRef::digest));
}

// A sign-off recorded for a completed run.
struct VandrelRunApproval {
  std::string text;
  std::int64_t at = 0;  // Unix milliseconds
  bool approved = false;
  friend bool operator==(const VandrelRunApproval&, const VandrelRunApproval&) = default;
};
constexpr auto describe(b::Tag<VandrelRunApproval>) {
  return b::record<VandrelRunApproval>("VandrelRunApproval", b::field("text", &VandrelRunApproval::text),
                                       b::field("at", &VandrelRunApproval::at),
                                       b::field("approved", &VandrelRunApproval::approved));
}

struct VandrelRun {
  std::string run_id;
  std::string vandrel_id;
  std::vector<VandrelRunInputRef> inputs;
  std::vector<VandrelRunOutputRef> outputs;
  std::vector<VandrelApprovalNote> approval_notes;
  std::vector<VandrelEvidenceRef> provenance;
  std::vector<VandrelRunApproval> approvals;
  std::vector<QualityCheck> quality_results;
  std::vector<std::string> checkpoint_refs;
  std::vector<std::string> audit_refs;
  std::optional<Semver> pinned_version;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  VandrelRunState state = VandrelRunState::Queued;
  friend bool operator==(const VandrelRun&, const VandrelRun&) = default;

  bool has_material_output() const;

  // A pinned version; inputs and outputs present and without blank texts; approval notes and
  // provenance without blank texts; a material run needs checkpoint and audit refs, and when
  // completed also approvals and quality results.
  std::expected<void, VandrelRunError> validate() const;
};
constexpr auto describe(b::Tag<VandrelRun>) {
  using R = VandrelRun;
  return b::record<R>("VandrelRun", b::field("run_id", &R::run_id), b::field("vandrel_id", &R::vandrel_id),
                      b::field("inputs", &R::inputs), b::field("outputs", &R::outputs),
                      b::field("approval_notes", &R::approval_notes), b::field("provenance", &R::provenance),
                      b::field("approvals", &R::approvals), b::field("quality_results", &R::quality_results),
                      b::field("checkpoint_refs", &R::checkpoint_refs), b::field("audit_refs", &R::audit_refs),
                      b::field("pinned_version", &R::pinned_version), b::field("started_at", &R::started_at),
                      b::field("finished_at", &R::finished_at), b::field("state", &R::state));
}

// ---- outcome: bundle, objects, checkpoint plan ---------------------------------------------------

// A material object may not be of this format.
inline constexpr std::uint8_t kUnsupportedMaterialFormat = 4;

struct VandrelOutputObject {
  std::string name;
  std::string digest;  // the object reference
  std::vector<VandrelEvidenceRef> evidence;
  std::vector<QualityCheck> quality_checks;
  std::optional<std::string> review_packet_id;
  bool contains_raw_content = false;  // never allowed: objects carry references, not content
  std::uint8_t materiality = kNotMaterial;
  std::uint8_t format = 0;
  std::uint8_t encoding = 0;
  friend bool operator==(const VandrelOutputObject&, const VandrelOutputObject&) = default;

  // Failures after the first carry the object's name: blank name, blank reference, materiality
  // other than the run output's, raw content, a material object of the unsupported format or
  // without grounding (evidence or a Review packet), a strictest-materiality object without
  // evidence or quality checks, then blank evidence and blank quality-check names.
  RuntimeResult<void> validate_against(const VandrelRunOutputRef& output) const;
};
constexpr auto describe(b::Tag<VandrelOutputObject>) {
  using R = VandrelOutputObject;
  return b::record<R>("VandrelOutputObject", b::field("name", &R::name), b::field("digest", &R::digest),
                      b::field("evidence", &R::evidence), b::field("quality_checks", &R::quality_checks),
                      b::field("review_packet_id", &R::review_packet_id),
                      b::field("contains_raw_content", &R::contains_raw_content), b::field("materiality", &R::materiality),
                      b::field("format", &R::format), b::field("encoding", &R::encoding));
}

struct VandrelOutputBundle {
  VandrelVersionRef vandrel;
  std::string run_id;
  std::vector<VandrelOutputObject> objects;
  friend bool operator==(const VandrelOutputBundle&, const VandrelOutputBundle&) = default;

  // The run's id, the run's vandrel and pinned version, at least one object, and each object
  // matched to a run output by name and valid against it.
  RuntimeResult<void> validate_for_run(const VandrelRun& run) const;
};
constexpr auto describe(b::Tag<VandrelOutputBundle>) {
  return b::record<VandrelOutputBundle>("VandrelOutputBundle", b::field("vandrel", &VandrelOutputBundle::vandrel),
                                        b::field("run_id", &VandrelOutputBundle::run_id),
                                        b::field("objects", &VandrelOutputBundle::objects));
}

enum class CheckpointPhase : std::uint8_t { BeforeRun, AfterRun };
constexpr auto describe(b::Tag<CheckpointPhase>) {
  return b::enumeration<CheckpointPhase>("CheckpointPhase", "BeforeRun", "AfterRun");
}

struct VandrelCheckpointEntry {
  std::string checkpoint_id;
  std::string audit_ref;
  CheckpointPhase phase = CheckpointPhase::BeforeRun;
  bool recorded = false;  // the checkpoint was taken
  bool marked = false;    // an after-run marker, refused unless the plan allows it
  OpKind op_kind = OpKind::VandrelRun;
  friend bool operator==(const VandrelCheckpointEntry&, const VandrelCheckpointEntry&) = default;
};
constexpr auto describe(b::Tag<VandrelCheckpointEntry>) {
  using R = VandrelCheckpointEntry;
  return b::record<R>("VandrelCheckpointEntry", b::field("checkpoint_id", &R::checkpoint_id),
                      b::field("audit_ref", &R::audit_ref), b::field("phase", &R::phase), b::field("recorded", &R::recorded),
                      b::field("marked", &R::marked), b::field("op_kind", &R::op_kind));
}

struct VandrelCheckpointPlan {
  VandrelVersionRef vandrel;
  std::string run_id;
  std::vector<VandrelCheckpointEntry> entries;
  bool post_marker_allowed = false;
  friend bool operator==(const VandrelCheckpointPlan&, const VandrelCheckpointPlan&) = default;

  // The run's id, vandrel and pinned version; every entry a vandrel-run checkpoint with
  // checkpoint and audit references (and no after-run marker unless allowed); a material run
  // needs a recorded entry before and one after the run.
  RuntimeResult<void> validate_for_run(const VandrelRun& run) const;
};
constexpr auto describe(b::Tag<VandrelCheckpointPlan>) {
  using R = VandrelCheckpointPlan;
  return b::record<R>("VandrelCheckpointPlan", b::field("vandrel", &R::vandrel), b::field("run_id", &R::run_id),
                      b::field("entries", &R::entries), b::field("post_marker_allowed", &R::post_marker_allowed));
}

struct VandrelRuntimeOutcome {
  VandrelRun run;
  std::vector<VandrelRunOutputRef> outputs;
  std::vector<PacketId> review_packet_ids;
  std::optional<VandrelOutputBundle> output_bundle;
  std::optional<VandrelCheckpointPlan> checkpoint_plan;
  friend bool operator==(const VandrelRuntimeOutcome&, const VandrelRuntimeOutcome&) = default;

  // The run; the outputs exactly the run's; a bundle when an output is material (and a present
  // bundle valid); a material output approved through a Review packet and covered by a valid
  // checkpoint plan.
  RuntimeResult<void> validate() const;
};
constexpr auto describe(b::Tag<VandrelRuntimeOutcome>) {
  using R = VandrelRuntimeOutcome;
  return b::record<R>("VandrelRuntimeOutcome", b::field("run", &R::run), b::field("outputs", &R::outputs),
                      b::field("review_packet_ids", &R::review_packet_ids), b::field("output_bundle", &R::output_bundle),
                      b::field("checkpoint_plan", &R::checkpoint_plan));
}

}  // namespace vandrels::contracts
