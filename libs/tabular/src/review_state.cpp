/*
 * Implements the grid's cell lookups and the recount of its counters. recompute_reports turns
 * every cell into a leave-grid cell, with its row's hash state and its column's criticality, and
 * hands them to count_leave_grid. It also counts critical cells and how many of them are checked
 * off. citation_for_cell builds on find_cell, and the non-const find_cell reuses the const one.
 */
#include <map>

#include "vandrels/tabular/grid_operations.hpp"
#include "vandrels/tabular/review_state.hpp"

namespace vandrels::tabular {

void TabularReviewState::recompute_reports() {
  // try_emplace keeps the first column when two columns share an id. A cell whose column is
  // unknown is counted as informational.
  std::map<c::ColumnId, c::Criticality> criticality_of;
  for (const auto& col : columns) criticality_of.try_emplace(col.column_id, col.criticality);

  std::vector<c::LeaveGridCell> cells;
  for (const auto& row : rows) {
    for (const auto& grid_cell : row.cells) {
      c::LeaveGridCell leave;
      // Copies the cell into the GridCell part of the leave-grid cell. Every grid cell is marked
      // included, so every unconfirmed material cell is counted.
      static_cast<c::GridCell&>(leave) = grid_cell;
      leave.included = true;
      leave.source_hash_current = row.source_hash_current;
      auto found = criticality_of.find(grid_cell.column_id);
      leave.criticality = found == criticality_of.end() ? c::Criticality::Informational : found->second;
      cells.push_back(std::move(leave));
    }
  }

  // Both counters are reset first so that repeated calls do not add up. In the seeded grid,
  // col-fees and col-language are critical and all three rows have both cells, so total_critical
  // is 6.
  total_critical = 0;
  confirmed_critical = 0;
  for (const auto& leave : cells) {
    if (leave.criticality != c::Criticality::Critical) continue;
    ++total_critical;
    // The authority check does not enter this count: it is shown, never blocks.
    if (c::is_checked_off(leave.checkoff_state)) ++confirmed_critical;
  }
  report = count_leave_grid(cells);
}

// The search stops at the first row with that id; if that row lacks the column, the result is null
// even when a later row with the same id has it.
const c::GridCell* TabularReviewState::find_cell(const c::RowId& row_id, const c::ColumnId& column_id) const {
  for (const auto& row : rows) {
    if (row.row.row_id != row_id) continue;
    for (const auto& grid_cell : row.cells)
      if (grid_cell.column_id == column_id) return &grid_cell;
    return nullptr;
  }
  return nullptr;
}

c::GridCell* TabularReviewState::find_cell(const c::RowId& row_id, const c::ColumnId& column_id) {
  // The const_cast is sound here because this overload runs on a non-const grid.
  return const_cast<c::GridCell*>(std::as_const(*this).find_cell(row_id, column_id));
}

std::optional<c::CitationSpan> TabularReviewState::citation_for_cell(const c::RowId& row_id, const c::ColumnId& column_id) const {
  const c::GridCell* grid_cell = find_cell(row_id, column_id);
  if (!grid_cell || grid_cell->citations.empty()) return std::nullopt;
  // The first span whose id equals the cell's first citation is returned; the later citations of
  // the cell are not consulted.
  for (const auto& span : citations)
    if (span.citation == grid_cell->citations.front()) return span;
  return std::nullopt;
}

}  // namespace vandrels::tabular
