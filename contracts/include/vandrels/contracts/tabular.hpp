/*
 * A GridCell holds one extracted value with its citations, its authority-check result, its run
 * state and its check-off state. A reviewer's CorrectnessVerdict goes through
 * apply_correctness_verdict and comes back as a CorrectnessOutcome. LeaveGridCell adds inclusion,
 * source freshness and criticality to a cell so the leave-grid rule can fill the four
 * LeaveGridReport counters. For export, each exported cell or cited source has a
 * BoundaryAuditRecord, and assert_tabular_boundary checks those records against the optional
 * DlpBoundaryPolicy. Every record, enum and variant has a describe overload that gives the b
 * helpers its name and its fields or alternatives in order, so a member change needs a matching
 * describe change.
 */
#pragma once
// Tabular review grids: cell values and their equality, the check-off state of a cell, how a
// reviewer's correctness verdict changes a cell, and whether a grid export stays inside its
// data-loss-prevention boundary.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"
#include "vandrels/contracts/dlp.hpp"

namespace vandrels::contracts {

VANDRELS_TEXT_ID(GridId)
VANDRELS_TEXT_ID(RowId)
VANDRELS_TEXT_ID(VaultDocId)

// ---- cell values -------------------------------------------------------------------------------

namespace cell_value {
// Text and Enum both carry a std::string but are separate alternatives. So Text{"Yes"} and
// Enum{"Yes"} inside a CellValue compare unequal, because the variant index differs.
VANDRELS_TUPLE_ALT(Text, std::string)
VANDRELS_TUPLE_ALT(Enum, std::string)
// Dates stay the text the source gave: no parsing, so 2024-01-05 and 5.1.2024 differ.
VANDRELS_TUPLE_ALT(Date, std::string)
// The amount is the decimal text of the minor units as extracted; equality is textual, so
// "0100" and "100" differ.
struct Currency {
  // Equality is the defaulted member-wise comparison. {"1999","EUR"} and {"1999","USD"} differ on
  // the code, and {"1999","EUR"} and {"01999","EUR"} differ on the amount text.
  std::string minor_units;
  std::string currency_code;
  friend bool operator==(const Currency&, const Currency&) = default;
};
// Fields are listed in declaration order; a member added to Currency also needs a field entry
// here, or it is left out of this description.
constexpr auto describe(b::Tag<Currency>) {
  return b::record<Currency>("Currency", b::field("minor_units", &Currency::minor_units),
                             b::field("currency_code", &Currency::currency_code));
}
VANDRELS_TUPLE_ALT(Boolean, bool)
}  // namespace cell_value

// One item of a list value: a cell value that is not itself a list.
struct ScalarCellValue : std::variant<cell_value::Text, cell_value::Enum, cell_value::Date, cell_value::Currency,
                                      cell_value::Boolean> {
  using variant::variant;
  // The defaulted comparison compares the std::variant base: first the active alternative, then
  // its contents. An alternative's own operator== is reached only when both sides hold the same
  // kind.
  friend bool operator==(const ScalarCellValue&, const ScalarCellValue&) = default;
};
constexpr auto describe(b::Tag<ScalarCellValue>) {
  namespace v = cell_value;
  // The name strings follow the order of the alternatives in the template list, so the two lists
  // must be reordered together.
  return b::variant_of<ScalarCellValue, v::Text, v::Enum, v::Date, v::Currency, v::Boolean>("ScalarCellValue", "Text", "Enum",
                                                                                           "Date", "Currency", "Boolean");
}

namespace cell_value {
// List is declared after ScalarCellValue and holds only scalars, so a list of lists cannot be
// built; the type rules out nesting, with no runtime check.
VANDRELS_TUPLE_ALT(List, std::vector<ScalarCellValue>)
}  // namespace cell_value

// Values of different variants are never equal; texts compare byte for byte, lists element by
// element in order.
struct CellValue : std::variant<cell_value::Text, cell_value::Enum, cell_value::Date, cell_value::Currency,
                                cell_value::Boolean, cell_value::List> {
  using variant::variant;
  // Example: List{[Text{"a"}]} and Text{"a"} differ by alternative. List{[Text{"a"},Text{"b"}]}
  // differs from List{[Text{"b"},Text{"a"}]} because element order counts.
  friend bool operator==(const CellValue&, const CellValue&) = default;
};
constexpr auto describe(b::Tag<CellValue>) {
  namespace v = cell_value;
  return b::variant_of<CellValue, v::Text, v::Enum, v::Date, v::Currency, v::Boolean, v::List>(
      "CellValue", "Text", "Enum", "Date", "Currency", "Boolean", "List");
}

// ---- grid records ------------------------------------------------------------------------------

// The check-off state of a cell. Confirmed and Corrected are the checked-off states.
enum class CellCheckoffState : std::uint8_t { Pending, Confirmed, Corrected, Rejected, Gap, Informational };
// This enum, Criticality and CellRunState carry the Lowercase rename rule; AnswerType and the
// transcription enums carry none. The name strings are given in enumerator order.
constexpr auto describe(b::Tag<CellCheckoffState>) {
  return b::enumeration<CellCheckoffState>("CellCheckoffState", "Pending", "Confirmed", "Corrected", "Rejected", "Gap",
                                           "Informational")
      .rule(b::Rename::Lowercase);
}
// The grid code calls the same state the cell's gate status.
using GateStatus = CellCheckoffState;
// Only Confirmed and Corrected return true. Pending, Rejected, Gap and Informational do not, so a
// cell left a Gap by a voided verdict is not checked off.
constexpr bool is_checked_off(CellCheckoffState state) {
  return state == CellCheckoffState::Confirmed || state == CellCheckoffState::Corrected;
}

// Declared Informational, Material, Critical, so the underlying values are 0, 1 and 2. GridColumn
// and LeaveGridCell both default to Informational.
enum class Criticality : std::uint8_t { Informational, Material, Critical };
constexpr auto describe(b::Tag<Criticality>) {
  return b::enumeration<Criticality>("Criticality", "Informational", "Material", "Critical").rule(b::Rename::Lowercase);
}

// A new GridCell starts Idle; LeaveGridCell reaches this state through its GridCell base.
enum class CellRunState : std::uint8_t { Idle, Queued, Running, Done, Error, Stale };
constexpr auto describe(b::Tag<CellRunState>) {
  return b::enumeration<CellRunState>("CellRunState", "Idle", "Queued", "Running", "Done", "Error", "Stale")
      .rule(b::Rename::Lowercase);
}

namespace authority_check_status {
VANDRELS_UNIT_ALT(NotRequired)
VANDRELS_TUPLE_ALT(Unavailable, std::string)
struct Supported {
  std::string authority;
  std::string locator;
  friend bool operator==(const Supported&, const Supported&) = default;
};
constexpr auto describe(b::Tag<Supported>) {
  return b::record<Supported>("Supported", b::field("authority", &Supported::authority), b::field("locator", &Supported::locator));
}
// Contradicted has the same members as Supported but is a distinct type. A Supported and a
// Contradicted with equal authority and locator still compare unequal, and failed() tells them
// apart by index.
struct Contradicted {
  std::string authority;
  std::string locator;
  friend bool operator==(const Contradicted&, const Contradicted&) = default;
};
constexpr auto describe(b::Tag<Contradicted>) {
  return b::record<Contradicted>("Contradicted", b::field("authority", &Contradicted::authority),
                                 b::field("locator", &Contradicted::locator));
}
}  // namespace authority_check_status

// The result of a cell's authority check; Unavailable and Contradicted count as failed.
struct AuthorityCheckStatus : std::variant<authority_check_status::NotRequired, authority_check_status::Unavailable,
                                           authority_check_status::Supported, authority_check_status::Contradicted> {
  using variant::variant;
  friend bool operator==(const AuthorityCheckStatus&, const AuthorityCheckStatus&) = default;
  // failed() tests the variant index, not a type. Index 1 is Unavailable and index 3 is
  // Contradicted, so NotRequired (0) and Supported (2) pass. Reordering the alternatives in the
  // base list would change which results count as failed.
  bool failed() const { return index() == 1 || index() == 3; }
};
constexpr auto describe(b::Tag<AuthorityCheckStatus>) {
  namespace a = authority_check_status;
  return b::variant_of<AuthorityCheckStatus, a::NotRequired, a::Unavailable, a::Supported, a::Contradicted>(
      "AuthorityCheckStatus", "NotRequired", "Unavailable", "Supported", "Contradicted");
}

// The six kinds follow, in order, the alternatives of CellValue and of AnswerSchema;
// AnswerSchema::List uses this enum to name its item type.
enum class AnswerType : std::uint8_t { Text, Enum, Date, Currency, Boolean, List };
constexpr auto describe(b::Tag<AnswerType>) {
  return b::enumeration<AnswerType>("AnswerType", "Text", "Enum", "Date", "Currency", "Boolean", "List");
}

namespace answer_schema {
VANDRELS_UNIT_ALT(Text)
VANDRELS_TUPLE_ALT(Enum, std::vector<std::string>)  // the options
VANDRELS_UNIT_ALT(Date)
VANDRELS_TUPLE_ALT(Currency, std::string)  // the currency code
VANDRELS_UNIT_ALT(Boolean)
VANDRELS_TUPLE_ALT(List, AnswerType)  // the item type
}  // namespace answer_schema

// Only Enum, Currency and List carry data: the options, the currency code and the item type. Text,
// Date and Boolean are unit alternatives.
struct AnswerSchema : std::variant<answer_schema::Text, answer_schema::Enum, answer_schema::Date, answer_schema::Currency,
                                   answer_schema::Boolean, answer_schema::List> {
  using variant::variant;
  friend bool operator==(const AnswerSchema&, const AnswerSchema&) = default;
};
constexpr auto describe(b::Tag<AnswerSchema>) {
  namespace s = answer_schema;
  return b::variant_of<AnswerSchema, s::Text, s::Enum, s::Date, s::Currency, s::Boolean, s::List>(
      "AnswerSchema", "Text", "Enum", "Date", "Currency", "Boolean", "List");
}

// A default GridColumn is Informational with answer_type Text. Equality compares all seven
// members, the optional note included.
struct GridColumn {
  ColumnId column_id;
  std::string label;
  std::string extraction_ref;
  std::optional<std::string> note;
  AnswerSchema answer_schema;
  Criticality criticality = Criticality::Informational;
  AnswerType answer_type = AnswerType::Text;
  friend bool operator==(const GridColumn&, const GridColumn&) = default;
};
constexpr auto describe(b::Tag<GridColumn>) {
  using R = GridColumn;
  return b::record<R>("GridColumn", b::field("column_id", &R::column_id), b::field("label", &R::label),
                      b::field("extraction_ref", &R::extraction_ref), b::field("note", &R::note),
                      b::field("answer_schema", &R::answer_schema), b::field("criticality", &R::criticality),
                      b::field("answer_type", &R::answer_type));
}

// ordinal defaults to 0, so rows built without one share an ordinal. A GridCell refers to its row
// by row_id, not by ordinal.
struct GridRow {
  RowId row_id;
  VaultDocId document_id;
  std::string source_hash;
  std::uint32_t ordinal = 0;
  friend bool operator==(const GridRow&, const GridRow&) = default;
};
constexpr auto describe(b::Tag<GridRow>) {
  using R = GridRow;
  return b::record<R>("GridRow", b::field("row_id", &R::row_id), b::field("document_id", &R::document_id),
                      b::field("source_hash", &R::source_hash), b::field("ordinal", &R::ordinal));
}

// A cell is addressed by the pair row_id and column_id, the same pair CellNotFound reports. A
// freshly built cell is Pending and Idle, with no value, sureness, run id or extraction source and
// an empty citation list.
struct GridCell {
  AuthorityCheckStatus authority_check;
  RowId row_id;
  ColumnId column_id;
  std::vector<CitationId> citations;
  std::optional<std::string> extraction_source;
  std::optional<std::string> run_id;
  std::optional<CellValue> value;
  std::optional<float> sureness;  // 0 to 1
  CellCheckoffState checkoff_state = CellCheckoffState::Pending;
  CellRunState run_state = CellRunState::Idle;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// Each GridCell member pointer is cast to a pointer to the same member of R, so one field list
// serves both GridCell and LeaveGridCell, whose inherited members are GridCell's. For R = GridCell
// the casts change nothing; the conversion is valid only because R is GridCell or derives from it.
// The macro is undefined after its two uses.
#define VANDRELS_GRID_CELL_FIELDS(R)                                                                                   \
  b::field("authority_check", static_cast<AuthorityCheckStatus R::*>(&GridCell::authority_check)),                    \
      b::field("row_id", static_cast<RowId R::*>(&GridCell::row_id)),                                                 \
      b::field("column_id", static_cast<ColumnId R::*>(&GridCell::column_id)),                                        \
      b::field("citations", static_cast<std::vector<CitationId> R::*>(&GridCell::citations)),                         \
      b::field("extraction_source", static_cast<std::optional<std::string> R::*>(&GridCell::extraction_source)),      \
      b::field("run_id", static_cast<std::optional<std::string> R::*>(&GridCell::run_id)),                            \
      b::field("value", static_cast<std::optional<CellValue> R::*>(&GridCell::value)),                                \
      b::field("sureness", static_cast<std::optional<float> R::*>(&GridCell::sureness)),                              \
      b::field("checkoff_state", static_cast<CellCheckoffState R::*>(&GridCell::checkoff_state)),                     \
      b::field("run_state", static_cast<CellRunState R::*>(&GridCell::run_state))

constexpr auto describe(b::Tag<GridCell>) { return b::record<GridCell>("GridCell", VANDRELS_GRID_CELL_FIELDS(GridCell)); }

// A cell as the leave-grid rule counts it: the cell and what the rule needs beside it.
struct LeaveGridCell : GridCell {
  // Defaults are not included, source hash taken as current, and Informational. This criticality
  // sits beside the GridCell fields; defaulted equality compares the GridCell base first, then
  // these three.
  bool included = false;
  bool source_hash_current = true;
  Criticality criticality = Criticality::Informational;
  friend bool operator==(const LeaveGridCell&, const LeaveGridCell&) = default;
};
constexpr auto describe(b::Tag<LeaveGridCell>) {
  using R = LeaveGridCell;
  // The inherited GridCell fields come first, in their GridCell order, then the three added here.
  return b::record<R>("LeaveGridCell", VANDRELS_GRID_CELL_FIELDS(R), b::field("included", &R::included),
                      b::field("source_hash_current", &R::source_hash_current), b::field("criticality", &R::criticality));
}
#undef VANDRELS_GRID_CELL_FIELDS

// The four leave-grid counters; a grid may leave only when all four are zero.
struct LeaveGridReport {
  // Each counter is an unsigned 32-bit count starting at 0. A report of {0, 0, 1, 0} is not clear,
  // because stale_or_error is 1.
  std::uint32_t unconfirmed_critical = 0;
  std::uint32_t unconfirmed_included_material = 0;
  std::uint32_t stale_or_error = 0;
  std::uint32_t source_mismatch = 0;
  bool clear() const {
    return unconfirmed_critical == 0 && unconfirmed_included_material == 0 && stale_or_error == 0 && source_mismatch == 0;
  }
  friend bool operator==(const LeaveGridReport&, const LeaveGridReport&) = default;
};
constexpr auto describe(b::Tag<LeaveGridReport>) {
  using R = LeaveGridReport;
  return b::record<R>("LeaveGridReport", b::field("unconfirmed_critical", &R::unconfirmed_critical),
                      b::field("unconfirmed_included_material", &R::unconfirmed_included_material),
                      b::field("stale_or_error", &R::stale_or_error), b::field("source_mismatch", &R::source_mismatch));
}

// One cited source passage.
struct CitationSpan {
  // page and segment are optional, so a span can stand on its character range alone. Equality
  // compares every member, the quote text included.
  CitationId citation;
  VaultDocId vault_doc;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> segment;
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  std::string verbatim_quote;
  std::string locator;
  friend bool operator==(const CitationSpan&, const CitationSpan&) = default;
};
constexpr auto describe(b::Tag<CitationSpan>) {
  using R = CitationSpan;
  return b::record<R>("CitationSpan", b::field("citation", &R::citation), b::field("vault_doc", &R::vault_doc),
                      b::field("page", &R::page), b::field("segment", &R::segment), b::field("char_start", &R::char_start),
                      b::field("char_end", &R::char_end), b::field("verbatim_quote", &R::verbatim_quote),
                      b::field("locator", &R::locator));
}

// columns keeps the template's column order, and equality compares it element by element, so the
// same columns in another order make a different template.
struct TabularTemplate {
  std::string template_id;
  std::string name;
  std::vector<GridColumn> columns;
  std::string category;
  std::optional<std::string> note;
  friend bool operator==(const TabularTemplate&, const TabularTemplate&) = default;
};
constexpr auto describe(b::Tag<TabularTemplate>) {
  using R = TabularTemplate;
  return b::record<R>("TabularTemplate", b::field("template_id", &R::template_id), b::field("name", &R::name),
                      b::field("columns", &R::columns), b::field("category", &R::category), b::field("note", &R::note));
}

// ---- correctness verdicts ------------------------------------------------------------------------

// The evidence behind a verdict. Two kinds are accepted: a source citation (kind 1: `citation`
// names the cited passage and `note` is its locator) and a reviewer's attestation (kind 2:
// `note` says what the reviewer checked). Any other kind, or a blank note, voids the verdict.
struct CheckoffEvidence {
  // The kinds are plain numbers, not an enum, so any uint8_t value can be stored in kind;
  // acceptable() is what turns the others away.
  static constexpr std::uint8_t kSourceCitation = 1;
  static constexpr std::uint8_t kReviewerAttestation = 2;

