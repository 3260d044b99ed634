/*
 * Turns the runtime's in-memory tabular review grids into view records and carries out the three
 * grid commands on them. Grids sit in a map keyed by workspace id, which is reachable only through
 * runtime.tabular_grids().with(). Creation looks a grid up by workspace id, while running a column
 * and applying a verdict find it by grid id through a linear scan. Each command changes the grid
 * and builds the whole TabularReviewGridDto inside the same callback, so the answer shows the
 * state just written. Grid errors become NotFound or GateBlocked, and a failed guard becomes an
 * internal error.
 */
#include "ipc/tabular/tabular_grid.hpp"

#include <utility>

#include "ipc/errors.hpp"
#include "ipc/review_packets/tabular_packet.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/tabular/grid_operations.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace t = vandrels::tabular;

namespace {

using Grids = AppRuntime::TabularGrids;

// Ids come from the client, so they are first converted leniently to UTF-8 and then quoted as
// JSON, which makes any byte sequence printable inside an error message.
std::string shown(std::string_view text) { return base::quote_json(base::utf8_lossy(text)); }

// The guard's Poisoned failure carries only a message, which is passed on as an internal error.
IpcErrorDto poisoned(const base::Poisoned& error) { return IpcErrorDto::internal(error.message); }

// Only ColumnNotFound and CellNotFound count as an unknown address and become NotFound; every
// other grid error, such as a bad verdict word, becomes GateBlocked.
IpcErrorDto map_grid_error(const t::GridError& error) {
  const bool unknown_address = std::holds_alternative<c::tabular_error::ColumnNotFound>(error) ||
                               std::holds_alternative<c::tabular_error::CellNotFound>(error);
  return unknown_address ? not_found(error.describe()) : gate_blocked(error.describe());
}

// Each grid id carries its workspace's key, so at most one grid answers to it.
t::TabularReviewState* grid_named(Grids& grids, std::string_view grid_id) {
  // Scans every workspace's grid in map order and answers the first whose id matches, or nullptr
  // when none does.
  for (auto& [workspace_id, grid] : grids)
    if (grid.grid_id.text() == grid_id) return &grid;
  return nullptr;
}

// Runs `operate` on the named grid under the lock held for the whole call.
template <class Operate>
auto with_named_grid(AppRuntime& runtime, const std::string& grid_id, Operate&& operate)
    -> decltype(operate(std::declval<t::TabularReviewState&>())) {
  // The callback's return type is spelled out so that the not_found branch and operate's result
  // share one expected type. with() then wraps that type in an outer expected that carries the
  // guard's error.
  auto answered = runtime.tabular_grids().with([&](Grids& grids) -> decltype(operate(std::declval<t::TabularReviewState&>())) {
    t::TabularReviewState* grid = grid_named(grids, grid_id);
    if (!grid) return std::unexpected(not_found("no tabular grid " + shown(grid_id) + " is loaded"));
    return operate(*grid);
  });
  // The outer layer holds only the guard failure; the inner expected, whether success or command
  // error, is passed through as it stands.
  if (!answered) return std::unexpected(poisoned(answered.error()));
  return std::move(*answered);
}

// For example, 0.9 gives high, exactly 0.6 gives medium, 0.59 gives low, and no value gives
// unknown.
std::string sureness_label(const std::optional<float>& sureness) {
  if (!sureness) return "unknown";
  if (*sureness >= 0.85f) return "high";
  if (*sureness >= 0.6f) return "medium";
  return "low";
}

// Checkoff state is tested before run state, so a cell that is both rejected and stale reads as
// rejected.
std::string reasoning(const c::GridCell& cell) {
  if (cell.checkoff_state == c::GateStatus::Rejected) return "Rejected in source reader; cannot leave the grid.";
  if (cell.checkoff_state == c::GateStatus::Gap) return "No sufficiently anchored value was produced.";
  if (cell.run_state == c::CellRunState::Error) return "Extraction step failed before a checkable cell was produced.";
  if (cell.run_state == c::CellRunState::Stale) return "Source hash changed; rerun before export or Review packet packaging.";
  return "Offline local extraction with citation and sureness evidence.";
}

c::Criticality criticality_of(const t::TabularReviewState& grid, const c::ColumnId& column_id) {
  for (const auto& column : grid.columns)
    if (column.column_id == column_id) return column.criticality;
  // A column id not found among the grid's columns falls back to Informational.
  return c::Criticality::Informational;
}

// For example, a report with 2 unconfirmed critical cells and 1 stale cell gives "2 critical cells
// need individual checkoff" and "1 cells are stale or errored", in this fixed order. Zero counts
// are left out, so a clear report gives an empty list.
std::vector<std::string> blocked_reasons(const c::LeaveGridReport& report) {
  const std::pair<std::uint32_t, const char*> counted[] = {
      {report.unconfirmed_critical, "critical cells need individual checkoff"},
      {report.unconfirmed_included_material, "included material cells need checkoff"},
      {report.stale_or_error, "cells are stale or errored"},
      {report.source_mismatch, "source hashes changed"},
  };
  std::vector<std::string> out;
  for (const auto& [count, words] : counted)
    if (count != 0) out.push_back(std::to_string(count) + " " + words);
  return out;
}

}  // namespace

