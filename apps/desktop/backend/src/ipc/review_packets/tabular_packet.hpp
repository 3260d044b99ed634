#pragma once
// The tabular side of a stored Review packet: the cell value as commands and stored proposals
// carry it, and the stored form of a leave-grid proposal with its conversions to and from the
// contract records. The tabular review code stages these proposals; the Review packet payload
// nests them under its "tabularGrid" proposal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// ---- ReconciliationCellValueDto ----------------------------------------------------------------

struct ReconciliationCellValueDto;

namespace cell_value_dto {
struct Text {
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};
constexpr auto describe(b::Tag<Text>) { return b::newtype<Text>("Text", &Text::value); }
struct Enum {
  std::string value;
  friend bool operator==(const Enum&, const Enum&) = default;
};
constexpr auto describe(b::Tag<Enum>) { return b::newtype<Enum>("Enum", &Enum::value); }
// The date text as the source gave it.
struct Date {
  std::string value;
  friend bool operator==(const Date&, const Date&) = default;
};
constexpr auto describe(b::Tag<Date>) { return b::newtype<Date>("Date", &Date::value); }
// The amount is the decimal text of the minor units; reading does not check it is a number.
struct Currency {
  std::string amount_minor;
  std::string currency_code;
  friend bool operator==(const Currency&, const Currency&) = default;
};
constexpr auto describe(b::Tag<Currency>) {
  return b::record<Currency>("Currency", b::field("amount_minor", &Currency::amount_minor),
                             b::field("currency_code", &Currency::currency_code));
}
struct Boolean {
  bool value = false;
  friend bool operator==(const Boolean&, const Boolean&) = default;
};
constexpr auto describe(b::Tag<Boolean>) { return b::newtype<Boolean>("Boolean", &Boolean::value); }
// Nesting is accepted on reading; the contract's list holds scalars only.
struct List {
  std::vector<ReconciliationCellValueDto> value;
  friend bool operator==(const List&, const List&);
};
constexpr auto describe(b::Tag<List>) { return b::newtype<List>("List", &List::value); }
}  // namespace cell_value_dto

// {"text": "..."}, {"currency": {"amountMinor": "...", "currencyCode": "..."}}, {"list": [...]}.
struct ReconciliationCellValueDto
    : std::variant<cell_value_dto::Text, cell_value_dto::Enum, cell_value_dto::Date, cell_value_dto::Currency,
                   cell_value_dto::Boolean, cell_value_dto::List> {
  using variant::variant;
  friend bool operator==(const ReconciliationCellValueDto&, const ReconciliationCellValueDto&) = default;
};
constexpr auto describe(b::Tag<ReconciliationCellValueDto>) {
  namespace v = cell_value_dto;
  return b::variant_of<ReconciliationCellValueDto, v::Text, v::Enum, v::Date, v::Currency, v::Boolean, v::List>(
      "ReconciliationCellValueDto", "Text", "Enum", "Date", "Currency", "Boolean", "List");
}
namespace cell_value_dto {
inline bool operator==(const List& a, const List& b) { return a.value == b.value; }
}  // namespace cell_value_dto

// Never fails: texts and booleans copied, the amount text and currency code copied, lists
// element by element.
ReconciliationCellValueDto cell_value_dto_from_contract(const contracts::CellValue& value);
ReconciliationCellValueDto cell_value_dto_from_contract(const contracts::ScalarCellValue& value);

// GateBlocked for an amount that is not a signed 64-bit decimal integer (one optional sign,
// then digits only) and for a list element that is itself a list. The contract keeps the
// amount as the canonical decimal text of the number: "+0100" becomes "100", "-0" becomes "0".
std::expected<contracts::CellValue, IpcErrorDto> cell_value_dto_to_contract(const ReconciliationCellValueDto& value);
std::expected<contracts::ScalarCellValue, IpcErrorDto> scalar_cell_value_dto_to_contract(const ReconciliationCellValueDto& value);

// "pending", "confirmed", "corrected", "rejected", "gap" and "informational", each also with a
// capital first letter; anything else is GateBlocked.
std::expected<contracts::GateStatus, IpcErrorDto> gate_status_from_store(std::string_view text);
// The lower-case name the payload stores.
std::string gate_status_to_store(contracts::GateStatus status);

// ---- the stored leave-grid proposal ------------------------------------------------------------

