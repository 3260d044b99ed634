#pragma once
// `draft_export_docx`: the draft as a Word document, handed back in Base64. A file-drop only:
// nothing is written to the workspace, no Review packet is staged, nothing is sent anywhere,
// and the same draft always gives the same bytes.

#include <expected>

#include "ipc/drafting/drafting_dto.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// The ownership rule, then the rendering over the canonical skeleton and the stored archive.
std::expected<DraftExportDocxResp, IpcErrorDto> draft_export_docx(AppRuntime& runtime, const DraftExportDocxReq& req);

}  // namespace vandrels::desktop::ipc
