#pragma once
// Whether an agent's action may go ahead at once, needs a human review through a Review packet,
// or is refused, and the consent verdict that every request to start a run carries.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

enum class ProtocolActionKind : std::uint8_t { ToolCall, Diff, SamplingRequest };
constexpr auto describe(b::Tag<ProtocolActionKind>) {
  return b::enumeration<ProtocolActionKind>("ProtocolActionKind", "ToolCall", "Diff", "SamplingRequest");
}

namespace protocol_consent_target {
// The part of the unit of work the action touches; absent: the unit as a whole.
struct UnitOfWork {
  std::optional<WorkspaceRelPath> path;
  friend bool operator==(const UnitOfWork&, const UnitOfWork&) = default;
};
constexpr auto describe(b::Tag<UnitOfWork>) { return b::record<UnitOfWork>("UnitOfWork", b::field("path", &UnitOfWork::path)); }
VANDRELS_UNIT_ALT(ConversationOnly)
}  // namespace protocol_consent_target

struct ProtocolConsentTarget
    : detail::VariantOf<protocol_consent_target::UnitOfWork, protocol_consent_target::ConversationOnly, void> {
  using variant::variant;
  friend bool operator==(const ProtocolConsentTarget&, const ProtocolConsentTarget&) = default;
};
constexpr auto describe(b::Tag<ProtocolConsentTarget>) {
  return describe_variant<ProtocolConsentTarget>("ProtocolConsentTarget",
                                                 std::array<std::string_view, 2>{"UnitOfWork", "ConversationOnly"});
}

enum class ProtocolConsentBlockReason : std::uint8_t { MissingReviewPacket, DirectWriteAuthorityClaimed, EmptySummary };
constexpr auto describe(b::Tag<ProtocolConsentBlockReason>) {
  return b::enumeration<ProtocolConsentBlockReason>("ProtocolConsentBlockReason", "MissingReviewPacket",
                                                    "DirectWriteAuthorityClaimed", "EmptySummary");
}

// One action asking for consent.
struct ProtocolConsentRequest {
  WorkspaceId workspace_id;
  std::string unit_of_work;  // the unit of work the action belongs to
  ThreadId thread_id;
  RunId run_id;
  std::string summary;  // what the action does, for the reviewer
  std::optional<PacketId> review_packet_id;
  std::optional<std::string> policy_ref;
  ProtocolConsentTarget target = protocol_consent_target::ConversationOnly{};
  bool claims_direct_write = false;  // claims authority to write without review
  ProtocolActionKind action = ProtocolActionKind::ToolCall;
  friend bool operator==(const ProtocolConsentRequest&, const ProtocolConsentRequest&) = default;
};
constexpr auto describe(b::Tag<ProtocolConsentRequest>) {
  using R = ProtocolConsentRequest;
  return b::record<R>("ProtocolConsentRequest", b::field("workspace_id", &R::workspace_id),
                      b::field("unit_of_work", &R::unit_of_work), b::field("thread_id", &R::thread_id),
                      b::field("run_id", &R::run_id), b::field("summary", &R::summary),
                      b::field("review_packet_id", &R::review_packet_id), b::field("policy_ref", &R::policy_ref),
                      b::field("target", &R::target), b::field("claims_direct_write", &R::claims_direct_write),
                      b::field("action", &R::action));
}

// What a reviewer receives.
struct ProtocolReviewHandoff {
  PacketId packet;
  RunId run;
  ProtocolActionKind action = ProtocolActionKind::ToolCall;
  ProtocolConsentTarget target = protocol_consent_target::ConversationOnly{};
  std::optional<std::string> policy_ref;
  friend bool operator==(const ProtocolReviewHandoff&, const ProtocolReviewHandoff&) = default;
};
constexpr auto describe(b::Tag<ProtocolReviewHandoff>) {
  using R = ProtocolReviewHandoff;
  return b::record<R>("ProtocolReviewHandoff", b::field("packet", &R::packet), b::field("run", &R::run),
                      b::field("action", &R::action), b::field("target", &R::target), b::field("policy_ref", &R::policy_ref));
}

namespace protocol_consent_decision {
VANDRELS_TUPLE_ALT(ReviewRequired, ProtocolReviewHandoff)
struct NoReviewRequired {
  std::string reason;
  friend bool operator==(const NoReviewRequired&, const NoReviewRequired&) = default;
};
constexpr auto describe(b::Tag<NoReviewRequired>) {
  return b::record<NoReviewRequired>("NoReviewRequired", b::field("reason", &NoReviewRequired::reason));
}
struct Blocked {
  ProtocolConsentBlockReason reason = ProtocolConsentBlockReason::MissingReviewPacket;
  std::optional<std::string> policy_ref;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
constexpr auto describe(b::Tag<Blocked>) {
  return b::record<Blocked>("Blocked", b::field("reason", &Blocked::reason), b::field("policy_ref", &Blocked::policy_ref));
}
}  // namespace protocol_consent_decision

// The debug form is part of a user-visible refusal text, for example
// `Blocked { reason: EmptySummary, policy_ref: Some("policy://p") }`.
struct ProtocolConsentDecision
    : detail::VariantOf<protocol_consent_decision::ReviewRequired, protocol_consent_decision::NoReviewRequired,
                        protocol_consent_decision::Blocked, void> {
  using variant::variant;
  friend bool operator==(const ProtocolConsentDecision&, const ProtocolConsentDecision&) = default;
};
constexpr auto describe(b::Tag<ProtocolConsentDecision>) {
  return describe_variant<ProtocolConsentDecision>(
      "ProtocolConsentDecision", std::array<std::string_view, 3>{"ReviewRequired", "NoReviewRequired", "Blocked"});
}

inline constexpr std::string_view kConversationOnlyReason = "protocol action does not touch the unit of work";

// First match wins: a claimed direct write and a blank summary are refused whatever the target;
// a conversation-only action needs no review; an action on the unit of work needs a Review
// packet, without one it is refused.
ProtocolConsentDecision evaluate_protocol_consent(const ProtocolConsentRequest& request);

// The consent a request to start a run carries. It names a Review packet exactly when the
// decision required a review.
struct ConsentVerdict {
  WorkspaceId workspace_id;
  std::string unit_of_work;
  ThreadId thread_id;
  RunId run_id;
  std::optional<PacketId> review_packet_id;
  std::optional<std::string> policy_ref;
  ProtocolConsentTarget target = protocol_consent_target::ConversationOnly{};
  ProtocolActionKind action = ProtocolActionKind::ToolCall;
  friend bool operator==(const ConsentVerdict&, const ConsentVerdict&) = default;

  // The verdict, or the `Blocked` decision unchanged as the refusal.
  static std::expected<ConsentVerdict, ProtocolConsentDecision> from_request(const ProtocolConsentRequest& request);
};
constexpr auto describe(b::Tag<ConsentVerdict>) {
  using R = ConsentVerdict;
  return b::record<R>("ConsentVerdict", b::field("workspace_id", &R::workspace_id), b::field("unit_of_work", &R::unit_of_work),
                      b::field("thread_id", &R::thread_id), b::field("run_id", &R::run_id),
                      b::field("review_packet_id", &R::review_packet_id), b::field("policy_ref", &R::policy_ref),
                      b::field("target", &R::target), b::field("action", &R::action));
}

}  // namespace vandrels::contracts
