// The reconciliation data set compiled into the application: issued fee invoices per Verfahren
// and received payments. It is parsed by the strict reader on every use and never changed.
#include "ipc/tabular/reconciliation.hpp"

namespace vandrels::desktop::ipc {

namespace {

// The strings below follow the same shape the strict reader expects: invoices with verfahren_id,
// geschaeftszeichen, rechnungsdatum, betrag and provenance, and payments with eingangsdatum in
// place of the last two identifying fields. Amounts are in minor units, so 100000 is 1000.00 EUR,
// 75000 is 750.00 EUR and 33300 is 333.00 EUR. The last payment's verfahren_id is JSON null rather
// than a string, so the reader must accept a missing Verfahren on a payment. The raw-string
// delimiter json lets the text contain quotes and parentheses without escaping.
constexpr char kReconciliationFixture[] = R"json({
  "task_id": "T-07",
  "slice": "T-07a",
  "note": "Issued invoices (per Verfahren) and received payments. reconcile_verguetung matches payments to invoices within the same Verfahren by EXACT amount (criticality-aware, D25/D35: no fuzzy, no auto-confirm). Wendrik has two Verfahren whose first invoices share an amount (1000 EUR) but must each match only their own payment (Verfahren separation). Tassberg has two same-amount invoices and one payment -> ambiguous gap. Pay-4 has no matching invoice amount; Pay-5 has an unknown Verfahren (its amount equals invoice #2 but must never be guessed across/into a Verfahren) -> both unmatched.",
  "invoices": [
    {"verfahren_id": "verfahren-wendrik-1", "geschaeftszeichen": "AG Muenchen 123 F 4567/25", "rechnungsdatum": "2026-02-01", "betrag": {"amount_minor": 100000, "currency_code": "EUR"}, "provenance": {"citation": "C-INV-1", "locator": "rechnung://C-INV-1"}},
    {"verfahren_id": "verfahren-wendrik-1", "geschaeftszeichen": "AG Muenchen 123 F 4567/25", "rechnungsdatum": "2026-03-01", "betrag": {"amount_minor": 50000, "currency_code": "EUR"}, "provenance": {"citation": "C-INV-2", "locator": "rechnung://C-INV-2"}},
    {"verfahren_id": "verfahren-wendrik-2", "geschaeftszeichen": "AG Muenchen 123 F 8899/25", "rechnungsdatum": "2026-02-15", "betrag": {"amount_minor": 100000, "currency_code": "EUR"}, "provenance": {"citation": "C-INV-3", "locator": "rechnung://C-INV-3"}},
    {"verfahren_id": "verfahren-tassberg-1", "geschaeftszeichen": "AG Koeln 310 F 1/26", "rechnungsdatum": "2026-04-01", "betrag": {"amount_minor": 75000, "currency_code": "EUR"}, "provenance": {"citation": "C-INV-4", "locator": "rechnung://C-INV-4"}},
    {"verfahren_id": "verfahren-tassberg-1", "geschaeftszeichen": "AG Koeln 310 F 1/26", "rechnungsdatum": "2026-04-02", "betrag": {"amount_minor": 75000, "currency_code": "EUR"}, "provenance": {"citation": "C-INV-5", "locator": "rechnung://C-INV-5"}}
  ],
  "payments": [
    {"verfahren_id": "verfahren-wendrik-1", "eingangsdatum": "2026-02-20", "betrag": {"amount_minor": 100000, "currency_code": "EUR"}, "provenance": {"citation": "C-PAY-1", "locator": "kontoumsatz://C-PAY-1"}},
    {"verfahren_id": "verfahren-wendrik-2", "eingangsdatum": "2026-03-05", "betrag": {"amount_minor": 100000, "currency_code": "EUR"}, "provenance": {"citation": "C-PAY-2", "locator": "kontoumsatz://C-PAY-2"}},
    {"verfahren_id": "verfahren-tassberg-1", "eingangsdatum": "2026-05-01", "betrag": {"amount_minor": 75000, "currency_code": "EUR"}, "provenance": {"citation": "C-PAY-3", "locator": "kontoumsatz://C-PAY-3"}},
    {"verfahren_id": "verfahren-wendrik-1", "eingangsdatum": "2026-06-01", "betrag": {"amount_minor": 33300, "currency_code": "EUR"}, "provenance": {"citation": "C-PAY-4", "locator": "kontoumsatz://C-PAY-4"}},
    {"verfahren_id": null, "eingangsdatum": "2026-06-02", "betrag": {"amount_minor": 50000, "currency_code": "EUR"}, "provenance": {"citation": "C-PAY-5", "locator": "kontoumsatz://C-PAY-5"}}
  ]
}
)json";

}  // namespace

// sizeof counts the terminating NUL that the string literal adds, so subtracting 1 leaves exactly
// the JSON text, including its final newline. The view points into a static array, so it stays
// valid for the whole run and every caller parses the same bytes.
std::string_view reconciliation_fixture_text() { return {kReconciliationFixture, sizeof(kReconciliationFixture) - 1}; }

}  // namespace vandrels::desktop::ipc
