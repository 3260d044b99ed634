// The tabular export: byte-exact CSV and JSON documents, read back by python's csv and json
// modules to the same cells; the order in which its checks refuse; the leave-grid counters and
// the gate texts of blocked rows; money and sureness texts.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/tabular/tabular_export.hpp"
#include "vandrels/test_support/python_peer.hpp"

namespace vandrels::tabular {
namespace {

namespace v = c::cell_value;
namespace err = tabular_export_error;
using G = c::GateStatus;
using K = c::Criticality;

// Fills only the fields these tests vary. Every cell is Done, included and source-current, so the
// counters react only to the arguments or to later overrides.
TabularExportCell make_cell(std::uint32_t row_index, std::uint32_t column_index, std::string row, std::string column,
                            std::optional<c::CellValue> value, K criticality, G gate, std::vector<std::string> citations,
                            std::optional<float> sureness) {
  TabularExportCell out;
  out.row_index = row_index;
  out.column_index = column_index;
  out.cell.row_id = c::RowId(std::move(row));
  out.cell.column_id = c::ColumnId(std::move(column));
  out.cell.value = std::move(value);
  out.cell.criticality = criticality;
  out.cell.checkoff_state = gate;
  // Citations keep their given order, and a cell yields one export row per citation, as the
  // "liste" lines in kSampleCsv show.
  for (auto& id : citations) out.cell.citations.push_back(c::CitationId(std::move(id)));
  out.cell.sureness = sureness;
  out.cell.run_state = c::CellRunState::Done;
  out.cell.included = true;
  out.cell.source_hash_current = true;
  return out;
}

c::CitationSpan span(std::string id, std::string quote, std::string locator) {
  // Every span points at the same vault document with a 0 to 1 range. Only id, quote and locator
  // vary.
  return c::CitationSpan{c::CitationId(std::move(id)), c::VaultDocId("vault-doc"), std::nullopt, std::nullopt, 0, 1,
                         std::move(quote), std::move(locator)};
}

c::BoundaryAuditRecord record(std::string id) {
  // A record with no finding, under the same policy id and Privileged class as policy(), covering
  // one citation id. Without one per cited id, the coverage check refuses.
  return c::BoundaryAuditRecord{c::boundary_finding::None{}, "policy:test", std::move(id), "chunk", 3, c::DlpDataClass::Privileged};
}

// The data class is Privileged, which the records match. Setting the policy to Confidential causes
// the DataClassMismatch case.
c::DlpBoundaryPolicy policy() { return c::DlpBoundaryPolicy{"policy:test", {}, c::DlpDataClass::Privileged}; }

// Given out of order; quotes, commas, line feeds, a carriage return, a tab, a control
// character, non-ASCII text, a list, the smallest amount, several sureness forms, a cell with two
// citations and cells with none.
TabularExportInput sample_input() {
  TabularExportInput in;
  in.cells = {
      make_cell(2, 1, "r2", "betrag", c::CellValue(v::Currency{"-123456", "EUR"}), K::Material, G::Confirmed, {"C-A"}, 0.85f),
      make_cell(1, 2, "r1", "liste",
                c::CellValue(v::List{{c::ScalarCellValue(v::Text{"a,b"}), c::ScalarCellValue(v::Boolean{true})}}),
                K::Informational, G::Pending, {"C-A", "C-B"}, std::nullopt),
      make_cell(1, 1, "r1", "name", c::CellValue(v::Text{"M\xC3\xBCller & S\xC3\xB6hne\ttab"}), K::Informational, G::Rejected, {},
                1.0f),
      make_cell(2, 2, "r2", "notiz", std::nullopt, K::Informational, G::Confirmed, {"C-B"}, 0.0625f),
      make_cell(2, 3, "r2", "min", c::CellValue(v::Currency{std::to_string(INT64_MIN), "EUR"}), K::Critical, G::Corrected,
                {"C-A"}, std::nullopt),
      make_cell(3, 1, "r3", "ctl", c::CellValue(v::Text{"x\x01y\\z/"}), K::Informational, G::Confirmed, {}, std::nullopt),
  };
  // C-B is listed before C-A, so spans are resolved by id, not by position.
  in.citations = {span("C-B", "Zeile eins\nZeile zwei\r", "doc://b"), span("C-A", "Vertrag, \"Anlage\" 1", "doc://a")};
  in.policy = policy();
  in.boundary_records = {record("C-A"), record("C-B")};
  return in;
}

// Rows are sorted by row index and then column index, one line per citation. Cells without a
// citation leave citation, quote and locator empty. Fields are quoted only when they hold a comma,
// a double quote, LF or CR, and inner quotes are doubled. Tabs, control bytes and non-ASCII stay
// bare. Lists join with "; ". Amounts in minor units print with two decimals. Sureness prints
// three decimals, or nothing when absent. The valueless notiz cell shows the gap text.
constexpr std::string_view kSampleCsv =
    "row_id,column_id,display_value,citation_id,verbatim_quote,locator,sureness,gate_status,gate_stamp\n"
    "r1,name,M\xC3\xBCller & S\xC3\xB6hne\ttab,,,,1.000,rejected,ABGELEHNT\n"
    "r1,liste,\"a,b; true\",C-A,\"Vertrag, \"\"Anlage\"\" 1\",doc://a,,pending,OFFEN\n"
    "r1,liste,\"a,b; true\",C-B,\"Zeile eins\nZeile zwei\r\",doc://b,,pending,OFFEN\n"
    "r2,betrag,-1234.56 EUR,C-A,\"Vertrag, \"\"Anlage\"\" 1\",doc://a,0.850,confirmed,BESTAETIGT\n"
    "r2,notiz,konnte ich nicht sicher belegen,C-B,\"Zeile eins\nZeile zwei\r\",doc://b,0.062,confirmed,BESTAETIGT\n"
    "r2,min,-92233720368547758.08 EUR,C-A,\"Vertrag, \"\"Anlage\"\" 1\",doc://a,,corrected,KORRIGIERT\n"
    "r3,ctl,x\x01y\\z/,,,,,confirmed,BESTAETIGT\n";

// Turns each export row into its plain string cells, the same shape the Python scripts print back.
std::vector<std::vector<std::string>> cells_of(const std::vector<TabularExportRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    auto cells = row.as_cells();
    out.emplace_back(cells.begin(), cells.end());
  }
  return out;
}

// Missing Python output gives an empty table, so the comparison fails instead of crashing.
// Unparsable output is reported with its text.
std::vector<std::vector<std::string>> read_peer_rows(const std::optional<std::string>& printed) {
  if (!printed) return {};
  auto rows = base::from_stored_text<std::vector<std::vector<std::string>>>(*printed);
  EXPECT_TRUE(rows) << *printed;
  return rows.value_or(std::vector<std::vector<std::string>>{});
}

// Decodes strictly as UTF-8 and requires a final newline and no BOM. It reads with newline="" and
// a strict reader, so the CR and LF inside quoted fields survive, then prints the rows as JSON.
constexpr std::string_view kPythonCsv = R"py(
import csv, io, json, sys
text = sys.stdin.buffer.read().decode("utf-8")
assert text.endswith("\n") and not text.startswith("\ufeff")
rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
sys.stdout.write(json.dumps(rows))
)py";

