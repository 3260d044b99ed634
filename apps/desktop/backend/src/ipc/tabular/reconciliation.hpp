/*
 * Declares three layers of records for payment reconciliation. The data-set records are what the
 * built-in text is read into. ReconciliationInput holds the validated invoices and payments handed
 * to matching. The command records carry the grid back to the page. Each record's describe
 * function lists its fields by name for the b:: record machinery that reads and writes them, and
 * the data-set records add the snake_case rule. Data flows one way: data-set records become
 * tabular types through the loaders, reconcile_payments matches them, and the conversions turn the
 * tabular result into command records.
 */
#pragma once
// Payment reconciliation as the page sees it: `reconcile_payments` loads the built-in data set
// of issued fee invoices and received payments, matches them per Verfahren and answers the
// read-only grid. Nothing is stored and nothing is confirmed. The data set loading and the grid
// records are shared with the leave-grid gate.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/review_packets/tabular_packet.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/tabular/reconciliation.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

// ---- the built-in data set (snake_case keys; a repeated key is refused) ----------------------

struct ReconciliationProvenanceDto {
  // The citation id text; it is refused when blank on loading, and on the way out it holds the
  // citation's display form.
  std::string citation;
  // Where inside the source the value sits; it is also refused when blank.
  std::string locator;
  friend bool operator==(const ReconciliationProvenanceDto&, const ReconciliationProvenanceDto&) = default;
};
constexpr auto describe(b::Tag<ReconciliationProvenanceDto>) {
  using R = ReconciliationProvenanceDto;
  return b::record<R>("ReconciliationProvenanceDto", b::field("citation", &R::citation), b::field("locator", &R::locator));
}

// An amount in minor units as an integer, with its currency code. The code must be non-blank,
// while the amount may be any std::int64_t, including zero or a negative value.
struct MoneyFixture {
  std::int64_t amount_minor = 0;
  std::string currency_code;
};
// The snake_case rule applies to the keys of this record and of every data-set record below.
constexpr auto describe(b::Tag<MoneyFixture>) {
  using R = MoneyFixture;
  return b::record<R>("MoneyFixture", b::field("amount_minor", &R::amount_minor), b::field("currency_code", &R::currency_code))
      .rule(b::Rename::SnakeCase);
}

// One issued invoice. All four of its texts and its currency code must be non-blank, or loading
// stops with GateBlocked.
struct ReconciliationInvoiceFixture {
  std::string verfahren_id;
  std::string geschaeftszeichen;
  std::string rechnungsdatum;
  MoneyFixture betrag;
  ReconciliationProvenanceDto provenance;
};
constexpr auto describe(b::Tag<ReconciliationInvoiceFixture>) {
  using R = ReconciliationInvoiceFixture;
  return b::record<R>("ReconciliationInvoiceFixture", b::field("verfahren_id", &R::verfahren_id),
                      b::field("geschaeftszeichen", &R::geschaeftszeichen), b::field("rechnungsdatum", &R::rechnungsdatum),
                      b::field("betrag", &R::betrag), b::field("provenance", &R::provenance))
      .rule(b::Rename::SnakeCase);
}

// One received payment. An absent Verfahren id is allowed, but a present and blank one is refused.
struct ReconciliationPaymentFixture {
  std::optional<std::string> verfahren_id;  // a missing key reads as null
  std::string eingangsdatum;
  MoneyFixture betrag;
  ReconciliationProvenanceDto provenance;
};
constexpr auto describe(b::Tag<ReconciliationPaymentFixture>) {
  using R = ReconciliationPaymentFixture;
  // b::kDefault lets the key be absent and leaves the optional empty.
  return b::record<R>("ReconciliationPaymentFixture", b::field("verfahren_id", &R::verfahren_id, b::kDefault),
                      b::field("eingangsdatum", &R::eingangsdatum), b::field("betrag", &R::betrag),
                      b::field("provenance", &R::provenance))
      .rule(b::Rename::SnakeCase);
}

// "task_id", "slice" and "note" describe the data set and are not read.
struct ReconciliationFixture {
  // Validated before the payments, so a refused invoice hides any refused payment.
  std::vector<ReconciliationInvoiceFixture> invoices;
  std::vector<ReconciliationPaymentFixture> payments;
};
constexpr auto describe(b::Tag<ReconciliationFixture>) {
  using R = ReconciliationFixture;
  return b::record<R>("ReconciliationFixture", b::field("invoices", &R::invoices), b::field("payments", &R::payments))
      .rule(b::Rename::SnakeCase);
}

// The data set compiled into the application.
std::string_view reconciliation_fixture_text();

// Validated data in the data set's order, ready for matching; every text in it is non-blank.
struct ReconciliationInput {
  std::vector<tabular::Invoice> invoices;
  std::vector<tabular::Payment> payments;
};

