/*
 * Reconciles invoices against payments one verfahren_id group at a time. Each invoice becomes a
 * row of three cells: its reference text (material), its invoice date (critical) and its amount
 * (critical), all carrying the invoice's provenance. A proposed match outcome is attached to each
 * row. Groups appear in the order their ids first appear among the invoices. Afterwards, any
 * payment with no invoice of the same group and amount is listed as unmatched.
 */
#include "vandrels/tabular/reconciliation.hpp"

#include <algorithm>
#include <string>

namespace vandrels::tabular {

namespace {

namespace v = c::cell_value;

ReconciliationCell invoice_cell(c::CellValue value, const Invoice& invoice, c::Criticality criticality) {
  return ReconciliationCell{std::move(value), invoice.provenance, criticality};
}

// A payment without a verfahren_id is never booked to a group, so it can only appear among the
// unmatched payments.
bool booked_to(const Payment& payment, const std::string& verfahren_id) {
  return payment.verfahren_id && *payment.verfahren_id == verfahren_id;
}

}  // namespace

// Matching compares amounts only; dates play no part. With no payment of the same amount the
// outcome is open. With two such payments it is a gap. With exactly one, it is still a gap when
// any other invoice of the group has that amount: two invoices of 400 and one payment of 400 make
// both invoices gaps.
MatchOutcome resolve_outcome(const Invoice& invoice, std::span<const Invoice> verfahren_invoices,
                             std::span<const Payment> verfahren_payments) {
  const Payment* candidate = nullptr;
  std::size_t candidates = 0;
  for (const auto& payment : verfahren_payments) {
    if (payment.betrag != invoice.betrag) continue;
    // Only the first candidate is kept, but counting goes on so that a second candidate is
    // detected.
    if (++candidates == 1) candidate = &payment;
  }
  if (candidates == 0) return match_outcome::OpenProposed{};
  if (candidates > 1) return match_outcome::Gap{GapReason::AmbiguousCandidates};
  const auto same_money = std::count_if(verfahren_invoices.begin(), verfahren_invoices.end(),
                                        [&](const Invoice& other) { return other.betrag == invoice.betrag; });
  // The count includes the invoice itself, so 1 means no other invoice of the group shares its
  // amount.
  if (same_money != 1) return match_outcome::Gap{GapReason::AmbiguousCandidates};
  return match_outcome::MatchProposed{candidate->eingangsdatum, candidate->betrag, candidate->provenance};
}

VerguetungReconciliation reconcile_verguetung(std::span<const Invoice> invoices, std::span<const Payment> payments) {
  VerguetungReconciliation out;
  // A vector with a linear find keeps the ids in the order they first appear.
  std::vector<std::string> verfahren_ids;
  for (const auto& invoice : invoices)
    if (std::find(verfahren_ids.begin(), verfahren_ids.end(), invoice.verfahren_id) == verfahren_ids.end())
      verfahren_ids.push_back(invoice.verfahren_id);

  for (const auto& id : verfahren_ids) {
    // Invoices and payments are filtered again from the whole input for every group.
    std::vector<Invoice> own_invoices;
    for (const auto& invoice : invoices)
      if (invoice.verfahren_id == id) own_invoices.push_back(invoice);
    std::vector<Payment> own_payments;
    for (const auto& payment : payments)
      if (booked_to(payment, id)) own_payments.push_back(payment);

    VerfahrenReconciliation group{id, {}};
    for (const auto& invoice : own_invoices) {
      group.rows.push_back(ReconciliationRow{
          invoice_cell(v::Text{invoice.geschaeftszeichen}, invoice, c::Criticality::Material),
          invoice_cell(v::Date{invoice.rechnungsdatum}, invoice, c::Criticality::Critical),
          invoice_cell(v::Currency{std::to_string(invoice.betrag.amount_minor), invoice.betrag.currency_code}, invoice,
                       c::Criticality::Critical),
          resolve_outcome(invoice, own_invoices, own_payments)});
    }
    out.verfahren.push_back(std::move(group));
  }

  // A payment counts as matched when any invoice of its group has the same amount, even if that
  // invoice's outcome was a gap.
  for (const auto& payment : payments) {
    const bool has_invoice = payment.verfahren_id && std::any_of(invoices.begin(), invoices.end(), [&](const Invoice& invoice) {
                               return invoice.verfahren_id == *payment.verfahren_id && invoice.betrag == payment.betrag;
                             });
    if (!has_invoice)
      out.unmatched_payments.push_back(
          UnmatchedPayment{payment.verfahren_id, payment.eingangsdatum, payment.betrag, payment.provenance});
  }
  return out;
}

}  // namespace vandrels::tabular
