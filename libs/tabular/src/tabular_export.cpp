/*
 * Turns review-grid cells and their citation spans into a flat export of nine text columns,
 * written out both as CSV and as a JSON manifest of the same cells. build_tabular_export is the
 * entry point. It checks the boundary policy and confirms that every cited id is covered, then
 * renders the rows through render_tabular_export_rows. If the leave-grid report is not clear, it
 * refuses with a Blocked error that still carries the rows. In each row the value is replaced by a
 * marker text for gaps and for critical cells that are not checked off. as_cells, render_csv and
 * the header list kTabularExportColumns must keep the same field order.
 */
#include "vandrels/tabular/tabular_export.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "vandrels/tabular/grid_operations.hpp"

namespace vandrels::tabular {

namespace {

namespace err = tabular_export_error;
using G = c::GateStatus;

// Serves as both the value text and the stamp of a gap cell, so a gap reads the same in both
// columns.
constexpr std::string_view kNotGrounded = "konnte ich nicht sicher belegen";
// Replaces the value of a critical cell that is not checked off, and is also the stamp of a
// pending or informational critical cell.
constexpr std::string_view kUnconfirmed = "UNBESTAETIGT";

// The return after the switch handles a value outside the listed enumerators and reports it as
// pending.
std::string_view gate_status_text(G status) {
  switch (status) {
    case G::Pending: return "pending";
    case G::Confirmed: return "confirmed";
    case G::Corrected: return "corrected";
    case G::Rejected: return "rejected";
    case G::Gap: return "gap";
    case G::Informational: return "informational";
  }
  return "pending";
}

// Checked-off and rejected states get their own word and a gap gets kNotGrounded. Pending and
// informational cells split on criticality: a pending critical cell stamps kUnconfirmed and a
// pending material one stamps "OFFEN".
std::string_view gate_stamp(G status, c::Criticality criticality) {
  switch (status) {
    case G::Confirmed: return "BESTAETIGT";
    case G::Corrected: return "KORRIGIERT";
    case G::Rejected: return "ABGELEHNT";
    case G::Gap: return kNotGrounded;
    case G::Pending:
    case G::Informational: break;
  }
  return criticality == c::Criticality::Critical ? kUnconfirmed : "OFFEN";
}

std::string value_text(const c::CellValue& value) {
  return std::visit(
      [](const auto& alt) -> std::string {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, c::cell_value::List>) {
          std::string out;
          for (std::size_t i = 0; i < alt.value.size(); ++i) {
            if (i != 0) out += "; ";
            out += format_scalar_value(alt.value[i]);
          }
          return out;
        } else {
          return format_scalar_value(c::ScalarCellValue(alt));
        }
      },
      static_cast<const c::CellValue::variant&>(value));
}

// Three decimals, correctly rounded from the exact binary value, ties to the even digit.
std::string sureness_text(float sureness) {
  // snprintf returns the length it would have written. Clamping to the buffer size minus one keeps
  // the copy inside the buffer, and a non-positive return gives an empty string.
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(sureness));
  return n > 0 ? std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)) : std::string();
}

// Only a comma, a double quote, LF or CR forces quoting; leading and trailing spaces stay
// unquoted.
bool needs_csv_quotes(std::string_view text) { return text.find_first_of(",\"\n\r") != std::string_view::npos; }

void append_csv_field(std::string& out, std::string_view text) {
  if (!needs_csv_quotes(text)) {
    out += text;
    return;
  }
  out += '"';
  // Doubles each quote inside the quoted field, so a"b is written as "a""b".
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

// Copies runs of ordinary bytes with one append each and escapes only the quote, the backslash and
// bytes below 0x20. Bytes from 0x80 up pass through unchanged, so multi-byte UTF-8 text is kept as
// is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // plain marks where the current run of unescaped bytes began; it moves past each escaped byte.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  // Flushes the run after the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

}  // namespace

// This order must match the array in render_csv and the header columns, since the manifest pairs
// these cells with kTabularExportColumns.
std::array<std::string, 9> TabularExportRow::as_cells() const {
  return {row_id, column_id, display_value, citation_id, verbatim_quote, locator, sureness, gate_status, gate_stamp};
}

