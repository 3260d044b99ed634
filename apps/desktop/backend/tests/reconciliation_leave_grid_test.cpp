// `reconcile_payments` and `reconciliation_leave_grid` on a real Workspace Store: the grid's
// JSON forms, the built-in data set and its reader, the prepared leave grid, the blocked gate,
// and, through a grid whose cells a reviewer has checked off, the staged Review packet and the
// two downloads (read back by python).

#include <gtest/gtest.h>

#include <utility>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/tabular/leave_grid.hpp"
#include "ipc/tabular/reconciliation.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_lifecycle.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/test_support/python_peer.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace c = vandrels::contracts;
namespace t = vandrels::tabular;
using testing::RuntimeFixture;
using testing::write_file;

// Readers and builders in these tests answer GateBlocked for refused input; this helper checks for
// that error kind.
bool is_gate_blocked(const IpcErrorDto& error) { return std::holds_alternative<ipc_error::GateBlocked>(error); }

// Uses a non-fatal EXPECT and returns an empty reconciliation on failure, so a broken data set
// fails the test without dereferencing an empty expected.
t::VerguetungReconciliation built_in_reconciliation() {
  auto input = load_reconciliation_fixture();
  EXPECT_TRUE(input);
  if (!input) return {};
  return t::reconcile_verguetung(input->invoices, input->payments);
}

// Two workspaces share one source folder. ws1 is used for the leave grid, and ws2 is archived in
// the first test to show that archived workspaces still get the grid.
class ReconciliationTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    write_file(in("src/akte.txt"), "Akte\n");
    ws1_ = make_workspace("ws1");
    ws2_ = make_workspace("ws2");
  }

  // No filters are passed, so this lists every packet in the store; value() throws if listing
  // fails.
  std::vector<ReviewPacketListRow> packet_rows() { return list_review_packet_rows(runtime(), std::nullopt, std::nullopt).value(); }

  // The built-in grid as a reviewer would leave it: every cell confirmed, the gap given a value.
  PreparedLeaveGrid checked_off_grid() {
    PreparedLeaveGrid prepared = prepare_reconciliation_leave_grid(ws1_.current_checkpoint_id, built_in_reconciliation());
    for (auto& cell : prepared.input.cells) {
      if (!cell.cell.value) cell.cell.value = c::CellValue(c::cell_value::Date{"2026-05-01"});
      cell.cell.checkoff_state = c::GateStatus::Confirmed;
    }
    return prepared;
  }

  std::expected<LeaveGridOutcomeDto, IpcErrorDto> leave(const PreparedLeaveGrid& prepared, LeaveGridTargetDto target) {
    // The grid DTO is always built from the built-in reconciliation, so edits to `prepared` change
    // only the gate input, not the grid that is answered.
    return leave_prepared_grid(runtime(), ws1_, reconciliation_grid_dto(built_in_reconciliation()), prepared, target);
  }

  WorkspaceRecord ws1_;
  WorkspaceRecord ws2_;
};

