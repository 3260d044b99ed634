// Column runs, verdicts and the gate counters on the seeded grid; the leave-grid rule on its own;
// the display texts of values.
#include "vandrels/tabular/grid_operations.hpp"

#include <gtest/gtest.h>

namespace vandrels::tabular {
namespace {

namespace err = c::tabular_error;
using c::CellRunState;
using c::GateStatus;

// The order of positions is fixed: confirmed critical, total critical, then the report's
// unconfirmed critical, unconfirmed included material, stale or error, and source mismatch.
std::array<std::uint32_t, 6> counters(const TabularReviewState& g) {
  return {g.confirmed_critical,         g.total_critical,    g.report.unconfirmed_critical, g.report.unconfirmed_included_material,
          g.report.stale_or_error,      g.report.source_mismatch};
}
// These are the counters of the untouched seeded grid. Tests whose steps should cancel out, or
// leave counts alone, compare against them.
constexpr std::array<std::uint32_t, 6> kSeeded = {2, 6, 4, 8, 2, 5};

class GridOperations : public ::testing::Test {
 protected:
  // Dereferences find_cell directly, so each test must name a cell that exists in the seeded grid.
  const c::GridCell& at(const char* row, const char* column) { return *grid.find_cell(c::RowId(row), c::ColumnId(column)); }
  std::expected<void, GridError> verdict(const char* row, const char* column, std::string_view word) {
    return apply_cell_verdict(grid, c::RowId(row), c::ColumnId(column), word);
  }
  // gtest builds a new fixture for each test, so every test starts from the same seeded grid.
  TabularReviewState grid = default_review_state("ws", "");
};

// Cells a and c go to Running with the new run id while keeping their value and gate. The Error
// cell in row b keeps its state and gets no run id. Because of this the stale-or-error count stays
// at 2 and all counters equal kSeeded.
TEST_F(GridOperations, RunningALanguageColumnLeavesTheErroredCellAlone) {
  auto run = run_column(grid, c::ColumnId("col-language"));
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, "run-col-language-offline");
  for (const char* row : {"row-license-a", "row-license-c"}) {
    EXPECT_EQ(at(row, "col-language").run_state, CellRunState::Running) << row;
    EXPECT_EQ(at(row, "col-language").run_id, std::optional<std::string>("run-col-language-offline")) << row;
  }
  EXPECT_EQ(at("row-license-b", "col-language").run_state, CellRunState::Error);
  EXPECT_EQ(at("row-license-b", "col-language").run_id, std::nullopt);
  EXPECT_EQ(at("row-license-a", "col-language").value, std::optional<c::CellValue>(c::cell_value::Text{"German"}));
  EXPECT_EQ(at("row-license-a", "col-language").checkoff_state, GateStatus::Confirmed);
  EXPECT_EQ(at("row-license-a", "col-scope").run_state, CellRunState::Done);  // other columns untouched
  EXPECT_EQ(counters(grid), kSeeded);
}

// The already running cell in row c of col-exclusive receives the new run id. Running col-scope
// afterwards leaves its Stale cell Stale with no run id, while the cell in row b goes to Running.
TEST_F(GridOperations, RunningAgainGivesTheRunIdToAlreadyRunningAndKeepsStaleCells) {
  ASSERT_EQ(run_column(grid, c::ColumnId("col-exclusive")).value(), "run-col-exclusive-offline");
  EXPECT_EQ(at("row-license-c", "col-exclusive").run_id, std::optional<std::string>("run-col-exclusive-offline"));
  ASSERT_TRUE(run_column(grid, c::ColumnId("col-scope")));
  EXPECT_EQ(at("row-license-c", "col-scope").run_state, CellRunState::Stale);
  EXPECT_EQ(at("row-license-c", "col-scope").run_id, std::nullopt);
  EXPECT_EQ(at("row-license-b", "col-scope").run_state, CellRunState::Running);
}

// Comparing the whole state to the copy shows that a failed run writes nothing.
TEST_F(GridOperations, RunningAnUnknownColumnChangesNothing) {
  const TabularReviewState before = grid;
  EXPECT_EQ(run_column(grid, c::ColumnId("col-nope")).error(), GridError(err::ColumnNotFound{"col-nope"}));
  // An empty column id is looked up like any other and reports ColumnNotFound with empty text.
  EXPECT_EQ(run_column(grid, c::ColumnId("")).error(), GridError(err::ColumnNotFound{""}));
  EXPECT_EQ(grid, before);
}

// Each case starts from a fresh grid. Confirming the fees cell in row b moves confirmed critical
// from 2 to 3 and unconfirmed critical from 4 to 3, so that cell starts as an unconfirmed critical
// cell. Rejecting the fees cell in row a moves 2 to 1 and 4 to 5, so it starts checked off.
// Correcting that cell changes nothing, since Corrected counts as checked off just like Confirmed.
TEST(GridVerdicts, EachVerdictMovesItsCellAndTheCounters) {
  struct Case {
    const char* row;
    const char* column;
    const char* word;
    GateStatus gate;
    std::array<std::uint32_t, 6> after;
  } cases[] = {
      {"row-license-b", "col-fees", "confirm", GateStatus::Confirmed, {3, 6, 3, 8, 2, 5}},
      {"row-license-b", "col-fees", "confirmed", GateStatus::Confirmed, {3, 6, 3, 8, 2, 5}},
      {"row-license-a", "col-fees", "correct", GateStatus::Corrected, {2, 6, 4, 8, 2, 5}},
      {"row-license-c", "col-fees", "corrected", GateStatus::Corrected, {3, 6, 3, 8, 2, 5}},
      {"row-license-a", "col-fees", "reject", GateStatus::Rejected, {1, 6, 5, 8, 2, 5}},
      {"row-license-a", "col-scope", "rejected", GateStatus::Rejected, {2, 6, 4, 8, 2, 5}},
      {"row-license-a", "col-scope", "confirm", GateStatus::Confirmed, {2, 6, 4, 7, 2, 5}},
      // An errored cell can be checked off, yet it still counts as errored.
      {"row-license-b", "col-language", "confirm", GateStatus::Confirmed, {3, 6, 3, 8, 2, 5}},
  };
  // Both the short and the past-tense word of each verdict are accepted. The scope cell in row a
  // is a material cell: confirming it lowers the material count from 8 to 7, while rejecting it
  // leaves the count at 8.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.row) + " " + k.column + " " + k.word);
    TabularReviewState grid = default_review_state("ws", "");
    const c::GridCell before = *grid.find_cell(c::RowId(k.row), c::ColumnId(k.column));
    ASSERT_TRUE(apply_cell_verdict(grid, c::RowId(k.row), c::ColumnId(k.column), k.word));
    const c::GridCell& after = *grid.find_cell(c::RowId(k.row), c::ColumnId(k.column));
    EXPECT_EQ(after.checkoff_state, k.gate);
    // Starting from the cell as it was before the verdict means any change besides the gate fails
    // the next check.
    c::GridCell only_gate_changed = before;
    only_gate_changed.checkoff_state = k.gate;
    EXPECT_EQ(after, only_gate_changed);  // value, run state, sureness, citations kept
    EXPECT_EQ(counters(grid), k.after);
  }
}

