// The seeded grid, checked field by field against the tables it is built from, and its counters.
#include "vandrels/tabular/review_state.hpp"

#include <gtest/gtest.h>

#include "vandrels/base/hash.hpp"
#include "vandrels/tabular/grid_operations.hpp"

namespace vandrels::tabular {
namespace {

using c::CellRunState;
using c::GateStatus;

// Bundles the grid's two own counts and four report counts, so one EXPECT_EQ checks all six; the
// defaulted == compares the fields in declaration order.
struct Counters {
  std::uint32_t confirmed_critical, total_critical, unconfirmed_critical, unconfirmed_included_material, stale_or_error,
      source_mismatch;
  friend bool operator==(const Counters&, const Counters&) = default;
};
// Takes the first two values from the grid itself and the other four from grid.report, in the same
// order as the Counters fields.
Counters counters_of(const TabularReviewState& grid) {
  return {grid.confirmed_critical,
          grid.total_critical,
          grid.report.unconfirmed_critical,
          grid.report.unconfirmed_included_material,
          grid.report.stale_or_error,
          grid.report.source_mismatch};
}
// Prints the counters comma-separated in field order, so a failed comparison in gtest shows
// readable numbers.
std::ostream& operator<<(std::ostream& out, const Counters& k) {
  return out << k.confirmed_critical << "," << k.total_critical << "," << k.unconfirmed_critical << ","
             << k.unconfirmed_included_material << "," << k.stale_or_error << "," << k.source_mismatch;
}

// The header fields come straight from the arguments or fixed texts, and the counters follow from
// the seeded rows checked in RowsAndCells.
TEST(SeededGrid, HeaderAndCountersOfAFreshGrid) {
  TabularReviewState grid = default_review_state("ws-a", "Portfolio 2026");
  EXPECT_EQ(grid.workspace_id.text(), "ws-a");
  // The grid id ends in a stable key of the workspace id, which is why two workspaces get
  // different grid ids in the test below.
  EXPECT_EQ(grid.grid_id.text(), "grid-license-portfolio-" + base::short_stable_key("ws-a"));
  EXPECT_EQ(grid.title, "Portfolio 2026");
  EXPECT_EQ(grid.subtitle, "License agreements - portfolio");
  EXPECT_EQ(grid.base_checkpoint.text(), "checkpoint-tabular-preview");
  // Traced through the cell table below: the critical columns are fees and language, so 3 rows
  // give 6 critical cells. Only row a confirms both, so 2 are confirmed and 4 are not. The 9
  // material cells have one confirmation (row a parties), leaving 8. Row b language (Error) and
  // row c scope (Stale) make 2, and the Running cell is not counted. All 5 cells of row c, whose
  // source hash is not current, make the 5 mismatches.
  EXPECT_EQ(counters_of(grid), (Counters{2, 6, 4, 8, 2, 5}));
}

// A title counts as blank when it is empty or only whitespace, including the no-break and em
// space. A non-blank title is kept byte for byte, surrounding spaces included.
TEST(SeededGrid, BlankTitlesBecomeTheDefaultOthersStayAsGiven) {
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"", "License portfolio"},          {"   ", "License portfolio"},   {"\t\n\r ", "License portfolio"},
      {"\u00a0\u2003", "License portfolio"}, {"  Mine  ", "  Mine  "}, {"x", "x"},
  };
  // The brackets around the given title make a failure readable even when the title is only
  // whitespace.
  for (const auto& k : cases) EXPECT_EQ(default_review_state("ws", k.given).title, k.expected) << "[" << k.given << "]";
}

// Only the grid id depends on the workspace. Rows, citations and columns compare equal, so the
// seeded content is independent of it.
TEST(SeededGrid, TwoWorkspacesGetEqualContentUnderTheirOwnIds) {
  TabularReviewState a = default_review_state("a-ws", "");
  TabularReviewState b = default_review_state("b-ws", "");
  EXPECT_NE(a.grid_id, b.grid_id);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.citations, b.citations);
  EXPECT_EQ(a.columns, b.columns);
}

