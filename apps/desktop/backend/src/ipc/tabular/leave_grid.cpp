/*
 * Takes a reconciliation grid out of the grid once its gate report is clear, either as a staged
 * review packet or as a base64 download. reconciliation_leave_grid reconciles the fixture's
 * invoices against its payments, prepares the leave grid from the workspace's current checkpoint
 * and hands it to leave_prepared_grid. That function counts the prepared cells into a gate report;
 * if the report is not clear, it returns the grid with gate_clear false and neither packet nor
 * download. A clear report leads either to a validated contract packet persisted as a staged row,
 * or to an export bundle encoded as CSV or as the xlsx-compatible JSON manifest. Packet ids draw
 * on a process-wide counter shared by every caller.
 */
#include "ipc/tabular/leave_grid.hpp"

#include <utility>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/errors.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/tabular/grid_operations.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace t = vandrels::tabular;

namespace {

constexpr std::string_view kSourceKind = "tabular_grid";
constexpr std::string_view kGroupId = "group-t07c-reconciliation-leave-grid";
constexpr std::string_view kGroupArtifact = "t07c-reconciliation-leave-grid";
constexpr std::string_view kGroupTitle = "Reconciliation leave-grid review";
constexpr std::string_view kGroupSummary = "Review gated reconciliation grid output before it leaves the grid";
constexpr std::string_view kCheckName = "reconciliation leave-grid gate";
constexpr std::string_view kCheckDetail = "tabular leave-grid report is clear";

LeaveGridReportDto report_dto(const c::LeaveGridReport& report) {
  return LeaveGridReportDto{report.unconfirmed_critical, report.unconfirmed_included_material, report.stale_or_error,
                            report.source_mismatch, report.clear()};
}

// Starts from an empty report and lets count_leave_grid_cell add each cell, so the same counting
// decides the gate and fills the proposal's gate_report.
c::LeaveGridReport count_prepared(const PreparedLeaveGrid& prepared) {
  c::LeaveGridReport report;
  for (const auto& cell : prepared.input.cells) t::count_leave_grid_cell(report, cell.cell);
  return report;
}

// Starts every outcome as not clear and NeedsReview. Only the clear paths in leave_prepared_grid
// change gate_clear and, for downloads, ui_state.
LeaveGridOutcomeDto outcome(LeaveGridTargetDto target, ReconciliationGridDto grid, const c::LeaveGridReport& report) {
  LeaveGridOutcomeDto out;
  out.target = target;
  out.grid = std::move(grid);
  out.report = report_dto(report);
  out.gate_clear = false;
  out.ui_state = UiStateDto::NeedsReview;
  return out;
}

// Positional aggregate in PersistedReviewPacketPayload's member order: the packet's base
// checkpoint and converted proposal come first. Its groups and checks are then converted one by
// one into the members pushed below.
PersistedReviewPacketPayload staged_payload(const c::ReviewPacket& packet, PersistedProposal proposal) {
  PersistedReviewPacketPayload payload{packet.base_checkpoint_id, std::move(proposal), {}, {}, {}, {}, std::nullopt};
  for (const auto& group : packet.grouped_changes) payload.grouped_changes.push_back(PersistedChangeGroup::from_contract(group));
  for (const auto& check : packet.checks) payload.checks.push_back(PersistedCheckResult::from_contract(check));
  return payload;
}

}  // namespace

// A function-local static is initialised once, so every caller in the process shares one counter
// starting at 1. It restarts at 1 with each process, so ids from different runs stay apart only
// through their millisecond part.
std::atomic<std::uint64_t>& leave_grid_packet_sequence() {
  static std::atomic<std::uint64_t> sequence{1};
  return sequence;
}

// Example: millis 5000 and sequence 3 give "packet-t07c-" plus the workspace key plus "-5000-3".
std::string leave_grid_packet_id(std::string_view workspace_id, std::int64_t millis, std::uint64_t sequence) {
  return "packet-t07c-" + base::short_stable_key(workspace_id) + "-" + std::to_string(millis) + "-" + std::to_string(sequence);
}

