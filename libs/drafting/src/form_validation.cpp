/*
 * Checks a draft artifact against its form skeleton and the validation context, and decides
 * whether export is allowed. Each gate appends one FormReportItem to report.items, in call order.
 * An item is Info when its condition holds and Block otherwise. validate_form runs the fixed
 * section and context gates first, then evidence coverage over the skeleton's statute sections,
 * then one correctness gate per critical output. Export is allowed only when no appended item is
 * Block.
 */
#include "vandrels/drafting/form_validation.hpp"

#include <algorithm>

#include "vandrels/base/text.hpp"

namespace vandrels::drafting {

namespace {

// Minimum model sureness for a text critical output. The check uses >=, so exactly 0.7 passes;
// date and currency outputs need 0.95.
constexpr float kTextSurenessThreshold = 0.7f;
constexpr float kDateCurrencySurenessThreshold = 0.95f;

// Some section of that id has a non-blank text; blank sections of the same id do not spoil it.
bool has_non_blank_section(const DraftArtifact& artifact, std::string_view id) {
  // An artifact with no sections gives false, so any gate built on this blocks.
  return std::any_of(artifact.sections.begin(), artifact.sections.end(),
                     [&](const DraftSection& s) { return s.section_id == id && !base::is_blank(s.text); });
}

// The only two severities gates produce here: a true condition gives Info, a false one gives
// Block.
FormSeverity info_when(bool holds) { return holds ? FormSeverity::Info : FormSeverity::Block; }

// Only statute sections present in the draft are checked, each by its first section of that id.
void push_evidence_coverage(std::vector<FormReportItem>& lines, const DraftArtifact& artifact,
                            const DraftVandrelFormSpec& skeleton) {
  // Set once any statute section blocks, so the summary Info line is written only when no Block
  // was pushed in this pass.
  bool any_uncovered = false;
  for (const SectionSpec& row : skeleton.sections) {
    if (row.coverage_class != kStatuteSectionClass) continue;
    const auto first = std::find_if(artifact.sections.begin(), artifact.sections.end(),
                                    [&](const DraftSection& s) { return s.section_id == row.id; });
    // A statute section absent from the draft is skipped, not blocked. A section whose first
    // occurrence carries at least one citation passes, even if a later section of the same id has
    // none.
    if (first == artifact.sections.end() || !first->citations.empty()) continue;
    // Any open fact naming the section id counts as the explanation, whatever its reason.
    const bool explained = std::any_of(artifact.open_facts.begin(), artifact.open_facts.end(),
                                       [&](const OpenFact& fact) { return fact.section_id == row.id; });
    if (explained) continue;
    any_uncovered = true;
    push_gate(lines, "evidence_coverage", FormSeverity::Block, row.id, "Statute section requires citations or an explicit OpenFact.");
  }
  // With no statute sections in the skeleton, this Info line is still written.
  if (!any_uncovered)
    push_gate(lines, "evidence_coverage", FormSeverity::Info, std::nullopt,
              "All present statute sections have citations or explicit OpenFacts.");
}

void push_correctness(std::vector<FormReportItem>& lines, const CriticalOutputCheck& output) {
  const bool text = output.kind == CriticalOutputKind::Text;
  // Any kind other than Text takes the 0.95 bound.
  const float threshold = text ? kTextSurenessThreshold : kDateCurrencySurenessThreshold;
  // All three must hold. A date output at sureness 0.9 blocks even when anchored and human
  // checked, while a text output at 0.8 with anchor and checkoff passes.
  const bool passes = output.provenance_anchor.has_value() && output.model_sureness >= threshold && output.human_checked;
  // The message is the same for pass and block; only the severity differs, and the output's item
  // id fills the slot.
  push_gate(lines, "correctness_gate", info_when(passes), output.item_id,
            text ? "Critical output requires provenance and individual human checkoff."
                 : "Critical date/currency output requires provenance, >=0.95 sureness, and individual human checkoff; no "
                   "auto-confirm path.");
}

}  // namespace

void push_gate(std::vector<FormReportItem>& lines, std::string_view gate_id, FormSeverity severity,
               std::optional<std::string_view> slot, std::string_view message) {
  // Gate id, slot and message are copied into owned strings, so the caller's views need only live
  // for this call; a missing slot stays nullopt.
  lines.push_back(FormReportItem{std::string(gate_id), severity,
                                 slot ? std::optional<std::string>(std::string(*slot)) : std::nullopt, std::string(message)});
}

FormReport validate_form(const DraftArtifact& artifact, const DraftVandrelFormSpec& skeleton,
                         const FormValidationContext& context) {
  FormReport report;
  auto& lines = report.items;
  push_gate(lines, "rubrum_complete", info_when(has_non_blank_section(artifact, "rubrum")), "rubrum",
            "Rubrum must identify parties and court.");
  push_gate(lines, "antrag_bestimmt", info_when(has_non_blank_section(artifact, "antraege")), "antraege",
            "Applications must be determinate before export.");
  push_gate(lines, "signatur_present", info_when(has_non_blank_section(artifact, "unterschrift")), "unterschrift",
            "Signature section is required before export.");
  push_gate(lines, "efiling_form", info_when(context.efiling_ready), std::nullopt,
            context.efiling_ready ? "Electronic filing form is ready." : "Electronic filing form is not ready.");
  // Deadline and cost gates pass automatically when the skeleton lists no such rules; otherwise
  // the matching context flag must be set.
  push_gate(lines, "kschg_frist", info_when(skeleton.deadline_rules.empty() || context.kschg_deadline_checked), "deadline_rules",
            "KSchG deadline rule must be checked for deadline-bound drafts.");
  push_gate(lines, "arbgg_cost_rule", info_when(skeleton.cost_rules.empty() || context.arbgg_cost_rule_checked), "cost_rules",
            "ArbGG cost rule must be checked before export.");
  // Facts and argument each need their own non-blank section; either one missing or blank blocks.
  push_gate(lines, "facts_vs_law_separated",
            info_when(has_non_blank_section(artifact, "sachverhalt") && has_non_blank_section(artifact, "wuerdigung")),
            std::nullopt, "Fact basis and legal argument must be separate sections.");
  push_evidence_coverage(lines, artifact, skeleton);
  // No critical outputs in the context means no correctness lines at all.
  for (const CriticalOutputCheck& output : context.critical_outputs) push_correctness(lines, output);

  // Computed over every line pushed above, including evidence coverage and correctness lines.
  report.export_allowed =
      std::none_of(lines.begin(), lines.end(), [](const FormReportItem& line) { return line.severity == FormSeverity::Block; });
  return report;
}

}  // namespace vandrels::drafting
