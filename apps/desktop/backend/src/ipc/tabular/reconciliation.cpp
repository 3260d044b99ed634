/*
 * Turns the built-in data set into the read-only reconciliation grid. The text is parsed into the
 * data-set records, and each entry is checked for blank texts and converted into tabular invoices
 * and payments. reconcile_verguetung matches them, and the conversion functions map the result
 * onto the command records. Only parsing and the blank checks can fail, and always with
 * GateBlocked. reconcile_payments checks the workspace before any of this runs.
 */
#include "ipc/tabular/reconciliation.hpp"

#include <utility>

#include "ipc/errors.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace t = vandrels::tabular;

namespace {

// Blankness is decided by base::is_blank, and the message names the field, e.g. "reconciliation
// data set: blank citation".
std::expected<void, IpcErrorDto> not_blank(std::string_view text, std::string_view what) {
  if (base::is_blank(text)) return std::unexpected(gate_blocked(std::string("reconciliation data set: blank ") + std::string(what)));
  return {};
}

// The switch names every enumerator; the return after it covers only a value outside them.
ReconciliationCriticalityDto criticality_dto(c::Criticality criticality) {
  switch (criticality) {
    case c::Criticality::Informational: return ReconciliationCriticalityDto::Informational;
    case c::Criticality::Material: return ReconciliationCriticalityDto::Material;
    case c::Criticality::Critical: return ReconciliationCriticalityDto::Critical;
  }
  return ReconciliationCriticalityDto::Informational;
}

ReconciliationCellDto cell_dto(const t::ReconciliationCell& cell) {
  return ReconciliationCellDto{cell_value_dto_from_contract(cell.value), provenance_dto(cell.provenance),
                               criticality_dto(cell.criticality)};
}

}  // namespace

// ---- the data set ----------------------------------------------------------------------------

std::expected<t::CellProvenance, IpcErrorDto> provenance_from_dto(ReconciliationProvenanceDto dto) {
  // The citation is checked before the locator, so when both are blank the message names the
  // citation.
  TRYV(not_blank(dto.citation, "citation"));
  TRYV(not_blank(dto.locator, "locator"));
  return t::CellProvenance{c::CitationId(std::move(dto.citation)), std::move(dto.locator)};
}

std::expected<t::Invoice, IpcErrorDto> invoice_from_fixture(ReconciliationInvoiceFixture entry) {
  // The checks run in this order and the first blank text decides the message. The amount itself
  // is not checked, so zero or negative amounts pass.
  TRYV(not_blank(entry.verfahren_id, "invoice verfahren_id"));
  TRYV(not_blank(entry.geschaeftszeichen, "invoice geschaeftszeichen"));
  TRYV(not_blank(entry.rechnungsdatum, "invoice rechnungsdatum"));
  TRYV(not_blank(entry.betrag.currency_code, "invoice currency_code"));
  t::CellProvenance provenance = TRY(provenance_from_dto(std::move(entry.provenance)));
  return t::Invoice{std::move(entry.verfahren_id), std::move(entry.geschaeftszeichen), std::move(entry.rechnungsdatum),
                    t::Money{entry.betrag.amount_minor, std::move(entry.betrag.currency_code)}, std::move(provenance)};
}

std::expected<t::Payment, IpcErrorDto> payment_from_fixture(ReconciliationPaymentFixture entry) {
  TRYV(not_blank(entry.eingangsdatum, "payment eingangsdatum"));
  // A blank id is refused, not taken for a payment without Verfahren.
  if (entry.verfahren_id) TRYV(not_blank(*entry.verfahren_id, "payment verfahren_id"));
  TRYV(not_blank(entry.betrag.currency_code, "payment currency_code"));
  t::CellProvenance provenance = TRY(provenance_from_dto(std::move(entry.provenance)));
  return t::Payment{std::move(entry.verfahren_id), std::move(entry.eingangsdatum),
                    t::Money{entry.betrag.amount_minor, std::move(entry.betrag.currency_code)}, std::move(provenance)};
}

