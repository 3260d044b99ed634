/*
 * Tests pin the validation rules and the status machine of review packets: which targets each
 * change-group kind admits, the checks run on tabular grids, connector sends, quality records and
 * patch sets, building a draft packet from producer output, and what each status, action, role,
 * selection and obstacle permits. Small builders return one valid value that each case mutates
 * before validating, so a row isolates one rule and, by breaking several things at once, also
 * fixes which check fires first. Errors are compared through their debug form, error codes through
 * their stable positions, and stored records through their JSON names and a round trip.
 */
#include "vandrels/contracts/review_packet.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

namespace t = change_target;
namespace p = proposal;

// Both overloads reduce a result to "ok" or the error's debug form; this one takes PacketResult,
// the template any expected value whose error type is ReviewPacketError.
std::string debug_of(const PacketResult& r) { return r ? std::string("ok") : b::debug_string(r.error()); }

template <class T>
std::string debug_of(const std::expected<T, ReviewPacketError>& r) {
  return r ? std::string("ok") : b::debug_string(r.error());
}

// A valid Files group with one file target and a change count of 1; tests mutate it to break one
// rule at a time.
ChangeGroup file_group(std::string id) {
  return ChangeGroup{std::move(id), {t::File{WorkspaceRelPath{"notes/a.md"}}}, "Title", "Summary", 1, ChangeGroupKind::Files};
}

// The defaults give a passing check with non-blank detail, so a call only has to override what its
// case is about.
CheckResult check(std::string name, CheckStatus status = CheckStatus::Passed, std::string detail = "detail") {
  return CheckResult{std::move(name), std::move(detail), status};
}

// One hunk per file is the only shape a staged PatchSet accepts, so this patch is the baseline
// that the two-hunk and no-hunk variants depart from.
FilePatch one_hunk_patch() {
  return FilePatch{WorkspaceRelPath{"notes/a.md"}, "sha256:abc", {Hunk{1, 0, 1, 2, "line 1\nline 2\n"}}};
}

// ---- change groups -----------------------------------------------------------------------------

TEST(ChangeGroupValidate, ChecksInOrderAndNamesTheGroup) {
  struct Case {
    const char* name;
    std::function<void(ChangeGroup&)> mutate;
    const char* expected;
  };
  // Each row also breaks later rules, so the expected error proves the fixed order: title,
  // summary, change count, target presence, then target admission. Blank includes tabs and U+3000,
  // and a count of zero with targets cleared reports GroupEmpty, not GroupWithoutTargets.
  const Case cases[] = {
      {"valid", [](ChangeGroup&) {}, "ok"},
      {"blank title wins over everything else",
       [](ChangeGroup& g) {
         g.title = " \t ";
         g.summary = "";
         g.change_count = 0;
         g.targets.clear();
       },
       R"(GroupTitleBlank("g1"))"},
      {"blank summary after the title passed",
       [](ChangeGroup& g) {
         g.summary = "\u3000";
         g.change_count = 0;
       },
       R"(GroupSummaryBlank("g1"))"},
      {"no changes", [](ChangeGroup& g) { g.change_count = 0; g.targets.clear(); }, R"(GroupEmpty("g1"))"},
      {"no targets", [](ChangeGroup& g) { g.targets.clear(); }, R"(GroupWithoutTargets("g1"))"},
      {"the first target that is not admitted",
       [](ChangeGroup& g) {
         // The OpenQuestion target, class 1, is the one reported rather than the later Artifact,
         // because admission stops at the first target the Files kind refuses.
         g.targets.push_back(t::Structured{StructuredKind::OpenQuestion});
         g.targets.push_back(t::Artifact{"a1"});
       },
       R"(TargetNotAllowed { group_id: "g1", target_class: 1, group_kind: Files })"},
  };
  for (const auto& c : cases) {
    ChangeGroup g = file_group("g1");
    c.mutate(g);
    EXPECT_EQ(debug_of(g.validate()), c.expected) << c.name;
  }
}

TEST(ChangeGroupValidate, TargetClassByGroupKindMatrix) {
  const std::vector<ChangeTarget> targets = {
      t::File{WorkspaceRelPath{"a.txt"}},
      t::Structured{StructuredKind::ContextFact},
      t::Structured{StructuredKind::OpenQuestion},
      t::Structured{StructuredKind::Task},
      t::Structured{StructuredKind::Artifact},
      t::Artifact{"art-1"},
      t::Structured{StructuredKind::Finding},
      t::Finding{"find-1"},
      t::Connector{"mail", "client@example.org", ConnectorAction::EmailSaveDraft},
  };
  // Targets fall into six classes: file 0, context fact and open question 1, task 2, both artifact
  // forms 3, both finding forms 4, connector 5. A structured kind shares the class of its
  // dedicated target type.
  const std::uint8_t expected_class[] = {0, 1, 1, 2, 3, 3, 4, 4, 5};
  // Rows: targets as above; columns: Files, Context, Tasks, Artifacts, Findings, ConnectorSends, Mixed.
  const char* admitted[] = {
      "X.....X", ".X....X", ".X....X", "..X...X", "...X..X", "...X..X", "....X.X", "....X.X", ".....XX",
  };
  // For each target and each of the seven kinds, a group holding only that target validates
  // exactly when the matrix cell is X; column i is kind i, so Mixed, the last, admits every class,
  // and each other kind admits only its own one.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i].target_class(), expected_class[i]) << b::debug_string(targets[i]);
    for (std::uint8_t kind = 0; kind < 7; ++kind) {
      ChangeGroup g = file_group("g");
      g.kind = static_cast<ChangeGroupKind>(kind);
      g.targets = {targets[i]};
      const auto result = g.validate();
      EXPECT_EQ(result.has_value(), admitted[i][kind] == 'X') << b::debug_string(targets[i]) << " in " << b::debug_string(g.kind);
      if (!result) {
        // A refusal here must be TargetNotAllowed carrying the target's class and the group's
        // kind, not some other group error.
        const auto& err = std::get<review_packet_error::TargetNotAllowed>(result.error());
        EXPECT_EQ(err.target_class, expected_class[i]);
        EXPECT_EQ(err.group_kind, g.kind);
      }
    }
  }
  // A Mixed group admits every kind of target together.
  ChangeGroup mixed = file_group("m");
  mixed.kind = ChangeGroupKind::Mixed;
  mixed.targets = targets;
  EXPECT_TRUE(mixed.validate());
}

