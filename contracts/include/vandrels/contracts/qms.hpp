/*
 * Declares quality-management records (a record with its evidence links, decisions and policy
 * rules), typed text references for them, and one error type shared by every check. Each record
 * type and hand-written reference declares a validate() that returns QmsResult, which is empty on
 * success or carries a single QmsValidationError alternative. The error's alternatives come from
 * one list macro that is expanded three times: once to declare the payload types, once to build
 * the variant, and once to build its name table. Because the variant and the name table are built
 * from the same list, an entry's position is both its variant index and its name index.
 */
#pragma once
// Quality-management records as they can be proposed through a Review packet: the record, its
// evidence links, decisions and policy rules, one validator per part, and the error. References
// are plain texts; their targets are not resolved.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"
#include "vandrels/contracts/document_library.hpp"

namespace vandrels::contracts {

// Declared ahead so QmsResult can appear in the validate() declarations below; the variant itself
// can only be completed after all its alternative types exist further down.
struct QmsValidationError;
using QmsResult = std::expected<void, QmsValidationError>;

// These four references come from the macro alone, while the three below are written out by hand
// so that each can declare its own validate().
VANDRELS_TEXT_ID(QmsGateFloorRef)
VANDRELS_TEXT_ID(QmsPolicyRuleRef)
VANDRELS_TEXT_ID(QmsEvidenceRef)
VANDRELS_TEXT_ID(QmsObjectiveRef)

struct QmsRoleRef : TextId<QmsRoleRef> {
  using TextId::TextId;
  QmsResult validate() const;
};
// b::newtype binds the descriptor to the single value member, so the reference is described as its
// text and not as a record with one field.
constexpr auto describe(b::Tag<QmsRoleRef>) { return b::newtype<QmsRoleRef>("QmsRoleRef", &QmsRoleRef::value); }

struct QmsPolicyRef : TextId<QmsPolicyRef> {
  using TextId::TextId;
  QmsResult validate() const;
};
constexpr auto describe(b::Tag<QmsPolicyRef>) { return b::newtype<QmsPolicyRef>("QmsPolicyRef", &QmsPolicyRef::value); }

struct QmsCheckoffRef : TextId<QmsCheckoffRef> {
  using TextId::TextId;
  QmsResult validate() const;
};
constexpr auto describe(b::Tag<QmsCheckoffRef>) {
  return b::newtype<QmsCheckoffRef>("QmsCheckoffRef", &QmsCheckoffRef::value);
}

enum class QmsRecordKind : std::uint8_t {
  DocumentControl,
  QualityEvent,
  Nonconformance,
  Capa,
  ChangeControl,
  AuditProgram,
  AuditFinding,
  ManagementReview,
  TrainingRequirement,
  SupplierQuality,
  RiskRegisterItem,
};
// The names must follow the enumerators one for one and in the same order; a new kind needs its
// name inserted at the matching position, or every later kind is described under the wrong name.
constexpr auto describe(b::Tag<QmsRecordKind>) {
  return b::enumeration<QmsRecordKind>("QmsRecordKind", "DocumentControl", "QualityEvent", "Nonconformance", "Capa",
                                       "ChangeControl", "AuditProgram", "AuditFinding", "ManagementReview",
                                       "TrainingRequirement", "SupplierQuality", "RiskRegisterItem");
}

// Approved and Closed demand a recorded decision.
enum class QmsRecordStatus : std::uint8_t {
  Draft,
  Open,
  InReview,
  Approved,
  Implementing,
  EffectivenessPending,
  Closed,
  Rejected,
  Superseded,
};
// As with the kinds, the names must follow the enumerators in the same order, which puts
// EffectivenessPending sixth between Implementing and Closed.
constexpr auto describe(b::Tag<QmsRecordStatus>) {
  return b::enumeration<QmsRecordStatus>("QmsRecordStatus", "Draft", "Open", "InReview", "Approved", "Implementing",
                                         "EffectivenessPending", "Closed", "Rejected", "Superseded");
}

// ---- the error -----------------------------------------------------------------------------------

// The variants in code order (0 to 68). UNIT: no payload; TUPLE: one value; STRUCT: named fields
// (declared below by hand).
#define VANDRELS_QMS_VALIDATION_ERRORS(UNIT, TUPLE, STRUCT)                    \
  UNIT(BlankRecordId)                                                          \
  UNIT(BlankWorkflowId)                                                        \
  UNIT(BlankPolicyRef)                                                         \
  UNIT(BlankEvidenceRef)                                                       \
  UNIT(BlankActorRef)                                                          \
  UNIT(BlankRoleRef)                                                           \
  UNIT(BlankProcessRef)                                                        \
  UNIT(BlankObjectiveRef)                                                      \
  UNIT(BlankSupplierRef)                                                       \
  UNIT(BlankRiskRef)                                                           \
  UNIT(BlankTrainingRequirementRef)                                            \
  UNIT(BlankPolicyRuleRef)                                                     \
  UNIT(BlankGateRef)                                                           \
  UNIT(BlankGateFloorRef)                                                      \
  UNIT(BlankCheckoffRef)                                                       \
  UNIT(BlankEvidenceLabel)                                                     \
  UNIT(BlankPacketRef)                                                         \
  UNIT(BlankAuditRef)                                                          \
  UNIT(BlankObjectRef)                                                         \
  UNIT(BlankSummary)                                                           \
  UNIT(BlankDisposition)                                                       \
  UNIT(BlankActionRef)                                                         \
  UNIT(BlankActionDueRef)                                                      \
  UNIT(BlankScopeRef)                                                          \
  UNIT(BlankMaterialRef)                                                       \
  UNIT(DecisionMissingReason)                                                  \
  UNIT(DecisionMissingEvidence)                                                \
  UNIT(MissingOwner)                                                           \
  UNIT(MissingWorkflow)                                                        \
  UNIT(MissingStatus)                                                          \
  UNIT(MissingEvidence)                                                        \
  STRUCT(TerminalStatusMissingDecision)                                        \
  STRUCT(RecordKindMismatch)                                                   \
  UNIT(NonconformanceMissingContainmentEvidence)                               \
  UNIT(NonconformanceEscalationMissingTarget)                                  \
  UNIT(CapaMissingRootCauseEvidence)                                           \
  UNIT(CapaMissingActionItem)                                                  \
  UNIT(CapaClosedWithoutEffectivenessEvidence)                                 \
  UNIT(ChangeMissingAffectedRef)                                               \
  UNIT(ChangeClosedWithoutEffectivenessEvidence)                               \
  UNIT(AuditProgramMissingScope)                                               \
  UNIT(AuditProgramMissingAuditor)                                             \
  UNIT(ManagementReviewMissingInput)                                           \
  UNIT(TrainingRequirementMissingTarget)                                       \
  UNIT(SupplierQualificationMissingEvidence)                                   \
  UNIT(HighRiskMissingMitigation)                                              \
  UNIT(HighRiskMissingReviewCadence)                                           \
  UNIT(MissingPolicyHash)                                                      \
  UNIT(MissingPolicyRule)                                                      \
  UNIT(MissingGateFloor)                                                       \
  STRUCT(MissingCoreGateFloor)                                                 \
  STRUCT(MissingPackGateFloor)                                                 \
  STRUCT(DuplicateGateFloorRef)                                                \
  STRUCT(MissingGateFloorForRule)                                              \
  STRUCT(InvalidGateFloor)                                                     \
  STRUCT(WeakensCoreFloor)                                                     \
  STRUCT(CatastrophicFloorBelowD58)                                            \
  STRUCT(MissingCheckoffRef)                                                   \
  UNIT(ControlledDocumentMissingRef)                                           \
  UNIT(ControlledDocumentMissingLogicalRef)                                    \
  UNIT(ControlledDocumentMissingVersion)                                       \
  UNIT(ControlledDocumentMissingSourceRef)                                     \
  UNIT(ControlledDocumentMissingSourceHash)                                    \
  UNIT(ControlledDocumentMissingWorkspace)                                     \
  UNIT(ControlledDocumentMissingTenant)                                        \
  UNIT(ControlledDocumentMissingAccount)                                       \
  UNIT(ControlledDocumentMissingEvidenceRef)                                   \
  UNIT(ControlledDocumentMissingCitationRef)                                   \
  TUPLE(ControlledDocumentLibraryInvalid, DocumentLibraryValidationError)

namespace qms_error {

// Carries the status that needed a decision; per the note on QmsRecordStatus that is Approved or
// Closed, so the default Draft only fills the field until it is set.
struct TerminalStatusMissingDecision {
  QmsRecordStatus status = QmsRecordStatus::Draft;
  friend bool operator==(const TerminalStatusMissingDecision&, const TerminalStatusMissingDecision&) = default;
};
constexpr auto describe(b::Tag<TerminalStatusMissingDecision>) {
  return b::record<TerminalStatusMissingDecision>("TerminalStatusMissingDecision",
                                                  b::field("status", &TerminalStatusMissingDecision::status));
}

// Both members default to DocumentControl, so a default-built value reports no mismatch at all and
// both kinds must be filled in.
struct RecordKindMismatch {
  QmsRecordKind expected = QmsRecordKind::DocumentControl;
  QmsRecordKind found = QmsRecordKind::DocumentControl;
  friend bool operator==(const RecordKindMismatch&, const RecordKindMismatch&) = default;
};
constexpr auto describe(b::Tag<RecordKindMismatch>) {
  return b::record<RecordKindMismatch>("RecordKindMismatch", b::field("expected", &RecordKindMismatch::expected),
                                       b::field("found", &RecordKindMismatch::found));
}

// Stamps out one error struct per name, each holding only the floor reference it concerns; #Name
// turns the type name into the descriptor name, so the two cannot drift apart.
#define VANDRELS_FLOOR_ERROR(Name)                                                                    \
  struct Name {                                                                                       \
    QmsGateFloorRef floor_ref;                                                                        \
    friend bool operator==(const Name&, const Name&) = default;                                       \
  };                                                                                                  \
  constexpr auto describe(b::Tag<Name>) { return b::record<Name>(#Name, b::field("floor_ref", &Name::floor_ref)); }
// Each name here must also appear as a STRUCT entry in the error list, since that entry is what
// places it in the variant; the struct alone adds nothing.
VANDRELS_FLOOR_ERROR(MissingCoreGateFloor)
VANDRELS_FLOOR_ERROR(MissingPackGateFloor)
VANDRELS_FLOOR_ERROR(DuplicateGateFloorRef)
VANDRELS_FLOOR_ERROR(InvalidGateFloor)
VANDRELS_FLOOR_ERROR(WeakensCoreFloor)
#undef VANDRELS_FLOOR_ERROR

#define VANDRELS_RULE_FLOOR_ERROR(Name)                                                                  \
  struct Name {                                                                                          \
    QmsPolicyRuleRef rule_ref;                                                                           \
    QmsGateFloorRef floor_ref;                                                                           \
    friend bool operator==(const Name&, const Name&) = default;                                          \
  };                                                                                                     \
  constexpr auto describe(b::Tag<Name>) {                                                                \
    return b::record<Name>(#Name, b::field("rule_ref", &Name::rule_ref), b::field("floor_ref", &Name::floor_ref)); \
  }
VANDRELS_RULE_FLOOR_ERROR(MissingGateFloorForRule)
VANDRELS_RULE_FLOOR_ERROR(CatastrophicFloorBelowD58)
#undef VANDRELS_RULE_FLOOR_ERROR

struct MissingCheckoffRef {
  // Names the rule only, with no floor, unlike the two errors generated just above.
  QmsPolicyRuleRef rule_ref;
  friend bool operator==(const MissingCheckoffRef&, const MissingCheckoffRef&) = default;
};
constexpr auto describe(b::Tag<MissingCheckoffRef>) {
  return b::record<MissingCheckoffRef>("MissingCheckoffRef", b::field("rule_ref", &MissingCheckoffRef::rule_ref));
}

// UNIT and TUPLE entries are declared by these helpers, but STRUCT expands to nothing because
// those types are written out by hand above this point. A new STRUCT entry therefore needs its
// struct defined before this expansion, or the variant below names an unknown type.
#define VANDRELS_DECLARE_UNIT(Name) VANDRELS_UNIT_ALT(Name)
#define VANDRELS_DECLARE_TUPLE(Name, Type) VANDRELS_TUPLE_ALT(Name, Type)
#define VANDRELS_DECLARE_STRUCT(Name)
VANDRELS_QMS_VALIDATION_ERRORS(VANDRELS_DECLARE_UNIT, VANDRELS_DECLARE_TUPLE, VANDRELS_DECLARE_STRUCT)
#undef VANDRELS_DECLARE_UNIT
#undef VANDRELS_DECLARE_TUPLE
#undef VANDRELS_DECLARE_STRUCT

}  // namespace qms_error

// Every entry, whatever its kind, expands to its type followed by a comma, so the list needs a
// final element after the last comma; that is the void passed in the same spot as in
// ImportMetadataError.
#define VANDRELS_ALT_TYPE(Name, ...) qms_error::Name,
struct QmsValidationError
    : detail::VariantOf<VANDRELS_QMS_VALIDATION_ERRORS(VANDRELS_ALT_TYPE, VANDRELS_ALT_TYPE, VANDRELS_ALT_TYPE) void> {
  using variant::variant;
  // The defaulted comparison compares the active alternative and its payload, so two errors are
  // equal only if they share both the variant and, for TUPLE and STRUCT entries, the same values.
  friend bool operator==(const QmsValidationError&, const QmsValidationError&) = default;
  // Since the list is in code order, the first entry, BlankRecordId, is 0 and the last,
  // ControlledDocumentLibraryInvalid, is 68. Inserting an entry anywhere but at the end therefore
  // renumbers every entry after it.
  std::uint32_t code() const { return code_of(*this); }
};
#undef VANDRELS_ALT_TYPE

#define VANDRELS_ALT_NAME(Name, ...) #Name,
constexpr auto describe(b::Tag<QmsValidationError>) {
  // std::to_array deduces the array length from the list, so the name count always matches the 69
  // alternatives and no manual count must be kept in step.
  return describe_variant<QmsValidationError>(
      "QmsValidationError",
      std::to_array<std::string_view>({VANDRELS_QMS_VALIDATION_ERRORS(VANDRELS_ALT_NAME, VANDRELS_ALT_NAME, VANDRELS_ALT_NAME)}));
}
#undef VANDRELS_ALT_NAME

// ---- records ---------------------------------------------------------------------------------------

struct QmsPolicyRule {
  QmsPolicyRuleRef rule_ref;
  // This is a plain string and not a typed reference, unlike rule_ref and floor_ref, so it has no
  // reference type and its blank form can only be caught as a text.
  std::string gate_ref;
  QmsGateFloorRef floor_ref;
  // Optional because only rules with requires_checkoff set need one; the MissingCheckoffRef error
  // carries just the rule_ref, which is the shape used to report such a rule without its
  // check-off.
  std::optional<QmsCheckoffRef> checkoff_ref;
  bool requires_checkoff = false;  // such a rule must name its check-off
  QmsResult validate() const;
  friend bool operator==(const QmsPolicyRule&, const QmsPolicyRule&) = default;
};
constexpr auto describe(b::Tag<QmsPolicyRule>) {
  using R = QmsPolicyRule;
  return b::record<R>("QmsPolicyRule", b::field("rule_ref", &R::rule_ref), b::field("gate_ref", &R::gate_ref),
                      b::field("floor_ref", &R::floor_ref), b::field("checkoff_ref", &R::checkoff_ref),
                      b::field("requires_checkoff", &R::requires_checkoff));
}

// Only evidence_ref is mandatory; the label, attacher, policy and record id are optional
// annotations that a link may carry or leave empty.
struct QmsEvidenceLink {
  QmsEvidenceRef evidence_ref;
  std::optional<std::string> label;
  std::optional<std::string> attached_by;
  std::optional<QmsPolicyRef> policy_ref;
  std::optional<std::string> record_id;
  QmsResult validate() const;
  friend bool operator==(const QmsEvidenceLink&, const QmsEvidenceLink&) = default;
};
constexpr auto describe(b::Tag<QmsEvidenceLink>) {
  using R = QmsEvidenceLink;
  return b::record<R>("QmsEvidenceLink", b::field("evidence_ref", &R::evidence_ref), b::field("label", &R::label),
                      b::field("attached_by", &R::attached_by), b::field("policy_ref", &R::policy_ref),
                      b::field("record_id", &R::record_id));
}

struct QualityDecision {
  std::string decided_by;
  // This field is a typed QmsRoleRef with its own validate(), whereas decided_by and reason are
  // free texts; DecisionMissingReason and DecisionMissingEvidence in the error list fit this
  // record.
  QmsRoleRef role_ref;
  std::string reason;
  std::vector<QmsEvidenceRef> evidence_refs;  // at least one
  std::vector<QmsPolicyRef> policy_refs;
  // Optional here and in QmsRecord, so a decision or record can be built before any Review packet
  // is known.
  std::optional<std::string> packet_ref;
  QmsResult validate() const;
  friend bool operator==(const QualityDecision&, const QualityDecision&) = default;
};
constexpr auto describe(b::Tag<QualityDecision>) {
  using R = QualityDecision;
  return b::record<R>("QualityDecision", b::field("decided_by", &R::decided_by), b::field("role_ref", &R::role_ref),
                      b::field("reason", &R::reason), b::field("evidence_refs", &R::evidence_refs),
                      b::field("policy_refs", &R::policy_refs), b::field("packet_ref", &R::packet_ref));
}

struct QmsRecord {
  std::string record_id;
  // The three required fields are optional so that an absent value can still be held and then
  // reported by validation; the matching errors in the list are MissingOwner, MissingWorkflow and
  // MissingStatus.
  std::optional<std::string> owner;        // required
  std::optional<std::string> workflow_id;  // required
  std::optional<QmsRecordStatus> status;   // required
  std::optional<QmsRoleRef> role_ref;
  // Reference lists may be empty; only evidence carries an at-least-one rule, matched by
  // MissingEvidence in the error list.
  std::vector<QmsPolicyRef> policy_refs;
  std::vector<std::string> process_refs;
  std::vector<QmsObjectiveRef> objective_refs;
  std::vector<QmsEvidenceLink> evidence;  // at least one
  // Must hold a decision when the status is Approved or Closed, per the note on QmsRecordStatus;
  // TerminalStatusMissingDecision carries the offending status.
  std::vector<QualityDecision> decisions;
  std::optional<std::string> packet_ref;
  // Plain strings like process_refs, so they can be passed straight to validate_string_refs as a
  // span without any conversion.
  std::vector<std::string> audit_refs;
  QmsResult validate() const;
  friend bool operator==(const QmsRecord&, const QmsRecord&) = default;
};
constexpr auto describe(b::Tag<QmsRecord>) {
  using R = QmsRecord;
  return b::record<R>("QmsRecord", b::field("record_id", &R::record_id), b::field("owner", &R::owner),
                      b::field("workflow_id", &R::workflow_id), b::field("status", &R::status),
                      b::field("role_ref", &R::role_ref), b::field("policy_refs", &R::policy_refs),
                      b::field("process_refs", &R::process_refs), b::field("objective_refs", &R::objective_refs),
                      b::field("evidence", &R::evidence), b::field("decisions", &R::decisions),
                      b::field("packet_ref", &R::packet_ref), b::field("audit_refs", &R::audit_refs));
}

// ---- helpers of the record validation --------------------------------------------------------------

// The error when the text is blank.
QmsResult validate_non_blank(std::string_view text, const QmsValidationError& error);
// The error for the first blank entry.
QmsResult validate_string_refs(std::span<const std::string> refs, const QmsValidationError& error);
// Unlike the two helpers above, these take no error argument, so the error each one reports is
// chosen inside the helper; the list's BlankProcessRef and BlankObjectiveRef match their inputs.
QmsResult validate_process_refs(std::span<const std::string> refs);
QmsResult validate_objective_refs(std::span<const QmsObjectiveRef> refs);

}  // namespace vandrels::contracts
