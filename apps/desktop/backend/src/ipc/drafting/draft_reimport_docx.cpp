/*
 * Stages an edited Word file as a Review packet of its workspace. draft_reimport_docx checks the
 * workspace and the artifact, bounds and decodes the Base64 file, reads it, and diffs it against
 * the artifact over the canonical section spec. The diff becomes a packet whose id joins the
 * artifact's stable key, the current time and a process-wide sequence. The packet is stored as a
 * staged row in ReadyForReview, and the response carries the diff and the packet id.
 */
#include "ipc/drafting/draft_reimport_docx.hpp"

#include <fmt/format.h>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/drafting/draft_artifact.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/drafting/docx_import.hpp"
#include "vandrels/drafting/reimport_review.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace d = vandrels::drafting;

namespace {

// Shared by every re-import in the process; it starts at 1, and fetch_add hands out each value
// once.
std::atomic<std::uint64_t> g_docx_reimport_sequence{1};

ParagraphChangeKindDto kind_to_dto(d::ParagraphChangeKind kind) {
  switch (kind) {
    case d::ParagraphChangeKind::Unchanged: return ParagraphChangeKindDto::Unchanged;
    case d::ParagraphChangeKind::Edited: return ParagraphChangeKindDto::Edited;
    case d::ParagraphChangeKind::Added: return ParagraphChangeKindDto::Added;
    case d::ParagraphChangeKind::Removed: return ParagraphChangeKindDto::Removed;
  }
  // Reached only when kind holds a value outside the four named enumerators.
  return ParagraphChangeKindDto::Unchanged;
}

}  // namespace

// Relaxed order is enough: only the distinctness of the returned values matters, and no other data
// is published through the counter.
std::uint64_t next_docx_reimport_sequence() { return g_docx_reimport_sequence.fetch_add(1, std::memory_order_relaxed); }

std::string docx_reimport_packet_id(std::string_view artifact_id, std::int64_t millis, std::uint64_t sequence) {
  // With millis 1000 and sequence 3 the id ends in "-1000-3".
  return fmt::format("packet-docx-reimport-{}-{}-{}", base::short_stable_key(artifact_id), millis, sequence);
}

DraftReimportDiffDto draft_reimport_diff_to_dto(const d::DraftReimportDiff& diff) {
  DraftReimportDiffDto dto;
  for (const d::ParagraphChange& change : diff.changes) {
    ParagraphChangeDto out{kind_to_dto(change.kind), change.exported_text, change.imported_text, change.exported_section_id,
                           {}, change.keeps_open_facts, change.reanchor_gap};
    for (const c::CitationId& citation : change.carried_citations) out.carried_citations.push_back(citation.text());
    dto.changes.push_back(std::move(out));
  }
  dto.unchanged = diff.unchanged;
  dto.edited = diff.edited;
  dto.added = diff.added;
  dto.removed = diff.removed;
  dto.gap_count = diff.gap_count;
  dto.local_only = diff.local_only;
  dto.canonical_write_attempted = diff.canonical_write_attempted;
  return dto;
}

std::expected<void, IpcErrorDto> persist_reimport_review_packet(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                const c::ReviewPacket& packet) {
  const PersistedReviewPacketPayload payload = TRY(staged_payload_of(packet));

  // The row's created and updated stamps come from this second clock read, not from the millis in
  // the packet id.
  const std::int64_t now = TRY(current_unix_millis());
  return upsert_staged_review_packet(
      runtime, StagedReviewPacketRow{packet.id.text(), workspace.workspace_id, std::string(kDocxReimportSourceKind),
                                     std::string(packet_status_to_store(c::PacketStatus::ReadyForReview)), now, now,
                                     write_review_packet_payload(payload)});
}

std::expected<DraftReimportDocxResp, IpcErrorDto> draft_reimport_docx(AppRuntime& runtime, const DraftReimportDocxReq& req) {
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  // The ownership rule is written out here instead of calling owned_draft_artifact because the
  // workspace record is needed later for its id and checkpoint.
  if (req.artifact.workspace_id != req.workspace_id) return std::unexpected(forbidden("draft artifact of another workspace"));
  const d::DraftArtifact artifact = TRY(draft_artifact_from_dto(req.artifact));

  // The length test runs on the text before decoding; with 96 MiB allowed, the bound is 134217728
  // characters.
  if (req.docx_base64.size() > kMaxReimportDocxBase64)
    return std::unexpected(gate_blocked(fmt::format("re-imported file is larger than {} bytes", kMaxReimportDocxBytes)));
  const auto bytes = base::base64_decode(req.docx_base64);
  if (!bytes) return std::unexpected(gate_blocked("re-imported file is not valid Base64"));
  const auto view = d::import_draft_docx(std::span<const std::uint8_t>(*bytes));
  if (!view) return std::unexpected(gate_blocked("re-imported file: " + d::describe_docx_import_error(view.error())));

  // A diff failure carries the table cell count it met, reported against d::kMaxDiffTableCells.
  const auto diff = d::diff_reimported_draft(artifact, d::canonical_zpo_section_spec(), *view);
  if (!diff)
    return std::unexpected(gate_blocked(fmt::format(
        "re-imported file differs too much to compare: {} table cells, at most {}", diff.error().cells, d::kMaxDiffTableCells)));
  DraftReimportDocxResp resp;
  resp.diff = draft_reimport_diff_to_dto(*diff);

  const std::int64_t millis = TRY(current_unix_millis());
  const std::uint64_t sequence = next_docx_reimport_sequence();
  const std::string packet_id = docx_reimport_packet_id(artifact.artifact_id, millis, sequence);
  // The audit reference and the DocxReimport source id are both built from the packet id, and the
  // packet is tied to the workspace's current checkpoint.
  const d::ReimportPacketContext context{packet_id, artifact.artifact_id, workspace.current_checkpoint_id, packet_id + "-audit",
                                         c::packet_source::DocxReimport{"docx-reimport-" + packet_id}, millis};
  auto packet = d::render_reimport_review_packet(*diff, context);
  if (!packet) return std::unexpected(review_packet_error_to_ipc(packet.error()));
  // Set before persisting so the packet and its stored status column both read ReadyForReview.
  packet->status = c::PacketStatus::ReadyForReview;
  TRYV(persist_reimport_review_packet(runtime, workspace, *packet));

  // Reached only after the row is stored; a storage failure returns its error and the computed
  // diff is dropped.
  resp.staged_packet_id = packet_id;
  resp.ui_state = UiStateDto::NeedsReview;
  return resp;
}

}  // namespace vandrels::desktop::ipc
