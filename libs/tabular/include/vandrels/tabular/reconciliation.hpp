#pragma once
// Payment reconciliation: received payments matched against issued fee invoices, separately for
// each proceeding (Verfahren). The matching is exact and read-only: a payment fits an invoice
// only of the same Verfahren with the same amount and the same currency code (compared byte for
// byte), never by tolerance, date or partial sums, and nothing it proposes is confirmed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vandrels/contracts/tabular.hpp"

namespace vandrels::tabular {

namespace c = vandrels::contracts;

struct Money {
  std::int64_t amount_minor = 0;  // minor units: 100000 EUR is 1000.00 EUR
  std::string currency_code;      // as supplied: "EUR" and "eur" differ
  friend bool operator==(const Money&, const Money&) = default;
};

// Where a value comes from: the source document and the place in it.
struct CellProvenance {
  c::CitationId citation;
  std::string locator;
  friend bool operator==(const CellProvenance&, const CellProvenance&) = default;
};

struct Invoice {
  std::string verfahren_id;
  std::string geschaeftszeichen;
  std::string rechnungsdatum;  // never parsed
  Money betrag;
  CellProvenance provenance;
  friend bool operator==(const Invoice&, const Invoice&) = default;
};

struct Payment {
  std::optional<std::string> verfahren_id;  // none: booked to no Verfahren
  std::string eingangsdatum;                // never parsed
  Money betrag;
  CellProvenance provenance;
  friend bool operator==(const Payment&, const Payment&) = default;
};

// One displayed value of a row: Text, Date or Currency.
struct ReconciliationCell {
  c::CellValue value;
  CellProvenance provenance;
  c::Criticality criticality = c::Criticality::Informational;
  friend bool operator==(const ReconciliationCell&, const ReconciliationCell&) = default;
};

enum class GapReason : std::uint8_t { AmbiguousCandidates };

namespace match_outcome {
// Exactly one payment fits and no other invoice of the Verfahren has its money: a proposal.
struct MatchProposed {
  std::string eingangsdatum;
  Money betrag;
  CellProvenance provenance;
  friend bool operator==(const MatchProposed&, const MatchProposed&) = default;
};
// No payment of the Verfahren has the invoice's money.
struct OpenProposed {
  friend bool operator==(const OpenProposed&, const OpenProposed&) = default;
};
// A payment exists but the assignment is not unique.
struct Gap {
  GapReason reason = GapReason::AmbiguousCandidates;
  friend bool operator==(const Gap&, const Gap&) = default;
};
}  // namespace match_outcome

struct MatchOutcome : std::variant<match_outcome::MatchProposed, match_outcome::OpenProposed, match_outcome::Gap> {
  using variant::variant;
  friend bool operator==(const MatchOutcome&, const MatchOutcome&) = default;
};

// One invoice: its number (Material), date and amount (both Critical), all citing the invoice,
// and the payment outcome.
struct ReconciliationRow {
  ReconciliationCell geschaeftszeichen;
  ReconciliationCell rechnungsdatum;
  ReconciliationCell betrag;
  MatchOutcome zahlungseingang;
  friend bool operator==(const ReconciliationRow&, const ReconciliationRow&) = default;
};

struct VerfahrenReconciliation {
  std::string verfahren_id;
  std::vector<ReconciliationRow> rows;  // one per invoice, in invoice order
  friend bool operator==(const VerfahrenReconciliation&, const VerfahrenReconciliation&) = default;
};

struct UnmatchedPayment {
  std::optional<std::string> verfahren_id;
  std::string eingangsdatum;
  Money betrag;
  CellProvenance provenance;
  friend bool operator==(const UnmatchedPayment&, const UnmatchedPayment&) = default;
};

struct VerguetungReconciliation {
  std::vector<VerfahrenReconciliation> verfahren;  // in order of first appearance among the invoices
  std::vector<UnmatchedPayment> unmatched_payments;  // in payment order
  bool read_only = true;
  bool system_of_record = false;
  bool auto_confirmed = false;
  friend bool operator==(const VerguetungReconciliation&, const VerguetungReconciliation&) = default;
};

// Never fails. A Verfahren appears only when it has an invoice. A payment is unmatched when it
// has no Verfahren, or when no invoice of its Verfahren has its money; a payment in a gap is
// neither proposed nor unmatched.
VerguetungReconciliation reconcile_verguetung(std::span<const Invoice> invoices, std::span<const Payment> payments);

// The outcome of one invoice against the invoices and payments of its own Verfahren: several
// candidate payments, or one candidate shared by invoices of the same money, is a gap; candidates
// are never ranked.
MatchOutcome resolve_outcome(const Invoice& invoice, std::span<const Invoice> verfahren_invoices,
                             std::span<const Payment> verfahren_payments);

}  // namespace vandrels::tabular
