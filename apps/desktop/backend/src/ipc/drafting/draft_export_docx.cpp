/*
 * Exports an owned draft as a Word document: the artifact passes the ownership rule, is rendered
 * against the canonical section spec, zipped and Base64-encoded, and each archive part is listed
 * with its byte size next to the render's safety flags.
 */
#include "ipc/drafting/draft_export_docx.hpp"

#include <algorithm>
#include <limits>

#include "ipc/drafting/draft_artifact.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/drafting/docx_export.hpp"

namespace vandrels::desktop::ipc {

namespace d = vandrels::drafting;

std::expected<DraftExportDocxResp, IpcErrorDto> draft_export_docx(AppRuntime& runtime, const DraftExportDocxReq& req) {
  const d::DraftArtifact artifact = TRY(owned_draft_artifact(runtime, req.workspace_id, req.artifact));
  const d::DocxExport docx = d::render_draft_docx(artifact, d::canonical_zpo_section_spec());

  DraftExportDocxResp resp;
  resp.docx_base64 = base::base64_encode(docx.to_zip_bytes());
  constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
  // Sizes above the 32-bit maximum are reported as that maximum; a part of 5000000000 bytes shows
  // as 4294967295.
  for (const d::DocxPart& part : docx.parts)
    resp.parts.push_back(DraftDocxPartDto{part.path, static_cast<std::uint32_t>(std::min(part.bytes.size(), kMaxLength))});
  resp.local_only = docx.local_only;
  resp.canonical_write_attempted = docx.canonical_write_attempted;
  resp.review_packet_required = docx.review_packet_required;
  resp.ui_state = UiStateDto::Success;
  return resp;
}

}  // namespace vandrels::desktop::ipc
