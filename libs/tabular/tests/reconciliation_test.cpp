// Payment reconciliation: the built-in worked example, the edge cases of exact matching, and the
// invariants of the result over many generated invoice and payment lists.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vandrels/tabular/reconciliation.hpp"

namespace vandrels::tabular {
namespace {

namespace m = match_outcome;

// The invoice number and locator both come from the citation, so in these tests the citation alone
// identifies an invoice. The currency defaults to "EUR" and every invoice shares one date.
Invoice invoice(std::string verfahren, std::int64_t amount, std::string citation, std::string currency = "EUR") {
  return Invoice{std::move(verfahren), "AZ " + citation, "2026-01-01", Money{amount, std::move(currency)},
                 CellProvenance{c::CitationId(citation), "rechnung://" + citation}};
}

// An empty optional means the payment names no Verfahren. The default date is the one the matched
// helper in EdgeCases expects.
Payment payment(std::optional<std::string> verfahren, std::int64_t amount, std::string citation, std::string currency = "EUR",
                std::string date = "2026-02-01") {
  return Payment{std::move(verfahren), std::move(date), Money{amount, std::move(currency)},
                 CellProvenance{c::CitationId(citation), "kontoumsatz://" + citation}};
}

// Holds five invoices over three Verfahren. The first Verfahren has two invoices of different
// amounts and the third has two invoices of the same amount.
std::vector<Invoice> data_set_invoices() {
  auto with = [](std::string verfahren, std::string number, std::string date, std::int64_t amount, std::string citation) {
    return Invoice{std::move(verfahren), std::move(number), std::move(date), Money{amount, "EUR"},
                   CellProvenance{c::CitationId(citation), "rechnung://" + citation}};
  };
  return {with("verfahren-wendrik-1", "AG Muenchen 123 F 4567/25", "2026-02-01", 100000, "C-INV-1"),
          with("verfahren-wendrik-1", "AG Muenchen 123 F 4567/25", "2026-03-01", 50000, "C-INV-2"),
          with("verfahren-wendrik-2", "AG Muenchen 123 F 8899/25", "2026-02-15", 100000, "C-INV-3"),
          with("verfahren-tassberg-1", "AG Koeln 310 F 1/26", "2026-04-01", 75000, "C-INV-4"),
          with("verfahren-tassberg-1", "AG Koeln 310 F 1/26", "2026-04-02", 75000, "C-INV-5")};
}

// One payment matches exactly in each of the first two Verfahren. One payment of 75000 meets the
// third Verfahren's two equal invoices. Payment 4's amount, 33300, matches no invoice in its
// Verfahren. Payment 5 has no Verfahren, though its 50000 equals an invoice of the first.
std::vector<Payment> data_set_payments() {
  return {payment("verfahren-wendrik-1", 100000, "C-PAY-1", "EUR", "2026-02-20"),
          payment("verfahren-wendrik-2", 100000, "C-PAY-2", "EUR", "2026-03-05"),
          payment("verfahren-tassberg-1", 75000, "C-PAY-3", "EUR", "2026-05-01"),
          payment("verfahren-wendrik-1", 33300, "C-PAY-4", "EUR", "2026-06-01"),
          payment(std::nullopt, 50000, "C-PAY-5", "EUR", "2026-06-02")};
}

// Keeps the result's order, so the expectations also check the order of unmatched payments.
std::vector<std::string> unmatched_citations(const VerguetungReconciliation& result) {
  std::vector<std::string> out;
  for (const auto& p : result.unmatched_payments) out.push_back(p.provenance.citation.text());
  return out;
}

// Flattens the outcomes group by group and row by row, giving one entry per invoice.
std::vector<MatchOutcome> outcomes(const VerguetungReconciliation& result) {
  std::vector<MatchOutcome> out;
  for (const auto& group : result.verfahren)
    for (const auto& row : group.rows) out.push_back(row.zahlungseingang);
  return out;
}

TEST(Reconciliation, WorkedExampleOfTheBuiltInDataSet) {
  const auto invoices = data_set_invoices();
  const auto payments = data_set_payments();
  const VerguetungReconciliation result = reconcile_verguetung(invoices, payments);

  // The groups follow the order in which each Verfahren first appears among the invoices, not
  // sorted order; sorted by id, the third group would come first.
  ASSERT_EQ(result.verfahren.size(), 3u);
  EXPECT_EQ(result.verfahren[0].verfahren_id, "verfahren-wendrik-1");
  EXPECT_EQ(result.verfahren[1].verfahren_id, "verfahren-wendrik-2");
  EXPECT_EQ(result.verfahren[2].verfahren_id, "verfahren-tassberg-1");
  EXPECT_EQ(result.verfahren[0].rows.size(), 2u);
  EXPECT_EQ(result.verfahren[1].rows.size(), 1u);
  EXPECT_EQ(result.verfahren[2].rows.size(), 2u);

  const MatchOutcome gap = m::Gap{GapReason::AmbiguousCandidates};
  // The first invoice meets payment 1 with the same Verfahren and money, so a match is proposed.
  // The 50000 invoice stays open because payment 5 names no Verfahren. The second Verfahren
  // matches payment 2. In the third, two invoices of 75000 face one payment of 75000, so both rows
  // are gaps.
  const std::vector<MatchOutcome> expected = {
      m::MatchProposed{"2026-02-20", Money{100000, "EUR"}, CellProvenance{c::CitationId("C-PAY-1"), "kontoumsatz://C-PAY-1"}},
      m::OpenProposed{},
      m::MatchProposed{"2026-03-05", Money{100000, "EUR"}, CellProvenance{c::CitationId("C-PAY-2"), "kontoumsatz://C-PAY-2"}},
      gap,
      gap};
  EXPECT_EQ(outcomes(result), expected);

  // Payment 4 has no invoice of its amount in its Verfahren, and payment 5 has no Verfahren; they
  // are listed in payment order. Payment 3 appears nowhere because it sits in a gap.
  ASSERT_EQ(result.unmatched_payments.size(), 2u);
  EXPECT_EQ(result.unmatched_payments[0],
            (UnmatchedPayment{"verfahren-wendrik-1", "2026-06-01", Money{33300, "EUR"},
                              CellProvenance{c::CitationId("C-PAY-4"), "kontoumsatz://C-PAY-4"}}));
  EXPECT_EQ(result.unmatched_payments[1],
            (UnmatchedPayment{std::nullopt, "2026-06-02", Money{50000, "EUR"},
                              CellProvenance{c::CitationId("C-PAY-5"), "kontoumsatz://C-PAY-5"}}));
  EXPECT_TRUE(result.read_only);
  EXPECT_FALSE(result.system_of_record);
  EXPECT_FALSE(result.auto_confirmed);

  // The cells of a row: the invoice's texts and money, each citing the invoice.
  const ReconciliationRow& first = result.verfahren[0].rows[0];
  // Every cell cites the invoice's provenance. The file number cell is Material and the date and
  // amount are Critical, with the amount kept as minor units in text.
  const CellProvenance inv1{c::CitationId("C-INV-1"), "rechnung://C-INV-1"};
  EXPECT_EQ(first.geschaeftszeichen,
            (ReconciliationCell{c::cell_value::Text{"AG Muenchen 123 F 4567/25"}, inv1, c::Criticality::Material}));
  EXPECT_EQ(first.rechnungsdatum, (ReconciliationCell{c::cell_value::Date{"2026-02-01"}, inv1, c::Criticality::Critical}));
  EXPECT_EQ(first.betrag, (ReconciliationCell{c::cell_value::Currency{"100000", "EUR"}, inv1, c::Criticality::Critical}));
}

TEST(Reconciliation, EdgeCases) {
  const MatchOutcome open = m::OpenProposed{};
  const MatchOutcome gap = m::Gap{GapReason::AmbiguousCandidates};
  // Builds the proposal expected for a payment made with payment()'s defaults and amount 100.
  auto matched = [](const std::string& citation) -> MatchOutcome {
    return m::MatchProposed{"2026-02-01", Money{100, "EUR"}, CellProvenance{c::CitationId(citation), "kontoumsatz://" + citation}};
  };
  struct Case {
    const char* name;
    std::vector<Invoice> invoices;
    std::vector<Payment> payments;
    std::vector<MatchOutcome> outcomes;
    std::vector<std::string> unmatched;
  };
  // A match needs the same Verfahren, the same amount and the same currency text, so "eur" differs
  // from "EUR". One invoice and one payment on a key give a proposal; two on either side make gaps
  // and keep those payments out of unmatched. Proposals follow invoice order whatever the payment
  // order. INT64_MIN matches itself exactly, while INT64_MAX finds no invoice and the zero invoice
  // stays open.
  const Case cases[] = {
      {"no invoices: every payment unmatched", {}, {payment("v1", 100, "P1"), payment(std::nullopt, 100, "P2")}, {}, {"P1", "P2"}},
      {"no payments: every row open", {invoice("v1", 100, "I1"), invoice("v2", 200, "I2")}, {}, {open, open}, {}},
      {"no Verfahren is never proposed, even with the same amount",
       {invoice("v1", 100, "I1")},
       {payment(std::nullopt, 100, "P1")},
       {open},
       {"P1"}},
      {"lower-case currency code differs", {invoice("v1", 100, "I1")}, {payment("v1", 100, "P1", "eur")}, {open}, {"P1"}},
      {"another currency differs", {invoice("v1", 100, "I1")}, {payment("v1", 100, "P1", "USD")}, {open}, {"P1"}},
      {"a payment of another amount in the Verfahren", {invoice("v1", 100, "I1")}, {payment("v1", 101, "P1")}, {open}, {"P1"}},
      {"a Verfahren with payments but no invoice", {invoice("v1", 100, "I1")}, {payment("v9", 100, "P1")}, {open}, {"P1"}},
      {"two invoices, one payment: both gaps, payment not unmatched",
       {invoice("v1", 100, "I1"), invoice("v1", 100, "I2")},
       {payment("v1", 100, "P1")},
       {gap, gap},
       {}},
      {"one invoice, two payments: a gap, neither unmatched",
       {invoice("v1", 100, "I1")},
       {payment("v1", 100, "P1"), payment("v1", 100, "P2")},
       {gap},
       {}},
      {"Verfahren separation: same amounts match only their own",
       {invoice("v1", 100, "I1"), invoice("v2", 100, "I2")},
       {payment("v2", 100, "P2"), payment("v1", 100, "P1")},
       {matched("P1"), matched("P2")},
       {}},
      {"amounts at the ends of the range and zero",
       {invoice("v1", INT64_MIN, "I1"), invoice("v1", 0, "I2")},
       {payment("v1", INT64_MIN, "P1"), payment("v1", INT64_MAX, "P2")},
       {MatchOutcome(m::MatchProposed{"2026-02-01", Money{INT64_MIN, "EUR"},
                                      CellProvenance{c::CitationId("P1"), "kontoumsatz://P1"}}),
        open},
       {"P2"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto result = reconcile_verguetung(tc.invoices, tc.payments);
    EXPECT_EQ(outcomes(result), tc.outcomes);
    EXPECT_EQ(unmatched_citations(result), tc.unmatched);
  }
}

// Over generated lists with few Verfahren, few amounts and two currency spellings, so that
// matches, gaps and misses all occur: every invoice has exactly one row; no payment is proposed
// twice; a proposed payment is of the row's own Verfahren and money; a payment without Verfahren
// is never proposed; and every payment is exactly one of proposed, in a gap, or unmatched.
TEST(Reconciliation, InvariantsOverGeneratedLists) {
  // A fixed seed makes all 500 rounds the same on every run.
  std::mt19937 random(20260216);
  // Returns a value from 0 to n-1.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> verfahren = {"v1", "v2"};
  const std::vector<std::int64_t> amounts = {100, 200, -50};
  // Three picks in four give "EUR", so keys often meet, and "eur" makes near misses that must not
  // match.
  const std::vector<std::string> currencies = {"EUR", "EUR", "EUR", "eur"};
  std::size_t proposed_total = 0, gap_total = 0;

  for (int round = 0; round < 500; ++round) {
    std::vector<Invoice> invoices;
    std::vector<Payment> payments;
    // Each round has zero to six invoices, and likewise zero to six payments.
    for (int i = 0, n = pick(7); i < n; ++i)
      invoices.push_back(invoice(verfahren[pick(2)], amounts[pick(3)], "I" + std::to_string(i), currencies[pick(4)]));
    for (int i = 0, n = pick(7); i < n; ++i) {
      std::optional<std::string> id;
      // About one payment in four gets no Verfahren.
      if (pick(4) != 0) id = verfahren[pick(2)];
      payments.push_back(payment(id, amounts[pick(3)], "P" + std::to_string(i), currencies[pick(4)]));
    }
    const auto result = reconcile_verguetung(invoices, payments);

    // Citations P0 to P6 are unique within a round, so each maps to exactly one payment.
    std::map<std::string, const Payment*> by_citation;
    for (const auto& p : payments) by_citation[p.provenance.citation.text()] = &p;
    std::size_t rows = 0;
    std::multiset<std::string> proposed;
    std::set<std::pair<std::string, std::string>> gap_keys;  // Verfahren and money of a gap row
    for (const auto& group : result.verfahren) {
      for (const auto& row : group.rows) {
        ++rows;
        // std::get throws if an amount cell is not Currency. The key joins the minor-unit text and
        // the code, so -50 in "eur" becomes "-50 eur".
        const auto& money = std::get<c::cell_value::Currency>(row.betrag.value);
        const std::string key = money.minor_units + " " + money.currency_code;
        if (const auto* match = std::get_if<m::MatchProposed>(&row.zahlungseingang)) {
          proposed.insert(match->provenance.citation.text());
          const Payment* p = by_citation.at(match->provenance.citation.text());
          ASSERT_TRUE(p->verfahren_id.has_value());
          EXPECT_EQ(*p->verfahren_id, group.verfahren_id);
          // The proposed payment's amount, written with to_string, must equal the row's minor-unit
          // text.
          EXPECT_EQ(std::to_string(p->betrag.amount_minor) + " " + p->betrag.currency_code, key);
        } else if (std::holds_alternative<m::Gap>(row.zahlungseingang)) {
          // A gap row names no payment, so gaps are recorded by Verfahren and money key. A payment
          // counts as being in a gap when its own key is one of them.
          gap_keys.insert({group.verfahren_id, key});
        }
      }
    }
    EXPECT_EQ(rows, invoices.size());
    // A count above 1 would mean one payment was proposed for two rows.
    for (const auto& citation : proposed) EXPECT_EQ(proposed.count(citation), 1u) << citation;

    std::set<std::string> unmatched;
    for (const auto& u : result.unmatched_payments) unmatched.insert(u.provenance.citation.text());
    std::size_t in_gap = 0;
    for (const auto& p : payments) {
      const std::string& citation = p.provenance.citation.text();
      const bool is_proposed = proposed.contains(citation);
      // A payment without Verfahren can never fall in a gap.
      const bool is_in_gap =
          p.verfahren_id &&
          gap_keys.contains({*p.verfahren_id, std::to_string(p.betrag.amount_minor) + " " + p.betrag.currency_code});
      const bool is_unmatched = unmatched.contains(citation);
      // Each payment must be exactly one of proposed, in a gap, or unmatched.
      EXPECT_EQ(int(is_proposed) + int(is_in_gap) + int(is_unmatched), 1) << "round " << round << " payment " << citation;
      if (!p.verfahren_id) {
        EXPECT_TRUE(is_unmatched) << citation;
      }
      in_gap += is_in_gap;
    }
    // Because each payment adds exactly one, this also fails if unmatched lists a citation that no
    // input payment has.
    EXPECT_EQ(proposed.size() + in_gap + unmatched.size(), payments.size());
    proposed_total += proposed.size();
    gap_total += in_gap;
  }
  // The generator reaches every kind of outcome.
  EXPECT_GT(proposed_total, 50u);
  EXPECT_GT(gap_total, 50u);
}

}  // namespace
}  // namespace vandrels::tabular
