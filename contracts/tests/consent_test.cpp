/*
 * Exercises evaluate_protocol_consent and ConsentVerdict::from_request against the request the
 * desktop builds. A conversation-only target needs no review. A unit-of-work target needs a review
 * packet and then yields a review handoff. A direct-write claim or a blank summary is blocked,
 * carrying the request's policy ref. from_request turns an accepted request into a verdict, or
 * returns the Blocked decision as its error.
 */
#include "vandrels/contracts/consent.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

namespace d = protocol_consent_decision;
using Reason = ProtocolConsentBlockReason;

// The request the desktop builds before every run.
ProtocolConsentRequest desktop_run_request() {
  // Designated initializers must follow the declaration order of ProtocolConsentRequest, or the
  // build fails.
  return ProtocolConsentRequest{
      .workspace_id = WorkspaceId{"ws-1"},
      .unit_of_work = "ws-1",
      .thread_id = ThreadId{"thread-1"},
      .run_id = RunId{"pending-desktop-run"},
      .summary = "Start governed harness run",
      .review_packet_id = std::nullopt,
      .policy_ref = "policy://desktop-offline-replay",
      .target = protocol_consent_target::ConversationOnly{},
      .claims_direct_write = false,
      .action = ProtocolActionKind::ToolCall,
  };
}

// Keeps the desktop request's ids, summary and policy ref but retargets it to the unit of work
// with the given path and packet, switching the action to Diff.
ProtocolConsentRequest unit_request(std::optional<WorkspaceRelPath> path, std::optional<PacketId> packet) {
  auto r = desktop_run_request();
  r.target = protocol_consent_target::UnitOfWork{std::move(path)};
  r.review_packet_id = std::move(packet);
  r.action = ProtocolActionKind::Diff;
  return r;
}

TEST(ProtocolConsent, Decisions) {
  const std::optional<std::string> policy = "policy://desktop-offline-replay";
  const ProtocolReviewHandoff handoff{PacketId{"pkt-1"}, RunId{"pending-desktop-run"}, ProtocolActionKind::Diff,
                                      protocol_consent_target::UnitOfWork{WorkspaceRelPath{"src/a.txt"}}, policy};
  struct Case {
    const char* name;
    ProtocolConsentRequest request;
    ProtocolConsentDecision expected;
  };
  // Takes the request by value, so each case edits its own copy and no change leaks into another
  // case.
  auto with = [](ProtocolConsentRequest r, auto change) {
    change(r);
    return r;
  };
  // The missing-packet case clears policy_ref and expects a Blocked with no policy, which shows
  // that the blocked decision copies the ref from the request.
  const Case cases[] = {
      {"the desktop's own request needs no review", desktop_run_request(),
       d::NoReviewRequired{"protocol action does not touch the unit of work"}},
      {"a direct-write claim is refused whatever else holds",
       with(unit_request(WorkspaceRelPath{"a"}, PacketId{"p"}), [](auto& r) {
         // Both a direct write and an empty summary are set here, yet only
         // DirectWriteAuthorityClaimed is reported, so that check runs first.
         r.claims_direct_write = true;
         r.summary = "";
       }),
       d::Blocked{Reason::DirectWriteAuthorityClaimed, policy}},
      {"a blank summary is refused even in conversation", with(desktop_run_request(), [](auto& r) { r.summary = " \t"; }),
       d::Blocked{Reason::EmptySummary, policy}},
      {"the unit of work without a packet", with(unit_request(std::nullopt, std::nullopt), [](auto& r) { r.policy_ref.reset(); }),
       d::Blocked{Reason::MissingReviewPacket, std::nullopt}},
      {"the unit of work with a packet", unit_request(WorkspaceRelPath{"src/a.txt"}, PacketId{"pkt-1"}),
       d::ReviewRequired{handoff}},
      {"a unit of work without a path behaves the same", unit_request(std::nullopt, PacketId{"pkt-1"}),
       d::ReviewRequired{ProtocolReviewHandoff{PacketId{"pkt-1"}, RunId{"pending-desktop-run"}, ProtocolActionKind::Diff,
                                               protocol_consent_target::UnitOfWork{}, policy}}},
  };
  // Compares the whole decision variant, including its reason and policy payload.
  for (const auto& c : cases) EXPECT_EQ(evaluate_protocol_consent(c.request), c.expected) << c.name;
}

TEST(ProtocolConsent, Verdicts) {
  // The desktop's request: the verdict repeats what the start-run check compares.
  auto desktop = ConsentVerdict::from_request(desktop_run_request());
  // ASSERT stops the test before *desktop is read when from_request returned an error.
  ASSERT_TRUE(desktop);
  EXPECT_EQ(*desktop, (ConsentVerdict{WorkspaceId{"ws-1"}, "ws-1", ThreadId{"thread-1"}, RunId{"pending-desktop-run"},
                                      std::nullopt, "policy://desktop-offline-replay",
                                      protocol_consent_target::ConversationOnly{}, ProtocolActionKind::ToolCall}));

  // A conversation-only request that names a packet yields a verdict without one.
  auto named = desktop_run_request();
  // A packet is named on a conversation-only target; the next line shows the verdict drops it.
  named.review_packet_id = PacketId{"pkt-9"};
  EXPECT_EQ(ConsentVerdict::from_request(named)->review_packet_id, std::nullopt);

  auto reviewed = ConsentVerdict::from_request(unit_request(WorkspaceRelPath{"src/a.txt"}, PacketId{"pkt-1"}));
  ASSERT_TRUE(reviewed);
  EXPECT_EQ(reviewed->review_packet_id, PacketId{"pkt-1"});
  EXPECT_EQ(reviewed->target, ProtocolConsentTarget{protocol_consent_target::UnitOfWork{WorkspaceRelPath{"src/a.txt"}}});
  EXPECT_EQ(reviewed->action, ProtocolActionKind::Diff);

  auto blocked = desktop_run_request();
  blocked.claims_direct_write = true;
  auto refused = ConsentVerdict::from_request(blocked);
  // A blocked request yields no verdict, and the error is the Blocked decision itself.
  ASSERT_FALSE(refused);
  EXPECT_EQ(b::debug_string(refused.error()),
            R"(Blocked { reason: DirectWriteAuthorityClaimed, policy_ref: Some("policy://desktop-offline-replay") })");
}

}  // namespace
}  // namespace vandrels::contracts
