/*
 * Validates QMS records and their parts; each validate method returns the first failure it meets,
 * in a fixed order. QmsRecord::validate drives the tree: it calls the role, policy, evidence-link
 * and decision validators in turn. Shared helpers turn blank text into whatever error the caller
 * supplies. Optional texts are checked only when present, while required ones must be both present
 * and non-blank.
 */
#include "vandrels/contracts/qms.hpp"

namespace vandrels::contracts {

namespace e = qms_error;

namespace {

QmsResult fail(QmsValidationError error) { return std::unexpected(std::move(error)); }

// An optional text that is present must not be blank.
QmsResult present_not_blank(const std::optional<std::string>& text, QmsValidationError error) {
  if (text && is_blank(*text)) return fail(std::move(error));
  return {};
}

}  // namespace

QmsResult validate_non_blank(std::string_view text, const QmsValidationError& error) {
  if (is_blank(text)) return fail(error);
  return {};
}

// An empty list passes; otherwise the first blank entry fails with the given error.
QmsResult validate_string_refs(std::span<const std::string> refs, const QmsValidationError& error) {
  for (const auto& ref : refs) TRYV(validate_non_blank(ref, error));
  return {};
}

QmsResult validate_process_refs(std::span<const std::string> refs) { return validate_string_refs(refs, e::BlankProcessRef{}); }

QmsResult validate_objective_refs(std::span<const QmsObjectiveRef> refs) {
  for (const auto& ref : refs)
    if (is_blank(ref)) return fail(e::BlankObjectiveRef{});
  return {};
}

QmsResult QmsRoleRef::validate() const { return validate_non_blank(value, e::BlankRoleRef{}); }
QmsResult QmsPolicyRef::validate() const { return validate_non_blank(value, e::BlankPolicyRef{}); }
QmsResult QmsCheckoffRef::validate() const { return validate_non_blank(value, e::BlankCheckoffRef{}); }

QmsResult QmsPolicyRule::validate() const {
  TRYV(validate_non_blank(rule_ref.text(), e::BlankPolicyRuleRef{}));
  TRYV(validate_non_blank(gate_ref, e::BlankGateRef{}));
  TRYV(validate_non_blank(floor_ref.text(), e::BlankGateFloorRef{}));
  if (checkoff_ref) TRYV(checkoff_ref->validate());
  // A present checkoff ref has already been validated above. A rule that requires a checkoff but
  // has none fails and names the rule.
  if (!checkoff_ref && requires_checkoff) return fail(e::MissingCheckoffRef{rule_ref});
  return {};
}

QmsResult QmsEvidenceLink::validate() const {
  TRYV(validate_non_blank(evidence_ref.text(), e::BlankEvidenceRef{}));
  TRYV(present_not_blank(label, e::BlankEvidenceLabel{}));
  TRYV(present_not_blank(attached_by, e::BlankActorRef{}));
  if (policy_ref) TRYV(policy_ref->validate());
  TRYV(present_not_blank(record_id, e::BlankRecordId{}));
  return {};
}

QmsResult QualityDecision::validate() const {
  TRYV(validate_non_blank(decided_by, e::BlankActorRef{}));
  TRYV(role_ref.validate());
  TRYV(validate_non_blank(reason, e::DecisionMissingReason{}));
  // A decision needs at least one evidence ref, and none may be blank; its policy refs may be
  // empty.
  if (evidence_refs.empty()) return fail(e::DecisionMissingEvidence{});
  for (const auto& ref : evidence_refs)
    if (is_blank(ref)) return fail(e::BlankEvidenceRef{});
  for (const auto& ref : policy_refs) TRYV(ref.validate());
  TRYV(present_not_blank(packet_ref, e::BlankPacketRef{}));
  return {};
}

QmsResult QmsRecord::validate() const {
  TRYV(validate_non_blank(record_id, e::BlankRecordId{}));
  // Owner, workflow and status are required in that order. For owner and workflow, a missing value
  // is reported before a blank one.
  if (!owner) return fail(e::MissingOwner{});
  TRYV(validate_non_blank(*owner, e::BlankActorRef{}));
  if (!workflow_id) return fail(e::MissingWorkflow{});
  TRYV(validate_non_blank(*workflow_id, e::BlankWorkflowId{}));
  if (!status) return fail(e::MissingStatus{});
  if (role_ref) TRYV(role_ref->validate());
  for (const auto& ref : policy_refs) TRYV(ref.validate());
  TRYV(validate_process_refs(process_refs));
  TRYV(validate_objective_refs(objective_refs));
  // Evidence may not be empty, but decisions may, unless the status is terminal.
  if (evidence.empty()) return fail(e::MissingEvidence{});
  for (const auto& link : evidence) TRYV(link.validate());
  for (const auto& decision : decisions) TRYV(decision.validate());
  // Approved and Closed records need at least one decision. For example, a Closed record with none
  // fails with TerminalStatusMissingDecision carrying Closed.
  if ((*status == QmsRecordStatus::Approved || *status == QmsRecordStatus::Closed) && decisions.empty())
    return fail(e::TerminalStatusMissingDecision{*status});
  TRYV(present_not_blank(packet_ref, e::BlankPacketRef{}));
  TRYV(validate_string_refs(audit_refs, e::BlankAuditRef{}));
  return {};
}

}  // namespace vandrels::contracts
