/*
 * Tests the tabular contracts through tables of cases. It covers how a correctness verdict on a
 * grid cell sets its checkoff state and value, and shows that cell values compare by variant and
 * exact bytes. It checks which failure the boundary assertion reports first, and it checks
 * authority-status failures, stored JSON names and the leave-grid report. The helpers `cell_with`
 * and `record` each build one fixed fixture that cases vary only in the fields they need, so each
 * expectation turns on a single input.
 */
#include "vandrels/contracts/tabular.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

namespace v = cell_value;
namespace cv = correctness_verdict;

// Fills every field with a fixed value, with a Supported authority check and Done run state, so
// that only the value and checkoff state differ between cases; the correctness test relies on this
// to prove all other fields pass through unchanged.
GridCell cell_with(std::optional<CellValue> value, CellCheckoffState state = CellCheckoffState::Pending) {
  GridCell cell;
  cell.authority_check = authority_check_status::Supported{"BGB 433", "p. 2"};
  cell.row_id = RowId{"row-license-a"};
  cell.column_id = ColumnId{"col-fees"};
  cell.citations = {CitationId{"C047"}};
  cell.extraction_source = "local-tabular-offline";
  cell.run_id = "run-col-fees-offline";
  cell.value = std::move(value);
  cell.sureness = 0.75f;
  cell.checkoff_state = state;
  cell.run_state = CellRunState::Done;
  return cell;
}

// The amount is held as a string of minor units with a currency code. Comparison is by bytes, so
// "0060000" counts as a different value, and the correctness table depends on that.
const CellValue kEur600 = v::Currency{"60000", "EUR"};
// Cites the same citation id that the fixture cell carries.
const CheckoffEvidence kCited = CheckoffEvidence::source_citation(CitationId{"C047"}, "page 8, clause 12");

// Each row gives the value before, the verdict, and the state and value expected after. Every row
// that ends in Gap also clears the value, while the other rows keep or replace it.
TEST(CorrectnessVerdict, Table) {
  struct Case {
    const char* name;
    std::optional<CellValue> before;
    CorrectnessVerdict verdict;
    CellCheckoffState state;
    std::optional<CellValue> after;
  };
  // A bare kind number 3, none of the named kinds used elsewhere here; the table expects evidence
  // of this kind to void an otherwise valid confirm into Gap.
  const CheckoffEvidence kind3{3, "looked at it", std::nullopt};
  // A note made only of whitespace counts as blank, so a reject carrying it falls to Gap rather
  // than Rejected.
  const CheckoffEvidence blank_note{CheckoffEvidence::kReviewerAttestation, " \t", std::nullopt};
  const CheckoffEvidence attested{CheckoffEvidence::kReviewerAttestation, "called the client", std::nullopt};
  // A Correct verdict may carry the value the reviewer expected to replace. With none, the
  // correction takes only on an empty cell. With one, the cell must hold exactly that value, so
  // "0060000" against "60000", or an empty cell, both fall to Gap.
  const Case cases[] = {
      {"confirm keeps the value", kEur600, cv::Confirm{kCited}, CellCheckoffState::Confirmed, kEur600},
      {"confirm without evidence", kEur600, cv::Confirm{}, CellCheckoffState::Confirmed, kEur600},
      {"evidence of kind 3 voids a confirm", kEur600, cv::Confirm{kind3}, CellCheckoffState::Gap, std::nullopt},
      {"evidence with a blank note voids a reject", kEur600, cv::Reject{"wrong", blank_note}, CellCheckoffState::Gap, std::nullopt},
      {"reject keeps the value", kEur600, cv::Reject{"wrong party", attested}, CellCheckoffState::Rejected, kEur600},
      {"correct an empty cell", std::nullopt, cv::Correct{kCited, v::Text{"Corrected"}, std::nullopt}, CellCheckoffState::Corrected,
       CellValue(v::Text{"Corrected"})},
      {"the same correction after the cell got a value", kEur600, cv::Correct{kCited, v::Text{"Corrected"}, std::nullopt},
       CellCheckoffState::Gap, std::nullopt},
      {"correct the value the reviewer saw", kEur600, cv::Correct{kCited, v::Currency{"40000", "EUR"}, kEur600},
       CellCheckoffState::Corrected, CellValue(v::Currency{"40000", "EUR"})},
      {"correct a value that moved meanwhile", CellValue(v::Currency{"0060000", "EUR"}),
       cv::Correct{kCited, v::Currency{"40000", "EUR"}, kEur600}, CellCheckoffState::Gap, std::nullopt},
      {"expected a value, cell is empty", std::nullopt, cv::Correct{kCited, v::Text{"x"}, kEur600}, CellCheckoffState::Gap,
       std::nullopt},
  };
  // Every case starts from a Confirmed cell, so the resulting state comes from the verdict alone
  // and never from the state carried in.
  for (const auto& c : cases) {
    const GridCell before = cell_with(c.before, CellCheckoffState::Confirmed);
    // The outcome reports state and value twice, inside the returned cell and as separate fields.
    // It also keeps the pre-verdict value in previous_value even when the result is Gap.
    const CorrectnessOutcome out = apply_correctness_verdict(before, c.verdict);
    EXPECT_EQ(out.cell.checkoff_state, c.state) << c.name;
    EXPECT_EQ(out.cell.value, c.after) << c.name;
    EXPECT_EQ(out.checkoff_state, c.state) << c.name;
    EXPECT_EQ(out.value, c.after) << c.name;
    EXPECT_EQ(out.previous_value, c.before) << c.name;
    // Nothing else about the cell changes.
    GridCell rest = out.cell;
    // Putting back the only two fields a verdict may change lets one whole-cell equality prove
    // that every other field came through equal.
    rest.value = before.value;
    rest.checkoff_state = before.checkoff_state;
    EXPECT_EQ(rest, before) << c.name;
  }
}

