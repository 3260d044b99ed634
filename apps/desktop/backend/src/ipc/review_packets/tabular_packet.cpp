/*
 * Converts between the cell values and leave-grid proposals that commands and stored payloads
 * carry and the contract records, and maps gate status spellings both ways. Turning a stored
 * record into a contract can fail: PersistedTabularGridProposal::to_contract converts each change,
 * and each change converts its value through cell_value_dto_to_contract and its gate status
 * through gate_status_from_store. TRY returns the first refusal at once. Conversions from the
 * contract never fail; they copy texts and counters and write the lower-case gate status name.
 */
#include "ipc/review_packets/tabular_packet.hpp"

#include <array>
#include <charconv>
#include <type_traits>
#include <utility>

#include "ipc/errors.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;

namespace {

// One optional sign, then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_minor_units(std::string_view text) {
  // The sign is stripped before the digit scan so that "+" or "-" alone, or a sign followed by a
  // non-digit, is refused. "+0100" gives negative false and digits "0100", and from_chars reads
  // 100; leading zeros are accepted.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char ch : text)
    if (!base::is_ascii_digit(ch)) return std::nullopt;
  // The digits are parsed with their sign so that the smallest value fits.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Scalar is either ScalarCellValue or CellValue. The List alternative is always refused here;
// cell_value_dto_to_contract deals with a top-level list before it calls this function.
template <class Scalar>
std::expected<Scalar, IpcErrorDto> scalar_to_contract(const ReconciliationCellValueDto& value) {
  namespace d = cell_value_dto;
  namespace v = c::cell_value;
  return std::visit(
      [](const auto& alt) -> std::expected<Scalar, IpcErrorDto> {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, d::Text>) {
          return Scalar(v::Text{alt.value});
        } else if constexpr (std::is_same_v<A, d::Enum>) {
          return Scalar(v::Enum{alt.value});
        } else if constexpr (std::is_same_v<A, d::Date>) {
          return Scalar(v::Date{alt.value});
        } else if constexpr (std::is_same_v<A, d::Boolean>) {
          return Scalar(v::Boolean{alt.value});
        } else if constexpr (std::is_same_v<A, d::Currency>) {
          auto amount = parse_minor_units(alt.amount_minor);
          if (!amount)
            return std::unexpected(gate_blocked("cell value: " + base::debug_quote(alt.amount_minor) + " is not minor units"));
          // The amount is written again from the parsed number, so the contract holds canonical
          // text: "+0100" is stored as "100", and "-0" as "0".
          return Scalar(v::Currency{std::to_string(*amount), alt.currency_code});
        } else {
          return std::unexpected(gate_blocked("cell value: a list where a scalar belongs"));
        }
      },
      static_cast<const ReconciliationCellValueDto::variant&>(value));
}

// Serves both CellValue and ScalarCellValue. Any alternative other than the five scalars is
// treated as the list, and each of its items is converted by this same function.
template <class Value>
ReconciliationCellValueDto scalar_from_contract(const Value& value) {
  namespace d = cell_value_dto;
  namespace v = c::cell_value;
  return std::visit(
      [](const auto& alt) -> ReconciliationCellValueDto {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, v::Text>) {
          return d::Text{alt.value};
        } else if constexpr (std::is_same_v<A, v::Enum>) {
          return d::Enum{alt.value};
        } else if constexpr (std::is_same_v<A, v::Date>) {
          return d::Date{alt.value};
        } else if constexpr (std::is_same_v<A, v::Currency>) {
          return d::Currency{alt.minor_units, alt.currency_code};
        } else if constexpr (std::is_same_v<A, v::Boolean>) {
          return d::Boolean{alt.value};
        } else {
          d::List list;
          list.value.reserve(alt.value.size());
          for (const auto& item : alt.value) list.value.push_back(scalar_from_contract(item));
          return list;
        }
      },
      static_cast<const typename Value::variant&>(value));
}

// gate_status_to_store indexes this array by the enum's numeric value. Its order must therefore
// follow the order of the GateStatus enumerators.
constexpr std::array<std::string_view, 6> kGateStatusNames = {"pending", "confirmed", "corrected", "rejected", "gap",
                                                              "informational"};

}  // namespace

ReconciliationCellValueDto cell_value_dto_from_contract(const c::CellValue& value) { return scalar_from_contract(value); }

ReconciliationCellValueDto cell_value_dto_from_contract(const c::ScalarCellValue& value) {
  return scalar_from_contract(value);
}

std::expected<c::ScalarCellValue, IpcErrorDto> scalar_cell_value_dto_to_contract(const ReconciliationCellValueDto& value) {
  return scalar_to_contract<c::ScalarCellValue>(value);
}

// A list is only accepted at the top level. Each item goes through the scalar converter, so an
// item that is itself a list is refused with "a list where a scalar belongs". The first refused
// item decides the result.
std::expected<c::CellValue, IpcErrorDto> cell_value_dto_to_contract(const ReconciliationCellValueDto& value) {
  const auto* list = std::get_if<cell_value_dto::List>(&value);
  if (!list) return scalar_to_contract<c::CellValue>(value);
  c::cell_value::List out;
  out.value.reserve(list->value.size());
  for (const auto& item : list->value) out.value.push_back(TRY(scalar_cell_value_dto_to_contract(item)));
  return c::CellValue(std::move(out));
}