std::expected<c::ReviewPacket, IpcErrorDto> leave_grid_review_packet(const WorkspaceRecord& workspace,
                                                                     const PreparedLeaveGrid& prepared) {
  CitationIndex index;
  // Cells look up their citations in this index by display text when converted below.
  for (const auto& span : prepared.input.citations) index.emplace(span.citation.display(), span);

  c::TabularGridProposal proposal;
  proposal.grid = c::GridId(prepared.grid_id);
  proposal.base_checkpoint = prepared.base_checkpoint;
  proposal.changes.reserve(prepared.input.cells.size());
  // The first cell that fails to convert ends the whole packet build with its error, before
  // anything is stored.
  for (const auto& cell : prepared.input.cells) proposal.changes.push_back(TRY(tabular_cell_change_from_export_cell(cell, index)));
  // The gate report is set before validate(), so validation sees the same counts the caller used
  // to decide the gate.
  proposal.gate_report = count_prepared(prepared);
  if (auto valid = proposal.validate(); !valid) return std::unexpected(review_packet_error_to_ipc(valid.error()));

  const std::int64_t millis = TRY(current_unix_millis());
  // fetch_add returns the value before the increment, so the first packet of a process uses
  // sequence 1 and concurrent calls each get a distinct number.
  const std::uint64_t sequence = leave_grid_packet_sequence().fetch_add(1);

  c::PacketProducerOutput output;
  output.id = c::PacketId(leave_grid_packet_id(workspace.workspace_id, millis, sequence));
  output.created_at = millis;
  output.source = c::packet_source::TabularGrid{c::GridId(prepared.grid_id)};
  output.base_checkpoint_id = prepared.base_checkpoint;
  output.proposal = c::proposal::TabularGrid{std::move(proposal)};
  // One group covers every cell; its count is the cell count narrowed to 32 bits.
  output.grouped_changes = {c::ChangeGroup{std::string(kGroupId),
                                           {c::change_target::Artifact{std::string(kGroupArtifact)}},
                                           std::string(kGroupTitle),
                                           std::string(kGroupSummary),
                                           static_cast<std::uint32_t>(prepared.input.cells.size()),
                                           c::ChangeGroupKind::Artifacts}};
  // The check is recorded as Passed without recounting; callers in this file reach this function
  // only after the count is clear.
  output.checks = {c::CheckResult{std::string(kCheckName), std::string(kCheckDetail), c::CheckStatus::Passed}};
  // The audit ref depends only on the workspace, so every leave-grid packet of one workspace
  // shares it.
  output.audit_ref = "audit-t07c-" + base::short_stable_key(workspace.workspace_id);

  auto packet = c::packet_from_producer_output(std::move(output));
  if (!packet) return std::unexpected(review_packet_error_to_ipc(packet.error()));
  return std::move(*packet);
}

std::expected<void, IpcErrorDto> persist_leave_grid_review_packet(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                  const c::ReviewPacket& packet) {
  PersistedProposal proposal = TRY(PersistedProposal::from_contract(packet.proposal));
  const std::string payload_json = write_review_packet_payload(staged_payload(packet, std::move(proposal)));
  const std::int64_t now = TRY(current_unix_millis());
  // Creation and update times are the same instant. The id carries time and sequence, so repeated
  // calls within a process never share a packet id.
  return upsert_staged_review_packet(runtime, StagedReviewPacketRow{packet.id.text(), workspace.workspace_id,
                                                                    std::string(kSourceKind), "ready_for_review", now, now,
                                                                    payload_json});
}

std::expected<LeaveGridOutcomeDto, IpcErrorDto> leave_prepared_grid(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                    ReconciliationGridDto grid, const PreparedLeaveGrid& prepared,
                                                                    LeaveGridTargetDto target) {
  const c::LeaveGridReport counted = count_prepared(prepared);
  LeaveGridOutcomeDto out = outcome(target, std::move(grid), counted);
  // A blocked gate is not an error: the caller receives the grid and its counts with gate_clear
  // false and no packet or download.
  if (!counted.clear()) return out;

  // Even when the packet is staged, ui_state stays NeedsReview from outcome().
  if (target == LeaveGridTargetDto::ReviewPacket) {
    const c::ReviewPacket packet = TRY(leave_grid_review_packet(workspace, prepared));
    TRYV(persist_leave_grid_review_packet(runtime, workspace, packet));
    out.gate_clear = true;
    out.staged_packet_id = packet.id.text();
    return out;
  }

  // Every target other than ReviewPacket builds the export, and anything that is not CsvDownload
  // falls into the xlsx-compatible branch.
  auto bundle = t::build_tabular_export(prepared.input);
  if (!bundle) return std::unexpected(tabular_export_error_to_ipc(bundle.error()));
  LeaveGridDownloadDto download;
  if (target == LeaveGridTargetDto::CsvDownload) {
    download = {"reconciliation-leave-grid.csv", "text/csv; charset=utf-8", "csv", base::base64_encode(bundle->csv)};
  } else {
    download = {"reconciliation-leave-grid.xlsx-compatible.json", "application/json", std::string(t::kXlsxCompatibleFormat),
                base::base64_encode(bundle->manifest.to_json())};
  }
  // For downloads, the report shown is the bundle's own, replacing the count made from the
  // prepared cells.
  out.report = report_dto(bundle->report);
  out.gate_clear = true;
  out.download = std::move(download);
  out.local_only = bundle->local_only;
  out.canonical_write_attempted = bundle->canonical_write_attempted;
  out.apply_token_minted = bundle->apply_token_minted;
  out.ui_state = UiStateDto::Success;
  return out;
}

std::expected<LeaveGridOutcomeDto, IpcErrorDto> reconciliation_leave_grid(AppRuntime& runtime,
                                                                          const ReconciliationLeaveGridReq& req) {
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  const ReconciliationInput input = TRY(load_reconciliation_fixture());
  // The displayed grid and the prepared leave grid both come from this one reconciliation result.
  const t::VerguetungReconciliation reconciliation = t::reconcile_verguetung(input.invoices, input.payments);
  const PreparedLeaveGrid prepared = prepare_reconciliation_leave_grid(workspace.current_checkpoint_id, reconciliation);
  return leave_prepared_grid(runtime, workspace, reconciliation_grid_dto(reconciliation), prepared, req.target);
}

}  // namespace vandrels::desktop::ipc
