#pragma once
// The leave-grid gate: the only way a reconciliation grid leaves the application, as a staged
// Review packet with a tabular grid proposal, a CSV download or a spreadsheet-compatible JSON
// download. Every call rebuilds the reconciliation from the built-in data set, prepares its
// values as tabular cells with citations and boundary records, and counts them by the
// leave-grid rule; only when all four counts are 0 does the chosen egress happen. The gate
// writes no workspace file, mints no apply token and confirms nothing.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/tabular/reconciliation.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/tabular/tabular_export.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;
struct WorkspaceRecord;

// ---- preparation -----------------------------------------------------------------------------

inline constexpr std::string_view kLeaveGridId = "grid-reconciliation-leave";
inline constexpr std::string_view kLeaveGridPolicyId = "policy:t07c-reconciliation-leave-grid";

struct PreparedLeaveGrid {
  std::string grid_id = std::string(kLeaveGridId);
  std::string base_checkpoint;
  tabular::TabularExportInput input;
};

// Four cells per invoice row (number, date, amount, payment), rows numbered within each
// Verfahren ("verfahren-1-row-2"); one citation span and one boundary record per cited source,
// made from the first cell that cites it, in byte order of the citation id. Cannot fail.
PreparedLeaveGrid prepare_reconciliation_leave_grid(std::string_view base_checkpoint,
                                                    const tabular::VerguetungReconciliation& reconciliation);

// The span of a source quoting the display text: characters counted as Unicode scalar values,
// at least 1.
contracts::CitationSpan citation_span(const tabular::CellProvenance& provenance, std::string_view display);
contracts::BoundaryAuditRecord boundary_record(std::string_view citation);

// ---- the staged proposal's cell changes ---------------------------------------------------------

using CitationIndex = std::map<std::string, contracts::CitationSpan, std::less<>>;

// GateBlocked for a cell without citation or with a citation missing from the index. The source
// hash is "sha256:" and the stable key of the first span's vault document and locator.
std::expected<contracts::TabularCellChange, IpcErrorDto> tabular_cell_change_from_export_cell(
    const tabular::TabularExportCell& cell, const CitationIndex& index);

IpcErrorDto tabular_export_error_to_ipc(const tabular::TabularExportError& error);

// ---- the command records -----------------------------------------------------------------------

enum class LeaveGridTargetDto : std::uint8_t { ReviewPacket, CsvDownload, XlsxDownload };
constexpr auto describe(b::Tag<LeaveGridTargetDto>) {
  return b::enumeration<LeaveGridTargetDto>("LeaveGridTargetDto", "ReviewPacket", "CsvDownload", "XlsxDownload");
}

struct ReconciliationLeaveGridReq {
  std::string workspace_id;
  LeaveGridTargetDto target = LeaveGridTargetDto::ReviewPacket;
};
constexpr auto describe(b::Tag<ReconciliationLeaveGridReq>) {
  using R = ReconciliationLeaveGridReq;
  return b::record<R>("ReconciliationLeaveGridReq", b::field("workspace_id", &R::workspace_id), b::field("target", &R::target));
}

struct LeaveGridReportDto {
  std::uint32_t unconfirmed_critical = 0;
  std::uint32_t unconfirmed_included_material = 0;
  std::uint32_t stale_or_error = 0;
  std::uint32_t source_mismatch = 0;
  bool clear = false;
  friend bool operator==(const LeaveGridReportDto&, const LeaveGridReportDto&) = default;
};
constexpr auto describe(b::Tag<LeaveGridReportDto>) {
  using R = LeaveGridReportDto;
  return b::record<R>("LeaveGridReportDto", b::field("unconfirmed_critical", &R::unconfirmed_critical),
                      b::field("unconfirmed_included_material", &R::unconfirmed_included_material),
                      b::field("stale_or_error", &R::stale_or_error), b::field("source_mismatch", &R::source_mismatch),
                      b::field("clear", &R::clear));
}

struct LeaveGridDownloadDto {
  std::string filename;
  std::string content_type;
  std::string format;
  std::string bytes_base64;
  friend bool operator==(const LeaveGridDownloadDto&, const LeaveGridDownloadDto&) = default;
};
constexpr auto describe(b::Tag<LeaveGridDownloadDto>) {
  using R = LeaveGridDownloadDto;
  return b::record<R>("LeaveGridDownloadDto", b::field("filename", &R::filename), b::field("content_type", &R::content_type),
                      b::field("format", &R::format), b::field("bytes_base64", &R::bytes_base64));
}

struct LeaveGridOutcomeDto {
  LeaveGridTargetDto target = LeaveGridTargetDto::ReviewPacket;
  ReconciliationGridDto grid;
  LeaveGridReportDto report;
  bool gate_clear = false;
  std::optional<std::string> staged_packet_id;
  std::optional<LeaveGridDownloadDto> download;
  bool local_only = true;
  bool canonical_write_attempted = false;
  bool apply_token_minted = false;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const LeaveGridOutcomeDto&, const LeaveGridOutcomeDto&) = default;
};
constexpr auto describe(b::Tag<LeaveGridOutcomeDto>) {
  using R = LeaveGridOutcomeDto;
  return b::record<R>("LeaveGridOutcomeDto", b::field("target", &R::target), b::field("grid", &R::grid),
                      b::field("report", &R::report), b::field("gate_clear", &R::gate_clear),
                      b::field("staged_packet_id", &R::staged_packet_id), b::field("download", &R::download),
                      b::field("local_only", &R::local_only), b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("apply_token_minted", &R::apply_token_minted), b::field("ui_state", &R::ui_state));
}

// ---- the gate ----------------------------------------------------------------------------------

// Process-wide, starting at 1; every staged packet takes one number.
std::atomic<std::uint64_t>& leave_grid_packet_sequence();

// "packet-t07c-<workspace key>-<millis>-<sequence>".
std::string leave_grid_packet_id(std::string_view workspace_id, std::int64_t millis, std::uint64_t sequence);

// The Review packet of a clear grid, not yet stored: GateBlocked (or the packet error) when a
// cell does not convert or the proposal refuses a cell that is not checked off.
std::expected<contracts::ReviewPacket, IpcErrorDto> leave_grid_review_packet(const WorkspaceRecord& workspace,
                                                                             const PreparedLeaveGrid& prepared);
// Stages the packet as a "tabular_grid" row "ready_for_review"; never overwrites a packet that
// was applied, partially applied or discarded.
std::expected<void, IpcErrorDto> persist_leave_grid_review_packet(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                  const contracts::ReviewPacket& packet);

// The egress of an already prepared grid: the blocked answer when a count is not 0, otherwise
// the staged packet or the download.
std::expected<LeaveGridOutcomeDto, IpcErrorDto> leave_prepared_grid(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                    ReconciliationGridDto grid, const PreparedLeaveGrid& prepared,
                                                                    LeaveGridTargetDto target);

// NotFound for an unknown workspace; a blocked gate is an answer, not an error.
std::expected<LeaveGridOutcomeDto, IpcErrorDto> reconciliation_leave_grid(AppRuntime& runtime,
                                                                          const ReconciliationLeaveGridReq& req);

}  // namespace vandrels::desktop::ipc