TEST(SeededGrid, Columns) {
  struct Row {
    std::string id, label;
    c::AnswerType type;
    c::AnswerSchema schema;
    c::Criticality criticality;
  };
  namespace s = c::answer_schema;
  // The order matters: each column is compared by index against this table.
  const std::vector<Row> expected = {
      {"col-parties", "Parties", c::AnswerType::Text, s::Text{}, c::Criticality::Material},
      {"col-scope", "License scope", c::AnswerType::Text, s::Text{}, c::Criticality::Material},
      {"col-exclusive", "Exclusivity", c::AnswerType::Boolean, s::Boolean{}, c::Criticality::Material},
      {"col-fees", "License fees", c::AnswerType::Currency, s::Currency{"EUR"}, c::Criticality::Critical},
      {"col-language", "Contract language", c::AnswerType::Text, s::Text{}, c::Criticality::Critical},
  };
  auto columns = default_columns();
  ASSERT_EQ(columns.size(), expected.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].column_id.text(), expected[i].id);
    EXPECT_EQ(columns[i].label, expected[i].label);
    // The extraction reference is built from the column id, for example "extract:col-fees:v1".
    EXPECT_EQ(columns[i].extraction_ref, "extract:" + expected[i].id + ":v1");
    EXPECT_EQ(columns[i].note, std::nullopt);
    EXPECT_EQ(columns[i].answer_type, expected[i].type);
    EXPECT_EQ(columns[i].answer_schema, expected[i].schema);
    EXPECT_EQ(columns[i].criticality, expected[i].criticality);
  }
}

TEST(SeededGrid, Citations) {
  struct Row {
    std::string citation, doc, quote, locator;
  };
  // The expected spans, in seeded order. Note that C031 and C034 share quote and locator but sit
  // in different documents.
  const std::vector<Row> expected = {
      {"C001", "doc-license-a", "A GmbH / B Ltd", "page 1, clause 1"},
      {"C014", "doc-license-a", "worldwide, field X", "page 3, clause 4"},
      {"C021", "doc-license-a", "exclusive license", "page 5, clause 7"},
      {"C047", "doc-license-a", "6% net revenue", "page 8, clause 12"},
      {"C031", "doc-license-a", "German language controls", "page 10, clause 16"},
      {"C002", "doc-license-b", "C AG / D Inc", "page 1, clause 1"},
      {"C040", "doc-license-b", "non-exclusive", "page 6, clause 8"},
      {"C052", "doc-license-b", "4% plus minimum license", "page 9, clause 13"},
      {"C003", "doc-license-c", "E SE / F LLC", "page 1, clause 1"},
      {"C018", "doc-license-c", "field Y only", "page 4, clause 5"},
      {"C061", "doc-license-c", "8% net revenue", "page 9, clause 13"},
      {"C034", "doc-license-c", "German language controls", "page 10, clause 16"},
  };
  auto spans = default_citations();
  ASSERT_EQ(spans.size(), expected.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].citation.text(), expected[i].citation);
    EXPECT_EQ(spans[i].vault_doc.text(), expected[i].doc);
    EXPECT_EQ(spans[i].verbatim_quote, expected[i].quote);
    EXPECT_EQ(spans[i].locator, expected[i].locator);
    // Every span reports page 1, whatever page its locator text names (for example "page 8, clause
    // 12").
    EXPECT_EQ(spans[i].page, std::optional<std::uint32_t>(1));
    EXPECT_EQ(spans[i].segment, std::nullopt);
    EXPECT_EQ(spans[i].char_start, 0u);
    // Each span runs from 0 to the byte length of its quote.
    EXPECT_EQ(spans[i].char_end, expected[i].quote.size());
  }
  // Worked lengths: "4% plus minimum license" is 2+1+4+1+7+1+7 = 23 bytes, and "A GmbH / B Ltd" is
  // 14.
  EXPECT_EQ(spans[7].char_end, 23u);  // C052
  EXPECT_EQ(spans[0].char_end, 14u);  // C001
}

