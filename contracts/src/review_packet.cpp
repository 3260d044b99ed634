/*
 * Validates review-packet proposals before they are staged.
 * Proposal::validate_against_packet_checks dispatches on the proposal's kind to the patch-set,
 * tabular-grid, connector-send or QMS-record checks. The QMS path also requires each named check
 * to appear, with a non-blank detail, among the packet's check results. Change groups admit only
 * the target classes their kind allows, as computed by ChangeTarget::target_class. Most failures
 * here are ProposalCheck messages, and QMS validation errors are folded into that form with a
 * context prefix.
 */
#include "vandrels/contracts/review_packet.hpp"

#include <algorithm>

#include "vandrels/base/record.hpp"

namespace vandrels::contracts {

namespace e = review_packet_error;

namespace {

PacketResult refuse(std::string message) { return std::unexpected(e::ProposalCheck{std::move(message)}); }

template <class Alt, class Variant>
bool holds(const Variant& v) {
  return std::holds_alternative<Alt>(v);
}

}  // namespace

// For example, context "qms proposal decision" with a BlankActorRef error gives "qms proposal
// decision: " followed by the error's debug form.
ReviewPacketError qms_validation_error(std::string_view context, const QmsValidationError& error) {
  std::string message(context);
  message += ": ";
  message += b::debug_string(error);
  return e::ProposalCheck{std::move(message)};
}

// ---- change targets and groups ---------------------------------------------------------------

std::uint8_t ChangeTarget::target_class() const {
  // A file is class 0, a context fact or open question is 1, a task 2, an artifact 3 and a finding
  // 4, whether structured or direct. Every other target, including a structured value outside this
  // switch, falls through to class 5.
  if (holds<change_target::File>(*this)) return 0;
  if (const auto* s = std::get_if<change_target::Structured>(this)) {
    switch (s->value) {
      case StructuredKind::ContextFact:
      case StructuredKind::OpenQuestion: return 1;
      case StructuredKind::Task: return 2;
      case StructuredKind::Artifact: return 3;
      case StructuredKind::Finding: return 4;
    }
  }
  if (holds<change_target::Artifact>(*this)) return 3;
  if (holds<change_target::Finding>(*this)) return 4;
  return 5;
}

std::string ChangeTarget::text_form() const {
  // For example, artifact "a1" renders as "artifact:a1". The final branch serves the remaining
  // alternative, which carries a connector id, destination and action.
  return std::visit(
      [](const auto& target) -> std::string {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, change_target::File>) {
          return target.value.text();
        } else if constexpr (std::is_same_v<T, change_target::Structured>) {
          return "structured:" + b::debug_string(target.value);
        } else if constexpr (std::is_same_v<T, change_target::Artifact>) {
          return "artifact:" + target.value;
        } else if constexpr (std::is_same_v<T, change_target::Finding>) {
          return "finding:" + target.value;
        } else {
          return "connector:" + target.connector_id + ":" + target.destination + ":" + b::debug_string(target.action);
        }
      },
      static_cast<const variant&>(*this));
}

PacketResult ChangeGroup::validate() const {
  // Each error carries the group id. The first target whose class the group's kind does not admit
  // fails with that class and kind.
  if (is_blank(title)) return std::unexpected(e::GroupTitleBlank{id});
  if (is_blank(summary)) return std::unexpected(e::GroupSummaryBlank{id});
  if (change_count == 0) return std::unexpected(e::GroupEmpty{id});
  if (targets.empty()) return std::unexpected(e::GroupWithoutTargets{id});
  for (const auto& target : targets) {
    const std::uint8_t target_class = target.target_class();
    if (!admits(kind, target_class)) return std::unexpected(e::TargetNotAllowed{id, target_class, kind});
  }
  return {};
}

// ---- tabular grid proposals ----------------------------------------------------------------------

PacketResult TabularCellProvenance::validate(std::span<const EvidenceRef> evidence) const {
  // Sureness is optional, but if given it must lie within 0..1000. Every citation needs all four
  // texts and a non-empty range where char_start is below char_end.
  if (is_blank(source_hash)) return refuse("tabular source hash missing");
  if (sureness_permille && *sureness_permille > 1000) return refuse("tabular sureness out of range");
  if (citations.empty()) return refuse("tabular citation provenance missing");
  for (const auto& c : citations) {
    if (is_blank(c.citation) || is_blank(c.vault_doc) || is_blank(c.verbatim_quote) || is_blank(c.locator) ||
        c.char_start >= c.char_end)
      return refuse("tabular citation provenance incomplete");
  }
  // Each evidence ref must be backed by a citation with the same citation and locator; citations
  // without matching evidence are allowed.
  for (const auto& ref : evidence) {
    const bool backed = std::ranges::any_of(
        citations, [&](const TabularCitationProvenance& c) { return c.citation == ref.citation && c.locator == ref.locator; });
    if (!backed) return refuse("tabular evidence provenance mismatch");
  }
  return {};
}