// GateBlocked when the text does not read as the data set or an entry has a blank text (the
// first refused entry decides; invoices before payments).
std::expected<ReconciliationInput, IpcErrorDto> load_reconciliation_fixture_from(std::string_view text);
// Reads the compiled-in text through load_reconciliation_fixture_from, so it fails in exactly the
// same cases.
std::expected<ReconciliationInput, IpcErrorDto> load_reconciliation_fixture();

// Each takes its entry by value and moves the texts out; the first blank text decides the
// GateBlocked message.
std::expected<tabular::Invoice, IpcErrorDto> invoice_from_fixture(ReconciliationInvoiceFixture entry);
std::expected<tabular::Payment, IpcErrorDto> payment_from_fixture(ReconciliationPaymentFixture entry);
std::expected<tabular::CellProvenance, IpcErrorDto> provenance_from_dto(ReconciliationProvenanceDto dto);

// ---- the command records ---------------------------------------------------------------------

struct ReconcilePaymentsReq {
  // Only used to look the workspace up; the grid does not depend on which workspace it is.
  std::string workspace_id;
};
constexpr auto describe(b::Tag<ReconcilePaymentsReq>) {
  return b::record<ReconcilePaymentsReq>("ReconcilePaymentsReq", b::field("workspace_id", &ReconcilePaymentsReq::workspace_id));
}

// The amount as decimal text: "-" for a negative amount, no grouping, no leading zeros.
struct MoneyDto {
  // Made with std::to_string of the integer amount, so -2500 becomes "-2500" and 0 becomes "0".
  std::string amount_minor;
  std::string currency_code;
  friend bool operator==(const MoneyDto&, const MoneyDto&) = default;
};
constexpr auto describe(b::Tag<MoneyDto>) {
  return b::record<MoneyDto>("MoneyDto", b::field("amount_minor", &MoneyDto::amount_minor),
                             b::field("currency_code", &MoneyDto::currency_code));
}

// One value per contract criticality, mapped one to one by the conversion.
enum class ReconciliationCriticalityDto : std::uint8_t { Informational, Material, Critical };
constexpr auto describe(b::Tag<ReconciliationCriticalityDto>) {
  return b::enumeration<ReconciliationCriticalityDto>("ReconciliationCriticalityDto", "Informational", "Material", "Critical");
}

// The only gap reason there is, so every gap in the grid carries it.
enum class ReconciliationGapReasonDto : std::uint8_t { AmbiguousCandidates };
constexpr auto describe(b::Tag<ReconciliationGapReasonDto>) {
  return b::enumeration<ReconciliationGapReasonDto>("ReconciliationGapReasonDto", "AmbiguousCandidates");
}

// One invoice cell as the page shows it: its value, the citation and locator it comes from, and
// how critical it is.
struct ReconciliationCellDto {
  ReconciliationCellValueDto value;
  ReconciliationProvenanceDto provenance;
  ReconciliationCriticalityDto criticality = ReconciliationCriticalityDto::Informational;
  friend bool operator==(const ReconciliationCellDto&, const ReconciliationCellDto&) = default;
};
constexpr auto describe(b::Tag<ReconciliationCellDto>) {
  using R = ReconciliationCellDto;
  return b::record<R>("ReconciliationCellDto", b::field("value", &R::value), b::field("provenance", &R::provenance),
                      b::field("criticality", &R::criticality));
}

namespace match_outcome_dto {
// The proposed payment: its receipt date, its amount and the citation of the payment itself.
struct MatchProposed {
  std::string eingangsdatum;
  MoneyDto betrag;
  ReconciliationProvenanceDto provenance;
  friend bool operator==(const MatchProposed&, const MatchProposed&) = default;
};
constexpr auto describe(b::Tag<MatchProposed>) {
  return b::record<MatchProposed>("MatchProposed", b::field("eingangsdatum", &MatchProposed::eingangsdatum),
                                  b::field("betrag", &MatchProposed::betrag),
                                  b::field("provenance", &MatchProposed::provenance));
}
struct OpenProposed {
  friend bool operator==(const OpenProposed&, const OpenProposed&) = default;
};
constexpr auto describe(b::Tag<OpenProposed>) { return b::record<OpenProposed>("OpenProposed"); }
// The reason defaults to the single enumerator.
struct Gap {
  ReconciliationGapReasonDto reason = ReconciliationGapReasonDto::AmbiguousCandidates;
  friend bool operator==(const Gap&, const Gap&) = default;
};
constexpr auto describe(b::Tag<Gap>) { return b::record<Gap>("Gap", b::field("reason", &Gap::reason)); }
}  // namespace match_outcome_dto

