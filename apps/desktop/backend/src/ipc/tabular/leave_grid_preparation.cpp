// The reconciliation seen as a tabular grid, and one grid cell as a staged cell change.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ipc/errors.hpp"
#include "ipc/tabular/leave_grid.hpp"
#include "vandrels/base/hash.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace t = vandrels::tabular;

namespace {

// Every citation span names this one vault document, so the source hash of a staged cell change
// varies only with the span's locator.
constexpr std::string_view kVaultDoc = "vault-doc-reconciliation-fixture";
// Stamped on every prepared cell as its extraction source, together with the run id below.
constexpr std::string_view kExtractionSource = "local-fixture:reconciliation";
constexpr std::string_view kRunId = "run-t07c-reconciliation-fixture";

using SpanMap = std::map<std::string, c::CitationSpan, std::less<>>;
using RecordMap = std::map<std::string, c::BoundaryAuditRecord, std::less<>>;

// Collects cells in the order they are pushed, plus one span and one boundary record per source,
// keyed by citation text. Because the keys live in std::map, reading the maps back yields them in
// byte order of the citation text.
struct Builder {
  std::vector<t::TabularExportCell> cells;
  SpanMap spans;
  RecordMap records;

  // The first cell that cites a source fixes its span.
  void push(std::uint32_t row_index, std::uint32_t column_index, const std::string& row_id, std::string_view column_id,
            std::optional<c::CellValue> value, c::Criticality criticality, c::GateStatus gate_status,
            const t::CellProvenance& provenance, std::string_view display) {
    // The key is the citation's text form. A later cell citing the same source finds the key
    // present and leaves the span, including its quoted display text, as the first cell set it.
    const std::string& key = provenance.citation.text();
    if (!spans.contains(key)) spans.emplace(key, citation_span(provenance, display));
    if (!records.contains(key)) records.emplace(key, boundary_record(key));

    // Apart from value, criticality and checkoff state, every cell gets the same fixed fields:
    // included, run done, source hash current, sureness 1.0, and no authority check required.
    t::TabularExportCell cell;
    cell.cell.authority_check = c::authority_check_status::NotRequired{};
    cell.cell.row_id = c::RowId(row_id);
    cell.cell.column_id = c::ColumnId(std::string(column_id));
    cell.cell.citations = {provenance.citation};
    cell.cell.extraction_source = std::string(kExtractionSource);
    cell.cell.run_id = std::string(kRunId);
    cell.cell.value = std::move(value);
    // Full sureness; sureness_permille later turns 1.0 into 1000.
    cell.cell.sureness = 1.0f;
    cell.cell.checkoff_state = gate_status;
    cell.cell.run_state = c::CellRunState::Done;
    cell.cell.included = true;
    cell.cell.source_hash_current = true;
    cell.cell.criticality = criticality;
    cell.row_index = row_index;
    cell.column_index = column_index;
    cells.push_back(std::move(cell));
  }

  // Cells taken straight from the reconciliation always start Pending and quote their own value as
  // display text.
  void push_reconciliation_cell(std::uint32_t row_index, std::uint32_t column_index, const std::string& row_id,
                                std::string_view column_id, const t::ReconciliationCell& cell) {
    push(row_index, column_index, row_id, column_id, cell.value, cell.criticality, c::GateStatus::Pending, cell.provenance,
         display_of(cell.value));
  }