// Rejecting after confirming puts the counters back to kSeeded, because a rejected critical cell
// counts as unconfirmed just like the pending cell it started as.
TEST_F(GridOperations, TheLastVerdictWins) {
  ASSERT_TRUE(verdict("row-license-b", "col-fees", "confirm"));
  ASSERT_TRUE(verdict("row-license-b", "col-fees", "reject"));
  EXPECT_EQ(at("row-license-b", "col-fees").checkoff_state, GateStatus::Rejected);
  EXPECT_EQ(counters(grid), kSeeded);
}

// Matching is exact: a case change, surrounding whitespace, a synonym or an empty word all give
// InvalidVerdict carrying the word unchanged. The brackets in the message make whitespace visible.
TEST_F(GridOperations, VerdictWordsAreExact) {
  const TabularReviewState before = grid;
  for (std::string_view word : {"Confirm", " confirm", "confirmed ", "approve", "", "REJECT", "correct\n"}) {
    EXPECT_EQ(verdict("row-license-a", "col-scope", word).error(), GridError(err::InvalidVerdict{std::string(word)}))
        << "[" << word << "]";
  }
  EXPECT_EQ(grid, before);
}

// The cell is looked up before the word is checked, so "approve" on a missing row reports
// CellNotFound and not InvalidVerdict.
TEST_F(GridOperations, AnUnknownCellIsRefusedBeforeTheWord) {
  const TabularReviewState before = grid;
  EXPECT_EQ(verdict("row-nope", "col-fees", "approve").error(), GridError(err::CellNotFound{"row-nope", "col-fees"}));
  EXPECT_EQ(verdict("row-license-a", "col-nope", "confirm").error(), GridError(err::CellNotFound{"row-license-a", "col-nope"}));
  EXPECT_EQ(grid, before);
}

