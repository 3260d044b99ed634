// The tabular export of a large checked-off grid against python's csv and json modules writing
// the same rows (the outside reference, timed inside python so start-up is not counted). Ours
// includes the boundary and citation checks, the counters, the row rendering and both documents.
//
//   VANDRELS_BENCH_CELLS  cells in the grid (default 100000)
//   VANDRELS_BENCH_REPS   repetitions of each side (default 5)

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/tabular/tabular_export.hpp"

namespace c = vandrels::contracts;
namespace t = vandrels::tabular;

namespace {

// Reads [columns, rows, reps] as JSON from stdin, writes the CSV and the indented JSON document
// reps times, and prints the seconds of each write separated by spaces. The reading and start-up
// fall outside perf_counter, and the assert keeps both outputs in use.
constexpr const char* kPythonWriter = R"py(
import csv, io, json, sys, time
columns, rows, reps = json.loads(sys.stdin.read())
times = []
for _ in range(reps):
    start = time.perf_counter()
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(columns)
    writer.writerows(rows)
    csv_text = out.getvalue()
    json_text = json.dumps({"format": "xlsx-compatible-tabular-export-v1", "sheet_name": "Tabular Export",
                            "local_only": True, "canonical_write_attempted": False, "apply_token_minted": False,
                            "columns": columns, "rows": rows}, indent=2, ensure_ascii=False)
    times.append(time.perf_counter() - start)
    assert len(csv_text) > 0 and len(json_text) > 0
print(" ".join(repr(x) for x in times))
)py";

// Four cells make a row: cell i falls in row i/4 and column i%4, both counted from 1, so cell 9
// lands in row 3, column 2 (rechnungsdatum). A count that is not a multiple of four leaves the
// last row short.
t::TabularExportInput grid(std::uint64_t cells) {
  t::TabularExportInput in;
  in.policy = c::DlpBoundaryPolicy{"policy:bench", {}, c::DlpDataClass::Privileged};
  // Each of the 500 sources gets one citation and one boundary record with no finding under the
  // grid's policy. Row r cites C-DOC-(r % 500), so every cell points at an existing citation and
  // row 500 wraps round to C-DOC-0.
  const std::uint64_t sources = 500;
  for (std::uint64_t s = 0; s < sources; ++s) {
    const std::string id = "C-DOC-" + std::to_string(s);
    in.citations.push_back(c::CitationSpan{c::CitationId(id), c::VaultDocId("vault-doc-bench"), std::nullopt, std::nullopt, 0, 20,
                                           "Rechnung Nr. " + std::to_string(s) + ", Seite 1", "rechnung://" + id});
    // The record carries the length of the source id, 7 for "C-DOC-7".
    in.boundary_records.push_back(
        c::BoundaryAuditRecord{c::boundary_finding::None{}, "policy:bench", id, "chunk", id.size(), c::DlpDataClass::Privileged});
  }
  const char* columns[] = {"geschaeftszeichen", "rechnungsdatum", "betrag", "zahlungseingang"};
  for (std::uint64_t i = 0; i < cells; ++i) {
    t::TabularExportCell cell;
    const std::uint64_t row = i / 4, column = i % 4;
    cell.row_index = static_cast<std::uint32_t>(row + 1);
    cell.column_index = static_cast<std::uint32_t>(column + 1);
    cell.cell.row_id = c::RowId("verfahren-1-row-" + std::to_string(row + 1));
    cell.cell.column_id = c::ColumnId(columns[column]);
    cell.cell.citations = {c::CitationId("C-DOC-" + std::to_string(row % sources))};
    switch (column) {
      case 0: cell.cell.value = c::CellValue(c::cell_value::Text{"AG M\xC3\xBCnchen 123 F " + std::to_string(row) + "/25"}); break;
      case 1: cell.cell.value = c::CellValue(c::cell_value::Date{"2026-02-01"}); break;
      case 2: cell.cell.value = c::CellValue(c::cell_value::Currency{std::to_string(row * 137 - 5000), "EUR"}); break;
      // This text holds quotes, a comma and a newline, so both writers have to quote and escape it
      // in the CSV.
      default: cell.cell.value = c::CellValue(c::cell_value::Text{"Zahlung \"offen\", Mahnung\nfolgt"}); break;
    }
    // Every cell is confirmed, done, included and critical, so the grid is a fully checked-off
    // one.
    cell.cell.sureness = 0.9f;
    cell.cell.checkoff_state = c::GateStatus::Confirmed;
    cell.cell.run_state = c::CellRunState::Done;
    cell.cell.included = true;
    cell.cell.criticality = c::Criticality::Critical;
    in.cells.push_back(std::move(cell));
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "Exports a checked-off grid as CSV and JSON, and python's csv and json write the same rows.");
  const std::uint64_t cells = bench::env_number("VANDRELS_BENCH_CELLS", 100000);
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 5);
  const t::TabularExportInput input = grid(cells);

  std::vector<double> ours;
  // Filled only on the first rep, from the rendered rows, so the reference writes exactly the row
  // texts ours produced.
  std::vector<std::vector<std::string>> rows;
  std::size_t bytes = 0;
  for (std::uint64_t r = 0; r < reps; ++r) {
    ours.push_back(bench::seconds([&] {
      auto bundle = t::build_tabular_export(input);
      if (!bundle) bench::die("the export refused the grid");
      // The manifest is serialised inside the timer, so both documents are counted; bytes holds
      // the last rep's output size.
      const std::string json = bundle->manifest.to_json();
      bytes = bundle->csv.size() + json.size();
      if (rows.empty())
        for (const auto& row : bundle->rows) {
          auto texts = row.as_cells();
          rows.emplace_back(texts.begin(), texts.end());
        }
    }));
  }

  // [columns, rows, reps] for the reference, which times only its own writing.
  std::string feed = "[" + vandrels::base::to_json_text(std::vector<std::string>(t::kTabularExportColumns.begin(),
                                                                                   t::kTabularExportColumns.end())) +
                     "," + vandrels::base::to_json_text(rows) + "," + std::to_string(reps) + "]";
  // The rows go to python on stdin, with a ten-minute limit on the whole run; a nonzero exit ends
  // the bench with python's stderr.
  vandrels::base::CaptureOptions options;
  options.argv = {"python3", "-c", kPythonWriter};
  options.env = vandrels::base::Env::current().entries();
  options.stdin_bytes = std::move(feed);
  options.timeout = std::chrono::minutes(10);
  auto run = bench::must(vandrels::base::run_capture(options), "python3");
  if (!run.status.success()) bench::die("python3 failed: " + run.err);
  std::vector<double> reference;
  // Reads the whitespace-separated numbers one by one: stod reports how many characters it used,
  // and the spaces and newline after each number are skipped, so "0.12 0.13\n" gives two times.
  for (std::size_t at = 0; at < run.out.size();) {
    std::size_t used = 0;
    reference.push_back(std::stod(run.out.substr(at), &used));
    at += used;
    while (at < run.out.size() && (run.out[at] == ' ' || run.out[at] == '\n')) ++at;
  }
  // One time per rep is expected, so a short or garbled answer stops the bench.
  if (reference.size() != reps) bench::die("python3 answered " + run.out);

  std::printf("cells=%llu rows=%zu output_bytes=%zu\n", static_cast<unsigned long long>(cells), rows.size(), bytes);
  // The goal here is parity with python, a ratio of at most 1.0.
  bench::report("tabular_export_" + std::to_string(cells), ours, reference, 1.0);
  return 0;
}
