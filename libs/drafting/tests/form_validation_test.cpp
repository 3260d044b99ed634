// Formal validation: the eight lines of a complete draft, what blocks each, the evidence
// coverage over statute sections and the correctness thresholds.

#include "vandrels/drafting/form_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vandrels::drafting {
namespace {

DraftSection cited(std::string id, std::string text = "Text.") {
  // One citation to the chunk the generation tests treat as in scope, so the section counts as
  // covered evidence.
  return DraftSection{std::move(id), std::move(text), {contracts::CitationId("chunk-in-scope")}, "", DraftSectionState::Generated};
}
DraftSection uncited(std::string id, std::string text = "Text.") {
  return DraftSection{std::move(id), std::move(text), {}, "", DraftSectionState::Generated};
}

// Five cited sections. Together with all_checked(), this draft yields the eight info lines in
// kAllInfo.
DraftArtifact complete_draft() {
  DraftArtifact a;
  a.artifact_id = "draft:v:p";
  a.workspace_id = contracts::WorkspaceId("ws-a");
  a.sections = {cited("rubrum"), cited("antraege"), cited("unterschrift"), cited("sachverhalt"), cited("wuerdigung")};
  a.provenance = DraftProvenance{"v", contracts::Semver{1, 0, 0}, "p", "m"};
  return a;
}

// All three check flags are set and the critical-output list is empty, so no correctness lines
// follow the eight fixed lines.
FormValidationContext all_checked() { return FormValidationContext{true, true, true, {}}; }

// "gate/severity/slot" per line, to compare whole reports at a glance.
std::vector<std::string> summary(const FormReport& report) {
  // Any severity other than Block or Info is printed as "warn". A missing slot is printed as "-".
  std::vector<std::string> out;
  for (const auto& item : report.items)
    out.push_back(item.gate_id + "/" + (item.severity == FormSeverity::Block ? "block" : item.severity == FormSeverity::Info ? "info" : "warn") +
                  "/" + item.slot.value_or("-"));
  return out;
}

// The expected order of the fixed lines. Index 7 is the evidence line that WhatBlocksEachLine
// replaces with block lines when coverage fails.
const std::vector<std::string> kAllInfo = {
    "rubrum_complete/info/rubrum",         "antrag_bestimmt/info/antraege",     "signatur_present/info/unterschrift",
    "efiling_form/info/-",                 "kschg_frist/info/deadline_rules",   "arbgg_cost_rule/info/cost_rules",
    "facts_vs_law_separated/info/-",       "evidence_coverage/info/-"};

TEST(FormValidation, CompleteDraftGivesEightInfoLinesWithTheirMessages) {
  const FormReport report = validate_form(complete_draft(), canonical_zpo_section_spec(), all_checked());
  EXPECT_EQ(summary(report), kAllInfo);
  EXPECT_TRUE(report.export_allowed);
  std::vector<std::string> messages;
  for (const auto& item : report.items) messages.push_back(item.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Rubrum must identify parties and court.", "Applications must be determinate before export.",
                          "Signature section is required before export.", "Electronic filing form is ready.",
                          "KSchG deadline rule must be checked for deadline-bound drafts.",
                          "ArbGG cost rule must be checked before export.",
                          "Fact basis and legal argument must be separate sections.",
                          "All present statute sections have citations or explicit OpenFacts."}));
}