// The scope cell in row b has no value, so both correction words give NothingToCorrect and the
// grid stays equal to its copy.
TEST_F(GridOperations, CorrectingACellWithoutAValueIsRefusedAndChangesNothing) {
  const TabularReviewState before = grid;
  for (const char* word : {"correct", "corrected"}) {
    auto refused = verdict("row-license-b", "col-scope", word);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), GridError(NothingToCorrect{"row-license-b", "col-scope"}));
    EXPECT_NE(refused.error().describe().find("has no value to correct"), std::string::npos);
  }
  EXPECT_EQ(grid, before);
  // Confirming that valueless cell is still allowed. It keeps the value empty and lowers the
  // material count from 8 to 7.
  EXPECT_EQ(counters(grid), kSeeded);
  // The other verdicts still reach such a cell.
  ASSERT_TRUE(verdict("row-license-b", "col-scope", "confirm"));
  EXPECT_EQ(at("row-license-b", "col-scope").value, std::nullopt);
  EXPECT_EQ(counters(grid), (std::array<std::uint32_t, 6>{2, 6, 4, 7, 2, 5}));
}

// The evidence is the cell's first citation with its span's locator. A cell without citations
// falls back to the "manual-gap" id with the "source reader" locator.
TEST_F(GridOperations, EvidenceComesFromTheCellsCitationOrTheManualGap) {
  EXPECT_EQ(verdict_evidence(grid, c::RowId("row-license-a"), c::ColumnId("col-fees")),
            c::CheckoffEvidence::source_citation(c::CitationId("C047"), "page 8, clause 12"));
  EXPECT_EQ(verdict_evidence(grid, c::RowId("row-license-b"), c::ColumnId("col-scope")),
            c::CheckoffEvidence::source_citation(c::CitationId("manual-gap"), "source reader"));
  // A citation without a span keeps its id but has no locator of its own.
  grid.rows[0].cells[0].citations = {c::CitationId("C999")};
  // The first cell of the first seeded row is the parties cell of row a, so the citation written
  // there is the one reported.
  EXPECT_EQ(verdict_evidence(grid, c::RowId("row-license-a"), c::ColumnId("col-parties")),
            c::CheckoffEvidence::source_citation(c::CitationId("C999"), "source reader"));
}

// Every column run and every confirm on every cell succeeds. Critical reaches 6 of 6 and both
// unconfirmed counts reach 0, but 2 stale-or-error cells and 5 source mismatches remain. Neither
// runs nor verdicts change those, so clear() stays false.
TEST_F(GridOperations, NoRunsOrVerdictsClearTheSeededGrid) {
  for (const auto& col : default_columns()) ASSERT_TRUE(run_column(grid, col.column_id));
  for (const auto& row : default_rows())
    for (const auto& cell : row.cells) ASSERT_TRUE(apply_cell_verdict(grid, row.row.row_id, cell.column_id, "confirm"));
  EXPECT_EQ(counters(grid), (std::array<std::uint32_t, 6>{6, 6, 0, 0, 2, 5}));
  EXPECT_FALSE(grid.report.clear());
}