PacketResult TabularGridProposal::validate() const {
  // The gate report must be clear before any change is examined. Each change is then checked in
  // order, and the first failure is returned.
  if (!gate_report.clear()) return refuse("tabular leave-grid preconditions");
  for (const auto& change : changes) {
    if (change.evidence.empty()) return refuse("tabular evidence missing");
    TRYV(change.provenance.validate(change.evidence));
    if (!is_checked_off(change.gate_status)) return refuse("tabular cell checkoff missing");
    if (!change.verdict_ref || is_blank(*change.verdict_ref)) return refuse("tabular verdict reference missing");
    if (!change.source_hash_current) return refuse("tabular source hash moved");
  }
  return {};
}

// ---- connector sends and quality records -------------------------------------------------------------

PacketResult ConnectorSendProposal::validate() const {
  // Every field must be non-blank, and there must be at least one recipient with no blank entry.
  const bool complete = !is_blank(connector_id) && !is_blank(account_ref) && !recipients.empty() &&
                        std::ranges::none_of(recipients, [](const std::string& r) { return is_blank(r); }) &&
                        !is_blank(subject) && !is_blank(body) && !is_blank(approval_ref);
  if (!complete) return refuse("connector send proposal completeness");
  return {};
}

namespace {

// A quality validation's failure as this proposal's refusal, in the given context.
PacketResult within(std::string_view context, const QmsResult& result) {
  if (!result) return std::unexpected(qms_validation_error(context, result.error()));
  return {};
}

}  // namespace

PacketResult QmsRecordProposal::validate() const {
  // A blank target id goes through within so it is reported in the same shape as the QMS errors
  // below.
  if (is_blank(target_record_id)) return within("qms proposal target record", std::unexpected(qms_error::BlankRecordId{}));
  TRYV(within("qms proposal proposed record", proposed_record.validate()));
  if (proposed_record.record_id != target_record_id) return refuse("qms proposal target record mismatch");
  TRYV(within("qms proposal decision", decision.validate()));
  if (evidence_refs.empty()) return refuse("qms proposal evidence missing");
  for (const auto& ref : evidence_refs)
    if (is_blank(ref)) return within("qms proposal evidence", std::unexpected(qms_error::BlankEvidenceRef{}));
  // Every decision evidence ref must also be listed in the proposal's evidence refs; extra
  // proposal evidence is allowed.
  for (const auto& ref : decision.evidence_refs)
    if (std::ranges::find(evidence_refs, ref) == evidence_refs.end()) return refuse("qms proposal decision evidence missing");
  if (checks.empty() || std::ranges::any_of(checks, [](const std::string& c) { return is_blank(c); }))
    return refuse("qms proposal check missing");
  for (const auto& ref : policy_refs) TRYV(within("qms proposal policy", ref.validate()));
  for (const auto& ref : checkoff_refs) TRYV(within("qms proposal checkoff", ref.validate()));
  for (const auto& rule : policy_rules) {
    TRYV(within("qms proposal policy rule", rule.validate()));
    // A rule that needs a checkoff must name a ref that is also listed in the proposal's checkoff
    // refs.
    if (rule.requires_checkoff &&
        (!rule.checkoff_ref || std::ranges::find(checkoff_refs, *rule.checkoff_ref) == checkoff_refs.end()))
      return refuse("qms proposal checkoff missing");
  }
  return {};
}

// ---- the proposal ------------------------------------------------------------------------------------

namespace {

// A stored patch replaces the whole file with its hunk's text. With no hunk the file would be
// emptied, with several all but one hunk would be lost: refuse both at staging.
PacketResult validate_patch_set(const proposal::PatchSet& patch_set) {
  for (const auto& patch : patch_set.patches) {
    if (patch.hunks.empty()) return refuse("patch set hunk missing");
    if (patch.hunks.size() > 1) return refuse("patch set multiple hunks");
  }
  return {};
}

PacketResult validate_qms_packet_checks(const QmsRecordProposal& qms, std::span<const CheckResult> checks) {
  TRYV(qms.validate());
  // With no named checks, the proposal's own validation is enough. Otherwise each trimmed name
  // must match a trimmed result name whose detail is non-blank. For example, " lint " matches a
  // result named "lint".
  if (qms.checks.empty()) return {};
  if (checks.empty()) return refuse("qms proposal packet check missing");
  for (const auto& named : qms.checks) {
    const auto wanted = b::trim(named);
    const bool found = std::ranges::any_of(
        checks, [&](const CheckResult& c) { return b::trim(c.name) == wanted && !is_blank(c.detail); });
    if (!found) return refuse("qms proposal packet check missing");
  }
  return {};
}

}  // namespace

PacketResult Proposal::validate_against_packet_checks(std::span<const CheckResult> checks) const {
  if (const auto* p = std::get_if<proposal::PatchSet>(this)) return validate_patch_set(*p);
  if (const auto* p = std::get_if<proposal::TabularGrid>(this)) return p->value.validate();
  if (const auto* p = std::get_if<proposal::ConnectorSend>(this)) return p->value.validate();
  if (const auto* p = std::get_if<proposal::QmsRecord>(this)) return validate_qms_packet_checks(p->value, checks);
  // Any other proposal kind needs no check at this level.
  return {};
}

}  // namespace vandrels::contracts