std::expected<ReconciliationInput, IpcErrorDto> load_reconciliation_fixture_from(std::string_view text) {
  auto fixture = base::from_stored_text<ReconciliationFixture>(text);
  // The parser's own message is carried into the GateBlocked text.
  if (!fixture) return std::unexpected(gate_blocked("reconciliation data set: " + fixture.error().message));
  ReconciliationInput out;
  out.invoices.reserve(fixture->invoices.size());
  // TRY returns at the first refused invoice, so payments are examined only once every invoice has
  // converted.
  for (auto& entry : fixture->invoices) out.invoices.push_back(TRY(invoice_from_fixture(std::move(entry))));
  out.payments.reserve(fixture->payments.size());
  for (auto& entry : fixture->payments) out.payments.push_back(TRY(payment_from_fixture(std::move(entry))));
  return out;
}

std::expected<ReconciliationInput, IpcErrorDto> load_reconciliation_fixture() {
  return load_reconciliation_fixture_from(reconciliation_fixture_text());
}

// ---- conversions -----------------------------------------------------------------------------

MoneyDto money_dto(const t::Money& money) { return MoneyDto{std::to_string(money.amount_minor), money.currency_code}; }

// The citation travels as its display form.
ReconciliationProvenanceDto provenance_dto(const t::CellProvenance& provenance) {
  return ReconciliationProvenanceDto{provenance.citation.display(), provenance.locator};
}

// A Gap is always reported as AmbiguousCandidates. An outcome that is neither a match nor a gap
// becomes OpenProposed.
ReconciliationMatchOutcomeDto match_outcome_dto_of(const t::MatchOutcome& outcome) {
  namespace m = t::match_outcome;
  if (const auto* match = std::get_if<m::MatchProposed>(&outcome))
    return match_outcome_dto::MatchProposed{match->eingangsdatum, money_dto(match->betrag), provenance_dto(match->provenance)};
  if (std::holds_alternative<m::Gap>(outcome)) return match_outcome_dto::Gap{ReconciliationGapReasonDto::AmbiguousCandidates};
  return match_outcome_dto::OpenProposed{};
}

ReconciliationGridDto reconciliation_grid_dto(const t::VerguetungReconciliation& reconciliation) {
  ReconciliationGridDto out;
  for (const auto& group : reconciliation.verfahren) {
    VerfahrenReconciliationDto dto{group.verfahren_id, {}};
    for (const auto& row : group.rows)
      dto.rows.push_back(ReconciliationRowDto{cell_dto(row.geschaeftszeichen), cell_dto(row.rechnungsdatum), cell_dto(row.betrag),
                                              match_outcome_dto_of(row.zahlungseingang), true,
                                              std::holds_alternative<t::match_outcome::MatchProposed>(row.zahlungseingang)});
    out.verfahren.push_back(std::move(dto));
  }
  for (const auto& payment : reconciliation.unmatched_payments)
    out.unmatched_payments.push_back(UnmatchedPaymentDto{payment.verfahren_id, payment.eingangsdatum, money_dto(payment.betrag),
                                                         provenance_dto(payment.provenance)});
  // The three flags are copied from the reconciliation rather than fixed here, while ui_state is
  // always Success.
  out.read_only = reconciliation.read_only;
  out.system_of_record = reconciliation.system_of_record;
  out.auto_confirmed = reconciliation.auto_confirmed;
  out.ui_state = UiStateDto::Success;
  return out;
}

// ---- the command -----------------------------------------------------------------------------

std::expected<ReconciliationGridDto, IpcErrorDto> reconcile_payments(AppRuntime& runtime, const ReconcilePaymentsReq& req) {
  // Only existence matters; the workspace record is discarded, so its state changes nothing in the
  // grid.
  TRYV(get_workspace(runtime, req.workspace_id));
  const ReconciliationInput input = TRY(load_reconciliation_fixture());
  // The data set is reread and rematched on every call, and nothing is kept between calls.
  return reconciliation_grid_dto(t::reconcile_verguetung(input.invoices, input.payments));
}

}  // namespace vandrels::desktop::ipc