TEST(SeededGrid, RowsAndCells) {
  struct Row {
    std::string id, doc, name, hash;
    bool current;
  };
  // Row c carries a captured hash and is not current. This is the row behind the five
  // source_mismatch counts.
  const std::vector<Row> rows = {
      {"row-license-a", "doc-license-a", "License_A.pdf", "hash-license-a", true},
      {"row-license-b", "doc-license-b", "License_B.pdf", "hash-license-b", true},
      {"row-license-c", "doc-license-c", "License_C.pdf", "hash-license-c-captured", false},
  };
  using V = std::optional<c::CellValue>;
  auto text = [](const char* t) { return V(c::cell_value::Text{t}); };
  // Amounts are strings of minor units: "600" is 6.00 EUR, as the export's money formatting shows.
  auto eur = [](const char* minor) { return V(c::cell_value::Currency{minor, "EUR"}); };
  auto yes_no = [](bool b) { return V(c::cell_value::Boolean{b}); };
  struct Cell {
    V value;
    std::vector<std::string> citations;
    float sureness;
    CellRunState run_state;
    GateStatus gate;
  };
  // Indexed as [row][column] in column_ids order. Cells without a value have no citations and a
  // sureness of 0. Run states other than Done appear only in rows b and c.
  const std::vector<std::vector<Cell>> cells = {
      {{text("A GmbH / B Ltd"), {"C001"}, 0.94f, CellRunState::Done, GateStatus::Confirmed},
       {text("worldwide, field X"), {"C014"}, 0.77f, CellRunState::Done, GateStatus::Pending},
       {yes_no(true), {"C021"}, 0.91f, CellRunState::Done, GateStatus::Pending},
       {eur("600"), {"C047"}, 0.72f, CellRunState::Done, GateStatus::Confirmed},
       {text("German"), {"C031"}, 0.95f, CellRunState::Done, GateStatus::Confirmed}},
      {{text("C AG / D Inc"), {"C002"}, 0.92f, CellRunState::Done, GateStatus::Pending},
       {std::nullopt, {}, 0.0f, CellRunState::Done, GateStatus::Gap},
       {yes_no(false), {"C040"}, 0.74f, CellRunState::Done, GateStatus::Pending},
       {eur("400"), {"C052"}, 0.55f, CellRunState::Done, GateStatus::Rejected},
       {std::nullopt, {}, 0.0f, CellRunState::Error, GateStatus::Pending}},
      {{text("E SE / F LLC"), {"C003"}, 0.93f, CellRunState::Done, GateStatus::Pending},
       {text("C018 re-extract required"), {"C018"}, 0.68f, CellRunState::Stale, GateStatus::Pending},
       {std::nullopt, {}, 0.0f, CellRunState::Running, GateStatus::Pending},
       {eur("800"), {"C061"}, 0.88f, CellRunState::Done, GateStatus::Pending},
       {text("German"), {"C034"}, 0.96f, CellRunState::Done, GateStatus::Pending}},
  };
  // This matches the order of default_columns, so cell k belongs to column k.
  const std::vector<std::string> column_ids = {"col-parties", "col-scope", "col-exclusive", "col-fees", "col-language"};

  auto seeded = default_rows();
  ASSERT_EQ(seeded.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The row id and then the column id label each failure, so one bad cell is named precisely.
    SCOPED_TRACE(rows[r].id);
    EXPECT_EQ(seeded[r].row.row_id.text(), rows[r].id);
    EXPECT_EQ(seeded[r].row.document_id.text(), rows[r].doc);
    EXPECT_EQ(seeded[r].row.source_hash, rows[r].hash);
    // Every seeded row has ordinal 0.
    EXPECT_EQ(seeded[r].row.ordinal, 0u);
    EXPECT_EQ(seeded[r].document_name, rows[r].name);
    EXPECT_EQ(seeded[r].source_hash_current, rows[r].current);
    ASSERT_EQ(seeded[r].cells.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(column_ids[k]);
      const c::GridCell& got = seeded[r].cells[k];
      const Cell& want = cells[r][k];
      EXPECT_EQ(got.row_id.text(), rows[r].id);
      EXPECT_EQ(got.column_id.text(), column_ids[k]);
      EXPECT_EQ(got.value, want.value);
      std::vector<std::string> citations;
      for (const auto& id : got.citations) citations.push_back(id.text());
      EXPECT_EQ(citations, want.citations);
      // Sureness is always present, even as 0.0 on cells without a value, so an empty cell is not
      // the same as an absent sureness.
      EXPECT_EQ(got.sureness, std::optional<float>(want.sureness));
      EXPECT_EQ(got.run_state, want.run_state);
      EXPECT_EQ(got.checkoff_state, want.gate);
      EXPECT_EQ(got.extraction_source, std::optional<std::string>("local-tabular-offline"));
      EXPECT_EQ(got.run_id, std::nullopt);
      // No seeded cell needs an authority check.
      EXPECT_EQ(got.authority_check, c::AuthorityCheckStatus(c::authority_check_status::NotRequired{}));
    }
  }
}