TEST_F(ReconciliationTest, AnswersTheGridInItsJsonForms) {
  auto grid = reconcile_payments(runtime(), ReconcilePaymentsReq{"ws1"});
  ASSERT_TRUE(grid) << debug_form(grid.error());
  // The built-in data set has three Verfahren with 2, 1 and 2 rows (5 rows) and two unmatched
  // payments. Every row is issued and two are proposed as paid.
  ASSERT_EQ(grid->verfahren.size(), 3u);
  EXPECT_EQ(grid->verfahren[0].rows.size(), 2u);
  EXPECT_EQ(grid->verfahren[1].rows.size(), 1u);
  EXPECT_EQ(grid->verfahren[2].rows.size(), 2u);
  EXPECT_EQ(grid->unmatched_payments.size(), 2u);
  int paid = 0;
  for (const auto& group : grid->verfahren)
    for (const auto& row : group.rows) {
      EXPECT_TRUE(row.issued);
      paid += row.paid_proposed;
    }
  EXPECT_EQ(paid, 2);

  // Each shape is a substring of the compact JSON. Together they cover a matched payment, an open
  // one, a gap, an unmatched payment and the trailing flags.
  const std::string json = base::to_json_text(*grid);
  const char* shapes[] = {
      R"("geschaeftszeichen":{"value":{"text":"AG Muenchen 123 F 4567/25"},"provenance":{"citation":"C-INV-1","locator":"rechnung://C-INV-1"},"criticality":"material"})",
      R"("betrag":{"value":{"currency":{"amountMinor":"100000","currencyCode":"EUR"}},"provenance":{"citation":"C-INV-1","locator":"rechnung://C-INV-1"},"criticality":"critical"})",
      R"("zahlungseingang":{"matchProposed":{"eingangsdatum":"2026-02-20","betrag":{"amountMinor":"100000","currencyCode":"EUR"},"provenance":{"citation":"C-PAY-1","locator":"kontoumsatz://C-PAY-1"}}},"issued":true,"paidProposed":true)",
      R"("zahlungseingang":"openProposed","issued":true,"paidProposed":false)",
      R"("zahlungseingang":{"gap":{"reason":"ambiguousCandidates"}},"issued":true,"paidProposed":false)",
      R"({"verfahrenId":null,"eingangsdatum":"2026-06-02","betrag":{"amountMinor":"50000","currencyCode":"EUR"},"provenance":{"citation":"C-PAY-5","locator":"kontoumsatz://C-PAY-5"}})",
      R"("readOnly":true,"systemOfRecord":false,"autoConfirmed":false,"uiState":"success"})",
  };
  for (const char* shape : shapes) EXPECT_NE(json.find(shape), std::string::npos) << shape << "\nin " << json;

  // Every registered workspace gets the same grid, an archived one too; an unknown id is NotFound.
  ASSERT_TRUE(archive_workspace(runtime(), "ws2", std::nullopt));
  EXPECT_EQ(reconcile_payments(runtime(), ReconcilePaymentsReq{"ws2"}).value(), *grid);
  auto unknown = reconcile_payments(runtime(), ReconcilePaymentsReq{"ws-none"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(std::holds_alternative<ipc_error::NotFound>(unknown.error()));

  // amountMinor is written as a decimal string, including negatives and INT64_MIN, so no JSON
  // reader loses int64 precision.
  EXPECT_EQ(base::to_json_text(money_dto(t::Money{-7, "EUR"})), R"({"amountMinor":"-7","currencyCode":"EUR"})");
  EXPECT_EQ(base::to_json_text(money_dto(t::Money{0, "EUR"})), R"({"amountMinor":"0","currencyCode":"EUR"})");
  EXPECT_EQ(base::to_json_text(money_dto(t::Money{INT64_MIN, "EUR"})),
            R"({"amountMinor":"-9223372036854775808","currencyCode":"EUR"})");
}

// The reader refuses duplicate keys, blank or whitespace-only text (including U+00A0), amounts
// given as text or fractions, amounts past int64 (9223372036854775808 is INT64_MAX + 1), blank
// currency codes and missing lists. Every refusal is GateBlocked.
TEST_F(ReconciliationTest, TheDataSetReaderIsStrict) {
  const std::string invoice =
      R"({"verfahren_id":"v1","geschaeftszeichen":"AZ","rechnungsdatum":"2026-01-01","betrag":{"amount_minor":5,"currency_code":"EUR"},"provenance":{"citation":"C-1","locator":"l"}})";
  auto with = [](const std::string& invoices, const std::string& payments) {
    return R"({"task_id":"T","invoices":[)" + invoices + R"(],"payments":[)" + payments + "]}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const Case cases[] = {
      {"the built-in data set", std::string(reconciliation_fixture_text()), true},
      {"a payment without the verfahren_id key",
       with(invoice, R"({"eingangsdatum":"d","betrag":{"amount_minor":5,"currency_code":"EUR"},"provenance":{"citation":"P","locator":"l"}})"),
       true},
      {"a key given twice", R"({"invoices":[],"invoices":[],"payments":[]})", false},
      {"a citation of white space only",
       with(R"({"verfahren_id":"v1","geschaeftszeichen":"AZ","rechnungsdatum":"d","betrag":{"amount_minor":5,"currency_code":"EUR"},"provenance":{"citation":" \u00a0","locator":"l"}})",
            ""),
       false},
      {"a blank but present payment Verfahren",
       with("", R"({"verfahren_id":" ","eingangsdatum":"d","betrag":{"amount_minor":5,"currency_code":"EUR"},"provenance":{"citation":"P","locator":"l"}})"),
       false},
      {"an amount as text", with(R"({"verfahren_id":"v","geschaeftszeichen":"AZ","rechnungsdatum":"d","betrag":{"amount_minor":"5","currency_code":"EUR"},"provenance":{"citation":"C","locator":"l"}})", ""), false},
      {"a fractional amount", with(R"({"verfahren_id":"v","geschaeftszeichen":"AZ","rechnungsdatum":"d","betrag":{"amount_minor":5.5,"currency_code":"EUR"},"provenance":{"citation":"C","locator":"l"}})", ""), false},
      {"an amount beyond 64 bits", with(R"({"verfahren_id":"v","geschaeftszeichen":"AZ","rechnungsdatum":"d","betrag":{"amount_minor":9223372036854775808,"currency_code":"EUR"},"provenance":{"citation":"C","locator":"l"}})", ""), false},
      {"a blank currency code", with(R"({"verfahren_id":"v","geschaeftszeichen":"AZ","rechnungsdatum":"d","betrag":{"amount_minor":5,"currency_code":""},"provenance":{"citation":"C","locator":"l"}})", ""), false},
      {"no payments list", R"({"invoices":[]})", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto read = load_reconciliation_fixture_from(tc.text);
    EXPECT_EQ(read.has_value(), tc.reads);
    if (!read) {
      EXPECT_TRUE(is_gate_blocked(read.error()));
    }
  }
  // An absent verfahren_id is read as nullopt, while a present but blank one is refused by the
  // case above.
  auto missing_key = load_reconciliation_fixture_from(with(
      invoice, R"({"eingangsdatum":"d","betrag":{"amount_minor":5,"currency_code":"EUR"},"provenance":{"citation":"P","locator":"l"}})"));
  ASSERT_TRUE(missing_key);
  EXPECT_EQ(missing_key->payments[0].verfahren_id, std::nullopt);
}

// Cells come row-major, 5 rows × 4 columns = 20, with 1-based indices. For example, cell 15 is row
// 15/4 = 3 (verfahren-3-row-1), column 15%4 = 3 (zahlungseingang), so row_index 4 and column_index
// 4.
TEST_F(ReconciliationTest, PreparesTwentyCellsAndSevenSpans) {
  const PreparedLeaveGrid prepared = prepare_reconciliation_leave_grid("cp-1", built_in_reconciliation());
  EXPECT_EQ(prepared.grid_id, "grid-reconciliation-leave");
  EXPECT_EQ(prepared.base_checkpoint, "cp-1");
  ASSERT_EQ(prepared.input.cells.size(), 20u);
  const char* row_ids[] = {"verfahren-1-row-1", "verfahren-1-row-2", "verfahren-2-row-1", "verfahren-3-row-1", "verfahren-3-row-2"};
  const char* columns[] = {"geschaeftszeichen", "rechnungsdatum", "betrag", "zahlungseingang"};
  for (std::size_t i = 0; i < 20; ++i) {
    const auto& cell = prepared.input.cells[i];
    EXPECT_EQ(cell.cell.row_id.text(), row_ids[i / 4]);
    EXPECT_EQ(cell.cell.column_id.text(), columns[i % 4]);
    EXPECT_EQ(cell.row_index, i / 4 + 1);
    EXPECT_EQ(cell.column_index, i % 4 + 1);
    EXPECT_EQ(cell.cell.run_state, c::CellRunState::Done);
    EXPECT_EQ(cell.cell.sureness, 1.0f);
    EXPECT_EQ(cell.cell.citations.size(), 1u);
  }
  // The row of a gap: a payment cell without value, gate status Gap, citing the invoice.
  const auto& gap = prepared.input.cells[15];
  EXPECT_EQ(gap.cell.value, std::nullopt);
  EXPECT_EQ(gap.cell.checkoff_state, c::GateStatus::Gap);
  EXPECT_EQ(gap.cell.citations[0].text(), "C-INV-4");
  // Cell 7 is verfahren-1-row-2's payment column, the open invoice, so its value is the enum
  // "offen".
  EXPECT_EQ(prepared.input.cells[7].cell.value, c::CellValue(c::cell_value::Enum{"offen"}));
  EXPECT_EQ(prepared.input.cells[2].cell.criticality, c::Criticality::Critical);
  EXPECT_EQ(prepared.input.cells[0].cell.criticality, c::Criticality::Material);

  // Seven citations are prepared, one per cited source (five invoices and two payments), and the
  // boundary records follow the same order and ids.
  std::vector<std::string> span_ids, record_ids;
  for (const auto& span : prepared.input.citations) span_ids.push_back(span.citation.text());
  for (const auto& record : prepared.input.boundary_records) record_ids.push_back(record.cell_ref);
  const std::vector<std::string> expected = {"C-INV-1", "C-INV-2", "C-INV-3", "C-INV-4", "C-INV-5", "C-PAY-1", "C-PAY-2"};
  EXPECT_EQ(span_ids, expected);
  EXPECT_EQ(record_ids, expected);
  // The span's character range 0..25 covers the whole quote: "AG Muenchen 123 F 4567/25" is 25
  // characters.
  EXPECT_EQ(prepared.input.citations[0],
            (c::CitationSpan{c::CitationId("C-INV-1"), c::VaultDocId("vault-doc-reconciliation-fixture"), std::nullopt, std::nullopt, 0,
                             25, "AG Muenchen 123 F 4567/25", "rechnung://C-INV-1"}));
  EXPECT_EQ(prepared.input.citations[5].verbatim_quote, "Zahlungseingang 2026-02-20");
  EXPECT_EQ(prepared.input.boundary_records[0],
            (c::BoundaryAuditRecord{c::boundary_finding::None{}, "policy:t07c-reconciliation-leave-grid", "C-INV-1",
                                    "fixture:" + base::short_stable_key("C-INV-1"), 7, c::DlpDataClass::Privileged}));
  EXPECT_EQ(prepared.input.policy,
            (c::DlpBoundaryPolicy{"policy:t07c-reconciliation-leave-grid", {}, c::DlpDataClass::Privileged}));

  // Short and non-ASCII quotes: characters are counted, at least 1.
  EXPECT_EQ(citation_span({c::CitationId("C"), "l"}, "").char_end, 1u);
  EXPECT_EQ(citation_span({c::CitationId("C"), "l"}, "K\xC3\xB6ln").char_end, 4u);

  // An empty reconciliation still yields the policy, so the gate input is well-formed with no
  // cells.
  const PreparedLeaveGrid empty = prepare_reconciliation_leave_grid("cp-2", {});
  EXPECT_TRUE(empty.input.cells.empty());
  EXPECT_TRUE(empty.input.citations.empty());
  EXPECT_EQ(empty.input.policy.policy_id, "policy:t07c-reconciliation-leave-grid");
}

// The built-in grid has unconfirmed cells, so every target answers a blocked report {15, 5, 0, 0,
// false} along with the grid. No packet is stored, and the packet sequence does not advance.
TEST_F(ReconciliationTest, TheBuiltInGridIsBlockedForEveryTarget) {
  const auto grid = reconcile_payments(runtime(), ReconcilePaymentsReq{"ws1"}).value();
  const std::uint64_t sequence = leave_grid_packet_sequence().load();
  for (auto target : {LeaveGridTargetDto::ReviewPacket, LeaveGridTargetDto::CsvDownload, LeaveGridTargetDto::XlsxDownload}) {
    SCOPED_TRACE(static_cast<int>(target));
    auto outcome = reconciliation_leave_grid(runtime(), ReconciliationLeaveGridReq{"ws1", target});
    ASSERT_TRUE(outcome) << debug_form(outcome.error());
    LeaveGridOutcomeDto expected;
    expected.target = target;
    expected.grid = grid;
    expected.report = LeaveGridReportDto{15, 5, 0, 0, false};
    EXPECT_EQ(*outcome, expected);
  }
  EXPECT_TRUE(packet_rows().empty());
  EXPECT_EQ(leave_grid_packet_sequence().load(), sequence);
  EXPECT_NE(base::to_json_text(reconciliation_leave_grid(runtime(), ReconciliationLeaveGridReq{"ws1", LeaveGridTargetDto::XlsxDownload})
                                   .value())
                .find(R"("gateClear":false,"stagedPacketId":null,"download":null,"localOnly":true,"canonicalWriteAttempted":false,"applyTokenMinted":false,"uiState":"needsReview"})"),
            std::string::npos);

  auto unknown = reconciliation_leave_grid(runtime(), ReconciliationLeaveGridReq{"ws-none", LeaveGridTargetDto::CsvDownload});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(std::holds_alternative<ipc_error::NotFound>(unknown.error()));
}

// Two leaves of the same grid must stage distinct packets. rfind(key_part, 0) == 0 checks that
// both ids start with "packet-t07c-" plus ws1's short key.
TEST_F(ReconciliationTest, ACheckedOffGridStagesAPacketThatRoundTrips) {
  const PreparedLeaveGrid prepared = checked_off_grid();
  auto first = leave(prepared, LeaveGridTargetDto::ReviewPacket);
  ASSERT_TRUE(first) << debug_form(first.error());
  EXPECT_TRUE(first->gate_clear);
  EXPECT_EQ(first->report, (LeaveGridReportDto{0, 0, 0, 0, true}));
  EXPECT_EQ(first->download, std::nullopt);
  // Staging a packet still answers NeedsReview, unlike the downloads, which answer Success.
  EXPECT_EQ(first->ui_state, UiStateDto::NeedsReview);
  ASSERT_TRUE(first->staged_packet_id);
  const std::string key_part = "packet-t07c-" + base::short_stable_key("ws1") + "-";
  EXPECT_EQ(first->staged_packet_id->rfind(key_part, 0), 0u) << *first->staged_packet_id;

  auto second = leave(prepared, LeaveGridTargetDto::ReviewPacket);
  ASSERT_TRUE(second);
  EXPECT_NE(*second->staged_packet_id, *first->staged_packet_id);
  EXPECT_EQ(second->staged_packet_id->rfind(key_part, 0), 0u);

  const auto rows = packet_rows();
  ASSERT_EQ(rows.size(), 2u);
  const ReviewPacketListRow* row = nullptr;
  for (const auto& r : rows)
    if (*r.review_packet_id == *first->staged_packet_id) row = &r;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(*row->workspace_id, "ws1");
  EXPECT_EQ(*row->source_kind, "tabular_grid");
  EXPECT_EQ(*row->status, "ready_for_review");

  // The payload is read back from the stored JSON. Its one change group counts all 20 cells.
  const PersistedReviewPacketPayload payload = read_review_packet_payload(*row->payload_json).value();
  EXPECT_EQ(payload.base_checkpoint_id, ws1_.current_checkpoint_id);
  EXPECT_EQ(payload.grouped_changes,
            (std::vector<PersistedChangeGroup>{{"group-t07c-reconciliation-leave-grid", "Reconciliation leave-grid review",
                                                "Review gated reconciliation grid output before it leaves the grid", 20,
                                                {"artifact:t07c-reconciliation-leave-grid"}}}));
  EXPECT_EQ(payload.checks, (std::vector<PersistedCheckResult>{
                                {"reconciliation leave-grid gate", "passed", "tabular leave-grid report is clear"}}));
  // Converting the stored proposal back to a contract must give the same proposal as building the
  // packet afresh, which proves the round trip is lossless.
  const auto& stored = std::get<PersistedTabularGridProposal>(payload.proposal);
  auto read_back = stored.to_contract();
  ASSERT_TRUE(read_back) << debug_form(read_back.error());

  const c::ReviewPacket built = leave_grid_review_packet(ws1_, prepared).value();
  EXPECT_EQ(c::Proposal(c::proposal::TabularGrid{*read_back}), built.proposal);
  EXPECT_EQ(built.audit_ref, "audit-t07c-" + base::short_stable_key("ws1"));
  EXPECT_EQ(built.source, c::PacketSource(c::packet_source::TabularGrid{c::GridId("grid-reconciliation-leave")}));
  const auto& change = read_back->changes[0];
  EXPECT_EQ(change.group, "group-verfahren-1-row-1-geschaeftszeichen");
  EXPECT_EQ(change.verdict_ref, "verdict:verfahren-1-row-1:geschaeftszeichen");
  // The source hash is "sha256:" plus the short key of "<vault doc id>:<locator>" of the cell's
  // first citation. Sureness 1.0 becomes 1000 permille.
  EXPECT_EQ(change.provenance.source_hash,
            "sha256:" + base::short_stable_key("vault-doc-reconciliation-fixture:rechnung://C-INV-1"));
  EXPECT_EQ(change.provenance.sureness_permille, 1000);
}

TEST_F(ReconciliationTest, ACheckedOffGridDownloadsWhatPythonReadsBack) {
  const PreparedLeaveGrid prepared = checked_off_grid();
  const t::TabularExportBundle bundle = t::build_tabular_export(prepared.input).value();
  // Expected table: the export's header row plus one row per cell, 1 + 20 = 21 rows.
  std::vector<std::vector<std::string>> cells = {{t::kTabularExportColumns.begin(), t::kTabularExportColumns.end()}};
  for (const auto& row : bundle.rows) {
    auto texts = row.as_cells();
    cells.emplace_back(texts.begin(), texts.end());
  }
  ASSERT_EQ(cells.size(), 21u);

  struct Case {
    LeaveGridTargetDto target;
    LeaveGridDownloadDto download;
    const char* python;
  };
  // Each download is base64-decoded and parsed by Python, which prints a JSON list of rows to
  // compare with `cells`. The CSV is read with newline='' so quoted line breaks stay inside their
  // cells. The "xlsx" target delivers a JSON manifest.
  const Case cases[] = {
      {LeaveGridTargetDto::CsvDownload,
       {"reconciliation-leave-grid.csv", "text/csv; charset=utf-8", "csv", base::base64_encode(bundle.csv)},
       "import base64, csv, io, json, sys\n"
       "text = base64.b64decode(sys.stdin.read(), validate=True).decode('utf-8')\n"
       "sys.stdout.write(json.dumps(list(csv.reader(io.StringIO(text, newline='')))))\n"},
      {LeaveGridTargetDto::XlsxDownload,
       {"reconciliation-leave-grid.xlsx-compatible.json", "application/json", "xlsx-compatible-tabular-export-v1",
        base::base64_encode(bundle.manifest.to_json())},
       "import base64, json, sys\n"
       "doc = json.loads(base64.b64decode(sys.stdin.read(), validate=True).decode('utf-8'))\n"
       "sys.stdout.write(json.dumps([doc['columns']] + doc['rows']))\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.download.filename);
    auto outcome = leave(prepared, tc.target);
    ASSERT_TRUE(outcome) << debug_form(outcome.error());
    EXPECT_TRUE(outcome->gate_clear);
    EXPECT_EQ(outcome->report, (LeaveGridReportDto{0, 0, 0, 0, true}));
    EXPECT_EQ(outcome->staged_packet_id, std::nullopt);
    EXPECT_EQ(outcome->ui_state, UiStateDto::Success);
    ASSERT_TRUE(outcome->download);
    EXPECT_EQ(*outcome->download, tc.download);
    auto printed = test_support::python_output(tc.python, outcome->download->bytes_base64);
    ASSERT_TRUE(printed);
    EXPECT_EQ(base::from_stored_text<std::vector<std::vector<std::string>>>(*printed).value(), cells);
  }
  // Downloads never stage packets, so the store still holds none.
  EXPECT_TRUE(packet_rows().empty());
}

TEST_F(ReconciliationTest, StagingRefusalsStoreNothing) {
  // An informational cell left pending does not block the gate, but the proposal refuses it:
  // the packet is refused while the downloads of the same grid succeed.
  PreparedLeaveGrid pending = checked_off_grid();
  pending.input.cells[0].cell.criticality = c::Criticality::Informational;
  pending.input.cells[0].cell.checkoff_state = c::GateStatus::Pending;
  // A refused packet must not consume a sequence number.
  const std::uint64_t before = leave_grid_packet_sequence().load();
  auto refused = leave(pending, LeaveGridTargetDto::ReviewPacket);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_gate_blocked(refused.error())) << debug_form(refused.error());
  EXPECT_EQ(leave_grid_packet_sequence().load(), before);
  EXPECT_TRUE(leave(pending, LeaveGridTargetDto::CsvDownload));

  // A cited source without span refuses the packet, and a source outside the boundary the
  // downloads.
  PreparedLeaveGrid unresolved = checked_off_grid();
  // pop_back drops the last citation span (C-PAY-2) but keeps the cell that cites it.
  unresolved.input.citations.pop_back();
  auto no_span = leave(unresolved, LeaveGridTargetDto::ReviewPacket);
  ASSERT_FALSE(no_span);
  EXPECT_TRUE(is_gate_blocked(no_span.error()));
  PreparedLeaveGrid uncovered = checked_off_grid();
  // Drops the last boundary record (C-PAY-2), so that source is no longer covered.
  uncovered.input.boundary_records.pop_back();
  auto outside = leave(uncovered, LeaveGridTargetDto::XlsxDownload);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(is_gate_blocked(outside.error()));
  EXPECT_TRUE(packet_rows().empty());
}

TEST(LeaveGridCellChange, FromExportCells) {
  auto span = [](std::string id, std::string locator) {
    return c::CitationSpan{c::CitationId(id), c::VaultDocId("vd"), 3, std::nullopt, 0, 4, "quote", std::move(locator)};
  };
  const CitationIndex index = {{"A", span("A", "loc://a")}, {"B", span("B", "loc://b")}};
  auto cell = [](std::vector<std::string> ids, std::optional<float> sureness) {
    t::TabularExportCell out;
    out.cell.row_id = c::RowId("r");
    out.cell.column_id = c::ColumnId("k");
    for (auto& id : ids) out.cell.citations.push_back(c::CitationId(id));
    out.cell.sureness = sureness;
    out.cell.checkoff_state = c::GateStatus::Confirmed;
    return out;
  };

  auto two = tabular_cell_change_from_export_cell(cell({"B", "A"}, 0.85f), index);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->evidence, (std::vector<c::EvidenceRef>{{c::CitationId("B"), "loc://b"}, {c::CitationId("A"), "loc://a"}}));
  ASSERT_EQ(two->provenance.citations.size(), 2u);
  EXPECT_EQ(two->provenance.citations[0].page, 3u);
  EXPECT_EQ(two->provenance.source_hash, "sha256:" + base::short_stable_key("vd:loc://b"));
  EXPECT_EQ(two->provenance.source_hash.size(), 23u);
  EXPECT_EQ(two->group, "group-r-k");

  // Sureness is scaled by 1000 and clamped to 0..1000. For example, 0.85 gives 850, -0.2 gives 0,
  // 1.7 gives 1000 and 0.0005 gives 1; no sureness stays absent.
  const std::pair<std::optional<float>, std::optional<std::uint16_t>> permille[] = {
      {1.0f, 1000}, {0.85f, 850}, {-0.2f, 0}, {1.7f, 1000}, {0.0005f, 1}, {std::nullopt, std::nullopt}};
  for (const auto& [sureness, expected] : permille)
    EXPECT_EQ(tabular_cell_change_from_export_cell(cell({"A"}, sureness), index)->provenance.sureness_permille, expected);

  // A citation missing from the index ("Z") or no citation at all is refused with GateBlocked.
  for (const auto& ids : {std::vector<std::string>{"A", "Z"}, std::vector<std::string>{}}) {
    auto refused = tabular_cell_change_from_export_cell(cell(ids, 1.0f), index);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_gate_blocked(refused.error()));
  }
}

// A stored change value nests lists: the payload reader bounds the depth, and a list inside a
// list reads but does not become a contract value.
TEST(LeaveGridStoredProposal, NestedCellValuesAreBounded) {
  auto payload = [](const std::string& value) {
    return R"({"baseCheckpointId":"cp","proposal":{"kind":"tabularGrid","grid":"g","base_checkpoint":"cp",)"
           R"("gate_report":{"unconfirmedCritical":0,"unconfirmedIncludedMaterial":0,"staleOrError":0,"sourceMismatch":0},)"
           R"("changes":[{"group":"g","row":"r","column":"c","value":)" +
           value +
           R"(,"evidence":[],"sourceHash":"h","citations":[],"gateStatus":"confirmed","sourceHashCurrent":true}]},)"
           R"("groupedChanges":[]})";
  };
  // nested(d) wraps the text value in d list levels. For example, nested(2) is
  // {"list":[{"list":[{"text":"x"}]}]}.
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"list":[)";
    text += R"({"text":"x"})";
    for (std::size_t i = 0; i < depth; ++i) text += "]}";
    return text;
  };
  // Two levels are within the reader's depth limit, but a list inside a list is refused when the
  // proposal becomes a contract.
  auto shallow = read_review_packet_payload(payload(nested(2)));
  ASSERT_TRUE(shallow) << shallow.error().message;
  auto refused = std::get<PersistedTabularGridProposal>(shallow->proposal).to_contract();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_gate_blocked(refused.error()));

  // 5000 levels exceed the reader's 128-level limit, so the whole payload is refused before any
  // proposal is built.
  auto deep = read_review_packet_payload(payload(nested(5000)));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nesting deeper than 128"), std::string::npos) << deep.error().message;
}

}  // namespace
}  // namespace vandrels::desktop::ipc