TEST(FormValidation, WhatBlocksEachLine) {
  using Edit = std::function<void(DraftArtifact&, FormValidationContext&, DraftVandrelFormSpec&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::map<std::size_t, std::string> single;  // lines 0..6 that differ from the all-info report
    std::vector<std::string> evidence;           // the evidence lines when some block
  };
  // Some cases expect no change. With the deadline rules cleared, an unchecked KSchG deadline no
  // longer blocks. A blank rubrum before a written one does not block either. An uncited beweis
  // with no briefkopf stays covered. A section id in the wrong case counts as missing.
  const std::vector<Case> cases = {
      {"kschg not checked", [](auto&, auto& c, auto&) { c.kschg_deadline_checked = false; }, {{4, "kschg_frist/block/deadline_rules"}}, {}},
      {"kschg not checked, no deadline rules",
       [](auto&, auto& c, auto& s) { c.kschg_deadline_checked = false; s.deadline_rules.clear(); }, {}, {}},
      {"arbgg not checked", [](auto&, auto& c, auto&) { c.arbgg_cost_rule_checked = false; }, {{5, "arbgg_cost_rule/block/cost_rules"}}, {}},
      {"efiling not ready", [](auto&, auto& c, auto&) { c.efiling_ready = false; }, {{3, "efiling_form/block/-"}}, {}},
      {"blank rubrum before a written one",
       [](auto& a, auto&, auto&) { a.sections.insert(a.sections.begin(), cited("rubrum", " \n")); }, {}, {}},
      {"only a blank rubrum", [](auto& a, auto&, auto&) { a.sections[0].text = "\t"; }, {{0, "rubrum_complete/block/rubrum"}}, {}},
      {"Antraege in other case", [](auto& a, auto&, auto&) { a.sections[1].section_id = "Antraege"; },
       {{1, "antrag_bestimmt/block/antraege"}}, {}},
      {"no wuerdigung", [](auto& a, auto&, auto&) { a.sections.pop_back(); }, {{6, "facts_vs_law_separated/block/-"}}, {}},
      {"uncited sachverhalt explained by an open fact",
       [](auto& a, auto&, auto&) {
         // Clearing the citations on sachverhalt alone blocks coverage, as the next case shows. An
         // UncitedStatuteClaim open fact for that section keeps the coverage line at info.
         a.sections[3].citations.clear();
         a.open_facts = {OpenFact{"sachverhalt", OpenFactReason::UncitedStatuteClaim, {}, {}}};
       },
       {}, {}},
      {"uncited sachverhalt", [](auto& a, auto&, auto&) { a.sections[3].citations.clear(); }, {},
       {"evidence_coverage/block/sachverhalt"}},
      {"uncited beweis, no briefkopf", [](auto& a, auto&, auto&) { a.sections.push_back(uncited("beweis")); }, {}, {}},
      {"first of two antraege decides",
       [](auto& a, auto&, auto&) { a.sections.insert(a.sections.begin() + 1, uncited("antraege")); }, {},
       {"evidence_coverage/block/antraege"}},
      {"uncovered sections in skeleton order",
       [](auto& a, auto&, auto&) {
         // The expected lines run briefkopf, rubrum, sachverhalt even though briefkopf is appended
         // last. The lines follow the skeleton order, not the order of sections in the artifact.
         a.sections[3].citations.clear();
         a.sections[0].citations.clear();
         a.sections.push_back(uncited("briefkopf", ""));
       },
       {}, {"evidence_coverage/block/briefkopf", "evidence_coverage/block/rubrum", "evidence_coverage/block/sachverhalt"}},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh copies, so one case's edit cannot leak into the next.
    DraftArtifact artifact = complete_draft();
    FormValidationContext context = all_checked();
    DraftVandrelFormSpec skeleton = canonical_zpo_section_spec();
    c.edit(artifact, context, skeleton);
    const FormReport report = validate_form(artifact, skeleton, context);

    // Builds the expectation in three steps: the first seven info lines, then the case's
    // replacements, then either the info coverage line or the case's block lines in its place. For
    // example, "uncited sachverhalt" expects the seven info lines plus
    // "evidence_coverage/block/sachverhalt", eight lines in all.
    std::vector<std::string> expected(kAllInfo.begin(), kAllInfo.begin() + 7);
    for (const auto& [at, line] : c.single) expected[at] = line;
    if (c.evidence.empty()) expected.push_back(kAllInfo[7]);
    expected.insert(expected.end(), c.evidence.begin(), c.evidence.end());
    EXPECT_EQ(summary(report), expected) << c.name;
    // Export is allowed exactly when the case expects no block line.
    EXPECT_EQ(report.export_allowed, c.single.empty() && c.evidence.empty()) << c.name;
    for (const auto& item : report.items) EXPECT_NE(item.severity, FormSeverity::Warn) << c.name;
  }
  // The e-filing line has a message of its own when it blocks.
  FormValidationContext not_ready = all_checked();
  // Index 3 is the efiling_form line, whose message changes when it blocks.
  not_ready.efiling_ready = false;
  EXPECT_EQ(validate_form(complete_draft(), canonical_zpo_section_spec(), not_ready).items[3].message,
            "Electronic filing form is not ready.");
}

// Each critical output adds one correctness_gate line after the eight fixed lines, in input order,
// with the item id as its slot.
TEST(FormValidation, CorrectnessLinePerCriticalOutput) {
  const std::string text_message = "Critical output requires provenance and individual human checkoff.";
  const std::string date_message =
      "Critical date/currency output requires provenance, >=0.95 sureness, and individual human checkoff; no auto-confirm path.";
  struct Case {
    CriticalOutputCheck check;
    FormSeverity severity;
    const std::string* message;
  };
  // These cases pin the thresholds. Text passes at 0.7 and blocks at 0.69. Date and currency need
  // 0.95. A missing human check blocks even at 1.0. A nullopt anchor blocks, but an empty-string
  // anchor passes.
  const std::vector<Case> cases = {
      {{"t-at-threshold", CriticalOutputKind::Text, "doc#1", 0.7f, true}, FormSeverity::Info, &text_message},
      {{"t-below", CriticalOutputKind::Text, "doc#1", 0.69f, true}, FormSeverity::Block, &text_message},
      {{"date-0.9", CriticalOutputKind::Date, "doc#1", 0.9f, true}, FormSeverity::Block, &date_message},
      {{"date-0.95", CriticalOutputKind::Date, "doc#1", 0.95f, true}, FormSeverity::Info, &date_message},
      {{"currency-0.95", CriticalOutputKind::Currency, "doc#1", 0.95f, true}, FormSeverity::Info, &date_message},
      {{"not-checked", CriticalOutputKind::Currency, "doc#1", 1.0f, false}, FormSeverity::Block, &date_message},
      {{"no-anchor", CriticalOutputKind::Text, std::nullopt, 1.0f, true}, FormSeverity::Block, &text_message},
      {{"blank-anchor", CriticalOutputKind::Text, "", 1.0f, true}, FormSeverity::Info, &text_message},
  };
  FormValidationContext context = all_checked();
  for (const Case& c : cases) context.critical_outputs.push_back(c.check);
  const FormReport report = validate_form(complete_draft(), canonical_zpo_section_spec(), context);
  // Eight fixed lines plus one per case gives 16.
  ASSERT_EQ(report.items.size(), 8 + cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const FormReportItem& line = report.items[8 + i];
    EXPECT_EQ(line.gate_id, "correctness_gate");
    EXPECT_EQ(line.slot, cases[i].check.item_id);
    EXPECT_EQ(line.severity, cases[i].severity) << cases[i].check.item_id;
    EXPECT_EQ(line.message, *cases[i].message) << cases[i].check.item_id;
  }
  // At least one correctness line blocks, which alone forbids export.
  EXPECT_FALSE(report.export_allowed);
}

}  // namespace
}  // namespace vandrels::drafting