TEST(ChangeTarget, TextForms) {
  // File targets give their relative path as is, spaces included; every other form carries a kind
  // prefix, and an empty artifact id still yields the prefix and colon. The connector form joins
  // connector id, account and action name with colons.
  EXPECT_EQ(ChangeTarget(t::File{WorkspaceRelPath{"dir/file name.md"}}).text_form(), "dir/file name.md");
  EXPECT_EQ(ChangeTarget(t::Structured{StructuredKind::OpenQuestion}).text_form(), "structured:OpenQuestion");
  EXPECT_EQ(ChangeTarget(t::Structured{StructuredKind::ContextFact}).text_form(), "structured:ContextFact");
  EXPECT_EQ(ChangeTarget(t::Artifact{""}).text_form(), "artifact:");
  EXPECT_EQ(ChangeTarget(t::Finding{"f-1"}).text_form(), "finding:f-1");
  EXPECT_EQ(ChangeTarget(t::Connector{"mail", "inbox", ConnectorAction::CalendarCreateEvent}).text_form(),
            "connector:mail:inbox:CalendarCreateEvent");
}

// ---- tabular grid proposals -----------------------------------------------------------------------

TabularCitationProvenance citation(std::string id, std::string locator) {
  // A citation complete enough to pass: non-blank document and quote, char_start 10 below char_end
  // 42. The locator is a parameter so cases can steer whether evidence matches.
  return TabularCitationProvenance{CitationId{std::move(id)}, VaultDocId{"doc-1"}, 8, std::nullopt, 10, 42, "quoted words",
                                   std::move(locator)};
}

// A cell change that passes every tabular check: its evidence names C047 with the same locator the
// provenance citation repeats, the source hash is non-blank, sureness is 900 per mille, the
// check-off is Confirmed, a verdict is referenced and the source hash is current.
TabularCellChange good_change() {
  TabularCellChange c;
  c.group = "grid-group";
  c.row = "row-1";
  c.column = ColumnId{"col-fees"};
  c.value = CellValue(cell_value::Currency{"60000", "EUR"});
  c.evidence = {EvidenceRef{CitationId{"C047"}, "page 8, clause 12"}};
  c.provenance = TabularCellProvenance{"sha256:src", 900, {citation("C047", "page 8, clause 12")}};
  c.gate_status = CellCheckoffState::Confirmed;
  c.verdict_ref = "verdict-1";
  c.source_hash_current = true;
  return c;
}

TEST(TabularGridProposalValidate, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(TabularGridProposal&)> mutate;
    const char* expected;
  };
  // The gate-report counters are judged before any cell, then each cell in turn: evidence present,
  // provenance, check-off state, verdict reference, current source hash. Confirmed and Corrected
  // count as checked off, Pending, Rejected and Informational do not, and a grid with no cells and
  // clear counters passes.
  const Case cases[] = {
      {"valid", [](TabularGridProposal&) {}, "ok"},
      {"Corrected counts as checked off", [](TabularGridProposal& g) { g.changes[0].gate_status = CellCheckoffState::Corrected; }, "ok"},
      {"a counter is checked before any cell",
       [](TabularGridProposal& g) {
         // A nonzero source_mismatch counter refuses the grid even though the cell's evidence is
         // also gone, which shows the counters come first.
         g.gate_report.source_mismatch = 1;
         g.changes[0].evidence.clear();
       },
       R"(ProposalCheck("tabular leave-grid preconditions"))"},
      {"no evidence",
       [](TabularGridProposal& g) {
         // Evidence and source hash both broken: evidence wins, so it is judged before provenance.
         g.changes[0].evidence.clear();
         g.changes[0].provenance.source_hash = "";
       },
       R"(ProposalCheck("tabular evidence missing"))"},
      {"provenance refusal passes through",
       [](TabularGridProposal& g) {
         // A blank source hash with a Pending check-off reports the hash, so provenance is judged
         // before the check-off state.
         g.changes[0].provenance.source_hash = " ";
         g.changes[0].gate_status = CellCheckoffState::Pending;
       },
       R"(ProposalCheck("tabular source hash missing"))"},
      {"rejected cell even with a verdict", [](TabularGridProposal& g) { g.changes[0].gate_status = CellCheckoffState::Rejected; },
       R"(ProposalCheck("tabular cell checkoff missing"))"},
      {"informational is not a check-off",
       [](TabularGridProposal& g) { g.changes[0].gate_status = CellCheckoffState::Informational; },
       R"(ProposalCheck("tabular cell checkoff missing"))"},
      {"verdict absent", [](TabularGridProposal& g) { g.changes[0].verdict_ref.reset(); },
       R"(ProposalCheck("tabular verdict reference missing"))"},
      {"verdict blank", [](TabularGridProposal& g) { g.changes[0].verdict_ref = "  "; },
       R"(ProposalCheck("tabular verdict reference missing"))"},
      {"source moved", [](TabularGridProposal& g) { g.changes[0].source_hash_current = false; },
       R"(ProposalCheck("tabular source hash moved"))"},
      {"second cell is checked too",
       [](TabularGridProposal& g) {
         // The first cell stays valid; the error comes from the appended second cell, so every
         // cell is checked, not just the first.
         g.changes.push_back(good_change());
         g.changes[1].source_hash_current = false;
       },
       R"(ProposalCheck("tabular source hash moved"))"},
      {"no cells and clear counters", [](TabularGridProposal& g) { g.changes.clear(); }, "ok"},
  };
  for (const auto& c : cases) {
    // The empty braces leave the gate report's counters clear, which the last row relies on to
    // pass with no cells.
    TabularGridProposal g{GridId{"grid-1"}, "cp-1", {good_change()}, {}};
    c.mutate(g);
    EXPECT_EQ(debug_of(g.validate()), c.expected) << c.name;
  }
}

