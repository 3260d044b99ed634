/*
 * Decides whether a protocol action may proceed without review, needs review, or is blocked, and
 * turns that decision into a verdict. Checks run in a fixed order: a claimed direct write, a blank
 * summary, a conversation-only target, then a missing review packet. The verdict builder reruns
 * the same decision and keeps its outcome.
 */
#include "vandrels/contracts/consent.hpp"

namespace vandrels::contracts {

ProtocolConsentDecision evaluate_protocol_consent(const ProtocolConsentRequest& request) {
  namespace d = protocol_consent_decision;
  // A direct-write claim blocks even a conversation-only action.
  if (request.claims_direct_write) return d::Blocked{ProtocolConsentBlockReason::DirectWriteAuthorityClaimed, request.policy_ref};
  if (is_blank(request.summary)) return d::Blocked{ProtocolConsentBlockReason::EmptySummary, request.policy_ref};
  // Checked before the packet test, so conversation-only actions need no review packet.
  if (std::holds_alternative<protocol_consent_target::ConversationOnly>(request.target))
    return d::NoReviewRequired{std::string(kConversationOnlyReason)};
  if (!request.review_packet_id) return d::Blocked{ProtocolConsentBlockReason::MissingReviewPacket, request.policy_ref};
  return d::ReviewRequired{
      ProtocolReviewHandoff{*request.review_packet_id, request.run_id, request.action, request.target, request.policy_ref}};
}

std::expected<ConsentVerdict, ProtocolConsentDecision> ConsentVerdict::from_request(const ProtocolConsentRequest& request) {
  ProtocolConsentDecision decision = evaluate_protocol_consent(request);
  // The blocked decision becomes the error unchanged.
  if (std::holds_alternative<protocol_consent_decision::Blocked>(decision)) return std::unexpected(std::move(decision));
  // The handoff fields come from a local decision built from the request, so moving them out
  // leaves the request intact.
  if (auto* review = std::get_if<protocol_consent_decision::ReviewRequired>(&decision)) {
    ProtocolReviewHandoff& handoff = review->value;
    return ConsentVerdict{request.workspace_id,          request.unit_of_work,        request.thread_id,
                          std::move(handoff.run),        std::move(handoff.packet),   std::move(handoff.policy_ref),
                          std::move(handoff.target),     handoff.action};
  }
  // The no-review path carries no packet, and the decision's reason text is dropped.
  return ConsentVerdict{request.workspace_id, request.unit_of_work, request.thread_id, request.run_id,
                        std::nullopt,         request.policy_ref,   request.target,    request.action};
}

}  // namespace vandrels::contracts