  // Money as its minor units, unscaled ("100000 EUR").
  static std::string display_of(const c::CellValue& value) {
    namespace v = c::cell_value;
    // Visits through the variant base, so std::visit sees a plain std::variant rather than the
    // derived CellValue.
    return std::visit(
        [](const auto& alt) -> std::string {
          using A = std::decay_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, v::Currency>) {
            return alt.minor_units + " " + alt.currency_code;
          } else if constexpr (std::is_same_v<A, v::Boolean>) {
            return alt.value ? "true" : "false";
          } else if constexpr (std::is_same_v<A, v::List>) {
            // A list shows only its length, so three items display as "3 list item(s)" and their
            // contents never reach the span quote.
            return std::to_string(alt.value.size()) + " list item(s)";
          } else {
            // Each remaining alternative carries its text in value, and that text is shown as is.
            return alt.value;
          }
        },
        static_cast<const c::CellValue::variant&>(value));
  }
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the code points
// of valid UTF-8. For example, "Gap" gives 3, "ü" (two bytes) gives 1, and "Zahlungseingang ist
// ein Gap" gives 27.
std::uint32_t scalar_count(std::string_view text) {
  return static_cast<std::uint32_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::optional<std::uint16_t> sureness_permille(const std::optional<float>& sureness) {
  if (!sureness) return std::nullopt;
  const float bounded = *sureness >= 0.0f ? std::min(*sureness, 1.0f) : 0.0f;  // NaN counts as 0
  return static_cast<std::uint16_t>(std::floor(bounded * 1000.0f + 0.5f));
}

}  // namespace

// The span always starts at character 0 and ends after the whole display text, with no page or
// segment. An empty display still gets end 1, so no span has zero length.
c::CitationSpan citation_span(const t::CellProvenance& provenance, std::string_view display) {
  return c::CitationSpan{provenance.citation, c::VaultDocId(std::string(kVaultDoc)), std::nullopt, std::nullopt, 0,
                         std::max<std::uint32_t>(1, scalar_count(display)), std::string(display), provenance.locator};
}

// Each record reports no finding under the leave-grid policy and classes the data as Privileged.
// It stores the citation's byte length and a "fixture:" key derived from the citation text, so
// equal citations give equal records.
c::BoundaryAuditRecord boundary_record(std::string_view citation) {
  return c::BoundaryAuditRecord{c::boundary_finding::None{},
                                std::string(kLeaveGridPolicyId),
                                std::string(citation),
                                "fixture:" + base::short_stable_key(citation),
                                citation.size(),
                                c::DlpDataClass::Privileged};
}

// row_index runs across all Verfahren starting at 1, while row_number restarts in each Verfahren.
// For example, two groups of 2 and 1 rows give indices 1, 2, 3 with ids verfahren-1-row-1,
// verfahren-1-row-2 and verfahren-2-row-1. Verfahren are numbered by position, not by their id.
PreparedLeaveGrid prepare_reconciliation_leave_grid(std::string_view base_checkpoint, const t::VerguetungReconciliation& reconciliation) {
  namespace m = t::match_outcome;
  Builder builder;
  std::uint32_t row_index = 1;
  std::size_t verfahren_number = 0;
  for (const auto& group : reconciliation.verfahren) {
    ++verfahren_number;
    std::size_t row_number = 0;
    for (const auto& row : group.rows) {
      const std::string row_id = "verfahren-" + std::to_string(verfahren_number) + "-row-" + std::to_string(++row_number);
      // Columns 1 to 3 come from the invoice cells and keep the criticality the reconciliation
      // gave them.
      builder.push_reconciliation_cell(row_index, 1, row_id, "geschaeftszeichen", row.geschaeftszeichen);
      builder.push_reconciliation_cell(row_index, 2, row_id, "rechnungsdatum", row.rechnungsdatum);
      builder.push_reconciliation_cell(row_index, 3, row_id, "betrag", row.betrag);
      // A proposed match becomes a Critical date cell cited from the payment's own provenance, not
      // the invoice's.
      if (const auto* match = std::get_if<m::MatchProposed>(&row.zahlungseingang)) {
        builder.push(row_index, 4, row_id, "zahlungseingang", c::CellValue(c::cell_value::Date{match->eingangsdatum}),
                     c::Criticality::Critical, c::GateStatus::Pending, match->provenance, "Zahlungseingang " + match->eingangsdatum);
      } else if (std::holds_alternative<m::OpenProposed>(row.zahlungseingang)) {
        // An open row has no payment to cite, so its "offen" cell borrows the citation of the
        // invoice amount.
        builder.push(row_index, 4, row_id, "zahlungseingang", c::CellValue(c::cell_value::Enum{"offen"}), c::Criticality::Critical,
                     c::GateStatus::Pending, row.betrag.provenance, "Kein Zahlungseingang eindeutig gefunden");
      } else {
        // Any other outcome is treated as a gap: no value, checkoff state Gap instead of Pending,
        // and again the amount's citation.
        builder.push(row_index, 4, row_id, "zahlungseingang", std::nullopt, c::Criticality::Critical, c::GateStatus::Gap,
                     row.betrag.provenance, "Zahlungseingang ist ein Gap");
      }
      // Advanced once per invoice row. Exactly one column-4 branch runs, so every row yields
      // exactly four cells.
      ++row_index;
    }
  }

  PreparedLeaveGrid out;
  out.base_checkpoint = std::string(base_checkpoint);
  out.input.cells = std::move(builder.cells);
  // Map order puts citations and boundary records in byte order of the citation text, regardless
  // of the order in which cells first cited them.
  for (auto& [key, span] : builder.spans) out.input.citations.push_back(std::move(span));
  for (auto& [key, record] : builder.records) out.input.boundary_records.push_back(std::move(record));
  // The data class Privileged matches the class of every boundary record; the policy's second
  // member stays empty.
  out.input.policy = c::DlpBoundaryPolicy{std::string(kLeaveGridPolicyId), {}, c::DlpDataClass::Privileged};
  return out;
}

// Each citation of the cell is looked up in the index. The first missing one ends with GateBlocked
// before anything is built, and a cell without citations is refused after the loop. The kept
// pointers point into the index and are used only within this call.
std::expected<c::TabularCellChange, IpcErrorDto> tabular_cell_change_from_export_cell(const t::TabularExportCell& export_cell,
                                                                                      const CitationIndex& index) {
  const c::LeaveGridCell& cell = export_cell.cell;
  std::vector<const c::CitationSpan*> spans;
  for (const auto& citation : cell.citations) {
    auto found = index.find(citation.text());
    if (found == index.end())
      return std::unexpected(gate_blocked("leave grid: citation " + citation.text() + " has no span"));
    spans.push_back(&found->second);
  }
  if (spans.empty()) return std::unexpected(gate_blocked("leave grid: cell " + cell.row_id.text() + " cites nothing"));

  c::TabularCellChange change;
  // Group and verdict ids are both built from the row and column display forms, so the same cell
  // yields the same ids on every call.
  change.group = "group-" + cell.row_id.display() + "-" + cell.column_id.display();
  change.row = cell.row_id.text();
  change.column = cell.column_id;
  // Adds one evidence reference and one provenance entry per span, in the cell's citation order.
  for (const c::CitationSpan* span : spans) {
    change.evidence.push_back(c::EvidenceRef{span->citation, span->locator});
    change.provenance.citations.push_back(c::TabularCitationProvenance{span->citation, span->vault_doc, span->page, span->segment,
                                                                       span->char_start, span->char_end, span->verbatim_quote,
                                                                       span->locator});
  }
  // Only the first span feeds the source hash, so further citations of a cell leave it unchanged.
  change.provenance.source_hash = "sha256:" + base::short_stable_key(spans.front()->vault_doc.text() + ":" + spans.front()->locator);
  change.provenance.sureness_permille = sureness_permille(cell.sureness);
  change.verdict_ref = "verdict:" + cell.row_id.display() + ":" + cell.column_id.display();
  // Copies the checkoff state, so the Pending and Gap set during preparation carry into the
  // proposal.
  change.gate_status = cell.checkoff_state;
  change.value = cell.value;
  change.source_hash_current = cell.source_hash_current;
  return change;
}

// The message gives only the position of the error's alternative, through index(), and none of its
// details.
IpcErrorDto tabular_export_error_to_ipc(const t::TabularExportError& error) {
  return gate_blocked("tabular export refused (kind " + std::to_string(error.index()) + ")");
}

}  // namespace vandrels::desktop::ipc