std::string format_scalar_value(const c::ScalarCellValue& value) { return display_scalar_cell_value(value); }

// With a null citation the citation id, quote and locator stay empty strings; sureness stays empty
// when the cell has none.
TabularExportRow export_row(const TabularExportCell& export_cell, const c::CitationSpan* citation) {
  const c::LeaveGridCell& cell = export_cell.cell;
  TabularExportRow row;
  row.row_id = cell.row_id.display();
  row.column_id = cell.column_id.display();
  // The checks run in this order, so a gap or missing value shows kNotGrounded even on a critical
  // cell. Only a present, non-gap value on a critical cell that is not checked off becomes
  // kUnconfirmed.
  if (cell.checkoff_state == G::Gap || !cell.value)
    row.display_value = kNotGrounded;
  else if (cell.criticality == c::Criticality::Critical && !c::is_checked_off(cell.checkoff_state))
    row.display_value = kUnconfirmed;
  else
    row.display_value = value_text(*cell.value);
  if (citation) {
    row.citation_id = citation->citation.display();
    row.verbatim_quote = citation->verbatim_quote;
    row.locator = citation->locator;
  }
  if (cell.sureness) row.sureness = sureness_text(*cell.sureness);
  row.gate_status = gate_status_text(cell.checkoff_state);
  row.gate_stamp = gate_stamp(cell.checkoff_state, cell.criticality);
  return row;
}

std::expected<std::vector<TabularExportRow>, TabularExportError> render_tabular_export_rows(const TabularExportInput& input) {
  // The keys are views into input.citations and stay valid only while input lives. The first
  // repeated id aborts the whole render with DuplicateCitation.
  std::map<std::string_view, const c::CitationSpan*> index;
  for (const auto& span : input.citations)
    if (!index.emplace(span.citation.text(), &span).second) return std::unexpected(err::DuplicateCitation{span.citation});

  std::vector<const TabularExportCell*> order;
  order.reserve(input.cells.size());
  for (const auto& cell : input.cells) order.push_back(&cell);
  // Sorts by row_index, then column_index, with the id texts as tie-breakers. stable_sort keeps
  // input order for cells that are equal in all four.
  std::stable_sort(order.begin(), order.end(), [](const TabularExportCell* a, const TabularExportCell* b) {
    if (a->row_index != b->row_index) return a->row_index < b->row_index;
    if (a->column_index != b->column_index) return a->column_index < b->column_index;
    if (a->cell.row_id.text() != b->cell.row_id.text()) return a->cell.row_id.text() < b->cell.row_id.text();
    return a->cell.column_id.text() < b->cell.column_id.text();
  });

  std::vector<TabularExportRow> rows;
  rows.reserve(order.size());
  // A cell with no citations yields one row with empty citation fields. A cell with N citations
  // yields N rows in its citation order, each repeating the cell's value, sureness and gate.
  for (const TabularExportCell* cell : order) {
    if (cell->cell.citations.empty()) {
      rows.push_back(export_row(*cell, nullptr));
      continue;
    }
    for (const auto& citation : cell->cell.citations) {
      auto found = index.find(citation.text());
      // One unresolved id fails the whole call, and any rows already built are discarded.
      if (found == index.end()) return std::unexpected(err::UnresolvedCitation{citation});
      rows.push_back(export_row(*cell, found->second));
    }
  }
  return rows;
}