// Rejects any repeated key and checks the top-level key order and the fixed flags. It then prints
// the column list followed by the rows, the same table shape the CSV script gives.
constexpr std::string_view kPythonJson = R"py(
import json, sys
def refuse_twice(pairs):
    keys = [k for k, _ in pairs]
    assert len(keys) == len(set(keys)), keys
    return dict(pairs)
text = sys.stdin.buffer.read().decode("utf-8")
assert text.endswith("}")
doc = json.loads(text, object_pairs_hook=refuse_twice)
assert list(doc) == ["format", "sheet_name", "local_only", "canonical_write_attempted", "apply_token_minted", "columns", "rows"]
assert doc["format"] == "xlsx-compatible-tabular-export-v1" and doc["sheet_name"] == "Tabular Export"
assert doc["local_only"] is True and doc["canonical_write_attempted"] is False and doc["apply_token_minted"] is False
sys.stdout.write(json.dumps([doc["columns"]] + doc["rows"]))
)py";

// The sample exports cleanly: its only critical cell ("min") is Corrected, which counts as
// confirmed, and the only material cell is Confirmed.
TEST(TabularExport, CsvIsByteExactAndReadsBackInPython) {
  auto bundle = build_tabular_export(sample_input());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->csv, kSampleCsv);
  EXPECT_TRUE(bundle->report.clear());
  EXPECT_TRUE(bundle->local_only);
  EXPECT_FALSE(bundle->canonical_write_attempted);
  EXPECT_FALSE(bundle->apply_token_minted);

  auto expected = cells_of(bundle->rows);
  // The header line is data to the CSV reader, so the expected table gets the column names
  // prepended.
  expected.insert(expected.begin(), std::vector<std::string>(kTabularExportColumns.begin(), kTabularExportColumns.end()));
  EXPECT_EQ(read_peer_rows(test_support::python_output(kPythonCsv, bundle->csv)), expected);
}