struct PersistedLeaveGridReport {
  std::uint32_t unconfirmed_critical = 0;
  std::uint32_t unconfirmed_included_material = 0;
  std::uint32_t stale_or_error = 0;
  std::uint32_t source_mismatch = 0;
  friend bool operator==(const PersistedLeaveGridReport&, const PersistedLeaveGridReport&) = default;
};
constexpr auto describe(b::Tag<PersistedLeaveGridReport>) {
  using R = PersistedLeaveGridReport;
  return b::record<R>("PersistedLeaveGridReport", b::field("unconfirmed_critical", &R::unconfirmed_critical),
                      b::field("unconfirmed_included_material", &R::unconfirmed_included_material),
                      b::field("stale_or_error", &R::stale_or_error), b::field("source_mismatch", &R::source_mismatch));
}

struct PersistedTabularEvidenceRef {
  std::string citation;
  std::string locator;
  friend bool operator==(const PersistedTabularEvidenceRef&, const PersistedTabularEvidenceRef&) = default;
};
constexpr auto describe(b::Tag<PersistedTabularEvidenceRef>) {
  using R = PersistedTabularEvidenceRef;
  return b::record<R>("PersistedTabularEvidenceRef", b::field("citation", &R::citation), b::field("locator", &R::locator));
}

struct PersistedTabularCitation {
  std::string citation;
  std::string vault_doc;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> segment;
  std::uint32_t char_start = 0;
  std::uint32_t char_end = 0;
  std::string verbatim_quote;
  std::string locator;

  static PersistedTabularCitation from_contract(const contracts::TabularCitationProvenance& citation);
  contracts::TabularCitationProvenance to_contract() const;
  friend bool operator==(const PersistedTabularCitation&, const PersistedTabularCitation&) = default;
};
constexpr auto describe(b::Tag<PersistedTabularCitation>) {
  using R = PersistedTabularCitation;
  return b::record<R>("PersistedTabularCitation", b::field("citation", &R::citation), b::field("vault_doc", &R::vault_doc),
                      b::field("page", &R::page, b::kSkipIfNone | b::kDefault),
                      b::field("segment", &R::segment, b::kSkipIfNone | b::kDefault),
                      b::field("char_start", &R::char_start), b::field("char_end", &R::char_end),
                      b::field("verbatim_quote", &R::verbatim_quote), b::field("locator", &R::locator));
}

struct PersistedTabularCellChange {
  std::string group;
  std::string row;
  std::string column;
  std::optional<ReconciliationCellValueDto> value;
  std::vector<PersistedTabularEvidenceRef> evidence;
  std::string source_hash;
  // Not range-checked here: the contract's provenance check refuses more than 1000.
  std::optional<std::uint16_t> sureness_permille;
  std::vector<PersistedTabularCitation> citations;
  std::string gate_status;
  std::optional<std::string> verdict_ref;
  bool source_hash_current = false;

  static PersistedTabularCellChange from_contract(const contracts::TabularCellChange& change);
  // GateBlocked when the value or the gate status is refused; nothing else is checked.
  std::expected<contracts::TabularCellChange, IpcErrorDto> to_contract() const;
  friend bool operator==(const PersistedTabularCellChange&, const PersistedTabularCellChange&) = default;
};
constexpr auto describe(b::Tag<PersistedTabularCellChange>) {
  using R = PersistedTabularCellChange;
  return b::record<R>("PersistedTabularCellChange", b::field("group", &R::group), b::field("row", &R::row),
                      b::field("column", &R::column), b::field("value", &R::value, b::kSkipIfNone | b::kDefault),
                      b::field("evidence", &R::evidence), b::field("source_hash", &R::source_hash),
                      b::field("sureness_permille", &R::sureness_permille, b::kSkipIfNone | b::kDefault),
                      b::field("citations", &R::citations), b::field("gate_status", &R::gate_status),
                      b::field("verdict_ref", &R::verdict_ref, b::kSkipIfNone | b::kDefault),
                      b::field("source_hash_current", &R::source_hash_current));
}

// The "tabularGrid" proposal: its own keys are snake_case, the records inside it camelCase.
struct PersistedTabularGridProposal {
  std::string grid;
  std::string base_checkpoint;
  PersistedLeaveGridReport gate_report;
  std::vector<PersistedTabularCellChange> changes;

  static PersistedTabularGridProposal from_contract(const contracts::TabularGridProposal& proposal);
  // The first refused change decides.
  std::expected<contracts::TabularGridProposal, IpcErrorDto> to_contract() const;
  friend bool operator==(const PersistedTabularGridProposal&, const PersistedTabularGridProposal&) = default;
};
constexpr auto describe(b::Tag<PersistedTabularGridProposal>) {
  using R = PersistedTabularGridProposal;
  return b::record<R>("PersistedTabularGridProposal", b::field("grid", &R::grid),
                      b::field("base_checkpoint", &R::base_checkpoint), b::field("gate_report", &R::gate_report),
                      b::field("changes", &R::changes))
      .rule(b::Rename::SnakeCase);
}

}  // namespace vandrels::desktop::ipc