// {"matchProposed": {...}}, the bare string "openProposed", or {"gap": {"reason": ...}}.
struct ReconciliationMatchOutcomeDto
    : std::variant<match_outcome_dto::MatchProposed, match_outcome_dto::OpenProposed, match_outcome_dto::Gap> {
  using variant::variant;
  friend bool operator==(const ReconciliationMatchOutcomeDto&, const ReconciliationMatchOutcomeDto&) = default;
};
constexpr auto describe(b::Tag<ReconciliationMatchOutcomeDto>) {
  namespace m = match_outcome_dto;
  return b::variant_of<ReconciliationMatchOutcomeDto, m::MatchProposed, m::OpenProposed, m::Gap>(
      "ReconciliationMatchOutcomeDto", "MatchProposed", "OpenProposed", "Gap");
}

// One invoice line: three invoice cells and the payment outcome for it.
struct ReconciliationRowDto {
  ReconciliationCellDto geschaeftszeichen;
  ReconciliationCellDto rechnungsdatum;
  ReconciliationCellDto betrag;
  ReconciliationMatchOutcomeDto zahlungseingang;
  // Every row stands for an issued invoice, and the conversion always sets this to true.
  bool issued = true;
  bool paid_proposed = false;  // true exactly for a proposed match
  friend bool operator==(const ReconciliationRowDto&, const ReconciliationRowDto&) = default;
};
constexpr auto describe(b::Tag<ReconciliationRowDto>) {
  using R = ReconciliationRowDto;
  return b::record<R>("ReconciliationRowDto", b::field("geschaeftszeichen", &R::geschaeftszeichen),
                      b::field("rechnungsdatum", &R::rechnungsdatum), b::field("betrag", &R::betrag),
                      b::field("zahlungseingang", &R::zahlungseingang), b::field("issued", &R::issued),
                      b::field("paid_proposed", &R::paid_proposed));
}

// One Verfahren with its rows, in the order the reconciliation lists them.
struct VerfahrenReconciliationDto {
  std::string verfahren_id;
  std::vector<ReconciliationRowDto> rows;
  friend bool operator==(const VerfahrenReconciliationDto&, const VerfahrenReconciliationDto&) = default;
};
constexpr auto describe(b::Tag<VerfahrenReconciliationDto>) {
  using R = VerfahrenReconciliationDto;
  return b::record<R>("VerfahrenReconciliationDto", b::field("verfahren_id", &R::verfahren_id), b::field("rows", &R::rows));
}

// A payment that matched no invoice row, kept in the reconciliation's order.
struct UnmatchedPaymentDto {
  std::optional<std::string> verfahren_id;  // written as null when the payment has none
  std::string eingangsdatum;
  MoneyDto betrag;
  ReconciliationProvenanceDto provenance;
  friend bool operator==(const UnmatchedPaymentDto&, const UnmatchedPaymentDto&) = default;
};
constexpr auto describe(b::Tag<UnmatchedPaymentDto>) {
  using R = UnmatchedPaymentDto;
  return b::record<R>("UnmatchedPaymentDto", b::field("verfahren_id", &R::verfahren_id),
                      b::field("eingangsdatum", &R::eingangsdatum), b::field("betrag", &R::betrag),
                      b::field("provenance", &R::provenance));
}

// The whole answer of reconcile_payments; the leave-grid outcome embeds it too.
struct ReconciliationGridDto {
  std::vector<VerfahrenReconciliationDto> verfahren;
  std::vector<UnmatchedPaymentDto> unmatched_payments;
  // These three flags are copied from the reconciliation result, so the defaults hold only for a
  // record built some other way.
  bool read_only = true;
  bool system_of_record = false;
  bool auto_confirmed = false;
  // Set to Success whenever the grid was built.
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const ReconciliationGridDto&, const ReconciliationGridDto&) = default;
};
constexpr auto describe(b::Tag<ReconciliationGridDto>) {
  using R = ReconciliationGridDto;
  return b::record<R>("ReconciliationGridDto", b::field("verfahren", &R::verfahren),
                      b::field("unmatched_payments", &R::unmatched_payments), b::field("read_only", &R::read_only),
                      b::field("system_of_record", &R::system_of_record), b::field("auto_confirmed", &R::auto_confirmed),
                      b::field("ui_state", &R::ui_state));
}

// ---- conversions into the command records (none fails) ----------------------------------------

MoneyDto money_dto(const tabular::Money& money);
// The citation as its display form, together with the locator.
ReconciliationProvenanceDto provenance_dto(const tabular::CellProvenance& provenance);
// Carries all three cases; a Gap always gets AmbiguousCandidates.
ReconciliationMatchOutcomeDto match_outcome_dto_of(const tabular::MatchOutcome& outcome);
// Keeps the order of groups, rows and unmatched payments, and sets ui_state to Success.
ReconciliationGridDto reconciliation_grid_dto(const tabular::VerguetungReconciliation& reconciliation);

// ---- the command -----------------------------------------------------------------------------

// NotFound for an unknown workspace (the data set is then not read); the same grid for every
// registered workspace, archived ones included.
std::expected<ReconciliationGridDto, IpcErrorDto> reconcile_payments(AppRuntime& runtime, const ReconcilePaymentsReq& req);

}  // namespace vandrels::desktop::ipc