TEST(TabularExport, JsonReadsBackInPythonToTheSameCells) {
  auto bundle = build_tabular_export(sample_input());
  ASSERT_TRUE(bundle);
  const std::string json = bundle->manifest.to_json();
  auto expected = cells_of(bundle->rows);
  expected.insert(expected.begin(), std::vector<std::string>(kTabularExportColumns.begin(), kTabularExportColumns.end()));
  EXPECT_EQ(read_peer_rows(test_support::python_output(kPythonJson, json)), expected);
  // The same input gives the same bytes.
  EXPECT_EQ(build_tabular_export(sample_input())->manifest.to_json(), json);
  EXPECT_EQ(build_tabular_export(sample_input())->csv, bundle->csv);
}

TEST(TabularExport, JsonIsByteExact) {
  TabularExportInput in;
  in.policy = policy();
  in.cells = {make_cell(1, 1, "r1", "name", c::CellValue(v::Text{"M\xC3\xBCller \"q\"\ttab\n\r\x01\\/"}), K::Informational,
                        G::Confirmed, {}, 1.0f)};
  auto bundle = build_tabular_export(in);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->manifest.to_json(),
            "{\n"
            "  \"format\": \"xlsx-compatible-tabular-export-v1\",\n"
            "  \"sheet_name\": \"Tabular Export\",\n"
            "  \"local_only\": true,\n"
            "  \"canonical_write_attempted\": false,\n"
            "  \"apply_token_minted\": false,\n"
            "  \"columns\": [\n"
            "    \"row_id\",\n    \"column_id\",\n    \"display_value\",\n    \"citation_id\",\n    \"verbatim_quote\",\n"
            "    \"locator\",\n    \"sureness\",\n    \"gate_status\",\n    \"gate_stamp\"\n"
            "  ],\n"
            "  \"rows\": [\n"
            "    [\n"
            "      \"r1\",\n      \"name\",\n      \"M\xC3\xBCller \\\"q\\\"\\ttab\\n\\r\\u0001\\\\/\",\n      \"\",\n      \"\",\n"
            "      \"\",\n      \"1.000\",\n      \"confirmed\",\n      \"BESTAETIGT\"\n"
            "    ]\n"
            "  ]\n"
            "}");

  // Empty input still succeeds: the CSV is the header alone and the rows array is empty.
  TabularExportInput empty;
  empty.policy = policy();
  auto none = build_tabular_export(empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->csv, "row_id,column_id,display_value,citation_id,verbatim_quote,locator,sureness,gate_status,gate_stamp\n");
  const std::string text = none->manifest.to_json();
  EXPECT_NE(text.find("  \"rows\": [\n  ]\n}"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
}

// Each fault is one bit. Each case drops the earliest remaining fault so the next check surfaces.
// error_kind is the variant index: 0 Boundary (both data class and coverage), 1 Blocked, 2
// DuplicateCitation, 3 UnresolvedCitation.
TEST(TabularExport, ChecksRefuseInTheirOrder) {
  enum Fault { Policy = 1, Uncovered = 2, Duplicate = 4, Unresolved = 8, Counted = 16 };
  auto with_faults = [](int faults) {
    TabularExportInput in = sample_input();
    if (faults & Policy) in.policy.data_class = c::DlpDataClass::Confidential;
    if (faults & Uncovered) in.boundary_records.clear();  // both C-A and C-B uncovered: C-A is named
    if (faults & Duplicate) {
      in.citations.push_back(span("C-X", "x", "doc://x"));
      // Duplicate span ids are refused even when no cell cites them.
      in.citations.push_back(span("C-X", "y", "doc://y"));  // cited by no cell
    }
    if (faults & Unresolved) {
      in.cells.push_back(make_cell(9, 1, "r9", "z", c::CellValue(v::Text{"z"}), K::Informational, G::Confirmed, {"C-Z"}, 1.0f));
      // The record lets C-Z pass the coverage check, so only the missing span remains.
      in.boundary_records.push_back(record("C-Z"));
    }
    if (faults & Counted) in.cells[4].cell.checkoff_state = G::Pending;  // the critical cell
    return in;
  };
  struct Case {
    const char* name;
    int faults;
    std::size_t error_kind;
  };
  const Case cases[] = {
      {"boundary first", Policy | Uncovered | Duplicate | Unresolved | Counted, 0},
      {"then coverage", Uncovered | Duplicate | Unresolved | Counted, 0},
      {"then duplicate spans", Duplicate | Unresolved | Counted, 2},
      {"then unresolved citations", Unresolved | Counted, 3},
      {"then the counters", Counted, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto result = build_tabular_export(with_faults(tc.faults));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().index(), tc.error_kind);
  }
  // The data-class mismatch carries both classes involved, the records' Privileged and the
  // policy's Confidential.
  EXPECT_EQ(build_tabular_export(with_faults(Policy)).error(),
            TabularExportError(err::Boundary{c::tabular_error::DataClassMismatch{c::DlpDataClass::Privileged,
                                                                                 c::DlpDataClass::Confidential}}));
  EXPECT_EQ(build_tabular_export(with_faults(Uncovered)).error(),
            TabularExportError(err::Boundary{c::tabular_error::CitationOutsideBoundary{"C-A"}}));
  EXPECT_EQ(build_tabular_export(with_faults(Duplicate)).error(), TabularExportError(err::DuplicateCitation{c::CitationId("C-X")}));
  EXPECT_EQ(build_tabular_export(with_faults(Unresolved)).error(),
            TabularExportError(err::UnresolvedCitation{c::CitationId("C-Z")}));
  // A blocked export still carries the counts and all 7 rendered rows. Row 5 is "min" (order:
  // name, liste twice, betrag, notiz, min, ctl), and both its value and its stamp are masked.
  const auto blocked = build_tabular_export(with_faults(Counted)).error();
  const auto& carried = std::get<err::Blocked>(blocked);
  EXPECT_EQ(carried.report, (c::LeaveGridReport{1, 0, 0, 0}));
  ASSERT_EQ(carried.rows.size(), 7u);
  EXPECT_EQ(carried.rows[5].display_value, "UNBESTAETIGT");
  EXPECT_EQ(carried.rows[5].gate_stamp, "UNBESTAETIGT");
}

// The report fields are, in order: unconfirmed critical, unconfirmed included material, stale or
// error, and source mismatch. Any nonzero count blocks the export.
TEST(TabularExport, CountersAndTheGateTextsOfEachCell) {
  struct Case {
    const char* name;
    K criticality;
    G gate;
    bool included;
    c::CellRunState run;
    bool current;
    bool contradicted;
    c::LeaveGridReport report;
    const char* display;
    const char* stamp;
  };
  using R = c::CellRunState;
  // An unconfirmed critical cell hides its value behind "UNBESTAETIGT" while its stamp still names
  // the gate. A gap shows the gap text in both. A contradicted authority check counts even when
  // confirmed, yet keeps the value. Material counts only when included. Informational cells count
  // only through run state or source.
  const Case cases[] = {
      {"critical pending", K::Critical, G::Pending, true, R::Done, true, false, {1, 0, 0, 0}, "UNBESTAETIGT", "UNBESTAETIGT"},
      {"critical rejected", K::Critical, G::Rejected, true, R::Done, true, false, {1, 0, 0, 0}, "UNBESTAETIGT", "ABGELEHNT"},
      {"critical gap", K::Critical, G::Gap, true, R::Done, true, false, {1, 0, 0, 0}, "konnte ich nicht sicher belegen",
       "konnte ich nicht sicher belegen"},
      {"critical confirmed, authority contradicted", K::Critical, G::Confirmed, true, R::Done, true, true, {1, 0, 0, 0}, "7.00 EUR",
       "BESTAETIGT"},
      {"critical confirmed", K::Critical, G::Confirmed, true, R::Done, true, false, {}, "7.00 EUR", "BESTAETIGT"},
      {"material pending, included", K::Material, G::Pending, true, R::Done, true, false, {0, 1, 0, 0}, "7.00 EUR", "OFFEN"},
      {"material pending, not included", K::Material, G::Pending, false, R::Done, true, false, {}, "7.00 EUR", "OFFEN"},
      {"informational pending", K::Informational, G::Pending, true, R::Done, true, false, {}, "7.00 EUR", "OFFEN"},
      {"informational rejected", K::Informational, G::Rejected, true, R::Done, true, false, {}, "7.00 EUR", "ABGELEHNT"},
      {"errored", K::Informational, G::Confirmed, true, R::Error, true, false, {0, 0, 1, 0}, "7.00 EUR", "BESTAETIGT"},
      {"stale", K::Informational, G::Corrected, true, R::Stale, true, false, {0, 0, 1, 0}, "7.00 EUR", "KORRIGIERT"},
      {"source changed", K::Informational, G::Confirmed, true, R::Done, false, false, {0, 0, 0, 1}, "7.00 EUR", "BESTAETIGT"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TabularExportInput in;
    in.policy = policy();
    in.cells = {make_cell(1, 1, "r", "c", c::CellValue(v::Currency{"700", "EUR"}), tc.criticality, tc.gate, {}, std::nullopt)};
    in.cells[0].cell.included = tc.included;
    in.cells[0].cell.run_state = tc.run;
    in.cells[0].cell.source_hash_current = tc.current;
    if (tc.contradicted) in.cells[0].cell.authority_check = c::authority_check_status::Contradicted{"BGH", "x"};
    auto result = build_tabular_export(in);
    std::vector<TabularExportRow> rows;
    // A clear report means success with rows. Otherwise the error must be Blocked, carrying the
    // same report and the rows.
    if (tc.report.clear()) {
      ASSERT_TRUE(result);
      rows = result->rows;
    } else {
      ASSERT_FALSE(result);
      const auto* blocked = std::get_if<err::Blocked>(&result.error());
      ASSERT_NE(blocked, nullptr);
      EXPECT_EQ(blocked->report, tc.report);
      rows = blocked->rows;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].display_value, tc.display);
    EXPECT_EQ(rows[0].gate_stamp, tc.stamp);
  }
}

TEST(TabularExport, ValueAndSurenessTexts) {
  // Amounts are minor units shifted two places. INT64_MIN (-9223372036854775808) formats without
  // overflow to "-92233720368547758.08".
  const std::pair<std::string, const char*> money[] = {
      {"-123456", "-1234.56 EUR"}, {"-5", "-0.05 EUR"}, {"5", "0.05 EUR"}, {"100", "1.00 EUR"}, {"0", "0.00 EUR"},
      {std::to_string(INT64_MIN), "-92233720368547758.08 EUR"}, {std::to_string(INT64_MAX), "92233720368547758.07 EUR"},
  };
  for (const auto& [amount, text] : money)
    EXPECT_EQ(format_scalar_value(c::ScalarCellValue(v::Currency{amount, "EUR"})), text) << amount;
  EXPECT_EQ(format_scalar_value(c::ScalarCellValue(v::Boolean{false})), "false");

  // Sureness prints three decimals: 0.0625 gives "0.062" and 0.9995f gives "0.999".
  const std::pair<float, const char*> sureness[] = {{1.0f, "1.000"}, {0.85f, "0.850"}, {0.0625f, "0.062"}, {0.0f, "0.000"},
                                                    {0.9995f, "0.999"}};
  for (const auto& [value, text] : sureness) {
    auto cell = make_cell(1, 1, "r", "c", c::CellValue(v::Text{"t"}), K::Informational, G::Confirmed, {}, value);
    EXPECT_EQ(export_row(cell, nullptr).sureness, text) << value;
  }

  auto list = [](std::vector<c::ScalarCellValue> items) {
    return make_cell(1, 1, "r", "c", c::CellValue(v::List{std::move(items)}), K::Informational, G::Confirmed, {}, std::nullopt);
  };
  // A single-item list has no separator, and an empty list prints nothing.
  EXPECT_EQ(export_row(list({c::ScalarCellValue(v::Text{"one"})}), nullptr).display_value, "one");
  EXPECT_EQ(export_row(list({}), nullptr).display_value, "");

  // Only certain bytes force quoting: a CR does, while spaces, semicolons and tabs do not.
  EXPECT_EQ(csv_escape(""), "");
  EXPECT_EQ(csv_escape(" a;b\t"), " a;b\t");
  EXPECT_EQ(csv_escape("a\rb"), "\"a\rb\"");
  EXPECT_EQ(json_string("\x1f\x7f"), "\"\\u001f\x7f\"");
}

// The first cell sorts first by its row index 0 despite column 9. At equal indices, row id "a"
// sorts before "b". The two fully equal "b"/"x" cells keep their input order, so the sort is
// stable.
TEST(TabularExport, EqualSortKeysKeepTheirInputOrder) {
  TabularExportInput in;
  in.policy = policy();
  in.cells = {make_cell(1, 1, "b", "x", c::CellValue(v::Text{"first"}), K::Informational, G::Confirmed, {}, std::nullopt),
              make_cell(1, 1, "a", "y", c::CellValue(v::Text{"by row id"}), K::Informational, G::Confirmed, {}, std::nullopt),
              make_cell(1, 1, "b", "x", c::CellValue(v::Text{"second"}), K::Informational, G::Confirmed, {}, std::nullopt),
              make_cell(0, 9, "z", "z", c::CellValue(v::Text{"by ordinal"}), K::Informational, G::Confirmed, {}, std::nullopt)};
  auto rows = render_tabular_export_rows(in);
  ASSERT_TRUE(rows);
  std::vector<std::string> order;
  for (const auto& row : *rows) order.push_back(row.display_value);
  EXPECT_EQ(order, (std::vector<std::string>{"by ordinal", "by row id", "first", "second"}));
}

}  // namespace
}  // namespace vandrels::tabular
