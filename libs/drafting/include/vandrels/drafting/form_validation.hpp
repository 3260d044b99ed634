#pragma once
// Formal validation of a draft against the pleading skeleton and what the user confirms about
// the filing context: an ordered list of gate lines, each blocking or informative. Export is
// allowed exactly when no line blocks. The report is advisory; export neither runs nor needs it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/drafting/draft.hpp"
#include "vandrels/drafting/skeleton.hpp"

namespace vandrels::drafting {

enum class CriticalOutputKind : std::uint8_t { Text, Date, Currency };

// A critical value of the draft that needs its own checkoff. The item id is never blank and the
// sureness is finite, from 0 to 1; a present but blank anchor counts as present.
struct CriticalOutputCheck {
  std::string item_id;
  CriticalOutputKind kind = CriticalOutputKind::Text;
  std::optional<std::string> provenance_anchor;
  float model_sureness = 0;
  bool human_checked = false;
};

struct FormValidationContext {
  bool efiling_ready = false;
  bool kschg_deadline_checked = false;
  bool arbgg_cost_rule_checked = false;
  std::vector<CriticalOutputCheck> critical_outputs;
};

// No gate produces Warn.
enum class FormSeverity : std::uint8_t { Block, Warn, Info };

struct FormReportItem {
  std::string gate_id;
  FormSeverity severity = FormSeverity::Block;
  std::optional<std::string> slot;  // a section id, a rule list of the skeleton or an item id
  std::string message;
  friend bool operator==(const FormReportItem&, const FormReportItem&) = default;
};

struct FormReport {
  std::vector<FormReportItem> items;
  bool export_allowed = false;
};

void push_gate(std::vector<FormReportItem>& lines, std::string_view gate_id, FormSeverity severity,
               std::optional<std::string_view> slot, std::string_view message);

// Seven single lines (rubrum, applications, signature, e-filing form, KSchG deadline, ArbGG cost
// rule, facts and law separated), then the evidence-coverage lines, then one correctness line
// per critical output, in context order.
FormReport validate_form(const DraftArtifact& artifact, const DraftVandrelFormSpec& skeleton,
                         const FormValidationContext& context);

}  // namespace vandrels::drafting
