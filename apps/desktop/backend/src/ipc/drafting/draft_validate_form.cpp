/*
 * Runs the form validation gates on an owned draft. The artifact passes the ownership rule first,
 * then the page's context is converted, each critical output checked for a sureness, a non-blank
 * item id and a sureness within 0..1. The artifact, the canonical section spec and the context
 * then go to validate_form, whose items and export decision are copied into the response.
 */
#include "ipc/drafting/draft_validate_form.hpp"

#include <cmath>

#include "ipc/drafting/draft_artifact.hpp"
#include "ipc/helpers.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::desktop::ipc {

namespace d = vandrels::drafting;

namespace {

// The command forms list the same variants in the same order as the drafting records.
static_assert(static_cast<int>(CriticalOutputKindDto::Currency) == static_cast<int>(d::CriticalOutputKind::Currency));
// The kind and severity conversions are plain casts; these asserts pin the numeric values of the
// checked variants.
static_assert(static_cast<int>(FormSeverityDto::Info) == static_cast<int>(d::FormSeverity::Info));
static_assert(static_cast<int>(FormSeverityDto::Warn) == static_cast<int>(d::FormSeverity::Warn));

std::expected<d::CriticalOutputCheck, IpcErrorDto> critical_output_from_dto(const CriticalOutputCheckDto& dto) {
  if (!dto.model_sureness) return std::unexpected(gate_blocked("critical output without a sureness"));
  if (base::is_blank(dto.item_id)) return std::unexpected(gate_blocked("critical output with a blank item id"));
  const float sureness = *dto.model_sureness;
  // isfinite is needed because NaN fails both comparisons and would otherwise pass; 0 and 1
  // themselves are accepted, 1.01 is not.
  if (!std::isfinite(sureness) || sureness < 0.0f || sureness > 1.0f)
    return std::unexpected(gate_blocked("critical output sureness outside 0..1"));
  return d::CriticalOutputCheck{dto.item_id, static_cast<d::CriticalOutputKind>(dto.kind), dto.provenance_anchor, sureness,
                                dto.human_checked};
}

}  // namespace

std::expected<d::FormValidationContext, IpcErrorDto> form_validation_context_from_dto(const FormValidationContextDto& dto) {
  d::FormValidationContext context{dto.efiling_ready, dto.kschg_deadline_checked, dto.arbgg_cost_rule_checked, {}};
  context.critical_outputs.reserve(dto.critical_outputs.size());
  // The first bad output, in list order, ends the conversion with its error.
  for (const auto& output : dto.critical_outputs) context.critical_outputs.push_back(TRY(critical_output_from_dto(output)));
  return context;
}

FormReportItemDto form_report_item_to_dto(const d::FormReportItem& item) {
  return FormReportItemDto{item.gate_id, static_cast<FormSeverityDto>(item.severity), item.slot, item.message};
}

std::expected<FormReportDto, IpcErrorDto> draft_validate_form(AppRuntime& runtime, const DraftValidateFormReq& req) {
  // Ownership is checked before the context, so a foreign artifact is refused even when its
  // context is malformed.
  const d::DraftArtifact artifact = TRY(owned_draft_artifact(runtime, req.workspace_id, req.artifact));
  const d::FormValidationContext context = TRY(form_validation_context_from_dto(req.context));
  const d::FormReport report = d::validate_form(artifact, d::canonical_zpo_section_spec(), context);

  FormReportDto dto;
  dto.items.reserve(report.items.size());
  for (const auto& item : report.items) dto.items.push_back(form_report_item_to_dto(item));
  dto.export_allowed = report.export_allowed;
  dto.ui_state = UiStateDto::Success;
  return dto;
}

}  // namespace vandrels::desktop::ipc