// Freshness comes from the row, not from the cell. Quote and locator come from the grid's citation
// span for this row and column and stay empty when there is none. Only the first citation id is
// shown.
TabularCellDto tabular_cell_dto(const t::TabularReviewState& grid, bool source_hash_current, const c::GridCell& cell) {
  auto span = grid.citation_for_cell(cell.row_id, cell.column_id);
  TabularCellDto out;
  out.row_id = cell.row_id.display();
  out.column_id = cell.column_id.display();
  if (cell.value) out.value = t::display_cell_value(*cell.value);
  if (!cell.citations.empty()) out.citation_id = cell.citations.front().display();
  out.sureness_label = sureness_label(cell.sureness);
  out.run_state = std::string(t::display_text(cell.run_state));
  out.gate_status = gate_status_to_store(cell.checkoff_state);
  out.criticality = std::string(t::display_text(criticality_of(grid, cell.column_id)));
  out.source_hash_current = source_hash_current;
  if (span) {
    out.quote = span->verbatim_quote;
    out.locator = span->locator;
  }
  out.reasoning = reasoning(cell);
  return out;
}

TabularReviewGridDto tabular_review_grid_dto(const t::TabularReviewState& grid) {
  TabularReviewGridDto out;
  out.grid_id = grid.grid_id.display();
  out.workspace_id = grid.workspace_id.display();
  out.title = grid.title;
  out.subtitle = grid.subtitle;
  // export_ready is report.clear(), and the readable reasons are derived from the same report, so
  // the flag and the list always describe one state.
  out.gate = TabularGateDto{grid.confirmed_critical, grid.total_critical, grid.report.clear(), blocked_reasons(grid.report)};
  for (const auto& column : grid.columns)
    out.columns.push_back(TabularColumnDto{column.column_id.display(), column.label, std::string(t::display_text(column.answer_type)),
                                           std::string(t::display_text(column.criticality))});
  for (const auto& row : grid.rows) {
    TabularRowDto dto{row.row.row_id.display(), row.row.document_id.display(), row.document_name, row.row.source_hash,
                      row.source_hash_current, {}};
    for (const auto& cell : row.cells) dto.cells.push_back(tabular_cell_dto(grid, row.source_hash_current, cell));
    out.rows.push_back(std::move(dto));
  }
  for (const auto& tpl : grid.templates)
    out.templates.push_back(TabularTemplateDto{tpl.template_id, tpl.name, static_cast<std::uint32_t>(tpl.columns.size())});
  for (const auto& obs : grid.observations)
    out.observations.push_back(TabularObservationDto{obs.observation_id, obs.label, obs.detail, obs.row_id.display(),
                                                     obs.column_id.display(), obs.citation_id.display()});
  return out;
}

std::expected<TabularGridResp, IpcErrorDto> tabular_create_grid(AppRuntime& runtime, const TabularCreateGridReq& req) {
  // The workspace id is rejected before the lock is taken if it is not a safe path segment.
  TRYV(safe_workspace_segment(req.workspace_id));
  auto answered = runtime.tabular_grids().with([&](Grids& grids) -> std::expected<TabularGridResp, IpcErrorDto> {
    auto found = grids.find(req.workspace_id);
    if (found == grids.end()) {
      // The request title is used only here, when the grid is first created; an existing grid
      // keeps its title.
      t::TabularReviewState fresh = t::default_review_state(req.workspace_id, req.title);
      // Two workspace ids with one stable key would make a grid id name two grids.
      if (grid_named(grids, fresh.grid_id.text()))
        return std::unexpected(conflict("tabular grid id " + shown(fresh.grid_id.text()) + " is taken by another workspace"));
      // The grid is inserted only after the id-collision check, so a refused create leaves the map
      // unchanged.
      found = grids.emplace(req.workspace_id, std::move(fresh)).first;
    }
    // Both a new grid and an existing one answer Success with the full grid view.
    return TabularGridResp{found->second.grid_id.display(), tabular_review_grid_dto(found->second), UiStateDto::Success};
  });
  if (!answered) return std::unexpected(poisoned(answered.error()));
  return std::move(*answered);
}

std::expected<TabularRunColumnResp, IpcErrorDto> tabular_run_column(AppRuntime& runtime, const TabularRunColumnReq& req) {
  return with_named_grid(runtime, req.grid_id,
                         [&](t::TabularReviewState& grid) -> std::expected<TabularRunColumnResp, IpcErrorDto> {
                           // run_column changes the grid in place, and the view built afterwards
                           // shows the cells it moved to running; a failed run changes nothing in
                           // the answer.
                           auto run = t::run_column(grid, c::ColumnId(req.column_id));
                           if (!run) return std::unexpected(map_grid_error(run.error()));
                           return TabularRunColumnResp{std::move(*run), tabular_review_grid_dto(grid), UiStateDto::Running};
                         });
}

std::expected<TabularGridResp, IpcErrorDto> tabular_apply_verdict(AppRuntime& runtime, const TabularCellReq& req) {
  return with_named_grid(runtime, req.grid_id, [&](t::TabularReviewState& grid) -> std::expected<TabularGridResp, IpcErrorDto> {
    // The grid's own id is answered rather than the requested text, and a recorded verdict leaves
    // the page in NeedsReview.
    auto applied = t::apply_cell_verdict(grid, c::RowId(req.row_id), c::ColumnId(req.column_id), req.verdict);
    if (!applied) return std::unexpected(map_grid_error(applied.error()));
    return TabularGridResp{grid.grid_id.display(), tabular_review_grid_dto(grid), UiStateDto::NeedsReview};
  });
}

}  // namespace vandrels::desktop::ipc
