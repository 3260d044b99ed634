// The seeded "License portfolio" grid: three license agreements in five columns.
#include <utility>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/tabular/review_state.hpp"

namespace vandrels::tabular {

namespace {

using c::AnswerType;
using c::CellRunState;
using c::Criticality;
using c::GateStatus;
namespace schema = c::answer_schema;

// Recorded on every seeded cell as its extraction source.
constexpr std::string_view kExtractionSource = "local-tabular-offline";

// The page is always 1 and the start offset is left at its default, while the locator text names
// the page on its own. char_end is the byte length of the quote: "A GmbH / B Ltd" gives 14.
c::CitationSpan span(std::string_view citation, std::string_view vault_doc, std::string_view quote, std::string_view locator) {
  c::CitationSpan out;
  out.citation = c::CitationId(citation);
  out.vault_doc = c::VaultDocId(vault_doc);
  out.page = 1;
  out.char_end = static_cast<std::uint32_t>(quote.size());
  out.verbatim_quote = std::string(quote);
  out.locator = std::string(locator);
  return out;
}

// No value, no citation and sureness 0. Evidence for such a cell falls back to the "manual-gap"
// citation and the "source reader" locator.
c::GridCell empty_cell(std::string_view row_id, std::string_view column_id, CellRunState run_state, GateStatus gate_status) {
  return cell(row_id, column_id, std::nullopt, {}, 0.0f, run_state, gate_status);
}

// Always the col-exclusive column, with the run Done and the check-off pending.
c::GridCell cell_boolean(std::string_view row_id, bool value, std::string_view citation, float sureness) {
  return cell(row_id, "col-exclusive", c::CellValue(c::cell_value::Boolean{value}), {citation}, sureness, CellRunState::Done,
              GateStatus::Pending);
}

// Links an observation to one cell and its citation by id; nothing here checks that the row,
// column or citation exists.
TabularObservation observation(std::string_view id, std::string_view label, std::string_view detail, std::string_view row_id,
                               std::string_view column_id, std::string_view citation_id) {
  return TabularObservation{std::string(id),        std::string(label),       std::string(detail),
                            c::RowId(row_id),       c::ColumnId(column_id),   c::CitationId(citation_id)};
}

}  // namespace

// The answer type and schema are passed separately and are not checked against each other.
c::GridColumn column(std::string_view column_id, std::string_view label, c::AnswerType answer_type, c::AnswerSchema answer_schema,
                     c::Criticality criticality) {
  c::GridColumn out;
  out.column_id = c::ColumnId(column_id);
  out.label = std::string(label);
  // For example, "col-fees" gives "extract:col-fees:v1".
  out.extraction_ref = "extract:" + std::string(column_id) + ":v1";
  out.answer_schema = std::move(answer_schema);
  out.criticality = criticality;
  out.answer_type = answer_type;
  return out;
}

c::GridCell cell(std::string_view row_id, std::string_view column_id, std::optional<c::CellValue> value,
                 const std::vector<std::string_view>& citations, float sureness, c::CellRunState run_state,
                 c::GateStatus gate_status) {
  c::GridCell out;
  // Every cell built here has NotRequired as its authority check.
  out.authority_check = c::authority_check_status::NotRequired{};
  out.row_id = c::RowId(row_id);
  out.column_id = c::ColumnId(column_id);
  for (std::string_view citation : citations) out.citations.emplace_back(citation);
  out.extraction_source = std::string(kExtractionSource);
  out.value = std::move(value);
  out.sureness = sureness;
  // The gate status argument becomes the cell's check-off state.
  out.checkoff_state = gate_status;
  out.run_state = run_state;
  return out;
}

c::GridCell cell_text(std::string_view row_id, std::string_view column_id, std::string_view text, float sureness,
                      std::string_view citation, c::GateStatus gate_status) {
  return cell(row_id, column_id, c::CellValue(c::cell_value::Text{std::string(text)}), {citation}, sureness, CellRunState::Done,
              gate_status);
}

c::GridCell cell_currency(std::string_view row_id, std::int64_t amount_minor, std::string_view citation, c::GateStatus gate_status,
                          float sureness) {
  // The amount is kept as decimal text: 600 becomes "600", which shows in a cell as "6 EUR" and
  // inside a list as "6.00 EUR".
  c::CellValue value(c::cell_value::Currency{std::to_string(amount_minor), "EUR"});
  return cell(row_id, "col-fees", std::move(value), {citation}, sureness, CellRunState::Done, gate_status);
}

TabularReviewRow review_row(std::string_view row_id, std::string_view document_id, std::string_view document_name,
                            std::string_view source_hash, bool source_hash_current, std::vector<c::GridCell> cells) {
  TabularReviewRow out;
  out.row = c::GridRow{c::RowId(row_id), c::VaultDocId(document_id), std::string(source_hash), 0};
  out.document_name = std::string(document_name);
  out.cells = std::move(cells);
  out.source_hash_current = source_hash_current;
  return out;
}

// Five columns, two critical (fees and language) and three material. Each seeded row lists its
// cells in this same order.
std::vector<c::GridColumn> default_columns() {
  return {
      column("col-parties", "Parties", AnswerType::Text, schema::Text{}, Criticality::Material),
      column("col-scope", "License scope", AnswerType::Text, schema::Text{}, Criticality::Material),
      column("col-exclusive", "Exclusivity", AnswerType::Boolean, schema::Boolean{}, Criticality::Material),
      column("col-fees", "License fees", AnswerType::Currency, schema::Currency{"EUR"}, Criticality::Critical),
      column("col-language", "Contract language", AnswerType::Text, schema::Text{}, Criticality::Critical),
  };
}

// Twelve spans, one for each citation id the seeded cells use, so citation_for_cell finds a span
// for every cited seeded cell.
std::vector<c::CitationSpan> default_citations() {
  return {
      span("C001", "doc-license-a", "A GmbH / B Ltd", "page 1, clause 1"),
      span("C014", "doc-license-a", "worldwide, field X", "page 3, clause 4"),
      span("C021", "doc-license-a", "exclusive license", "page 5, clause 7"),
      span("C047", "doc-license-a", "6% net revenue", "page 8, clause 12"),
      span("C031", "doc-license-a", "German language controls", "page 10, clause 16"),
      span("C002", "doc-license-b", "C AG / D Inc", "page 1, clause 1"),
      span("C040", "doc-license-b", "non-exclusive", "page 6, clause 8"),
      span("C052", "doc-license-b", "4% plus minimum license", "page 9, clause 13"),
      span("C003", "doc-license-c", "E SE / F LLC", "page 1, clause 1"),
      span("C018", "doc-license-c", "field Y only", "page 4, clause 5"),
      span("C061", "doc-license-c", "8% net revenue", "page 9, clause 13"),
      span("C034", "doc-license-c", "German language controls", "page 10, clause 16"),
  };
}

// The trailing underscore keeps the name from clashing with the namespace alias c.
std::vector<TabularReviewRow> default_rows() {
  constexpr std::string_view a = "row-license-a", b = "row-license-b", c_ = "row-license-c";
  std::vector<TabularReviewRow> rows;
  rows.push_back(review_row(a, "doc-license-a", "License_A.pdf", "hash-license-a", true,
                            {
                                cell_text(a, "col-parties", "A GmbH / B Ltd", 0.94f, "C001", GateStatus::Confirmed),
                                cell_text(a, "col-scope", "worldwide, field X", 0.77f, "C014", GateStatus::Pending),
                                cell_boolean(a, true, "C021", 0.91f),
                                cell_currency(a, 600, "C047", GateStatus::Confirmed, 0.72f),
                                cell_text(a, "col-language", "German", 0.95f, "C031", GateStatus::Confirmed),
                            }));
  // The Error on the language cell counts in stale_or_error, and run_column skips that cell.
  rows.push_back(review_row(b, "doc-license-b", "License_B.pdf", "hash-license-b", true,
                            {
                                cell_text(b, "col-parties", "C AG / D Inc", 0.92f, "C002", GateStatus::Pending),
                                empty_cell(b, "col-scope", CellRunState::Done, GateStatus::Gap),
                                cell_boolean(b, false, "C040", 0.74f),
                                cell_currency(b, 400, "C052", GateStatus::Rejected, 0.55f),
                                empty_cell(b, "col-language", CellRunState::Error, GateStatus::Pending),
                            }));
  // cell_text always gives Done, so the run state is overwritten afterwards to make this cell
  // Stale; run_column will skip it.
  c::GridCell stale_scope = cell_text(c_, "col-scope", "C018 re-extract required", 0.68f, "C018", GateStatus::Pending);
  stale_scope.run_state = CellRunState::Stale;
  // A non-current hash makes all five cells of this row count in source_mismatch.
  rows.push_back(review_row(c_, "doc-license-c", "License_C.pdf", "hash-license-c-captured", false,
                            {
                                cell_text(c_, "col-parties", "E SE / F LLC", 0.93f, "C003", GateStatus::Pending),
                                std::move(stale_scope),
                                empty_cell(c_, "col-exclusive", CellRunState::Running, GateStatus::Pending),
                                cell_currency(c_, 800, "C061", GateStatus::Pending, 0.88f),
                                cell_text(c_, "col-language", "German", 0.96f, "C034", GateStatus::Pending),
                            }));
  return rows;
}

// One template with four columns whose ids start with "tpl-", separate from the grid's own
// columns; its list column holds text items.
std::vector<c::TabularTemplate> default_templates() {
  c::TabularTemplate basic;
  basic.template_id = "template-license-basic";
  basic.name = "License agreement review";
  basic.category = "commercial-contracts";
  basic.columns = {
      column("tpl-party", "Party names", AnswerType::Text, schema::Text{}, Criticality::Material),
      column("tpl-exclusivity", "Exclusivity", AnswerType::Boolean, schema::Boolean{}, Criticality::Material),
      column("tpl-fees", "Fee amount", AnswerType::Currency, schema::Currency{"EUR"}, Criticality::Critical),
      column("tpl-risk-list", "Open risks", AnswerType::List, schema::List{AnswerType::Text}, Criticality::Informational),
  };
  return {std::move(basic)};
}

// Each observation points at a seeded cell by row, column and the citation that cell uses.
std::vector<TabularObservation> default_observations() {
  return {
      observation("obs-fee-spread", "Fee spread", "Fees range from 4% to 8%; only confirmed values can leave the grid.",
                  "row-license-a", "col-fees", "C047"),
      observation("obs-source-change", "Source changed", "License_C scope needs a fresh source hash check before export.",
                  "row-license-c", "col-scope", "C018"),
  };
}

// Gives "grid-license-portfolio-" followed by the workspace's key.
c::GridId review_grid_id(std::string_view workspace_id) {
  return c::GridId(std::string(kSeededGridId) + "-" + base::short_stable_key(workspace_id));
}

// Each part of the seeded content is built fresh for each call.
TabularReviewState default_review_state(std::string_view workspace_id, std::string_view title) {
  TabularReviewState grid;
  grid.grid_id = review_grid_id(workspace_id);
  grid.columns = default_columns();
  grid.citations = default_citations();
  grid.rows = default_rows();
  grid.templates = default_templates();
  grid.observations = default_observations();
  // base::is_blank decides whether the title counts as blank.
  grid.title = base::is_blank(title) ? std::string(kDefaultTitle) : std::string(title);
  grid.subtitle = "License agreements - portfolio";
  grid.base_checkpoint = c::CheckpointId("checkpoint-tabular-preview");
  grid.workspace_id = c::WorkspaceId(workspace_id);
  // The counters start at zero and are derived, so the recount must come after the rows are in
  // place. In the seeded grid this gives stale_or_error 2 (one Error cell, one Stale cell) and
  // source_mismatch 5.
  grid.recompute_reports();
  return grid;
}

}  // namespace vandrels::tabular
