/*
 * Applies a reviewer's verdict to a grid cell, and checks a tabular export's boundary policy and
 * audit records. apply_correctness_verdict returns an outcome that holds the updated cell, the
 * value it had before, and copies of its final value and checkoff state. Unacceptable evidence, or
 * a Correct whose expected value no longer matches, turns the cell into a Gap with no value.
 */
#include "vandrels/contracts/tabular.hpp"

namespace vandrels::contracts {

namespace {

// The Pending placeholder is overwritten: value and checkoff state are copied from the cell after
// it is moved in, so they mirror its final state.
CorrectnessOutcome outcome(GridCell cell, std::optional<CellValue> previous) {
  CorrectnessOutcome out{std::move(cell), std::move(previous), std::nullopt, CellCheckoffState::Pending};
  out.value = out.cell.value;
  out.checkoff_state = out.cell.checkoff_state;
  return out;
}

}  // namespace

// Reads the evidence member that every alternative has, relying on CorrectnessVerdict deriving
// from its variant.
const std::optional<CheckoffEvidence>& CorrectnessVerdict::evidence() const {
  return std::visit([](const auto& verdict) -> const std::optional<CheckoffEvidence>& { return verdict.evidence; },
                    static_cast<const variant&>(*this));
}

CorrectnessOutcome apply_correctness_verdict(GridCell cell, const CorrectnessVerdict& verdict) {
  // Captured before any change, so every outcome, a Gap included, reports the value the verdict
  // replaced.
  std::optional<CellValue> previous = cell.value;
  auto gap = [&] {
    cell.value.reset();
    cell.checkoff_state = CellCheckoffState::Gap;
    return outcome(std::move(cell), std::move(previous));
  };
  // Absent evidence is not a gap; present but unacceptable evidence overrides any verdict kind.
  if (const auto& evidence = verdict.evidence(); evidence && !evidence->acceptable()) return gap();

  if (std::holds_alternative<correctness_verdict::Confirm>(verdict)) {
    cell.checkoff_state = CellCheckoffState::Confirmed;
  } else if (const auto* correct = std::get_if<correctness_verdict::Correct>(&verdict)) {
    // Absent on both sides, or present and equal on both: the reviewer corrected what is there.
    if (correct->expected_value != cell.value) return gap();
    // For example a cell of 5 with expected 5 and corrected 7 becomes Corrected with 7 and
    // previous 5; a cell of 6 becomes a Gap with previous 6.
    cell.value = correct->corrected_value;
    cell.checkoff_state = CellCheckoffState::Corrected;
  } else {
    // Any other verdict alternative keeps the value and only marks the cell Rejected.
    cell.checkoff_state = CellCheckoffState::Rejected;
  }
  return outcome(std::move(cell), std::move(previous));
}

std::expected<void, TabularError> assert_tabular_boundary(const std::optional<DlpBoundaryPolicy>& policy,
                                                          const std::vector<BoundaryAuditRecord>& records) {
  // The policy is checked first, then the records in order, returning on the first offending one;
  // an empty record list passes.
  if (!policy) return std::unexpected(tabular_error::MissingBoundaryPolicy{});
  if (policy->data_class != DlpDataClass::Privileged)
    return std::unexpected(tabular_error::DataClassMismatch{DlpDataClass::Privileged, policy->data_class});
  for (const auto& record : records) {
    if (record.data_class != DlpDataClass::Privileged)
      return std::unexpected(tabular_error::DataClassMismatch{DlpDataClass::Privileged, record.data_class});
    if (const auto* raw = std::get_if<boundary_finding::RawContent>(&record.finding))
      return std::unexpected(tabular_error::RawContentInExport{record.cell_ref, raw->value});
    if (std::holds_alternative<boundary_finding::Egress>(record.finding))
      return std::unexpected(tabular_error::EgressFromExport{record.cell_ref});
  }
  return {};
}

}  // namespace vandrels::contracts
