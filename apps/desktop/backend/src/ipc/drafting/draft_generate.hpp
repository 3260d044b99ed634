#pragma once
// `draft_generate`: grounds the author's section texts into a local-only draft artifact. The
// workspace row is read once to prove the workspace exists; nothing is stored, read from disk,
// logged or pushed, and the audit time is the request's own creation time.

#include <cstdint>
#include <expected>
#include <string_view>

#include "ipc/drafting/drafting_dto.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/drafting/generation.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// GateBlocked unless the request carries exactly the committed source set: one document
// "source-doc-1" hashed "blake3:source-doc-1-before", and two chunks, each "chunk-in-scope" or
// "chunk-other-workspace", among them the in-scope chunk of `workspace_id` and the chunk of
// "workspace-other". Comparisons are exact.
std::expected<void, IpcErrorDto> validate_committed_draft_source_set(const DraftGenerationRequestDto& request,
                                                                     std::string_view workspace_id);

// The creation time as signed milliseconds: finite, whole and -2^63 <= x < 2^63, else
// GateBlocked (2^63 itself does not fit).
std::expected<std::int64_t, IpcErrorDto> created_at_millis(double value);

// GateBlocked for a version the shared parser refuses, then for the creation time. Texts and
// lists move over unchanged.
std::expected<drafting::DraftGenerationRequest, IpcErrorDto> draft_generation_request_into_runtime(
    DraftGenerationRequestDto request, std::string_view workspace_id);

DraftGenerationOutcomeDto draft_generation_outcome_to_dto(const drafting::DraftGenerationOutcome& outcome);
DraftGenerationErrorDto draft_generation_error_to_dto(const drafting::DraftGenerationError& error);

// Workspace lookup, source set, conversion, generation: the first failure is the answer.
std::expected<DraftGenerationOutcomeDto, IpcErrorDto> draft_generate(AppRuntime& runtime, DraftGenerateReq req);

}  // namespace vandrels::desktop::ipc
