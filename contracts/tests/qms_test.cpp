/*
 * Pins each validate method of QmsRecord, QualityDecision, QmsPolicyRule and QmsEvidenceLink to
 * the first error it reports. Each case breaks one or two fields of a known-good fixture, and the
 * expected error shows which check runs earlier. Also checks which record statuses demand a
 * decision, and fixes the numeric codes and debug text of QmsValidationError alternatives.
 */
#include "vandrels/contracts/qms.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

// Comparing as strings keeps payloads visible, e.g. "TerminalStatusMissingDecision { status:
// Approved }".
std::string outcome(const QmsResult& r) { return r ? std::string("ok") : b::debug_string(r.error()); }

QualityDecision good_decision() {
  return QualityDecision{"qm-lead", QmsRoleRef{"quality-manager"}, "Effective", {QmsEvidenceRef{"ev-1"}}, {QmsPolicyRef{"p"}}, "pk-1"};
}

QmsRecord good_record() {
  QmsRecord r;
  r.record_id = "nc-12";
  r.owner = "qm-lead";
  r.workflow_id = "wf-nc";
  r.status = QmsRecordStatus::Open;
  r.role_ref = QmsRoleRef{"owner"};
  // The second link leaves every optional unset, showing that absent optionals pass while blank
  // present ones fail.
  r.evidence = {QmsEvidenceLink{QmsEvidenceRef{"ev-1"}, "Photo", "auditor", QmsPolicyRef{"p"}, "nc-12"},
                QmsEvidenceLink{QmsEvidenceRef{"ev-2"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  r.decisions = {good_decision()};
  r.audit_refs = {"audit-1"};
  return r;
}

TEST(QmsRecordValidate, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(QmsRecord&)> mutate;
    const char* expected;
  };
  // Whitespace-only text such as " " or a tab counts as blank, and a missing owner and a blank
  // owner are different errors. The record checks run id, owner, workflow, status, role, policy,
  // process, objective, evidence, decisions, packet, audit. A link's blank record id reports the
  // same BlankRecordId as the record's own id. The empty-lists case shows an Open record needs no
  // role, decisions or reference lists.
  const Case cases[] = {
      {"valid", [](QmsRecord&) {}, "ok"},
      {"blank id before the missing owner",
       [](QmsRecord& r) {
         r.record_id = " ";
         r.owner.reset();
       },
       "BlankRecordId"},
      {"missing owner", [](QmsRecord& r) { r.owner.reset(); }, "MissingOwner"},
      {"owner of spaces", [](QmsRecord& r) { r.owner = "  "; }, "BlankActorRef"},
      {"missing workflow", [](QmsRecord& r) { r.workflow_id.reset(); }, "MissingWorkflow"},
      {"blank workflow", [](QmsRecord& r) { r.workflow_id = ""; }, "BlankWorkflowId"},
      {"missing status", [](QmsRecord& r) { r.status.reset(); }, "MissingStatus"},
      {"blank role", [](QmsRecord& r) { r.role_ref = QmsRoleRef{""}; }, "BlankRoleRef"},
      {"blank policy", [](QmsRecord& r) { r.policy_refs = {QmsPolicyRef{"ok"}, QmsPolicyRef{"\t"}}; }, "BlankPolicyRef"},
      {"process before objective",
       [](QmsRecord& r) {
         r.process_refs = {""};
         r.objective_refs = {QmsObjectiveRef{""}};
       },
       "BlankProcessRef"},
      {"blank objective", [](QmsRecord& r) { r.objective_refs = {QmsObjectiveRef{" "}}; }, "BlankObjectiveRef"},
      {"no evidence even with complete decisions", [](QmsRecord& r) { r.evidence.clear(); }, "MissingEvidence"},
      {"second evidence link with a blank label", [](QmsRecord& r) { r.evidence[1].label = " "; }, "BlankEvidenceLabel"},
      {"evidence before decisions",
       [](QmsRecord& r) {
         r.evidence[0].record_id = "";
         r.decisions[0].reason = "";
       },
       "BlankRecordId"},
      {"decision checked", [](QmsRecord& r) { r.decisions[0].reason = ""; }, "DecisionMissingReason"},
      {"blank packet ref", [](QmsRecord& r) { r.packet_ref = ""; }, "BlankPacketRef"},
      {"blank audit ref", [](QmsRecord& r) { r.audit_refs.push_back(" "); }, "BlankAuditRef"},
      {"empty lists pass",
       [](QmsRecord& r) {
         r.policy_refs.clear();
         r.process_refs.clear();
         r.objective_refs.clear();
         r.audit_refs.clear();
         r.decisions.clear();
         r.role_ref.reset();
       },
       "ok"},
  };
  for (const auto& c : cases) {
    QmsRecord r = good_record();
    c.mutate(r);
    EXPECT_EQ(outcome(r.validate()), c.expected) << c.name;
  }
}

TEST(QmsRecordValidate, OnlyApprovedAndClosedDemandADecision) {
  // Casts raw values 0 to 8, so this assumes QmsRecordStatus has at least nine enumerators.
  // Without decisions, only Approved and Closed fail, and the error carries the status.
  for (std::uint8_t s = 0; s < 9; ++s) {
    QmsRecord r = good_record();
    r.decisions.clear();
    r.status = static_cast<QmsRecordStatus>(s);
    const bool demands = r.status == QmsRecordStatus::Approved || r.status == QmsRecordStatus::Closed;
    EXPECT_EQ(outcome(r.validate()),
              demands ? "TerminalStatusMissingDecision { status: " + b::debug_string(*r.status) + " }" : std::string("ok"));
  }
}

TEST(QualityDecisionValidate, ChecksInOrder) {
  struct Case {
    std::function<void(QualityDecision&)> mutate;
    const char* expected;
  };
  // Decisions are checked in order: decided_by, role, reason (a lone newline is blank), evidence
  // presence, each evidence ref, policy refs, packet ref. An absent packet ref passes but a blank
  // one fails.
  const Case cases[] = {
      {[](QualityDecision&) {}, "ok"},
      {[](QualityDecision& d) {
         d.decided_by = "";
         d.evidence_refs.clear();
       },
       "BlankActorRef"},
      {[](QualityDecision& d) {
         d.role_ref = QmsRoleRef{" "};
         d.reason = "";
       },
       "BlankRoleRef"},
      {[](QualityDecision& d) {
         d.reason = "\n";
         d.evidence_refs.clear();
       },
       "DecisionMissingReason"},
      {[](QualityDecision& d) { d.evidence_refs.clear(); }, "DecisionMissingEvidence"},
      {[](QualityDecision& d) { d.evidence_refs.push_back(QmsEvidenceRef{""}); }, "BlankEvidenceRef"},
      {[](QualityDecision& d) { d.policy_refs.push_back(QmsPolicyRef{""}); }, "BlankPolicyRef"},
      {[](QualityDecision& d) { d.packet_ref = " "; }, "BlankPacketRef"},
      {[](QualityDecision& d) { d.packet_ref.reset(); }, "ok"},
  };
  for (const auto& c : cases) {
    QualityDecision d = good_decision();
    c.mutate(d);
    EXPECT_EQ(outcome(d.validate()), c.expected);
  }
}

TEST(QmsPolicyRuleValidate, CheckoffDemand) {
  struct Case {
    std::optional<QmsCheckoffRef> checkoff;
    bool requires_checkoff;
    const char* expected;
  };
  // A blank checkoff ref fails whether or not one is required, while an absent one fails only when
  // required, naming the rule.
  const Case cases[] = {
      {std::nullopt, true, R"(MissingCheckoffRef { rule_ref: QmsPolicyRuleRef("rule-1") })"},
      {QmsCheckoffRef{"  "}, true, "BlankCheckoffRef"},
      {QmsCheckoffRef{"  "}, false, "BlankCheckoffRef"},
      {std::nullopt, false, "ok"},
      {QmsCheckoffRef{"co-1"}, true, "ok"},
  };
  for (const auto& c : cases) {
    QmsPolicyRule rule{QmsPolicyRuleRef{"rule-1"}, "gate", QmsGateFloorRef{"floor"}, c.checkoff, c.requires_checkoff};
    EXPECT_EQ(outcome(rule.validate()), c.expected);
  }
  // Rule ref, gate and floor are checked in that order, all before the required checkoff.
  EXPECT_EQ(outcome(QmsPolicyRule{QmsPolicyRuleRef{""}, "", QmsGateFloorRef{""}, std::nullopt, true}.validate()), "BlankPolicyRuleRef");
  EXPECT_EQ(outcome(QmsPolicyRule{QmsPolicyRuleRef{"r"}, " ", QmsGateFloorRef{""}, std::nullopt, true}.validate()), "BlankGateRef");
  EXPECT_EQ(outcome(QmsPolicyRule{QmsPolicyRuleRef{"r"}, "g", QmsGateFloorRef{""}, std::nullopt, true}.validate()),
            "BlankGateFloorRef");
}

TEST(QmsEvidenceLinkValidate, PresentOptionalsMustNotBeBlank) {
  const QmsEvidenceLink full{QmsEvidenceRef{"ev"}, "l", "a", QmsPolicyRef{"p"}, "r"};
  // Link checks run evidence ref, label, attached_by (reported as BlankActorRef), policy ref,
  // record id.
  const std::pair<std::function<void(QmsEvidenceLink&)>, const char*> cases[] = {
      {[](auto& l) { l.evidence_ref = QmsEvidenceRef{""}; l.label = ""; }, "BlankEvidenceRef"},
      {[](auto& l) { l.label = " "; l.attached_by = ""; }, "BlankEvidenceLabel"},
      {[](auto& l) { l.attached_by = ""; }, "BlankActorRef"},
      {[](auto& l) { l.policy_ref = QmsPolicyRef{"\t"}; }, "BlankPolicyRef"},
      {[](auto& l) { l.record_id = ""; }, "BlankRecordId"},
  };
  EXPECT_TRUE(full.validate());
  for (const auto& [mutate, expected] : cases) {
    auto l = full;
    mutate(l);
    EXPECT_EQ(outcome(l.validate()), expected);
  }
}

TEST(QmsValidationError, CodesAndDebugForms) {
  namespace e = qms_error;
  // Pins the error variant at 69 alternatives, so adding or removing one fails to compile until
  // these codes are rechecked.
  static_assert(std::variant_size_v<QmsValidationError::variant> == 69);
  // Each case fixes both code() and debug text; payload fields print by name, and a nested library
  // error prints inside parentheses.
  const std::pair<QmsValidationError, std::pair<std::uint32_t, const char*>> cases[] = {
      {e::BlankRecordId{}, {0, "BlankRecordId"}},
      {e::BlankMaterialRef{}, {24, "BlankMaterialRef"}},
      {e::TerminalStatusMissingDecision{QmsRecordStatus::Approved}, {31, "TerminalStatusMissingDecision { status: Approved }"}},
      {e::RecordKindMismatch{QmsRecordKind::Capa, QmsRecordKind::RiskRegisterItem},
       {32, "RecordKindMismatch { expected: Capa, found: RiskRegisterItem }"}},
      {e::MissingCoreGateFloor{QmsGateFloorRef{"core"}}, {50, R"(MissingCoreGateFloor { floor_ref: QmsGateFloorRef("core") })"}},
      {e::CatastrophicFloorBelowD58{QmsPolicyRuleRef{"r"}, QmsGateFloorRef{"f"}},
       {56, R"(CatastrophicFloorBelowD58 { rule_ref: QmsPolicyRuleRef("r"), floor_ref: QmsGateFloorRef("f") })"}},
      {e::MissingCheckoffRef{QmsPolicyRuleRef{"r"}}, {57, R"(MissingCheckoffRef { rule_ref: QmsPolicyRuleRef("r") })"}},
      {e::ControlledDocumentMissingCitationRef{}, {67, "ControlledDocumentMissingCitationRef"}},
      {e::ControlledDocumentLibraryInvalid{document_library_error::InvalidLifecycleTransition{
           DocumentLifecycleState::ActiveLibrary, DocumentLifecycleState::IntakeStaged}},
       {68, "ControlledDocumentLibraryInvalid(InvalidLifecycleTransition { from: ActiveLibrary, to: IntakeStaged })"}},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.code(), expected.first) << expected.second;
    EXPECT_EQ(b::debug_string(error), expected.second);
  }
}

}  // namespace
}  // namespace vandrels::contracts