std::expected<TabularExportBundle, TabularExportError> build_tabular_export(const TabularExportInput& input) {
  // The order is boundary policy, citation coverage, row rendering, then the leave-grid report.
  // The first failure is returned and no CSV or manifest is made.
  if (auto boundary = c::assert_tabular_boundary(input.policy, input.boundary_records); !boundary)
    return std::unexpected(err::Boundary{boundary.error()});

  // Each id cited by any cell must equal the cell_ref of some boundary record. Because cited is a
  // sorted set, repeated citations are checked once and the error names the smallest uncovered id.
  std::set<std::string_view> covered;
  for (const auto& record : input.boundary_records) covered.insert(record.cell_ref);
  std::set<std::string_view> cited;
  for (const auto& cell : input.cells)
    for (const auto& citation : cell.cell.citations) cited.insert(citation.text());
  for (std::string_view id : cited)
    if (!covered.contains(id))
      return std::unexpected(err::Boundary{c::tabular_error::CitationOutsideBoundary{std::string(id)}});

  auto rows = render_tabular_export_rows(input);
  if (!rows) return std::unexpected(std::move(rows.error()));

  c::LeaveGridReport report;
  // The report counts every input cell, cited or not. Blocked carries the rendered rows together
  // with the report.
  for (const auto& cell : input.cells) count_leave_grid_cell(report, cell.cell);
  if (!report.clear()) return std::unexpected(err::Blocked{std::move(*rows), report});

  TabularExportBundle bundle;
  // The CSV and the manifest read *rows before it is moved into the bundle; moving first would
  // leave them reading a moved-from vector.
  bundle.csv = render_csv(*rows);
  bundle.manifest = XlsxCompatibleManifest::from_rows(*rows);
  bundle.rows = std::move(*rows);
  bundle.report = report;
  return bundle;
}

std::string csv_escape(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

std::string render_csv(const std::vector<TabularExportRow>& rows) {
  std::string out;
  // A capacity guess only; longer rows simply grow the string.
  out.reserve(128 + rows.size() * 160);
  // Separates fields with commas, escapes each field, and ends every line, including the last,
  // with '\n'.
  auto line = [&](const auto& cells) {
    bool first = true;
    for (const auto& cell : cells) {
      if (!first) out += ',';
      first = false;
      append_csv_field(out, cell);
    }
    out += '\n';
  };
  // The header is written even with no rows, so an empty export is a single header line.
  line(kTabularExportColumns);
  for (const auto& row : rows)
    line(std::array<std::string_view, 9>{row.row_id, row.column_id, row.display_value, row.citation_id, row.verbatim_quote,
                                         row.locator, row.sureness, row.gate_status, row.gate_stamp});
  return out;
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

XlsxCompatibleManifest XlsxCompatibleManifest::from_rows(const std::vector<TabularExportRow>& rows) {
  XlsxCompatibleManifest out;
  out.columns.assign(kTabularExportColumns.begin(), kTabularExportColumns.end());
  out.rows.reserve(rows.size());
  for (const auto& row : rows) out.rows.push_back(row.as_cells());
  return out;
}

std::string XlsxCompatibleManifest::to_json() const {
  std::string out;
  // Allows ten extra bytes per cell for quotes, separator and indentation, plus a fixed allowance
  // for the rest; it is only a reserve hint.
  std::size_t estimate = 256;
  for (const auto& row : rows)
    for (const auto& text : row) estimate += text.size() + 10;
  out.reserve(estimate);
  auto text_line = [&](std::string_view key, std::string_view value) {
    out += "  ";
    append_json_string(out, key);
    out += ": ";
    append_json_string(out, value);
    out += ",\n";
  };
  // Flag lines always end with a comma because the columns array is always written after them.
  auto flag_line = [&](std::string_view key, bool value) {
    out += "  ";
    append_json_string(out, key);
    out += value ? ": true,\n" : ": false,\n";
  };
  out += "{\n";
  text_line("format", format);
  text_line("sheet_name", sheet_name);
  flag_line("local_only", local_only);
  flag_line("canonical_write_attempted", canonical_write_attempted);
  flag_line("apply_token_minted", apply_token_minted);
  out += "  \"columns\": [\n";
  // Puts a comma after every element except the last; an empty list prints only its brackets.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += "    ";
    append_json_string(out, columns[i]);
    out += i + 1 < columns.size() ? ",\n" : "\n";
  }
  out += "  ],\n  \"rows\": [\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "    [\n";
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      out += "      ";
      append_json_string(out, rows[r][i]);
      out += i + 1 < rows[r].size() ? ",\n" : "\n";
    }
    out += r + 1 < rows.size() ? "    ],\n" : "    ]\n";
  }
  // The text ends at the closing brace, with no trailing newline.
  out += "  ]\n}";
  return out;
}

}  // namespace vandrels::tabular
