#pragma once
// The two download formats through which a tabular grid leaves the application: a CSV text and
// a spreadsheet-compatible JSON document ("xlsx-compatible-tabular-export-v1"). Before anything
// is rendered the export repeats the checks a grid must pass to leave: the boundary policy, an
// audit record for every cited source, citations that resolve, and the four leave-grid counters.
// Pure and deterministic: the same input gives the same bytes.
//
// The CSV quotes only what breaks a field (comma, double quote, line feed, carriage return). It
// does not neutralise spreadsheet formulas: every text it carries today comes from built-in data.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrels/contracts/tabular.hpp"

namespace vandrels::tabular {

namespace c = vandrels::contracts;

// A cell offered for export; the two ordinals decide only the order of the rows.
struct TabularExportCell {
  c::LeaveGridCell cell;
  std::uint32_t row_index = 0;
  std::uint32_t column_index = 0;
  friend bool operator==(const TabularExportCell&, const TabularExportCell&) = default;
};

struct TabularExportInput {
  std::vector<TabularExportCell> cells;           // any order
  std::vector<c::CitationSpan> citations;         // each citation id at most once
  c::DlpBoundaryPolicy policy;
  std::vector<c::BoundaryAuditRecord> boundary_records;  // `cell_ref` names the cited source
  friend bool operator==(const TabularExportInput&, const TabularExportInput&) = default;
};

inline constexpr std::array<std::string_view, 9> kTabularExportColumns = {
    "row_id", "column_id", "display_value", "citation_id", "verbatim_quote", "locator", "sureness", "gate_status", "gate_stamp"};

// One exported line, its nine texts in column order.
struct TabularExportRow {
  std::string row_id;
  std::string column_id;
  std::string display_value;
  std::string citation_id;
  std::string verbatim_quote;
  std::string locator;
  std::string sureness;
  std::string gate_status;
  std::string gate_stamp;

  std::array<std::string, 9> as_cells() const;
  friend bool operator==(const TabularExportRow&, const TabularExportRow&) = default;
};

inline constexpr std::string_view kXlsxCompatibleFormat = "xlsx-compatible-tabular-export-v1";
inline constexpr std::string_view kXlsxCompatibleSheetName = "Tabular Export";

struct XlsxCompatibleManifest {
  std::string format = std::string(kXlsxCompatibleFormat);
  std::string sheet_name = std::string(kXlsxCompatibleSheetName);
  bool local_only = true;
  bool canonical_write_attempted = false;
  bool apply_token_minted = false;
  std::vector<std::string> columns;
  std::vector<std::array<std::string, 9>> rows;

  static XlsxCompatibleManifest from_rows(const std::vector<TabularExportRow>& rows);
  // Two-space indentation, every text a JSON string, no line feed after the closing brace.
  std::string to_json() const;
  friend bool operator==(const XlsxCompatibleManifest&, const XlsxCompatibleManifest&) = default;
};

struct TabularExportBundle {
  std::string csv;
  XlsxCompatibleManifest manifest;
  std::vector<TabularExportRow> rows;
  c::LeaveGridReport report;  // all four counters 0
  bool local_only = true;
  bool canonical_write_attempted = false;
  bool apply_token_minted = false;
};

namespace tabular_export_error {
// The boundary check refused, or a cited source has no boundary audit record.
struct Boundary {
  c::TabularError error;
  friend bool operator==(const Boundary&, const Boundary&) = default;
};
// A leave-grid counter is not 0; the rows that would have been exported come with it.
struct Blocked {
  std::vector<TabularExportRow> rows;
  c::LeaveGridReport report;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct DuplicateCitation {
  c::CitationId citation;
  friend bool operator==(const DuplicateCitation&, const DuplicateCitation&) = default;
};
struct UnresolvedCitation {
  c::CitationId citation;
  friend bool operator==(const UnresolvedCitation&, const UnresolvedCitation&) = default;
};
}  // namespace tabular_export_error

struct TabularExportError
    : std::variant<tabular_export_error::Boundary, tabular_export_error::Blocked, tabular_export_error::DuplicateCitation,
                   tabular_export_error::UnresolvedCitation> {
  using variant::variant;
  friend bool operator==(const TabularExportError&, const TabularExportError&) = default;
};

// Checks in order: boundary policy and records, coverage of every cited id (the smallest
// uncovered id in byte order is refused as outside the boundary), the rows, the counters.
std::expected<TabularExportBundle, TabularExportError> build_tabular_export(const TabularExportInput& input);

// Cells ordered by row ordinal, column ordinal, row id, column id (stable); one row per cited
// source of a cell, one row with empty citation fields for a cell that cites nothing.
std::expected<std::vector<TabularExportRow>, TabularExportError> render_tabular_export_rows(const TabularExportInput& input);

TabularExportRow export_row(const TabularExportCell& cell, const c::CitationSpan* citation);

// Money with two decimals and the code ("-1234.56 EUR"), booleans "true"/"false", texts as
// they are.
std::string format_scalar_value(const c::ScalarCellValue& value);

// Header line and one line per row, each ending in a line feed.
std::string render_csv(const std::vector<TabularExportRow>& rows);
std::string csv_escape(std::string_view text);
// The text as a JSON string literal, quotes included; non-ASCII bytes are copied.
std::string json_string(std::string_view text);

}  // namespace vandrels::tabular