TEST(SeededGrid, TemplateAndObservations) {
  auto templates = default_templates();
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0].template_id, "template-license-basic");
  EXPECT_EQ(templates[0].name, "License agreement review");
  EXPECT_EQ(templates[0].category, "commercial-contracts");
  EXPECT_EQ(templates[0].note, std::nullopt);
  namespace s = c::answer_schema;
  // Template columns are built with the same column() helper and compared whole, extraction
  // reference included.
  EXPECT_EQ(templates[0].columns,
            (std::vector<c::GridColumn>{
                column("tpl-party", "Party names", c::AnswerType::Text, s::Text{}, c::Criticality::Material),
                column("tpl-exclusivity", "Exclusivity", c::AnswerType::Boolean, s::Boolean{}, c::Criticality::Material),
                column("tpl-fees", "Fee amount", c::AnswerType::Currency, s::Currency{"EUR"}, c::Criticality::Critical),
                column("tpl-risk-list", "Open risks", c::AnswerType::List, s::List{c::AnswerType::Text},
                       c::Criticality::Informational),
            }));
  // Template columns also derive their extraction reference from their id.
  EXPECT_EQ(templates[0].columns[2].extraction_ref, "extract:tpl-fees:v1");

  auto observations = default_observations();
  ASSERT_EQ(observations.size(), 2u);
  // Each observation points at one row, one column and one citation in the seeded grid.
  EXPECT_EQ(observations[0],
            (TabularObservation{"obs-fee-spread", "Fee spread",
                                "Fees range from 4% to 8%; only confirmed values can leave the grid.", c::RowId("row-license-a"),
                                c::ColumnId("col-fees"), c::CitationId("C047")}));
  EXPECT_EQ(observations[1],
            (TabularObservation{"obs-source-change", "Source changed",
                                "License_C scope needs a fresh source hash check before export.", c::RowId("row-license-c"),
                                c::ColumnId("col-scope"), c::CitationId("C018")}));
}

TEST(SeededGrid, CitationLookupFollowsTheFirstCitationAndStopsAtTheFoundRow) {
  TabularReviewState grid = default_review_state("ws", "");
  // Row c's language cell cites C034.
  auto span = grid.citation_for_cell(c::RowId("row-license-c"), c::ColumnId("col-language"));
  ASSERT_TRUE(span);
  EXPECT_EQ(span->citation.text(), "C034");
  // This proves the lookup goes by citation id, not by matching quote or locator text.
  EXPECT_EQ(span->vault_doc.text(), "doc-license-c");  // not C031's document, though quote and locator match
  // Row b's scope cell is a Gap with an empty citation list, so there is nothing to look up.
  EXPECT_FALSE(grid.citation_for_cell(c::RowId("row-license-b"), c::ColumnId("col-scope")));  // no citation
  EXPECT_FALSE(grid.citation_for_cell(c::RowId("row-nope"), c::ColumnId("col-fees")));
  EXPECT_FALSE(grid.citation_for_cell(c::RowId("row-license-a"), c::ColumnId("col-nope")));

  // A cited id without a span answers none.
  grid.rows[0].cells[0].citations = {c::CitationId("C999"), c::CitationId("C001")};
  // The first citation, C999, has no span. The lookup answers none instead of falling back to
  // C001, because it only follows the first citation.
  EXPECT_FALSE(grid.citation_for_cell(c::RowId("row-license-a"), c::ColumnId("col-parties")));

  // With a repeated row id, only the first such row is searched.
  grid.rows.push_back(grid.rows[0]);
  grid.rows[0].cells.pop_back();  // the first row-license-a now lacks col-language
  // The search stops at the first row with the id, even though the appended copy has col-language.
  EXPECT_EQ(grid.find_cell(c::RowId("row-license-a"), c::ColumnId("col-language")), nullptr);
}

}  // namespace
}  // namespace vandrels::tabular