TEST(TabularCellProvenanceValidate, BoundariesAndEvidenceBacking) {
  struct Case {
    const char* name;
    std::function<void(TabularCellProvenance&, std::vector<EvidenceRef>&)> mutate;
    const char* expected;
  };
  // Sureness is optional and may reach 1000 per mille inclusive. Every citation needs char_start
  // strictly below char_end and non-blank quote, document and locator, and each evidence entry
  // must match one single citation on both id and locator, compared exactly without trimming.
  const Case cases[] = {
      {"valid", [](auto&, auto&) {}, "ok"},
      {"sureness 1000 passes", [](auto& p, auto&) { p.sureness_permille = 1000; }, "ok"},
      {"sureness absent passes", [](auto& p, auto&) { p.sureness_permille.reset(); }, "ok"},
      {"sureness 1001 fails", [](auto& p, auto&) { p.sureness_permille = 1001; },
       R"(ProposalCheck("tabular sureness out of range"))"},
      {"no citations", [](auto& p, auto&) { p.citations.clear(); }, R"(ProposalCheck("tabular citation provenance missing"))"},
      {"start one below end passes",
       [](auto& p, auto&) {
         p.citations[0].char_start = 41;
         p.citations[0].char_end = 42;
       },
       "ok"},
      {"start equal to end", [](auto& p, auto&) { p.citations[0].char_start = 42; },
       R"(ProposalCheck("tabular citation provenance incomplete"))"},
      {"start after end", [](auto& p, auto&) { p.citations[0].char_start = 43; },
       R"(ProposalCheck("tabular citation provenance incomplete"))"},
      {"blank quote", [](auto& p, auto&) { p.citations[0].verbatim_quote = "\n"; },
       R"(ProposalCheck("tabular citation provenance incomplete"))"},
      {"blank vault document", [](auto& p, auto&) { p.citations[0].vault_doc = VaultDocId{""}; },
       R"(ProposalCheck("tabular citation provenance incomplete"))"},
      {"a later citation is checked too", [](auto& p, auto&) { p.citations.push_back(citation("C9", " ")); },
       R"(ProposalCheck("tabular citation provenance incomplete"))"},
      {"evidence locator compared untrimmed", [](auto&, auto& e) { e[0].locator += " "; },
       R"(ProposalCheck("tabular evidence provenance mismatch"))"},
      {"evidence backed by a second citation",
       [](auto& p, auto& e) {
         // The second evidence entry is backed by the second citation, so evidence may draw on any
         // citation in the list.
         p.citations.push_back(citation("C048", "page 9"));
         e.push_back(EvidenceRef{CitationId{"C048"}, "page 9"});
       },
       "ok"},
      {"citation and locator must match in the same citation",
       [](auto& p, auto& e) {
         p.citations.push_back(citation("C048", "page 9"));
         // The id matches the second citation and the locator the first; splitting the match
         // across two citations is refused.
         e.push_back(EvidenceRef{CitationId{"C048"}, "page 8, clause 12"});
       },
       R"(ProposalCheck("tabular evidence provenance mismatch"))"},
  };
  for (const auto& c : cases) {
    TabularCellChange change = good_change();
    // Evidence sits beside the provenance on the cell change, so validation receives it as a
    // parameter instead of reading it from the provenance.
    c.mutate(change.provenance, change.evidence);
    EXPECT_EQ(debug_of(change.provenance.validate(change.evidence)), c.expected) << c.name;
  }
}

// ---- connector sends ---------------------------------------------------------------------------------

TEST(ConnectorSendProposalValidate, EveryCompletenessGapIsOneMessage) {
  // Every field but attachments must be non-blank, recipients must be non-empty with no blank
  // entry, and every gap reports the same message, so the error cannot tell which field failed; a
  // blank attachment is allowed.
  const auto valid = ConnectorSendProposal{"mail", "acct-1", {"a@example.org"}, "Subject", "Body", {}, "approval-1",
                                           ConnectorAction::EmailSend};
  const std::function<void(ConnectorSendProposal&)> gaps[] = {
      [](auto& c) { c.connector_id = " "; }, [](auto& c) { c.account_ref = ""; },
      [](auto& c) { c.recipients.clear(); }, [](auto& c) { c.recipients.push_back("\t"); },
      [](auto& c) { c.subject = ""; },       [](auto& c) { c.body = " "; },
      [](auto& c) { c.approval_ref = ""; },
  };
  EXPECT_TRUE(valid.validate());
  auto with_blank_attachment = valid;
  with_blank_attachment.attachments = {""};
  EXPECT_TRUE(with_blank_attachment.validate());
  for (const auto& gap : gaps) {
    auto c = valid;
    gap(c);
    EXPECT_EQ(debug_of(c.validate()), R"(ProposalCheck("connector send proposal completeness"))");
  }
}

// ---- quality record proposals ---------------------------------------------------------------------------

