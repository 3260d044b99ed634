#pragma once
// `draft_validate_form`: the formal gate lines of a draft and whether export is allowed. The
// answer is "success" whatever the lines say; nothing is stored and no other command reads it.

#include <expected>

#include "ipc/drafting/drafting_dto.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/drafting/form_validation.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// The flags are copied; each critical output is checked in order, the first refusal deciding,
// all GateBlocked: no sureness, a blank item id, a sureness that is not finite or outside 0..1.
// Item ids stay untrimmed and a blank anchor stays present.
std::expected<drafting::FormValidationContext, IpcErrorDto> form_validation_context_from_dto(const FormValidationContextDto& dto);

FormReportItemDto form_report_item_to_dto(const drafting::FormReportItem& item);

// The ownership rule first (so a foreign artifact is Forbidden whatever the context holds),
// then the context, then the gates over the canonical skeleton.
std::expected<FormReportDto, IpcErrorDto> draft_validate_form(AppRuntime& runtime, const DraftValidateFormReq& req);

}  // namespace vandrels::desktop::ipc