// Equality is strict. The variant alternative must match, so Text is not Enum and a one-item List
// is not its item. Strings get no case folding, trimming, or date or number normalising. Lists
// compare element by element, in order and length.
TEST(CellValueEquality, ByVariantAndBytes) {
  struct Case {
    CellValue a;
    CellValue b;
    bool equal;
  };
  const Case cases[] = {
      {v::Currency{"100", "EUR"}, v::Currency{"100", "EUR"}, true},
      {v::Currency{"100", "EUR"}, v::Currency{"0100", "EUR"}, false},
      {v::Currency{"100", "EUR"}, v::Currency{"100", "USD"}, false},
      {v::Text{"a"}, v::Enum{"a"}, false},
      {v::Date{"2024-01-05"}, v::Date{"5.1.2024"}, false},
      {v::Text{"Acme"}, v::Text{"acme"}, false},
      {v::Text{"a "}, v::Text{"a"}, false},
      {v::Boolean{true}, v::Boolean{true}, true},
      {v::Boolean{true}, v::Boolean{false}, false},
      {v::List{{v::Text{"a"}}}, v::Text{"a"}, false},
      {v::List{{v::Text{"a"}, v::Currency{"1", "EUR"}}}, v::List{{v::Text{"a"}, v::Currency{"1", "EUR"}}}, true},
      {v::List{{v::Text{"a"}, v::Text{"b"}}}, v::List{{v::Text{"b"}, v::Text{"a"}}}, false},
      {v::List{{v::Text{"a"}}}, v::List{{v::Text{"a"}, v::Text{"a"}}}, false},
      {v::List{{v::Text{"a"}}}, v::List{{v::Enum{"a"}}}, false},
      {v::List{}, v::List{}, true},
  };
  // Both operand orders are checked so that equality is shown to be symmetric for every pair.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << b::debug_string(c.a) << " vs " << b::debug_string(c.b);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// Builds an audit record under the same policy id the test's policy uses, with no finding and the
// Privileged class by default; callers vary only the cell reference, finding and class.
BoundaryAuditRecord record(std::string cell_ref, BoundaryFinding finding = boundary_finding::None{},
                           DlpDataClass data_class = DlpDataClass::Privileged) {
  return BoundaryAuditRecord{std::move(finding), "policy:leave-grid", std::move(cell_ref), "fixture:1", 4, data_class};
}

// The cases fix the order of checks: a missing policy first, then the policy's data class, then
// for each record its class before its finding. The first failing record ends the check.
TEST(AssertTabularBoundary, FirstFailureWins) {
  // The policy id equals the one the records carry, and Privileged is the records' default class,
  // so records built with defaults pass.
  const DlpBoundaryPolicy privileged{"policy:leave-grid", {}, DlpDataClass::Privileged};
  // A copy differing only in data class, so the mismatch case isolates the class.
  DlpBoundaryPolicy confidential = privileged;
  confidential.data_class = DlpDataClass::Confidential;
  struct Case {
    const char* name;
    std::optional<DlpBoundaryPolicy> policy;
    std::vector<BoundaryAuditRecord> records;
    const char* expected;
  };
  const Case cases[] = {
      {"no policy", std::nullopt, {record("c1", boundary_finding::Egress{})}, "MissingBoundaryPolicy"},
      {"policy class before any record", confidential, {record("c1", boundary_finding::Egress{})},
       "DataClassMismatch { expected: Privileged, found: Confidential }"},
      {"no records", privileged, {}, "ok"},
      {"clean records", privileged, {record("c1"), record("c2")}, "ok"},
      {"record class before its finding", privileged, {record("c1", boundary_finding::Egress{}, DlpDataClass::Secret)},
       "DataClassMismatch { expected: Privileged, found: Secret }"},
      {"first record decides", privileged,
       {record("c1", boundary_finding::Egress{}), record("c2", boundary_finding::RawContent{"quote"})},
       R"(EgressFromExport { cell_ref: "c1" })"},
      {"raw content", privileged, {record("c1"), record("c2", boundary_finding::RawContent{"full clause"})},
       R"(RawContentInExport { cell_ref: "c2", detail: "full clause" })"},
  };
  // A passing result is written as "ok" and a failure as its debug text, so one string column
  // covers both outcomes.
  for (const auto& c : cases) {
    auto r = assert_tabular_boundary(c.policy, c.records);
    EXPECT_EQ(r ? std::string("ok") : b::debug_string(r.error()), c.expected) << c.name;
  }
}

// Unavailable and Contradicted count as failed authority checks, while NotRequired and Supported
// do not. Stored enum names are lower-case JSON strings, and a currency value serialises as an
// object tagged by its alternative with camelCase fields.
TEST(TabularRecords, AuthorityFailuresAndStoredNames) {
  namespace a = authority_check_status;
  EXPECT_FALSE(AuthorityCheckStatus(a::NotRequired{}).failed());
  EXPECT_TRUE(AuthorityCheckStatus(a::Unavailable{"offline"}).failed());
  EXPECT_FALSE(AuthorityCheckStatus(a::Supported{"x", "y"}).failed());
  EXPECT_TRUE(AuthorityCheckStatus(a::Contradicted{"x", "y"}).failed());
  EXPECT_EQ(b::to_json_text(CellRunState::Stale), R"("stale")");
  EXPECT_EQ(b::to_json_text(Criticality::Material), R"("material")");
  EXPECT_EQ(b::to_json_text(CellValue(v::Currency{"60000", "EUR"})), R"({"currency":{"minorUnits":"60000","currencyCode":"EUR"}})");
  // A default report is clear, and a nonzero fourth count alone is enough to make it not clear.
  EXPECT_TRUE(LeaveGridReport{}.clear());
  EXPECT_FALSE((LeaveGridReport{0, 0, 0, 1}.clear()));
}

}  // namespace
}  // namespace vandrels::contracts
