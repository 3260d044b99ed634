#pragma once
// What a reviewer does to a grid: run a column, record a verdict on a cell, and what decides
// whether a grid may leave (the leave-grid rule). Also the display texts of values and states.
// Every operation works on one grid in place and recounts its gate counters before it returns.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vandrels/tabular/review_state.hpp"

namespace vandrels::tabular {

// A correction names the value it replaces; a cell without a value has nothing to correct.
struct NothingToCorrect {
  std::string row_id;
  std::string column_id;
  friend bool operator==(const NothingToCorrect&, const NothingToCorrect&) = default;
};

struct GridError : std::variant<c::tabular_error::ColumnNotFound, c::tabular_error::CellNotFound,
                                c::tabular_error::InvalidVerdict, NothingToCorrect> {
  using variant::variant;
  friend bool operator==(const GridError&, const GridError&) = default;
  // An English sentence naming what was refused, for debug lines.
  std::string describe() const;
};

// Sets every cell of the column to Running under the run id "run-<column>-offline", except cells
// that are Error or Stale (those stay as they are). ColumnNotFound changes nothing.
std::expected<std::string, GridError> run_column(TabularReviewState& grid, const c::ColumnId& column_id);

// The verdict word, compared exactly: "confirm"/"confirmed", "correct"/"corrected",
// "reject"/"rejected". The cell is looked up first (CellNotFound), then the word
// (InvalidVerdict); a correction of a cell without a value is NothingToCorrect. A refusal
// changes nothing.
std::expected<void, GridError> apply_cell_verdict(TabularReviewState& grid, const c::RowId& row_id, const c::ColumnId& column_id,
                                                  std::string_view verdict);

// The evidence a verdict on this cell rests on: the cell's first citation with its span's
// locator, or "manual-gap" and "source reader" where the cell has none.
c::CheckoffEvidence verdict_evidence(const TabularReviewState& grid, const c::RowId& row_id, const c::ColumnId& column_id);

// ---- the leave-grid rule ----

// Not checked off (neither Confirmed nor Corrected), or its authority check failed.
bool is_unconfirmed(const c::LeaveGridCell& cell);
// The four counters over the cells; Informational cells count only as stale/error and mismatch.
c::LeaveGridReport count_leave_grid(std::span<const c::LeaveGridCell> cells);
// Adds one cell to the counters by the same rule.
void count_leave_grid_cell(c::LeaveGridReport& report, const c::LeaveGridCell& cell);

// ---- display ----

// Money in a cell: whole units and the code when the amount is a whole multiple of 100
// ("6 EUR"), else two decimals ("6.50 EUR", "-0.50 EUR"). Booleans "Yes"/"No", lists item by
// item joined with ", ".
std::string display_cell_value(const c::CellValue& value);
// A list item: money always with two decimals ("6.00 EUR"), booleans "true"/"false".
std::string display_scalar_cell_value(const c::ScalarCellValue& value);

std::string_view display_text(c::AnswerType type);
std::string_view display_text(c::Criticality criticality);
std::string_view display_text(c::CellRunState state);

}  // namespace vandrels::tabular