  // A default-built CheckoffEvidence is a source citation with no note and no citation, so it
  // needs a note before acceptable() can pass.
  std::uint8_t kind = kSourceCitation;
  std::string note;
  std::optional<CitationId> citation;

  // Builds kind 1 with the locator moved into note and the citation set. The braces follow the
  // member order kind, note, citation, so reordering those members would break this initializer.
  static CheckoffEvidence source_citation(CitationId citation, std::string locator) {
    return CheckoffEvidence{kSourceCitation, std::move(locator), std::move(citation)};
  }
  // Only kind and note are read. A kind 2 attestation with note "checked against the signed copy"
  // passes, while kind 3 fails whatever its note holds.
  bool acceptable() const { return (kind == kSourceCitation || kind == kReviewerAttestation) && !b::is_blank(note); }
  friend bool operator==(const CheckoffEvidence&, const CheckoffEvidence&) = default;
};
constexpr auto describe(b::Tag<CheckoffEvidence>) {
  using R = CheckoffEvidence;
  return b::record<R>("CheckoffEvidence", b::field("kind", &R::kind), b::field("note", &R::note),
                      b::field("citation", &R::citation));
}

namespace correctness_verdict {
struct Confirm {
  std::optional<CheckoffEvidence> evidence;
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
constexpr auto describe(b::Tag<Confirm>) { return b::record<Confirm>("Confirm", b::field("evidence", &Confirm::evidence)); }
struct Correct {
  std::optional<CheckoffEvidence> evidence;
  CellValue corrected_value;
  // Example: a cell holding Text{"A"} that receives Correct with expected_value Text{"B"} ends a
  // Gap with no value, even when the evidence is acceptable.
  std::optional<CellValue> expected_value;  // the value the reviewer saw
  friend bool operator==(const Correct&, const Correct&) = default;
};
constexpr auto describe(b::Tag<Correct>) {
  return b::record<Correct>("Correct", b::field("evidence", &Correct::evidence),
                            b::field("corrected_value", &Correct::corrected_value),
                            b::field("expected_value", &Correct::expected_value));
}
struct Reject {
  std::string reason;
  std::optional<CheckoffEvidence> evidence;
  friend bool operator==(const Reject&, const Reject&) = default;
};
constexpr auto describe(b::Tag<Reject>) {
  return b::record<Reject>("Reject", b::field("reason", &Reject::reason), b::field("evidence", &Reject::evidence));
}
}  // namespace correctness_verdict

struct CorrectnessVerdict
    : std::variant<correctness_verdict::Confirm, correctness_verdict::Correct, correctness_verdict::Reject> {
  using variant::variant;
  // All three alternatives have an evidence member of the same type, which gives this accessor one
  // type to return by reference.
  const std::optional<CheckoffEvidence>& evidence() const;
};
constexpr auto describe(b::Tag<CorrectnessVerdict>) {
  namespace v = correctness_verdict;
  return b::variant_of<CorrectnessVerdict, v::Confirm, v::Correct, v::Reject>("CorrectnessVerdict", "Confirm", "Correct",
                                                                             "Reject");
}

// Holds the cell after the verdict, with the value it held before beside it. Unlike the grid
// records above, it has no equality operator.
struct CorrectnessOutcome {
  GridCell cell;
  std::optional<CellValue> previous_value;
  std::optional<CellValue> value;
  CellCheckoffState checkoff_state = CellCheckoffState::Pending;
};
constexpr auto describe(b::Tag<CorrectnessOutcome>) {
  using R = CorrectnessOutcome;
  return b::record<R>("CorrectnessOutcome", b::field("cell", &R::cell), b::field("previous_value", &R::previous_value),
                      b::field("value", &R::value), b::field("checkoff_state", &R::checkoff_state));
}

// A verdict whose evidence is not acceptable, and a correction whose expected value is not the
// cell's current value, leave the cell a Gap without a value: a reviewer never overwrites a value
// they did not see. No field other than value and check-off state changes.
CorrectnessOutcome apply_correctness_verdict(GridCell cell, const CorrectnessVerdict& verdict);

// ---- export boundary -----------------------------------------------------------------------------

struct DlpBoundaryPolicy {
  // A default-built policy is Privileged, the one class under which a grid may leave. entries is a
  // plain list of strings with no structure required here.
  std::string policy_id;
  std::vector<std::string> entries;
  DlpDataClass data_class = DlpDataClass::Privileged;
  friend bool operator==(const DlpBoundaryPolicy&, const DlpBoundaryPolicy&) = default;
};
constexpr auto describe(b::Tag<DlpBoundaryPolicy>) {
  using R = DlpBoundaryPolicy;
  return b::record<R>("DlpBoundaryPolicy", b::field("policy_id", &R::policy_id), b::field("entries", &R::entries),
                      b::field("data_class", &R::data_class));
}

namespace boundary_finding {
// RawContent carries a detail text and Egress carries nothing. TabularError has the parallel
// RawContentInExport, holding cell_ref and detail, and EgressFromExport, holding only cell_ref.
VANDRELS_UNIT_ALT(None)
VANDRELS_TUPLE_ALT(RawContent, std::string)  // the detail
VANDRELS_UNIT_ALT(Egress)
}  // namespace boundary_finding

struct BoundaryFinding : std::variant<boundary_finding::None, boundary_finding::RawContent, boundary_finding::Egress> {
  using variant::variant;
  friend bool operator==(const BoundaryFinding&, const BoundaryFinding&) = default;
};
constexpr auto describe(b::Tag<BoundaryFinding>) {
  namespace f = boundary_finding;
  return b::variant_of<BoundaryFinding, f::None, f::RawContent, f::Egress>("BoundaryFinding", "None", "RawContent", "Egress");
}

// The boundary record of one exported cell or cited source.
struct BoundaryAuditRecord {
  // cell_ref names the exported cell and chunk_ref the cited source. data_class defaults to
  // Privileged, so a record built without one meets the class part of the boundary rule.
  BoundaryFinding finding;
  std::string policy_id;
  std::string cell_ref;
  std::string chunk_ref;
  std::uint64_t byte_count = 0;
  DlpDataClass data_class = DlpDataClass::Privileged;
  friend bool operator==(const BoundaryAuditRecord&, const BoundaryAuditRecord&) = default;
};
constexpr auto describe(b::Tag<BoundaryAuditRecord>) {
  using R = BoundaryAuditRecord;
  return b::record<R>("BoundaryAuditRecord", b::field("finding", &R::finding), b::field("policy_id", &R::policy_id),
                      b::field("cell_ref", &R::cell_ref), b::field("chunk_ref", &R::chunk_ref),
                      b::field("byte_count", &R::byte_count), b::field("data_class", &R::data_class));
}

namespace tabular_error {
VANDRELS_TUPLE_ALT(ColumnNotFound, std::string)
struct CellNotFound {
  // The ids are kept as plain strings here, not as RowId and ColumnId.
  std::string row_id;
  std::string column_id;
  friend bool operator==(const CellNotFound&, const CellNotFound&) = default;
};
constexpr auto describe(b::Tag<CellNotFound>) {
  return b::record<CellNotFound>("CellNotFound", b::field("row_id", &CellNotFound::row_id),
                                 b::field("column_id", &CellNotFound::column_id));
}
VANDRELS_TUPLE_ALT(InvalidVerdict, std::string)
VANDRELS_TUPLE_ALT(CitationOutsideBoundary, std::string)
VANDRELS_UNIT_ALT(MissingBoundaryPolicy)
struct DataClassMismatch {
  DlpDataClass expected = DlpDataClass::Privileged;
  DlpDataClass found = DlpDataClass::Public;
  friend bool operator==(const DataClassMismatch&, const DataClassMismatch&) = default;
};
constexpr auto describe(b::Tag<DataClassMismatch>) {
  return b::record<DataClassMismatch>("DataClassMismatch", b::field("expected", &DataClassMismatch::expected),
                                      b::field("found", &DataClassMismatch::found));
}
struct RawContentInExport {
  std::string cell_ref;
  std::string detail;
  friend bool operator==(const RawContentInExport&, const RawContentInExport&) = default;
};
constexpr auto describe(b::Tag<RawContentInExport>) {
  return b::record<RawContentInExport>("RawContentInExport", b::field("cell_ref", &RawContentInExport::cell_ref),
                                       b::field("detail", &RawContentInExport::detail));
}
struct EgressFromExport {
  std::string cell_ref;
  friend bool operator==(const EgressFromExport&, const EgressFromExport&) = default;
};
constexpr auto describe(b::Tag<EgressFromExport>) {
  return b::record<EgressFromExport>("EgressFromExport", b::field("cell_ref", &EgressFromExport::cell_ref));
}
}  // namespace tabular_error

// The error of the tabular contracts and of the grid operations built on them. The grid's own
// refusals come first; the boundary refusals follow one after the other.
struct TabularError
    : std::variant<tabular_error::ColumnNotFound, tabular_error::CellNotFound, tabular_error::InvalidVerdict,
                   tabular_error::CitationOutsideBoundary, tabular_error::MissingBoundaryPolicy,
                   tabular_error::DataClassMismatch, tabular_error::RawContentInExport, tabular_error::EgressFromExport> {
  using variant::variant;
  friend bool operator==(const TabularError&, const TabularError&) = default;
};
constexpr auto describe(b::Tag<TabularError>) {
  namespace e = tabular_error;
  return b::variant_of<TabularError, e::ColumnNotFound, e::CellNotFound, e::InvalidVerdict, e::CitationOutsideBoundary,
                       e::MissingBoundaryPolicy, e::DataClassMismatch, e::RawContentInExport, e::EgressFromExport>(
      "TabularError", "ColumnNotFound", "CellNotFound", "InvalidVerdict", "CitationOutsideBoundary", "MissingBoundaryPolicy",
      "DataClassMismatch", "RawContentInExport", "EgressFromExport");
}

// A grid leaves only under a Privileged policy, and every record must be Privileged and disclose
// nothing; the first offending record decides.
std::expected<void, TabularError> assert_tabular_boundary(const std::optional<DlpBoundaryPolicy>& policy,
                                                          const std::vector<BoundaryAuditRecord>& records);

}  // namespace vandrels::contracts