QmsRecordProposal good_qms_proposal() {
  // The target matches the proposed record id, the decision cites ev-1 which the proposal also
  // lists, one check is named, and the single rule demands checkoff-1 which the proposal also
  // lists.
  QmsRecordProposal q;
  q.target_record_id = "capa-7";
  q.proposed_record.record_id = "capa-7";
  q.proposed_record.owner = "qm-lead";
  q.proposed_record.workflow_id = "wf-capa";
  q.proposed_record.status = QmsRecordStatus::Open;
  q.proposed_record.evidence = {QmsEvidenceLink{QmsEvidenceRef{"ev-1"}, "Root cause", std::nullopt, std::nullopt, std::nullopt}};
  q.decision = QualityDecision{"qm-lead", QmsRoleRef{"quality-manager"}, "Root cause confirmed", {QmsEvidenceRef{"ev-1"}}, {}, {}};
  q.evidence_refs = {QmsEvidenceRef{"ev-0"}, QmsEvidenceRef{"ev-1"}};
  q.checks = {"qms-review"};
  q.policy_refs = {QmsPolicyRef{"policy-1"}};
  q.checkoff_refs = {QmsCheckoffRef{"checkoff-1"}};
  q.policy_rules = {QmsPolicyRule{QmsPolicyRuleRef{"rule-1"}, "gate-a", QmsGateFloorRef{"floor-a"}, QmsCheckoffRef{"checkoff-1"}, true}};
  return q;
}