std::expected<c::GateStatus, IpcErrorDto> gate_status_from_store(std::string_view text) {
  using G = c::GateStatus;
  // Each status is accepted in lower case and with a capital first letter, for twelve spellings in
  // all. Any other case, such as "PENDING", is refused.
  static constexpr std::pair<std::string_view, G> kSpellings[] = {
      {"pending", G::Pending},     {"Pending", G::Pending},     {"confirmed", G::Confirmed},
      {"Confirmed", G::Confirmed}, {"corrected", G::Corrected}, {"Corrected", G::Corrected},
      {"rejected", G::Rejected},   {"Rejected", G::Rejected},   {"gap", G::Gap},
      {"Gap", G::Gap},             {"informational", G::Informational}, {"Informational", G::Informational},
  };
  for (const auto& [spelling, status] : kSpellings)
    if (text == spelling) return status;
  return std::unexpected(gate_blocked("unknown gate status " + base::debug_quote(text)));
}

std::string gate_status_to_store(c::GateStatus status) {
  // An index outside the array falls back to "pending". For example, index 2 gives "corrected".
  auto index = static_cast<std::size_t>(status);
  return std::string(index < kGateStatusNames.size() ? kGateStatusNames[index] : kGateStatusNames[0]);
}

// ---- records -----------------------------------------------------------------------------------

PersistedTabularCitation PersistedTabularCitation::from_contract(const c::TabularCitationProvenance& citation) {
  return PersistedTabularCitation{citation.citation.text(), citation.vault_doc.text(), citation.page,
                                  citation.segment,         citation.char_start,       citation.char_end,
                                  citation.verbatim_quote,  citation.locator};
}

c::TabularCitationProvenance PersistedTabularCitation::to_contract() const {
  return c::TabularCitationProvenance{c::CitationId(citation), c::VaultDocId(vault_doc), page, segment, char_start,
                                      char_end, verbatim_quote, locator};
}

PersistedTabularCellChange PersistedTabularCellChange::from_contract(const c::TabularCellChange& change) {
  PersistedTabularCellChange out;
  out.group = change.group;
  out.row = change.row;
  out.column = change.column.text();
  // An absent value stays absent, and the field's skip-if-none rule then leaves the key out of the
  // stored document.
  if (change.value) out.value = cell_value_dto_from_contract(*change.value);
  for (const auto& ref : change.evidence) out.evidence.push_back({ref.citation.text(), ref.locator});
  out.source_hash = change.provenance.source_hash;
  out.sureness_permille = change.provenance.sureness_permille;
  for (const auto& citation : change.provenance.citations)
    out.citations.push_back(PersistedTabularCitation::from_contract(citation));
  // Only the lower-case name is written, even though reading also accepts the capitalized
  // spelling.
  out.gate_status = gate_status_to_store(change.gate_status);
  out.verdict_ref = change.verdict_ref;
  out.source_hash_current = change.source_hash_current;
  return out;
}

std::expected<c::TabularCellChange, IpcErrorDto> PersistedTabularCellChange::to_contract() const {
  c::TabularCellChange out;
  out.group = group;
  out.row = row;
  out.column = c::ColumnId(column);
  // The value is checked before the gate status. When both are bad, the error reports the cell
  // value.
  if (value) out.value = TRY(cell_value_dto_to_contract(*value));
  for (const auto& ref : evidence) out.evidence.push_back(c::EvidenceRef{c::CitationId(ref.citation), ref.locator});
  out.provenance.source_hash = source_hash;
  for (const auto& citation : citations) out.provenance.citations.push_back(citation.to_contract());
  out.provenance.sureness_permille = sureness_permille;
  // A stored status outside the twelve spellings refuses the whole change, and with it the whole
  // proposal.
  out.gate_status = TRY(gate_status_from_store(gate_status));
  out.verdict_ref = verdict_ref;
  out.source_hash_current = source_hash_current;
  return out;
}

PersistedTabularGridProposal PersistedTabularGridProposal::from_contract(const c::TabularGridProposal& proposal) {
  PersistedTabularGridProposal out;
  out.grid = proposal.grid.text();
  out.base_checkpoint = proposal.base_checkpoint;
  const auto& r = proposal.gate_report;
  // The four gate report counters are copied unchanged in both directions and are never recomputed
  // from the changes.
  out.gate_report = {r.unconfirmed_critical, r.unconfirmed_included_material, r.stale_or_error, r.source_mismatch};
  out.changes.reserve(proposal.changes.size());
  for (const auto& change : proposal.changes) out.changes.push_back(PersistedTabularCellChange::from_contract(change));
  return out;
}

std::expected<c::TabularGridProposal, IpcErrorDto> PersistedTabularGridProposal::to_contract() const {
  c::TabularGridProposal out;
  out.grid = c::GridId(grid);
  out.base_checkpoint = base_checkpoint;
  out.changes.reserve(changes.size());
  // Changes are converted in order. The first refused change ends the conversion, and the changes
  // after it are not examined.
  for (const auto& change : changes) out.changes.push_back(TRY(change.to_contract()));
  const auto& r = gate_report;
  out.gate_report = {r.unconfirmed_critical, r.unconfirmed_included_material, r.stale_or_error, r.source_mismatch};
  return out;
}

}  // namespace vandrels::desktop::ipc
