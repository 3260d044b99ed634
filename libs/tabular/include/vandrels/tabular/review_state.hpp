#pragma once
// The tabular review grid of one workspace: one row per source document, one column per question
// asked of every document, and in every cell the extracted value with its citation, sureness,
// run state and check-off state. Grids live in memory only; every grid starts as the seeded
// "License portfolio" grid built here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/contracts/checkpoint.hpp"
#include "vandrels/contracts/ids.hpp"
#include "vandrels/contracts/tabular.hpp"

namespace vandrels::tabular {

namespace c = vandrels::contracts;

// The id every seeded grid is built from; a grid's own id carries its workspace's key after it.
inline constexpr std::string_view kSeededGridId = "grid-license-portfolio";
inline constexpr std::string_view kDefaultTitle = "License portfolio";

struct TabularReviewRow {
  c::GridRow row;
  std::string document_name;
  std::vector<c::GridCell> cells;  // one per column, in column order
  bool source_hash_current = true;  // false: the document changed after extraction
  friend bool operator==(const TabularReviewRow&, const TabularReviewRow&) = default;
};

struct TabularObservation {
  std::string observation_id;
  std::string label;
  std::string detail;
  c::RowId row_id;
  c::ColumnId column_id;
  c::CitationId citation_id;
  friend bool operator==(const TabularObservation&, const TabularObservation&) = default;
};

struct TabularReviewState {
  c::WorkspaceId workspace_id;
  c::GridId grid_id;
  std::string title;
  std::string subtitle;
  c::CheckpointId base_checkpoint;
  std::vector<c::GridColumn> columns;
  std::vector<c::CitationSpan> citations;
  std::vector<TabularReviewRow> rows;
  std::vector<c::TabularTemplate> templates;
  std::vector<TabularObservation> observations;
  // Derived from the cells; written only by recompute_reports().
  std::uint32_t confirmed_critical = 0;
  std::uint32_t total_critical = 0;
  c::LeaveGridReport report;

  // Recounts the six gate counters from scratch over every cell of the grid.
  void recompute_reports();
  // The span of the cell's first citation; none when the cell does not exist, has no citation,
  // or its first citation has no span in the grid.
  std::optional<c::CitationSpan> citation_for_cell(const c::RowId& row_id, const c::ColumnId& column_id) const;
  // The first row with that id, then the first cell of that row with that column; later rows are
  // not searched once the row is found.
  c::GridCell* find_cell(const c::RowId& row_id, const c::ColumnId& column_id);
  const c::GridCell* find_cell(const c::RowId& row_id, const c::ColumnId& column_id) const;

  friend bool operator==(const TabularReviewState&, const TabularReviewState&) = default;
};

// The id of a workspace's grid: the seeded id, "-" and the workspace id's short stable key, so
// that a run or verdict names exactly one workspace's grid.
c::GridId review_grid_id(std::string_view workspace_id);

// The seeded grid for a workspace, with its counters already counted. A blank title (Unicode
// white space only) becomes "License portfolio"; any other title is kept as given.
TabularReviewState default_review_state(std::string_view workspace_id, std::string_view title);

std::vector<c::GridColumn> default_columns();
std::vector<c::CitationSpan> default_citations();
std::vector<TabularReviewRow> default_rows();
std::vector<c::TabularTemplate> default_templates();
std::vector<TabularObservation> default_observations();

// ---- builders of the seeded content ----

// extraction_ref "extract:<id>:v1", no note.
c::GridColumn column(std::string_view column_id, std::string_view label, c::AnswerType answer_type, c::AnswerSchema answer_schema,
                     c::Criticality criticality);
// An offline extraction: authority check not required, extraction source "local-tabular-offline",
// no run id, sureness present.
c::GridCell cell(std::string_view row_id, std::string_view column_id, std::optional<c::CellValue> value,
                 const std::vector<std::string_view>& citations, float sureness, c::CellRunState run_state,
                 c::GateStatus gate_status);
c::GridCell cell_text(std::string_view row_id, std::string_view column_id, std::string_view text, float sureness,
                      std::string_view citation, c::GateStatus gate_status);
// A "col-fees" cell of an amount in EUR minor units.
c::GridCell cell_currency(std::string_view row_id, std::int64_t amount_minor, std::string_view citation, c::GateStatus gate_status,
                          float sureness);
TabularReviewRow review_row(std::string_view row_id, std::string_view document_id, std::string_view document_name,
                            std::string_view source_hash, bool source_hash_current, std::vector<c::GridCell> cells);

}  // namespace vandrels::tabular