TEST(QmsRecordProposalValidate, ChecksInOrderWithContexts) {
  struct Case {
    const char* name;
    std::function<void(QmsRecordProposal&)> mutate;
    const char* expected;
  };
  // The order runs: target id, proposed record, target match, decision, evidence presence and
  // blanks, decision evidence covered, checks, policies, checkoffs, then rule demands. Nested
  // failures keep the inner error's debug form behind a context prefix, and a rule that requires a
  // checkoff must name one found among the proposal's checkoff refs.
  const Case cases[] = {
      {"valid", [](QmsRecordProposal&) {}, "ok"},
      {"blank target",
       [](QmsRecordProposal& q) {
         q.target_record_id = " ";
         // The checks are cleared too, to show the target id is judged before them.
         q.checks.clear();
       },
       "qms proposal target record: BlankRecordId"},
      {"proposed record invalid",
       [](QmsRecordProposal& q) {
         q.proposed_record.owner.reset();
         // The mismatched target is not reported, because the proposed record is validated before
         // the two ids are compared.
         q.target_record_id = "other";
       },
       "qms proposal proposed record: MissingOwner"},
      {"proposed record terminal without decision",
       [](QmsRecordProposal& q) { q.proposed_record.status = QmsRecordStatus::Closed; },
       "qms proposal proposed record: TerminalStatusMissingDecision { status: Closed }"},
      {"target mismatch", [](QmsRecordProposal& q) { q.target_record_id = "capa-8"; }, "qms proposal target record mismatch"},
      {"decision invalid", [](QmsRecordProposal& q) { q.decision.evidence_refs.clear(); },
       "qms proposal decision: DecisionMissingEvidence"},
      {"no evidence", [](QmsRecordProposal& q) { q.evidence_refs.clear(); }, "qms proposal evidence missing"},
      {"blank evidence", [](QmsRecordProposal& q) { q.evidence_refs.push_back(QmsEvidenceRef{" "}); },
       "qms proposal evidence: BlankEvidenceRef"},
      {"decision evidence not proposed", [](QmsRecordProposal& q) { q.evidence_refs = {QmsEvidenceRef{"ev-0"}}; },
       "qms proposal decision evidence missing"},
      {"no checks", [](QmsRecordProposal& q) { q.checks.clear(); }, "qms proposal check missing"},
      {"blank check", [](QmsRecordProposal& q) { q.checks.push_back(""); }, "qms proposal check missing"},
      {"blank policy", [](QmsRecordProposal& q) { q.policy_refs.push_back(QmsPolicyRef{""}); },
       "qms proposal policy: BlankPolicyRef"},
      {"blank checkoff", [](QmsRecordProposal& q) { q.checkoff_refs.push_back(QmsCheckoffRef{"\t"}); },
       "qms proposal checkoff: BlankCheckoffRef"},
      {"rule demanding a checkoff names none", [](QmsRecordProposal& q) { q.policy_rules[0].checkoff_ref.reset(); },
       R"(qms proposal policy rule: MissingCheckoffRef { rule_ref: QmsPolicyRuleRef("rule-1") })"},
      {"rule's checkoff not among the proposal's", [](QmsRecordProposal& q) { q.checkoff_refs = {QmsCheckoffRef{"checkoff-2"}}; },
       "qms proposal checkoff missing"},
      {"a rule without the demand needs no listed checkoff",
       [](QmsRecordProposal& q) {
         q.policy_rules[0].requires_checkoff = false;
         q.checkoff_refs.clear();
       },
       "ok"},
  };
  for (const auto& c : cases) {
    QmsRecordProposal q = good_qms_proposal();
    c.mutate(q);
    auto r = q.validate();
    std::string got = "ok";
    // Only the ProposalCheck message is compared, which holds the context prefix and any inner
    // error text.
    if (!r) got = std::get<review_packet_error::ProposalCheck>(r.error()).value;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ProposalValidateAgainstPacketChecks, QualityProposalNamesPacketChecks) {
  // The named checks are replaced and the proposal is validated through the Proposal wrapper,
  // which runs the quality proposal's own rules before consulting the packet's checks.
  const auto run = [](std::vector<std::string> named, std::vector<CheckResult> packet_checks) {
    QmsRecordProposal q = good_qms_proposal();
    q.checks = std::move(named);
    return debug_of(Proposal(p::QmsRecord{q}).validate_against_packet_checks(packet_checks));
  };
  const std::string missing = R"(ProposalCheck("qms proposal packet check missing"))";
  EXPECT_EQ(run({"qms-review"}, {check("qms-review")}), "ok");
  // Names compare trimmed on both sides; the check's status is not consulted.
  EXPECT_EQ(run({" qms-review "}, {check("qms-review\t", CheckStatus::Failed)}), "ok");
  EXPECT_EQ(run({"qms-review"}, {}), missing);
  // A matching name whose detail is blank still counts as missing.
  EXPECT_EQ(run({"qms-review"}, {check("qms-review", CheckStatus::Passed, "  ")}), missing);
  // Every check the proposal names must be present among the packet's checks, not just one of
  // them.
  EXPECT_EQ(run({"qms-review", "second"}, {check("qms-review")}), missing);
  // A proposal that names no checks fails its own rule before packet checks are consulted.
  EXPECT_EQ(run({}, {}), R"(ProposalCheck("qms proposal check missing"))");
}

TEST(ProposalValidateAgainstPacketChecks, DispatchesByKind) {
  const std::vector<CheckResult> none;
  // Text and PackageLifecycle pass with no checks even when empty, as does an empty PatchSet;
  // ConnectorSend and TabularGrid run their own validation and fail here on an empty send and a
  // nonzero counter.
  EXPECT_TRUE(Proposal(p::Text{""}).validate_against_packet_checks(none));
  EXPECT_TRUE(Proposal(p::PackageLifecycle{}).validate_against_packet_checks(none));
  EXPECT_TRUE(Proposal(p::PatchSet{{one_hunk_patch()}, {}}).validate_against_packet_checks(none));
  EXPECT_TRUE(Proposal(p::PatchSet{}).validate_against_packet_checks(none));
  EXPECT_EQ(debug_of(Proposal(p::ConnectorSend{}).validate_against_packet_checks(none)),
            R"(ProposalCheck("connector send proposal completeness"))");
  TabularGridProposal grid{GridId{"g"}, "cp", {}, LeaveGridReport{1, 0, 0, 0}};
  EXPECT_EQ(debug_of(Proposal(p::TabularGrid{grid}).validate_against_packet_checks(none)),
            R"(ProposalCheck("tabular leave-grid preconditions"))");
}

// A stored patch keeps one text per file: a patch with several hunks would silently lose all
// but the last, one without hunks would empty the file. Both are refused when staged.
TEST(ProposalValidateAgainstPacketChecks, PatchSetCarriesExactlyOneHunkPerFile) {
  const std::vector<CheckResult> none;
  auto two = one_hunk_patch();
  // Only the second patch gets a second hunk; the first being well formed does not save the set.
  two.hunks.push_back(Hunk{10, 1, 10, 1, "changed\n"});
  auto empty = one_hunk_patch();
  empty.hunks.clear();
  EXPECT_EQ(debug_of(Proposal(p::PatchSet{{one_hunk_patch(), two}, {}}).validate_against_packet_checks(none)),
            R"(ProposalCheck("patch set multiple hunks"))");
  EXPECT_EQ(debug_of(Proposal(p::PatchSet{{empty}, {}}).validate_against_packet_checks(none)),
            R"(ProposalCheck("patch set hunk missing"))");
}

// ---- the constructor ---------------------------------------------------------------------------------

PacketProducerOutput good_output() {
  // A producer output that converts cleanly while carrying values the constructor must leave
  // alone: duplicate evidence, a padded approval note and checkpoint id, a check needing human
  // checkoff, and an unresolved conflict.
  PacketProducerOutput out;
  out.created_at = 1700000000000;
  out.id = PacketId{"packet-1"};
  out.grouped_changes = {file_group("g1"), file_group("g2")};
  out.evidence = {EvidenceRef{CitationId{"c1"}, "p. 1"}, EvidenceRef{CitationId{"c1"}, "p. 1"}};
  out.checks = {check("lint", CheckStatus::NeedsHumanCheckoff)};
  out.approvals = {ApprovalRecord{"someone", Role::Reviewer, 5, "  looks fine  "}};
  out.conflicts = {ConflictObject{"conflict-1", "baseMoved", "notes/a.md", "", "", "", {"takeOurs"}, std::nullopt}};
  out.base_checkpoint_id = " cp-1 ";
  out.audit_ref = "audit-1";
  out.proposal = p::PatchSet{{one_hunk_patch()}, {StructuredWrite{StructuredKind::Task, "Follow up", "c1"}}};
  out.source = packet_source::AgentRun{RunId{"run-1"}, AdapterId{"claude-code"}};
  return out;
}

TEST(PacketFromProducerOutput, CheckOrder) {
  struct Case {
    const char* name;
    std::function<void(PacketProducerOutput&)> mutate;
    const char* expected;
  };
  // A nonzero leave-grid counter makes this tabular proposal fail its own check.
  const auto bad_proposal = [](PacketProducerOutput& o) { o.proposal = p::TabularGrid{TabularGridProposal{{}, "", {}, {0, 1, 0, 0}}}; };
  // Drops all three optional parts the constructor requires, so a row can prove that the earlier
  // steps win over them.
  const auto drop_all = [](PacketProducerOutput& o) {
    o.base_checkpoint_id.reset();
    o.created_at.reset();
    o.audit_ref.reset();
  };
  // Order: at least one group, each group in list order, the proposal's packet-check validation,
  // then base checkpoint, creation time and audit reference. For the base checkpoint only presence
  // matters, so an empty string is accepted.
  const Case cases[] = {
      {"no groups before anything else",
       [&](PacketProducerOutput& o) {
         o.grouped_changes.clear();
         bad_proposal(o);
         drop_all(o);
       },
       "NoChangeGroups"},
      {"each group in order",
       [&](PacketProducerOutput& o) {
         // The blank title of g2 is reported before the blank summary of g3, so groups are judged
         // in list order and stop at the first failure.
         o.grouped_changes[1].title = "";
         o.grouped_changes.push_back(file_group("g3"));
         o.grouped_changes[2].summary = "";
         bad_proposal(o);
         drop_all(o);
       },
       R"(GroupTitleBlank("g2"))"},
      {"proposal before the missing parts",
       [&](PacketProducerOutput& o) {
         bad_proposal(o);
         drop_all(o);
       },
       R"(ProposalCheck("tabular leave-grid preconditions"))"},
      {"staged patch with two hunks",
       [](PacketProducerOutput& o) {
         // Appending a default-constructed Hunk to the only patch is enough to trip the one-hunk
         // rule at construction.
         std::get<p::PatchSet>(o.proposal).patches[0].hunks.push_back(Hunk{});
       },
       R"(ProposalCheck("patch set multiple hunks"))"},
      {"base checkpoint first of the missing parts", drop_all, "MissingBaseCheckpoint"},
      {"then the creation time",
       [](PacketProducerOutput& o) {
         o.created_at.reset();
         o.audit_ref.reset();
       },
       "MissingCreatedAt"},
      {"then the audit reference", [](PacketProducerOutput& o) { o.audit_ref.reset(); }, "MissingAuditRef"},
      {"an empty base checkpoint is present", [](PacketProducerOutput& o) { o.base_checkpoint_id = ""; }, "ok"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh good output that is then moved into the constructor.
    PacketProducerOutput o = good_output();
    c.mutate(o);
    EXPECT_EQ(debug_of(packet_from_producer_output(std::move(o))), c.expected) << c.name;
  }
}

TEST(PacketFromProducerOutput, MovesEveryFieldAcrossUnchanged) {
  // The input is kept as a named value so each field of the packet can be compared with it
  // afterwards.
  const PacketProducerOutput in = good_output();
  auto packet = packet_from_producer_output(in);
  ASSERT_TRUE(packet) << b::debug_string(packet.error());
  // A new packet starts as Draft at schema version 1; the constructor does not trim, deduplicate
  // or resolve anything.
  EXPECT_EQ(packet->status, PacketStatus::Draft);
  EXPECT_EQ(packet->schema_version, 1u);
  EXPECT_EQ(packet->id, in.id);
  EXPECT_EQ(packet->source, in.source);
  EXPECT_EQ(packet->base_checkpoint_id, " cp-1 ");  // not trimmed
  EXPECT_EQ(packet->proposal, in.proposal);
  EXPECT_EQ(packet->grouped_changes, in.grouped_changes);
  EXPECT_EQ(packet->evidence.size(), 2u);  // not deduplicated
  EXPECT_EQ(packet->checks, in.checks);
  EXPECT_EQ(packet->approvals, in.approvals);
  EXPECT_EQ(packet->conflicts, in.conflicts);
  EXPECT_EQ(packet->audit_ref, "audit-1");
  EXPECT_EQ(packet->created_at, 1700000000000);
}

// ---- the status machine ----------------------------------------------------------------------------

ReviewPacket packet_in(PacketStatus status) {
  // Two groups and one passing check; the status is set directly rather than through the
  // constructor, so any status, even an out-of-range byte, can be tested.
  ReviewPacket packet;
  packet.id = PacketId{"packet-1"};
  packet.grouped_changes = {file_group("g1"), file_group("g2")};
  packet.checks = {check("lint")};
  packet.status = status;
  return packet;
}

// Every actor here is local-desktop, so only the role varies between cases.
std::string state_of(const ReviewPacket& packet, PacketAction action, Role role, std::vector<std::string> selection) {
  return b::debug_string(packet_action_state(packet, action, PacketActor{"local-desktop", role}, selection));
}

// Builds the expected debug text of a PacketActionState, printing an empty next or blocked string
// as None and anything else as Some(...).
std::string state_text(PacketAction action, bool allowed, std::string next, std::string blocked) {
  return "PacketActionState { action: " + b::debug_string(action) + ", allowed: " + (allowed ? "true" : "false") +
         ", next_status: " + (next.empty() ? "None" : "Some(" + next + ")") +
         ", blocked_by: " + (blocked.empty() ? "None" : "Some(" + blocked + ")") + " }";
}

TEST(PacketActionState, EveryStatusActionRoleAndObstacle) {
  // The transition table: rows in status order, columns Approve, Apply, ApplySelected,
  // RequestChanges, KeepDraft, Discard, AskRevise; "-" illegal, "#" terminal.
  const char* table[9][7] = {
      {"-", "-", "-", "-", "Draft", "Discarded", "AgentRevising"},
      {"Approved", "Applied", "PartiallyApplied", "ChangesRequested", "Draft", "Discarded", "AgentRevising"},
      {"Approved", "-", "-", "ChangesRequested", "Draft", "Discarded", "AgentRevising"},
      {"-", "Applied", "PartiallyApplied", "ChangesRequested", "Draft", "Discarded", "-"},
      {"-", "Applied", "PartiallyApplied", "ChangesRequested", "-", "Discarded", "AgentRevising"},
      {"#", "#", "#", "#", "#", "#", "#"},
      {"#", "#", "#", "#", "#", "#", "#"},
      {"-", "-", "-", "ChangesRequested", "-", "Discarded", "AgentRevising"},
      {"-", "-", "-", "-", "-", "Discarded", "-"},
  };
  enum class Obstacle { None, UnresolvedConflict, ResolvedConflict, FailedCheck, CheckoffNeeded };
  const Obstacle obstacles[] = {Obstacle::None, Obstacle::UnresolvedConflict, Obstacle::ResolvedConflict,
                                Obstacle::FailedCheck, Obstacle::CheckoffNeeded};
  int cases = 0;
  // All nine statuses, seven actions, four roles and five obstacles are checked against an
  // expectation derived in order: terminal status, illegal transition, Viewer refused for Approve,
  // Apply and ApplySelected, then the apply actions blocked by an unresolved conflict, a failed
  // check or a needed checkoff. A resolved conflict never blocks, and Approve ignores obstacles.
  for (std::uint8_t s = 0; s < 9; ++s) {
    for (std::uint8_t a = 0; a < 7; ++a) {
      for (std::uint8_t r = 0; r < 4; ++r) {
        for (Obstacle obstacle : obstacles) {
          const auto status = static_cast<PacketStatus>(s);
          const auto action = static_cast<PacketAction>(a);
          const auto role = static_cast<Role>(r);
          ReviewPacket packet = packet_in(status);
          if (obstacle == Obstacle::UnresolvedConflict || obstacle == Obstacle::ResolvedConflict)
            packet.conflicts.push_back(ConflictObject{"c1", "baseMoved", "a", "", "", "", {}, std::nullopt});
          if (obstacle == Obstacle::ResolvedConflict) packet.conflicts[0].resolution = conflict_resolution::TakeTheirs{};
          if (obstacle == Obstacle::FailedCheck) packet.checks.push_back(check("tests", CheckStatus::Failed));
          if (obstacle == Obstacle::CheckoffNeeded) packet.checks.push_back(check("review", CheckStatus::NeedsHumanCheckoff));

          // A refusal by role or obstacle still names the target status from the table, while
          // terminal and illegal cells have no next status.
          const std::string cell = table[s][a];
          const bool star = action == PacketAction::Approve || action == PacketAction::Apply || action == PacketAction::ApplySelected;
          const bool apply = action == PacketAction::Apply || action == PacketAction::ApplySelected;
          const bool blocked_by_obstacle = obstacle == Obstacle::UnresolvedConflict || obstacle == Obstacle::FailedCheck ||
                                           obstacle == Obstacle::CheckoffNeeded;
          std::string expected;
          if (cell == "#")
            expected = state_text(action, false, "", "TerminalStatus(" + b::debug_string(status) + ")");
          else if (cell == "-")
            expected = state_text(action, false, "",
                                  "IllegalTransition { from: " + b::debug_string(status) + ", action: " + b::debug_string(action) + " }");
          else if (star && role == Role::Viewer)
            expected = state_text(action, false, cell, "ActorNotPermitted { role: Viewer, action: " + b::debug_string(action) + " }");
          else if (apply && blocked_by_obstacle)
            expected = state_text(action, false, cell, "PacketNotApplyable");
          else
            expected = state_text(action, true, cell, "");
          // The selection names the known group g2, so ApplySelected passes its selection rules in
          // every combination.
          EXPECT_EQ(state_of(packet, action, role, {"g2"}), expected);
          ++cases;
        }
      }
    }
  }
  // 9 × 7 × 4 × 5 = 1260; this guards that the loops reached every combination.
  EXPECT_EQ(cases, 9 * 7 * 4 * 5);
}

TEST(PacketActionState, SelectionRules) {
  struct Case {
    const char* name;
    PacketAction action;
    Role role;
    std::vector<std::string> selection;
    bool conflicted;
    const char* expected_blocked;  // "" when allowed
  };
  // For ApplySelected the role is judged first, then a non-empty selection, then unknown ids, then
  // conflicts and checks. Unknown ids are listed in selection order with repeats, ids match
  // exactly without trimming or case folding, and Apply ignores the selection entirely.
  const Case cases[] = {
      {"empty selection before conflicts and checks", PacketAction::ApplySelected, Role::Owner, {}, true, "SelectionRequired"},
      {"unknown ids in selection order with repeats", PacketAction::ApplySelected, Role::Owner, {"g1", "x", "x"}, false,
       R"(UnknownChangeGroups(["x", "x"]))"},
      {"unknown ids before conflicts", PacketAction::ApplySelected, Role::Owner, {"y", "g2", "x"}, true,
       R"(UnknownChangeGroups(["y", "x"]))"},
      {"ids compare exactly", PacketAction::ApplySelected, Role::Owner, {"G1", "g1 "}, false,
       R"(UnknownChangeGroups(["G1", "g1 "]))"},
      {"a known id repeated is fine", PacketAction::ApplySelected, Role::Editor, {"g1", "g1"}, false, ""},
      {"the role is judged before the selection", PacketAction::ApplySelected, Role::Viewer, {}, false,
       "ActorNotPermitted { role: Viewer, action: ApplySelected }"},
      {"known selection with a conflict", PacketAction::ApplySelected, Role::Owner, {"g2"}, true, "PacketNotApplyable"},
      {"Apply ignores an empty selection", PacketAction::Apply, Role::Owner, {}, false, ""},
      {"Apply ignores unknown ids", PacketAction::Apply, Role::Owner, {"nope"}, false, ""},
  };
  for (const auto& c : cases) {
    ReviewPacket packet = packet_in(PacketStatus::Approved);
    // A default ConflictObject carries no resolution, so it counts as unresolved and blocks
    // applying.
    if (c.conflicted) packet.conflicts.push_back(ConflictObject{});
    auto state = packet_action_state(packet, c.action, PacketActor{"local-desktop", c.role}, c.selection);
    EXPECT_EQ(state.allowed, std::string(c.expected_blocked).empty()) << c.name;
    EXPECT_EQ(state.blocked_by ? b::debug_string(*state.blocked_by) : "", c.expected_blocked) << c.name;
    // Refusals after the transition was found still name the target status.
    EXPECT_EQ(state.next_status,
              c.action == PacketAction::Apply ? PacketStatus::Applied : PacketStatus::PartiallyApplied)
        << c.name;
  }
}

TEST(PacketActionState, WorkedExamples) {
  const std::vector<std::string> none;
  // A Viewer may not Approve, but may Discard a draft and repeat RequestChanges on a packet
  // already in ChangesRequested; an Approved packet with no checks applies, and Applied is
  // terminal, so its next status is None.
  EXPECT_EQ(state_of(packet_in(PacketStatus::ReadyForReview), PacketAction::Approve, Role::Viewer, none),
            "PacketActionState { action: Approve, allowed: false, next_status: Some(Approved), blocked_by: Some(ActorNotPermitted "
            "{ role: Viewer, action: Approve }) }");
  EXPECT_TRUE(packet_action_state(packet_in(PacketStatus::ReadyForReview), PacketAction::Approve, {"r", Role::Reviewer}, none).allowed);
  EXPECT_TRUE(packet_action_state(packet_in(PacketStatus::Draft), PacketAction::Discard, {"v", Role::Viewer}, none).allowed);
  auto no_checks = packet_in(PacketStatus::Approved);
  no_checks.checks.clear();
  EXPECT_TRUE(packet_action_state(no_checks, PacketAction::Apply, {"local-desktop", Role::Owner}, none).allowed);
  EXPECT_EQ(state_of(packet_in(PacketStatus::ChangesRequested), PacketAction::RequestChanges, Role::Viewer, none),
            "PacketActionState { action: RequestChanges, allowed: true, next_status: Some(ChangesRequested), blocked_by: None }");
  EXPECT_EQ(state_of(packet_in(PacketStatus::Applied), PacketAction::Discard, Role::Owner, none),
            "PacketActionState { action: Discard, allowed: false, next_status: None, blocked_by: Some(TerminalStatus(Applied)) }");
  // A status byte outside the enumeration is never taken for a legal one.
  EXPECT_FALSE(packet_action_state(packet_in(static_cast<PacketStatus>(42)), PacketAction::Discard, {"o", Role::Owner}, none).allowed);
}

// ---- debug forms and stable positions ---------------------------------------------------------------

TEST(ReviewPacketErrors, DebugFormsAndPositions) {
  namespace e = review_packet_error;
  // Each alternative's code is its position in the variant; the static_assert below stops
  // compilation if an alternative is added without extending this table. Debug forms escape quotes
  // inside strings.
  const std::pair<ReviewPacketError, std::pair<std::uint32_t, const char*>> cases[] = {
      {e::NotFound{"p\"1"}, {0, R"(NotFound("p\"1"))"}},
      {e::GateBlocked{}, {1, "GateBlocked"}},
      {e::BaseMoved{"cp-1", "cp-2"}, {2, R"(BaseMoved { expected: "cp-1", actual: "cp-2" })"}},
      {e::Conflict{{"c1"}}, {3, R"(Conflict(["c1"]))"}},
      {e::ProposalCheck{"m"}, {4, R"(ProposalCheck("m"))"}},
      {e::Forbidden{}, {5, "Forbidden"}},
      {e::GroupTitleBlank{"g"}, {6, R"(GroupTitleBlank("g"))"}},
      {e::GroupSummaryBlank{"g"}, {7, R"(GroupSummaryBlank("g"))"}},
      {e::GroupEmpty{"g"}, {8, R"(GroupEmpty("g"))"}},
      {e::GroupWithoutTargets{"g"}, {9, R"(GroupWithoutTargets("g"))"}},
      {e::TargetNotAllowed{"g", 5, ChangeGroupKind::Artifacts}, {10, R"(TargetNotAllowed { group_id: "g", target_class: 5, group_kind: Artifacts })"}},
      {e::MissingBaseCheckpoint{}, {11, "MissingBaseCheckpoint"}},
      {e::NoChangeGroups{}, {12, "NoChangeGroups"}},
      {e::MissingCreatedAt{}, {13, "MissingCreatedAt"}},
      {e::MissingAuditRef{}, {14, "MissingAuditRef"}},
      {e::WritebackRefused{}, {15, "WritebackRefused"}},
      {e::UnsupportedProposal{}, {16, "UnsupportedProposal"}},
      {e::ActionRefused{"SelectionRequired"}, {17, R"(ActionRefused("SelectionRequired"))"}},
      {e::Store{StoreError{"disk full"}}, {18, R"(Store(StoreError { message: "disk full" }))"}},
  };
  static_assert(std::variant_size_v<ReviewPacketError::variant> == 19);
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(error.code(), expected.first);
    EXPECT_EQ(b::debug_string(error), expected.second);
  }
}

TEST(PacketActionErrors, DebugForms) {
  namespace e = packet_action_error;
  EXPECT_EQ(b::debug_string(PacketActionError(e::IllegalTransition{PacketStatus::Draft, PacketAction::Apply})),
            "IllegalTransition { from: Draft, action: Apply }");
  EXPECT_EQ(b::debug_string(PacketActionError(e::TerminalStatus{PacketStatus::Discarded})), "TerminalStatus(Discarded)");
  EXPECT_EQ(b::debug_string(PacketActionError(e::UnknownChangeGroups{{}})), "UnknownChangeGroups([])");
  EXPECT_EQ(b::debug_string(PacketActionError(e::SelectionRequired{})), "SelectionRequired");
  EXPECT_EQ(b::debug_string(PacketAction::AskRevise), "AskRevise");
  EXPECT_EQ(b::debug_string(PacketStatus::PartiallyApplied), "PartiallyApplied");
}

TEST(ReviewPacketRecords, StoredNames) {
  // Statuses and check states are stored in snake_case, structured kinds in camelCase, and
  // publisher verification as an object tagged by status, with a variant's fields placed alongside
  // the tag.
  EXPECT_EQ(b::to_json_text(PacketStatus::ReadyForReview), R"("ready_for_review")");
  EXPECT_EQ(b::to_json_text(PacketStatus::AgentRevising), R"("agent_revising")");
  EXPECT_EQ(b::to_json_text(CheckStatus::NeedsHumanCheckoff), R"("needs_human_checkoff")");
  EXPECT_EQ(b::to_json_text(StructuredKind::OpenQuestion), R"("openQuestion")");
  EXPECT_EQ(b::to_json_text(PackageLifecycleAction::Upgrade), R"("upgrade")");
  EXPECT_EQ(b::to_json_text(PackKind::Vocabulary), R"("vocabulary")");
  EXPECT_EQ(b::to_json_text(CellCheckoffState::Informational), R"("informational")");
  EXPECT_EQ(b::to_json_text(PublisherVerification(publisher_verification::Quarantined{"revoked key"})),
            R"({"status":"quarantined","reason":"revoked key"})");
  EXPECT_EQ(b::to_json_text(PublisherVerification(publisher_verification::Verified{})), R"({"status":"verified"})");
}

TEST(ReviewPacketRecords, PacketRoundTripsThroughItsDescription) {
  // Writing a constructed packet to JSON text and reading it back must give an equal packet, which
  // covers every nested type good_output fills in.
  auto packet = packet_from_producer_output(good_output());
  ASSERT_TRUE(packet);
  const std::string text = b::to_json_text(*packet);
  auto back = b::from_stored_text<ReviewPacket>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, *packet);
}

}  // namespace
}  // namespace vandrels::contracts
