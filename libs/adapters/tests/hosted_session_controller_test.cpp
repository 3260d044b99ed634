/*
 * Tests the hosted controller, which fronts another session controller. It refuses operations its
 * deployment profile does not offer, checks a start request against a dispatch guard before
 * forwarding it, validates closeouts coming back and passes the inner controller's errors through.
 * The recording transport shows what got past these gates, and the rule-table test fixes which
 * refusal wins when several apply. The last test puts a real controller behind it to show that
 * forwarding changes no answer.
 */
#include "vandrels/adapters/hosted_session_controller.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "test_support.hpp"
#include "vandrels/adapters/replay_runner.hpp"
#include "vandrels/adapters/session_controller.hpp"
#include "vandrels/base/record.hpp"

namespace vandrels::adapters {
namespace {

namespace c = vandrels::contracts;
namespace ce = c::session_controller_error;
namespace he = hosted_dispatch_error;
using c::RetentionClass;
using c::SessionControllerOp;
using testing::start_run_spec;

// The transport to a hosted endpoint: it answers every operation and writes down which ones
// reached it, so a test sees whether anything got past the gates.
class TransportRecord final : public c::HarnessSessionController {
 public:
  std::vector<std::string> calls() {
    // calls_ is guarded by mutex_, and callers get a copy.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // A valid closeout by default; tests change it to exercise the controller's validation.
  c::Closeout closeout{c::RunId("run-1"), "done", std::nullopt, std::nullopt, std::nullopt, 1, 5, std::nullopt};
  // When set, every operation still records its call and then answers with this error.
  std::optional<c::SessionControllerError> failure;

  c::AdapterId adapter() const override { return c::AdapterId("transport"); }
  c::ControllerResult<c::ThreadId> create_session(const c::SessionSpec&) override {
    return answer("create_session", c::ThreadId("thread-1"));
  }
  c::ControllerResult<c::RunId> start_run(const c::ThreadId&, const c::StartRunSpec&) override {
    return answer("start_run", c::RunId("run-1"));
  }
  c::ControllerResult<std::vector<c::SessionStatus>> list_sessions() override {
    return answer("list_sessions", std::vector<c::SessionStatus>{});
  }
  c::ControllerResult<std::vector<c::RunStatus>> list_runs(const c::ThreadId&) override {
    return answer("list_runs", std::vector<c::RunStatus>{});
  }
  c::ControllerResult<c::SessionStatus> session_status(const c::ThreadId&) override {
    return answer("session_status", c::SessionStatus{c::ThreadId("thread-1"), std::nullopt, 1});
  }
  c::ControllerResult<c::RunStatus> run_status(const c::RunId&) override {
    return answer("run_status", c::RunStatus{c::RunId("run-1"), c::HarnessRunState::Completed});
  }
  c::ControllerResult<void> cancel_run(const c::RunId&) override {
    record("cancel_run");
    if (failure) return std::unexpected(*failure);
    return {};
  }
  c::ControllerResult<c::Closeout> collect_closeout(const c::RunId&) override { return answer("collect_closeout", closeout); }
  c::ControllerResult<std::vector<c::HarnessRunEvent>> stream_events(const c::RunId&) override {
    return answer("stream_events", std::vector<c::HarnessRunEvent>{});
  }

 private:
  void record(std::string name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(name));
  }
  template <class T>
  c::ControllerResult<T> answer(std::string name, T value) {
    record(std::move(name));
    if (failure) return std::unexpected(*failure);
    return value;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

c::HostedDeploymentProfile everything_offered() {
  // Turns on all six support flags.
  c::HostedDeploymentProfile profile;
  profile.supports_create_session = profile.supports_listing = profile.supports_status = true;
  profile.supports_cancel = profile.supports_closeout = profile.supports_event_stream = true;
  return profile;
}

// A route that matches `start_run_spec` exactly.
HostedDispatchGuard matching_guard(RetentionClass retention = RetentionClass::NoTraining) {
  HostedDispatchGuard guard;
  guard.dlp_boundary.adapter = c::AdapterId("claude-code");
  // One chunk that is not excluded, so the DLP rule allows it.
  guard.dlp_boundary.chunks = {c::DlpChunk{"chunk-1", std::nullopt, false, c::DlpDataClass::Internal}};
  // The empty model and the policy reference must equal those of start_run_spec's run, as the
  // provenance cases in the rule table show.
  guard.route_provenance = c::ModelRouteProvenance{c::WorkspaceId("ws-1"), "route", c::ThreadId("chat-1"),
                                                   c::AdapterId("claude-code"), "", "policy://desktop-live", retention};
  guard.hosted_region = c::Region("eu-central-1");
  guard.retention = retention;
  return guard;
}

// A run with this retention floor (on the run request too, so the start request stays valid).
c::StartRunSpec run_with_floor(RetentionClass floor) {
  c::StartRunSpec spec = start_run_spec("Hosted");
  spec.retention_floor = floor;
  spec.run_request.retention = floor;
  return spec;
}

// Sets the floor in both places so the spec still validates, which the rule table asserts before
// dispatch.
void set_residency(c::StartRunSpec& spec, c::ResidencyFloor floor) {
  spec.residency_floor = floor;
  spec.run_request.residency_floor = floor;
}

// Either "ok" or the refusal's debug form, so table cases compare plain strings.
std::string dispatch_text(const c::StartRunSpec& spec, const HostedDispatchGuard& guard) {
  auto result = authorize_hosted_dispatch(spec, guard);
  return result ? "ok" : base::debug_string(result.error());
}

TEST(HostedGate, EveryOperationFollowsTheDeploymentProfile) {
  struct Case {
    std::string name;
    c::HostedDeploymentProfile profile;
    std::vector<SessionControllerOp> refused;
  };
  // Named as both unsupported and fallback: the refusal wins.
  c::HostedDeploymentProfile in_both = everything_offered();
  in_both.unsupported_ops = {SessionControllerOp::ListRuns};
  in_both.fallback_ops = {SessionControllerOp::ListRuns};
  // Cancel is offered only through the fallback list.
  c::HostedDeploymentProfile cancel_listed;
  cancel_listed.fallback_ops = {SessionControllerOp::CancelRun};
  c::HostedDeploymentProfile all_disabled;
  all_disabled.unsupported_ops = {SessionControllerOp::CreateSession, SessionControllerOp::StartRun,
                                  SessionControllerOp::ListSessions,  SessionControllerOp::ListRuns,
                                  SessionControllerOp::SessionStatus, SessionControllerOp::RunStatus,
                                  SessionControllerOp::CancelRun,     SessionControllerOp::CollectCloseout,
                                  SessionControllerOp::StreamEvents};
  // An empty profile refuses only cancel; every other operation passes unless unsupported_ops
  // names it.
  const std::vector<Case> cases = {
      {"everything offered", everything_offered(), {}},
      {"empty profile", {}, {SessionControllerOp::CancelRun}},
      {"cancel in the enabled list", cancel_listed, {}},
      {"listed enabled and disabled", in_both, {SessionControllerOp::ListRuns}},
      {"all disabled", all_disabled, all_disabled.unsupported_ops},
  };
  for (const Case& cs : cases) {
    auto transport = std::make_shared<TransportRecord>();
    // A fresh transport per case keeps the call counts apart; the guard matches, so dispatch rules
    // never refuse start_run here.
    HostedSessionController hosted(c::EndpointId("endpoint-1"), "hosted-claude", cs.profile, matching_guard(), transport);
    EXPECT_EQ(hosted.adapter(), c::AdapterId("hosted-claude")) << cs.name;

    const c::ThreadId thread("thread-1");
    const c::RunId run("run-1");
    // Each lambda runs at once, so every operation is called exactly once and only its error is
    // kept.
    const std::vector<std::pair<SessionControllerOp, std::optional<c::SessionControllerError>>> outcomes = {
        {SessionControllerOp::CreateSession, [&] { auto r = hosted.create_session(testing::session_spec("/tmp")); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::StartRun, [&] { auto r = hosted.start_run(thread, start_run_spec("Hosted")); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::ListSessions, [&] { auto r = hosted.list_sessions(); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::ListRuns, [&] { auto r = hosted.list_runs(thread); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::SessionStatus, [&] { auto r = hosted.session_status(thread); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::RunStatus, [&] { auto r = hosted.run_status(run); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::CancelRun, [&] { auto r = hosted.cancel_run(run); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::CollectCloseout, [&] { auto r = hosted.collect_closeout(run); return r ? std::nullopt : std::optional(r.error()); }()},
        {SessionControllerOp::StreamEvents, [&] { auto r = hosted.stream_events(run); return r ? std::nullopt : std::optional(r.error()); }()},
    };
    std::size_t forwarded = 0;
    for (const auto& [op, error] : outcomes) {
      const bool refused = std::find(cs.refused.begin(), cs.refused.end(), op) != cs.refused.end();
      if (refused) {
        ASSERT_TRUE(error) << cs.name << " " << base::debug_string(op);
        EXPECT_EQ(*error, c::SessionControllerError{ce::UnsupportedOp{op}}) << cs.name;
      } else {
        // gtest evaluates the streamed message only when the check fails, so *error is read only
        // when an error exists.
        EXPECT_FALSE(error) << cs.name << " " << base::debug_string(op) << ": " << base::debug_string(*error);
        ++forwarded;
      }
    }
    // Refused operations never reach the transport, so its call count equals the operations let
    // through.
    EXPECT_EQ(transport->calls().size(), forwarded) << cs.name;
  }
}

TEST(HostedGate, InvalidSpecsAreReportedAsInvalidBeforeAnyDispatchRule) {
  auto transport = std::make_shared<TransportRecord>();
  // No guard at all.
  HostedSessionController hosted(c::EndpointId("endpoint-1"), "hosted", everything_offered(), std::nullopt, transport);
  c::SessionSpec blank = testing::session_spec("/tmp");
  blank.workspace_id = c::WorkspaceId("  ");
  // A blank workspace is caught as an invalid spec.
  EXPECT_EQ(hosted.create_session(blank).error(),
            c::SessionControllerError{ce::InvalidSessionSpec{c::session_spec_error::MissingWorkspace{}}});

  c::StartRunSpec mismatched = start_run_spec("Hosted");
  mismatched.retention_floor = RetentionClass::Standard;  // the run request says NoTraining
  // Spec validation answers before the missing guard is noticed.
  EXPECT_TRUE(std::holds_alternative<ce::InvalidStartRunSpec>(hosted.start_run(c::ThreadId("t"), mismatched).error()));

  // A valid spec without a guard is a dispatch refusal naming the endpoint.
  const c::SessionControllerError missing = ce::Harness{c::harness_error::EndpointRejected{
      c::EndpointId("endpoint-1"), "hosted dispatch rejected before transport: HostedGuardMissing"}};
  EXPECT_EQ(hosted.start_run(c::ThreadId("t"), start_run_spec("Hosted")).error(), missing);
  // The listing still works without a guard.
  EXPECT_TRUE(hosted.list_sessions());
  // None of the refused calls reached the transport; only the listing did.
  EXPECT_EQ(transport->calls(), std::vector<std::string>{"list_sessions"});
}

TEST(HostedDispatch, RuleTableFirstFailureDecides) {
  struct Case {
    std::string name;
    std::function<void(c::StartRunSpec&, HostedDispatchGuard&)> change;
    std::string expected;
  };
  // A floor of LocalOnly, LanLocal or ZeroRetention refuses hosted dispatch outright; a route's
  // retention may be stronger than the run needs but not weaker; a DLP denial carries an audit
  // record for every chunk; residency checks the guard's region against the allowed list;
  // provenance compares workspace, thread, harness, model, policy and retention with the run.
  const std::vector<Case> cases = {
      {"matching route", [](auto&, auto&) {}, "ok"},
      {"floor LocalOnly", [](auto& s, auto&) { s = run_with_floor(RetentionClass::LocalOnly); },
       "HostedRetentionFloorDenied { required: LocalOnly }"},
      {"floor LanLocal", [](auto& s, auto&) { s = run_with_floor(RetentionClass::LanLocal); },
       "HostedRetentionFloorDenied { required: LanLocal }"},
      {"floor ZeroRetention before every later rule",
       [](auto& s, auto& g) {
         // The excluded chunk and the other workspace would each be refused too, yet the retention
         // floor is the one reported.
         s = run_with_floor(RetentionClass::ZeroRetention);
         g.dlp_boundary.chunks[0].excluded = true;
         g.route_provenance.workspace = c::WorkspaceId("ws-2");
       },
       "HostedRetentionFloorDenied { required: ZeroRetention }"},
      {"Standard route for a NoTraining run", [](auto&, auto& g) { g = matching_guard(RetentionClass::Standard); },
       "RetentionTooWeak { selected: Standard, required: NoTraining }"},
      {"NoTraining route for a Standard run", [](auto& s, auto&) { s = run_with_floor(RetentionClass::Standard); }, "ok"},
      {"excluded chunk",
       [](auto&, auto& g) { g.dlp_boundary.chunks.push_back(c::DlpChunk{"chunk-2", "rule-7", true, c::DlpDataClass::Secret}); },
       "DlpDenied(DlpBoundaryDecision { action: Deny, reason: ExcludedChunk, audit_records: [DlpBoundaryAuditRecord { flow: "
       "Agent, adapter: AdapterId(\"claude-code\"), chunk_ref: \"chunk-1\", classification: Internal, rule_ref: None, "
       "contains_raw_content: false }, DlpBoundaryAuditRecord { flow: Agent, adapter: AdapterId(\"claude-code\"), chunk_ref: "
       "\"chunk-2\", classification: Secret, rule_ref: Some(\"rule-7\"), contains_raw_content: false }] })"},
      {"region outside the allowed list",
       [](auto& s, auto&) { set_residency(s, c::residency_floor::AllowedRegions{{c::Region("us-east-1")}}); },
       "ResidencyDenied(RegionNotAllowed { required: [Region(\"us-east-1\")], actual: Region(\"eu-central-1\") })"},
      {"region in the allowed list",
       [](auto& s, auto&) { set_residency(s, c::residency_floor::AllowedRegions{{c::Region("eu-central-1")}}); }, "ok"},
      {"no residency floor, any region", [](auto&, auto& g) { g.hosted_region = c::Region("ap-south-9"); }, "ok"},
      {"local-only residency floor", [](auto& s, auto&) { set_residency(s, c::residency_floor::LocalOnly{}); },
       "ResidencyDenied(HostedRegionDenied)"},
      {"workspace differs", [](auto&, auto& g) { g.route_provenance.workspace = c::WorkspaceId("ws-2"); },
       "ProvenanceMismatch { expected: \"workspace=ws-1\", actual: \"workspace=ws-2\" }"},
      {"workspace and thread differ: the workspace is reported",
       [](auto&, auto& g) {
         // Both differ but only the workspace is named, so it is checked before the thread.
         g.route_provenance.workspace = c::WorkspaceId("ws-2");
         g.route_provenance.thread = c::ThreadId("chat-2");
       },
       "ProvenanceMismatch { expected: \"workspace=ws-1\", actual: \"workspace=ws-2\" }"},
      {"thread differs", [](auto&, auto& g) { g.route_provenance.thread = c::ThreadId("chat-2"); },
       "ProvenanceMismatch { expected: \"thread=chat-1\", actual: \"thread=chat-2\" }"},
      {"harness differs", [](auto&, auto& g) { g.route_provenance.harness = c::AdapterId("Claude-Code"); },
       "ProvenanceMismatch { expected: \"harness=claude-code\", actual: \"harness=Claude-Code\" }"},
      {"model differs", [](auto&, auto& g) { g.route_provenance.model = "claude-x"; },
       "ProvenanceMismatch { expected: \"model=\", actual: \"model=claude-x\" }"},
      {"run without policy, route with one",
       [](auto& s, auto& g) {
         // Cleared on the spec, its run request and its consent so the spec still validates.
         s.policy_ref = s.run_request.policy_ref = s.consent.policy_ref = std::nullopt;
         g.route_provenance.policy_ref = "pol-1";
       },
       "ProvenanceMismatch { expected: \"policy_ref=None\", actual: \"policy_ref=Some(\\\"pol-1\\\")\" }"},
      {"both without policy",
       [](auto& s, auto& g) {
         s.policy_ref = s.run_request.policy_ref = s.consent.policy_ref = std::nullopt;
         // Absent on both sides counts as a match.
         g.route_provenance.policy_ref = std::nullopt;
       },
       "ok"},
      {"guard retention differs from the provenance's",
       [](auto&, auto& g) { g.route_provenance.retention = RetentionClass::ZeroRetention; },
       "ProvenanceMismatch { expected: \"retention=NoTraining\", actual: \"retention=ZeroRetention\" }"},
  };
  for (const Case& cs : cases) {
    c::StartRunSpec spec = start_run_spec("Hosted");
    HostedDispatchGuard guard = matching_guard();
    cs.change(spec, guard);
    // Each change keeps the spec valid, so any refusal comes from the dispatch rules.
    ASSERT_TRUE(c::validate_start_run_spec(spec)) << cs.name;
    EXPECT_EQ(dispatch_text(spec, guard), cs.expected) << cs.name;

    // Through the controller: a refusal is the endpoint's, and nothing reaches the transport.
    auto transport = std::make_shared<TransportRecord>();
    HostedSessionController hosted(c::EndpointId("endpoint-9"), "hosted", everything_offered(), guard, transport);
    auto started = hosted.start_run(c::ThreadId("thread-1"), spec);
    if (cs.expected == "ok") {
      EXPECT_EQ(started, c::RunId("run-1")) << cs.name;
      EXPECT_EQ(transport->calls(), std::vector<std::string>{"start_run"}) << cs.name;
    } else {
      // The reason is the dispatch_text form after a fixed prefix.
      const c::SessionControllerError refusal = ce::Harness{c::harness_error::EndpointRejected{
          c::EndpointId("endpoint-9"), "hosted dispatch rejected before transport: " + cs.expected}};
      EXPECT_EQ(started.error(), refusal) << cs.name;
      EXPECT_TRUE(transport->calls().empty()) << cs.name;
    }
  }
}

TEST(HostedDispatch, SuccessAnswersTheRouteProvenance) {
  const HostedDispatchGuard guard = matching_guard();
  // A granted dispatch answers with the guard's own route provenance.
  EXPECT_EQ(authorize_hosted_dispatch(start_run_spec("Hosted"), guard), guard.route_provenance);
  EXPECT_TRUE(require_provenance_match("model", "a", "a"));
  // A mismatch names the field in both expected and actual.
  EXPECT_EQ(base::debug_string(require_provenance_match("model", "a", "b").error()),
            "ProvenanceMismatch { expected: \"model=a\", actual: \"model=b\" }");
}

TEST(HostedForwarding, CloseoutsAreValidatedAndInnerErrorsPassThrough) {
  auto transport = std::make_shared<TransportRecord>();
  HostedSessionController hosted(c::EndpointId("endpoint-1"), "hosted", everything_offered(), matching_guard(), transport);
  // A valid closeout passes through unchanged.
  EXPECT_EQ(hosted.collect_closeout(c::RunId("run-1")), transport->closeout);

  // Whitespace alone counts as an empty summary.
  transport->closeout.summary = "   ";
  EXPECT_EQ(hosted.collect_closeout(c::RunId("run-1")).error(),
            c::SessionControllerError{ce::InvalidCloseout{c::CloseoutError::EmptySummary}});
  // One byte over the limit.
  transport->closeout.summary = std::string(c::kCloseoutSummaryMaxBytes + 1, 's');
  EXPECT_EQ(hosted.collect_closeout(c::RunId("run-1")).error(),
            c::SessionControllerError{ce::InvalidCloseout{c::CloseoutError::OversizedSummary}});

  // The inner error reaches the caller unchanged for each operation, start_run included once it
  // passes the dispatch gate.
  transport->failure = c::SessionControllerError{ce::UnknownRun{c::RunId("run-404")}};
  EXPECT_EQ(hosted.collect_closeout(c::RunId("run-404")).error(), *transport->failure);
  EXPECT_EQ(hosted.cancel_run(c::RunId("run-404")).error(), *transport->failure);
  EXPECT_EQ(hosted.start_run(c::ThreadId("thread-1"), start_run_spec("Hosted")).error(), *transport->failure);
}

TEST(HostedForwarding, FrontsARealControllerUnchanged) {
  // A real controller, driven by an offline replay runner, stands behind the hosted one.
  auto inner = std::make_shared<ClaudeCodeSessionController>(offline_claude_profile(), DelayedReplayClaudeProcessRunner::offline());
  HostedSessionController hosted(c::EndpointId("endpoint-1"), "hosted", everything_offered(), matching_guard(), inner);
  const c::ThreadId thread = *hosted.create_session(testing::session_spec("/tmp"));
  EXPECT_EQ(hosted.session_status(thread), inner->session_status(thread));

  c::StartRunSpec refused = start_run_spec("Hosted");
  // A model the route provenance does not name is refused before the inner controller sees the
  // request.
  refused.run_request.model = "another-model";
  ASSERT_FALSE(hosted.start_run(thread, refused));
  EXPECT_EQ(inner->list_runs(thread), std::vector<c::RunStatus>{});  // nothing was started

  const c::RunId run = *hosted.start_run(thread, start_run_spec("Hosted"));
  EXPECT_EQ(hosted.list_runs(thread), inner->list_runs(thread));
  EXPECT_EQ(hosted.run_status(run), inner->run_status(run));
  EXPECT_EQ(hosted.list_sessions(), inner->list_sessions());
  // Cancel is forwarded, and the run statuses still agree afterwards.
  EXPECT_TRUE(hosted.cancel_run(run));
  EXPECT_EQ(hosted.run_status(run), inner->run_status(run));
}

}  // namespace
}  // namespace vandrels::adapters
