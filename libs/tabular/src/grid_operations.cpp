/*
 * Changes a review grid in place and counts the cells that block it from leaving. run_column marks
 * one column's cells as running under a single run id. apply_cell_verdict turns a confirm, correct
 * or reject word into a verdict with citation evidence and applies it to one cell. Both of these
 * call the grid's recompute_reports after the change, so the derived counters match the cells
 * again. count_leave_grid holds the counting rules that recompute_reports uses, and
 * GridError::describe turns each error into a sentence.
 */
#include "vandrels/tabular/grid_operations.hpp"

#include <utility>

namespace vandrels::tabular {

namespace {

namespace verdict = c::correctness_verdict;
namespace err = c::tabular_error;

// These placeholders are used when a cell cites nothing or its first citation has no span, so the
// evidence always carries some citation id and locator.
constexpr std::string_view kNoCitation = "manual-gap";
constexpr std::string_view kNoLocator = "source reader";
constexpr std::string_view kRejectReason = "Rejected in source reader";

bool is_any_of(std::string_view word, std::string_view a, std::string_view b) { return word == a || word == b; }

}  // namespace

// Gives one English sentence for each error kind, quoting the ids or the word that was refused.
std::string GridError::describe() const {
  struct Visitor {
    std::string operator()(const err::ColumnNotFound& e) const { return "the grid has no column \"" + e.value + "\""; }
    std::string operator()(const err::CellNotFound& e) const {
      return "the grid has no cell in row \"" + e.row_id + "\" and column \"" + e.column_id + "\"";
    }
    std::string operator()(const err::InvalidVerdict& e) const {
      return "\"" + e.value + "\" is not a verdict (confirm, correct or reject)";
    }
    std::string operator()(const NothingToCorrect& e) const {
      return "the cell in row \"" + e.row_id + "\" and column \"" + e.column_id +
             "\" has no value to correct; confirm or reject it instead";
    }
  };
  return std::visit(Visitor{}, static_cast<const variant&>(*this));
}

// An unknown column is refused before any cell is touched. The run id depends only on the column,
// so "col-fees" always gives "run-col-fees-offline". Cells in every other state, Done included,
// are moved to Running.
std::expected<std::string, GridError> run_column(TabularReviewState& grid, const c::ColumnId& column_id) {
  bool known = false;
  // The loop does not stop early; it only records whether any column has that id.
  for (const auto& col : grid.columns) known = known || col.column_id == column_id;
  if (!known) return std::unexpected(err::ColumnNotFound{column_id.text()});

  std::string run_id = "run-" + column_id.text() + "-offline";
  for (auto& row : grid.rows) {
    for (auto& grid_cell : row.cells) {
      if (grid_cell.column_id != column_id) continue;
      // An errored or stale extraction needs new source material, not another run.
      if (grid_cell.run_state == c::CellRunState::Error || grid_cell.run_state == c::CellRunState::Stale) continue;
      grid_cell.run_state = c::CellRunState::Running;
      grid_cell.run_id = run_id;
    }
  }
  // Recounting keeps the report derived from the cells just changed.
  grid.recompute_reports();
  return run_id;
}

// The citation id is the cell's first citation, or "manual-gap" when the cell is missing or cites
// nothing. The locator comes from that citation's span, or is "source reader" when no span
// matches.
c::CheckoffEvidence verdict_evidence(const TabularReviewState& grid, const c::RowId& row_id, const c::ColumnId& column_id) {
  const c::GridCell* grid_cell = grid.find_cell(row_id, column_id);
  c::CitationId citation = grid_cell && !grid_cell->citations.empty() ? grid_cell->citations.front() : c::CitationId(kNoCitation);
  auto span = grid.citation_for_cell(row_id, column_id);
  return c::CheckoffEvidence::source_citation(std::move(citation), span ? span->locator : std::string(kNoLocator));
}

// The word must match exactly and case matters; each verdict accepts its imperative and past
// forms. The cell is looked up before the word is checked, so a missing cell is reported even when
// the word is also invalid.
std::expected<void, GridError> apply_cell_verdict(TabularReviewState& grid, const c::RowId& row_id, const c::ColumnId& column_id,
                                                  std::string_view word) {
  c::GridCell* grid_cell = grid.find_cell(row_id, column_id);
  if (!grid_cell) return std::unexpected(err::CellNotFound{row_id.text(), column_id.text()});

  c::CheckoffEvidence evidence = verdict_evidence(grid, row_id, column_id);
  std::optional<c::CorrectnessVerdict> chosen;
  if (is_any_of(word, "confirm", "confirmed")) {
    chosen = verdict::Confirm{std::move(evidence)};
  } else if (is_any_of(word, "correct", "corrected")) {
    // Without a value the correction would invent one and count the cell as checked off.
    if (!grid_cell->value) return std::unexpected(NothingToCorrect{row_id.text(), column_id.text()});
    // The cell's present value fills both value positions of the Correct verdict.
    chosen = verdict::Correct{std::move(evidence), *grid_cell->value, grid_cell->value};
  } else if (is_any_of(word, "reject", "rejected")) {
    chosen = verdict::Reject{std::string(kRejectReason), std::move(evidence)};
  } else {
    return std::unexpected(err::InvalidVerdict{std::string(word)});
  }

  *grid_cell = c::apply_correctness_verdict(*grid_cell, *chosen).cell;
  // Recounting after the cell is replaced keeps the counters in step with the new check-off state.
  grid.recompute_reports();
  return {};
}

// A cell that is checked off still counts as unconfirmed here when its authority check failed.
bool is_unconfirmed(const c::LeaveGridCell& cell) { return !c::is_checked_off(cell.checkoff_state) || cell.authority_check.failed(); }

// One cell can raise several counters at once. A material cell counts only when it is included,
// and informational cells never enter the first two counters. Example: a critical cell that is
// pending and stale, in a row whose hash is no longer current, raises unconfirmed_critical,
// stale_or_error and source_mismatch by one each.
void count_leave_grid_cell(c::LeaveGridReport& report, const c::LeaveGridCell& cell) {
  const bool unconfirmed = is_unconfirmed(cell);
  if (cell.criticality == c::Criticality::Critical && unconfirmed) ++report.unconfirmed_critical;
  if (cell.criticality == c::Criticality::Material && cell.included && unconfirmed) ++report.unconfirmed_included_material;
  if (cell.run_state == c::CellRunState::Error || cell.run_state == c::CellRunState::Stale) ++report.stale_or_error;
  if (!cell.source_hash_current) ++report.source_mismatch;
}

// An empty span returns the report as it was default-constructed.
c::LeaveGridReport count_leave_grid(std::span<const c::LeaveGridCell> cells) {
  c::LeaveGridReport report;
  for (const auto& cell : cells) count_leave_grid_cell(report, cell);
  return report;
}

}  // namespace vandrels::tabular