TEST(LeaveGridRule, CountsByCriticalityInclusionStateAndSource) {
  // Builds a cell with run state Done, leaving the remaining fields at their defaults.
  auto leave = [](c::Criticality criticality, GateStatus gate, bool included = true) {
    c::LeaveGridCell out;
    out.criticality = criticality;
    out.checkoff_state = gate;
    out.run_state = CellRunState::Done;
    out.included = included;
    return out;
  };
  std::vector<c::LeaveGridCell> cells = {
      leave(c::Criticality::Critical, GateStatus::Pending),
      leave(c::Criticality::Critical, GateStatus::Confirmed),
      leave(c::Criticality::Material, GateStatus::Gap),
      leave(c::Criticality::Material, GateStatus::Rejected, false),  // not included: does not block
      leave(c::Criticality::Informational, GateStatus::Pending),
  };
  // The pending critical cell counts once and the included material gap counts once. The confirmed
  // critical cell, the excluded rejected material cell and the pending informational cell add
  // nothing.
  EXPECT_EQ(count_leave_grid(cells), (c::LeaveGridReport{1, 1, 0, 0}));

  // A failed authority check makes a checked-off cell unconfirmed; a supported one does not.
  cells[1].authority_check = c::authority_check_status::Contradicted{"BGH", "Rn. 4"};
  // A Contradicted check on the confirmed critical cell adds one critical. The supported Corrected
  // cell adds nothing. An Unavailable check on a confirmed material cell adds one material, so
  // only Supported keeps a checked-off cell counted as confirmed.
  cells.push_back(leave(c::Criticality::Critical, GateStatus::Corrected));
  cells.back().authority_check = c::authority_check_status::Supported{"BGH", "Rn. 4"};
  cells.push_back(leave(c::Criticality::Material, GateStatus::Confirmed));
  cells.back().authority_check = c::authority_check_status::Unavailable{"offline"};
  EXPECT_EQ(count_leave_grid(cells), (c::LeaveGridReport{2, 2, 0, 0}));

  // Informational cells block only through their run state and source.
  cells[4].run_state = CellRunState::Stale;
  // The informational cell is now stale and its source hash is out of date, and the pending
  // critical cell errors. This gives two stale-or-error cells and one mismatch, while the
  // unconfirmed counts stay at 2 and 2.
  cells[4].source_hash_current = false;
  cells[0].run_state = CellRunState::Error;
  EXPECT_EQ(count_leave_grid(cells), (c::LeaveGridReport{2, 2, 2, 1}));
  // An empty list counts nothing and is clear.
  EXPECT_TRUE(count_leave_grid({}).clear());
}

// Minor units are handled as text: "605" gives "6.05", "5" gives "0.05", the 24-digit amount is
// not limited by any integer range, and "12a" or an empty string pass through unchanged. "-0" and
// "+0100" become "0" and "1".
TEST(Display, CellValuesAndListItems) {
  namespace v = c::cell_value;
  // Currency values here are always in EUR and differ only in their minor-unit text.
  auto eur = [](const char* minor) { return v::Currency{minor, "EUR"}; };
  struct Case {
    c::CellValue value;
    std::string in_cell;
  } cells[] = {
      {v::Text{"German"}, "German"},
      {v::Enum{"exclusive"}, "exclusive"},
      {v::Date{"2026-01-05"}, "2026-01-05"},
      {eur("600"), "6 EUR"},
      {eur("400"), "4 EUR"},
      {eur("0"), "0 EUR"},
      {eur("-600"), "-6 EUR"},
      {eur("650"), "6.50 EUR"},
      {eur("605"), "6.05 EUR"},
      {eur("5"), "0.05 EUR"},
      {eur("-650"), "-6.50 EUR"},
      {eur("-50"), "-0.50 EUR"},
      {eur("-0"), "0 EUR"},
      {eur("+0100"), "1 EUR"},
      {eur("123456789012345678901234"), "1234567890123456789012.34 EUR"},
      {eur("12a"), "12a EUR"},
      {eur(""), " EUR"},
      {v::Boolean{true}, "Yes"},
      {v::Boolean{false}, "No"},
      {v::List{{c::ScalarCellValue(v::Text{"a"}), c::ScalarCellValue(v::Text{"b"})}}, "a, b"},
      {v::List{{c::ScalarCellValue(eur("600")), c::ScalarCellValue(eur("400")), c::ScalarCellValue(v::Boolean{true})}},
       "6.00 EUR, 4.00 EUR, true"},
      {v::List{}, ""},
  };
  // In the cell form, whole amounts drop ".00" and booleans read Yes or No. Inside a list, items
  // use the scalar form, so 600 shows as "6.00 EUR" and true as "true", joined with ", ".
  for (const auto& k : cells) EXPECT_EQ(display_cell_value(k.value), k.in_cell);
  // The scalar form always keeps two decimals, so -600 minor units show as "-6.00 EUR" here but
  // "-6 EUR" in a cell.
  EXPECT_EQ(display_scalar_cell_value(eur("-600")), "-6.00 EUR");
  EXPECT_EQ(display_scalar_cell_value(v::Boolean{false}), "false");
}

}  // namespace
}  // namespace vandrels::tabular
