/*
 * Builds Draft review packets from producer output and decides whether a packet action may go
 * ahead. packet_from_producer_output checks the output, then moves its parts into a packet with
 * schema version 1. packet_action_state looks up the next status in a status-by-action table
 * indexed by the enum values. It then refuses on the actor's role, the selection, unresolved
 * conflicts or checks that did not pass. A refusal still carries the table's next status when
 * there is one, and only the first failing rule is reported.
 */
#include <algorithm>

#include "vandrels/contracts/review_packet.hpp"

namespace vandrels::contracts {

// Rules run in a fixed order and the first failure is returned: at least one change group, every
// group valid, the proposal consistent with the checks, then the three optional fields present.
// Those optionals are dereferenced below, so these checks must stay ahead of the construction.
std::expected<ReviewPacket, ReviewPacketError> packet_from_producer_output(PacketProducerOutput output) {
  namespace e = review_packet_error;
  if (output.grouped_changes.empty()) return std::unexpected(e::NoChangeGroups{});
  for (const auto& group : output.grouped_changes) TRYV(group.validate());
  TRYV(output.proposal.validate_against_packet_checks(output.checks));
  if (!output.base_checkpoint_id) return std::unexpected(e::MissingBaseCheckpoint{});
  if (!output.created_at) return std::unexpected(e::MissingCreatedAt{});
  if (!output.audit_ref) return std::unexpected(e::MissingAuditRef{});
  return ReviewPacket{
      .id = std::move(output.id),
      .source = std::move(output.source),
      .base_checkpoint_id = std::move(*output.base_checkpoint_id),
      .proposal = std::move(output.proposal),
      .grouped_changes = std::move(output.grouped_changes),
      .evidence = std::move(output.evidence),
      .checks = std::move(output.checks),
      .approvals = std::move(output.approvals),
      .conflicts = std::move(output.conflicts),
      .audit_ref = std::move(*output.audit_ref),
      .created_at = *output.created_at,
      .schema_version = 1,
      .status = PacketStatus::Draft,
  };
}

namespace {

using S = PacketStatus;
using A = PacketAction;

// Must equal the number of PacketStatus and PacketAction values, since rows and columns follow
// their declaration order; for example ChangesRequested (row 2) with Approve (column 0) gives
// Approved.
constexpr std::size_t kStatuses = 9;
constexpr std::size_t kActions = 7;
constexpr std::optional<PacketStatus> X = std::nullopt;  // illegal (or terminal, handled before)

// Rows: status in declaration order; columns: Approve, Apply, ApplySelected, RequestChanges,
// KeepDraft, Discard, AskRevise.
constexpr std::optional<PacketStatus> kTransitions[kStatuses][kActions] = {
    /* Draft            */ {X, X, X, X, S::Draft, S::Discarded, S::AgentRevising},
    /* ReadyForReview   */ {S::Approved, S::Applied, S::PartiallyApplied, S::ChangesRequested, S::Draft, S::Discarded, S::AgentRevising},
    /* ChangesRequested */ {S::Approved, X, X, S::ChangesRequested, S::Draft, S::Discarded, S::AgentRevising},
    /* Approved         */ {X, S::Applied, S::PartiallyApplied, S::ChangesRequested, S::Draft, S::Discarded, X},
    /* PartiallyApplied */ {X, S::Applied, S::PartiallyApplied, S::ChangesRequested, X, S::Discarded, S::AgentRevising},
    /* Applied          */ {X, X, X, X, X, X, X},
    /* Discarded        */ {X, X, X, X, X, X, X},
    /* Blocked          */ {X, X, X, S::ChangesRequested, X, S::Discarded, S::AgentRevising},
    /* AgentRevising    */ {X, X, X, X, X, S::Discarded, X},
};

// Keeps next when the table allows the move, so callers can see which status a blocked action
// would lead to.
PacketActionState refused(PacketAction action, std::optional<PacketStatus> next, PacketActionError why) {
  return PacketActionState{action, false, next, std::move(why)};
}

bool is_apply(PacketAction action) { return action == A::Apply || action == A::ApplySelected; }

}  // namespace

PacketActionState packet_action_state(const ReviewPacket& packet, PacketAction action, const PacketActor& actor,
                                      std::span<const std::string> selection) {
  namespace e = packet_action_error;
  const PacketStatus status = packet.status;
  // The Applied and Discarded rows hold only X, so this early return only picks the more specific
  // TerminalStatus error over IllegalTransition.
  if (status == S::Applied || status == S::Discarded) return refused(action, std::nullopt, e::TerminalStatus{status});

  const auto row = static_cast<std::size_t>(status);
  const auto column = static_cast<std::size_t>(action);
  // Values outside the enumerations (a corrupt byte) are refused like an illegal pair.
  const std::optional<PacketStatus> next = row < kStatuses && column < kActions ? kTransitions[row][column] : X;
  if (!next) return refused(action, std::nullopt, e::IllegalTransition{status, action});

  // Only Approve, Apply and ApplySelected are withheld from viewers; the other actions are left to
  // the table alone.
  if ((action == A::Approve || is_apply(action)) && actor.role == Role::Viewer)
    return refused(action, next, e::ActorNotPermitted{actor.role, action});

  if (action == A::ApplySelected) {
    if (selection.empty()) return refused(action, next, e::SelectionRequired{});
    std::vector<std::string> unknown;
    // Every unknown id is collected, in selection order and with repeats, so one refusal names
    // them all; each id scans all groups.
    for (const auto& id : selection) {
      const bool known = std::ranges::any_of(packet.grouped_changes, [&](const ChangeGroup& g) { return g.id == id; });
      if (!known) unknown.push_back(id);
    }
    if (!unknown.empty()) return refused(action, next, e::UnknownChangeGroups{std::move(unknown)});
  }

  if (is_apply(action)) {
    // Empty conflict and check lists block nothing, while one unresolved conflict or any check not
    // Passed refuses both apply actions.
    const bool conflicted = std::ranges::any_of(packet.conflicts, [](const ConflictObject& c) { return !c.resolved(); });
    const bool unchecked =
        std::ranges::any_of(packet.checks, [](const CheckResult& c) { return c.status != CheckStatus::Passed; });
    if (conflicted || unchecked) return refused(action, next, e::PacketNotApplyable{});
  }

  return PacketActionState{action, true, next, std::nullopt};
}

}  // namespace vandrels::contracts
