/*
 * Tests the session controller contracts. validate_session_spec checks write roots and runtime
 * claims. validate_start_run_spec cross-checks the run request, consent verdict, validated session
 * and floors. validate_closeout enforces byte limits, validate_claude_code_profile checks the
 * profile and its hooks, resolve_deployment_session_op decides how an operation is served, and
 * is_active classifies run states. The ordered-check tests hand a valid baseline and a list of
 * breaking edits, each with its expected error, to expect_check_order.
 */
#include "vandrels/contracts/harness.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "validator_order.hpp"

namespace vandrels::contracts {
namespace {

using testing::expect_check_order;
using testing::OrderedBreaks;

namespace ce = session_controller_error;

// The baseline spec has workspace ws-1, the given write roots (default "."), a runtime cwd and
// isolation level 1.
SessionSpec desktop_session(std::vector<std::string> roots = {"."}) {
  SessionSpec spec{WorkspaceId{"ws-1"}, {}, "Akten worker", "cp-1"};
  for (auto& root : roots) spec.isolation.write_roots.push_back(WorkspaceRelPath{root});
  spec.isolation.runtime_cwd = "/store/workspaces/ws-1/source";
  spec.isolation.level = 1;
  return spec;
}

// Collapses the result to an optional error, so a pass compares equal to std::nullopt.
std::optional<SessionControllerError> session_error(const SessionSpec& spec) {
  auto r = validate_session_spec(spec);
  return r ? std::nullopt : std::optional(r.error());
}

TEST(SessionSpec, WriteRoots) {
  struct Case {
    std::string root;
    bool safe;
  };
  // Dots inside a name pass. A root fails when it is blank, starts with "/", "~" or a drive
  // letter, is a UNC path, or has ".." as a whole component split by either slash kind.
  const Case cases[] = {
      {".", true},
      {"...", true},
      {"a..b", true},
      {"docs/..hidden", true},
      {"  src/app  ", true},  // trimmed before the check
      {"src\\app", true},
      {"", false},
      {"   ", false},
      {"/etc", false},
      {"~/notes", false},
      {"C:", false},
      {"c:\\temp", false},
      {"..", false},
      {"../x", false},
      {"..\\x", false},
      {"a/../b", false},
      {"a\\..\\b", false},
      {"a/..", false},
      {"a\\..", false},
      {" .. ", false},
      {"\\\\server\\share", false},  // read as "//server/share"
  };
  // Each root is tested alone in an otherwise valid spec.
  for (const auto& c : cases) {
    const auto error = session_error(desktop_session({c.root}));
    if (c.safe) {
      EXPECT_EQ(error, std::nullopt) << '"' << c.root << '"';
    } else {
      // The root is carried exactly as supplied: neither trimmed nor normalised.
      EXPECT_EQ(error, SessionControllerError{ce::InvalidSessionSpec{session_spec_error::UnsafeWritableRoot{c.root}}})
          << '"' << c.root << '"';
    }
  }
  // An empty write-root list passes.
  EXPECT_EQ(session_error(desktop_session({})), std::nullopt);
  // Roots are checked in list order, and only the first unsafe one is reported.
  EXPECT_EQ(session_error(desktop_session({"ok", "/first-bad", "../second-bad"})),
            SessionControllerError{ce::InvalidSessionSpec{session_spec_error::UnsafeWritableRoot{"/first-bad"}}});
}

TEST(SessionSpec, ChecksInOrder) {
  namespace e = session_spec_error;
  using S = SessionSpec;
  // A workspace id of spaces and an ideographic space counts as missing. "~" alone is unsafe.
  // Level 2 with a blank cwd lacks runtime claims.
  OrderedBreaks<S, SessionControllerError> steps = {
      {[](S& s) { s.workspace_id = WorkspaceId{" \u3000"}; }, ce::InvalidSessionSpec{e::MissingWorkspace{}}},
      {[](S& s) { s.isolation.write_roots.push_back(WorkspaceRelPath{"~"}); }, ce::InvalidSessionSpec{e::UnsafeWritableRoot{"~"}}},
      {[](S& s) {
         s.isolation.level = 2;
         s.isolation.runtime_cwd = "  ";
       },
       ce::InvalidSessionSpec{e::MissingRuntimeClaims{}}},
  };
  expect_check_order(desktop_session(), steps, validate_session_spec);

  auto no_cwd = desktop_session();
  no_cwd.isolation.runtime_cwd.reset();
  EXPECT_EQ(session_error(no_cwd), std::nullopt);  // level 1 needs none
  // Level 3 also requires a runtime cwd, as level 2 does.
  no_cwd.isolation.level = 3;
  EXPECT_EQ(session_error(no_cwd), SessionControllerError{ce::InvalidSessionSpec{e::MissingRuntimeClaims{}}});

  // validate wraps the spec unchanged and fails on the same input that validate_session_spec
  // rejects.
  auto validated = ValidatedSessionSpec::validate(desktop_session());
  ASSERT_TRUE(validated);
  EXPECT_EQ(validated->spec(), desktop_session());
  EXPECT_FALSE(ValidatedSessionSpec::validate(desktop_session({".."})));
}

// In this baseline the request, consent and session all agree on workspace ws-1, thread thread-1,
// the policy ref and NoTraining retention, and both residency floors are absent.
StartRunSpec desktop_start_run() {
  HarnessRunRequest request{AdapterId{"claude-code"},
                            "claude-fable-5",
                            WorkspaceId{"ws-1"},
                            ThreadId{"thread-1"},
                            "Summarise the file",
                            "managed-workspace",
                            "policy://desktop-offline-replay",
                            std::nullopt,
                            RetentionClass::NoTraining};
  ConsentVerdict consent{WorkspaceId{"ws-1"}, "ws-1", ThreadId{"thread-1"}, RunId{"pending-desktop-run"}, std::nullopt,
                         "policy://desktop-offline-replay", protocol_consent_target::ConversationOnly{},
                         ProtocolActionKind::ToolCall};
  return StartRunSpec{std::move(request),
                      std::move(consent),
                      *ValidatedSessionSpec::validate(desktop_session()),
                      std::nullopt,
                      "policy://desktop-offline-replay",
                      std::nullopt,
                      1,
                      2,
                      RetentionClass::NoTraining};
}

// Builds an AllowedRegions floor from region codes; an empty list gives an empty allow-list.
ResidencyFloor regions(std::vector<const char*> codes) {
  std::vector<Region> list;
  for (const char* code : codes) list.push_back(Region{code});
  return residency_floor::AllowedRegions{std::move(list)};
}

TEST(StartRunSpec, ChecksInOrder) {
  namespace e = start_run_spec_error;
  using S = StartRunSpec;
  auto invalid = [](StartRunSpecError error) { return SessionControllerError{ce::InvalidStartRunSpec{std::move(error)}}; };
  // Check order: session workspace, consent workspace, consent thread, consent policy ref,
  // retention, spec policy ref, residency equality, then residency validity. "WS-1" and a trailing
  // space both mismatch, so the comparisons neither fold case nor trim.
  OrderedBreaks<S, SessionControllerError> steps = {
      {[](S& s) {
         auto other = desktop_session();
         other.workspace_id = WorkspaceId{"ws-2"};
         s.session = *ValidatedSessionSpec::validate(other);
       },
       invalid(e::SessionWorkspaceMismatch{WorkspaceId{"ws-2"}, WorkspaceId{"ws-1"}})},
      {[](S& s) { s.consent.workspace_id = WorkspaceId{"WS-1"}; },
       invalid(e::ConsentWorkspaceMismatch{WorkspaceId{"WS-1"}, WorkspaceId{"ws-1"}})},
      {[](S& s) { s.consent.thread_id = ThreadId{"thread-2"}; },
       invalid(e::ConsentThreadMismatch{ThreadId{"thread-2"}, ThreadId{"thread-1"}})},
      {[](S& s) { s.consent.policy_ref.reset(); }, invalid(e::ConsentPolicyRefMismatch{})},
      // Equality, not order: the stricter class on the run request fails too.
      {[](S& s) { s.run_request.retention = RetentionClass::LocalOnly; },
       invalid(e::RetentionFloorMismatch{RetentionClass::NoTraining, RetentionClass::LocalOnly})},
      {[](S& s) { s.policy_ref = "policy://desktop-offline-replay "; }, invalid(e::PolicyRefMismatch{})},
      {[](S& s) { s.residency_floor = residency_floor::LocalOnly{}; }, invalid(e::ResidencyFloorMismatch{})},
      {[](S& s) {
         // Both floors are changed together so they stay equal and only the validity check can
         // trip.
         s.residency_floor = regions({});
         s.run_request.residency_floor = regions({});
       },
       invalid(e::InvalidResidencyFloor{residency_error::EmptyRegionAllowlist{}})},
  };
  expect_check_order(desktop_start_run(), steps, validate_start_run_spec);
}

TEST(StartRunSpec, ResidencyFloors) {
  namespace e = start_run_spec_error;
  struct Case {
    const char* name;
    std::optional<ResidencyFloor> spec, run;
    std::optional<StartRunSpecError> expected;
  };
  // Floors match only when the variant and the region list agree exactly, order included. Validity
  // is reported only for equal floors; for example, two {"EU"} lists pass equality and then fail
  // as an invalid region code.
  const Case cases[] = {
      {"both absent", std::nullopt, std::nullopt, std::nullopt},
      {"equal valid allow-lists", regions({"eu-central-1", "eu-west-1"}), regions({"eu-central-1", "eu-west-1"}), std::nullopt},
      {"absent against present", std::nullopt, residency_floor::FirmLan{}, e::ResidencyFloorMismatch{}},
      {"different variants", residency_floor::FirmLan{}, residency_floor::Unrestricted{}, e::ResidencyFloorMismatch{}},
      {"same regions in another order", regions({"eu-west-1", "eu-central-1"}), regions({"eu-central-1", "eu-west-1"}),
       e::ResidencyFloorMismatch{}},
      {"lists of different length", regions({"eu-west-1"}), regions({"eu-west-1", "eu-central-1"}), e::ResidencyFloorMismatch{}},
      {"equal but invalid", regions({"EU"}), regions({"EU"}), e::InvalidResidencyFloor{residency_error::InvalidRegionCode{"EU"}}},
      {"equal and empty", regions({}), regions({}), e::InvalidResidencyFloor{residency_error::EmptyRegionAllowlist{}}},
  };
  for (const auto& c : cases) {
    auto spec = desktop_start_run();
    spec.residency_floor = c.spec;
    spec.run_request.residency_floor = c.run;
    auto r = validate_start_run_spec(spec);
    std::optional<SessionControllerError> expected;
    if (c.expected) expected = ce::InvalidStartRunSpec{*c.expected};
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), expected) << c.name;
  }
  EXPECT_EQ(b::debug_string(SessionControllerError{ce::InvalidStartRunSpec{e::InvalidResidencyFloor{residency_error::EmptyRegionAllowlist{}}}}),
            "InvalidStartRunSpec(InvalidResidencyFloor(EmptyRegionAllowlist))");
}

// The model, harness, prompt ref, runtime location, launch note, run mode, effort and consent run
// id all differ from the baseline, yet validation passes because none of them is compared.
TEST(StartRunSpec, UnreadFieldsAreNotCompared) {
  auto spec = desktop_start_run();
  spec.run_request.model = "other-model";
  spec.run_request.harness = AdapterId{"other"};
  spec.run_request.prompt_ref = "";
  spec.run_request.runtime_location = "elsewhere";
  spec.launch_note = "note";
  spec.run_mode = 0;
  spec.effort = 0;
  spec.consent.run_id = RunId{"r-anything"};
  EXPECT_TRUE(validate_start_run_spec(spec));
}

// Concatenates piece n times, used to build summaries by byte count.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Closeout, Limits) {
  struct Case {
    std::string summary;
    std::optional<std::string> result_text, structured_output_ref;
    std::optional<CloseoutError> expected;
  };
  using E = CloseoutError;
  // Limits are 2048 bytes for the summary, 16384 for the result text and 512 for the structured
  // output ref; 683 three-byte characters make 2049 bytes. When both optionals are over their
  // limits, the result text is reported first, and empty optionals pass.
  const Case cases[] = {
      {std::string(2048, 'x'), std::nullopt, std::nullopt, std::nullopt},
      {std::string(2049, 'x'), std::nullopt, std::nullopt, E::OversizedSummary},
      {" " + std::string(2047, 'x') + " ", std::nullopt, std::nullopt, E::OversizedSummary},  // the untrimmed bytes count
      // Bytes, not characters: 682 three-byte characters and two more bytes fill the limit.
      {repeat("\u20ac", 682) + "xx", std::nullopt, std::nullopt, std::nullopt},
      {repeat("\u20ac", 683), std::nullopt, std::nullopt, E::OversizedSummary},
      {std::string(3000, ' '), std::nullopt, std::nullopt, E::EmptySummary},  // blank is reported before size
      {"\u2003\u00a0", std::nullopt, std::nullopt, E::EmptySummary},
      {"done", std::string(16384, 'r'), std::string(512, 's'), std::nullopt},
      {"done", std::string(16385, 'r'), std::string(513, 's'), E::OversizedResultText},
      {"done", std::nullopt, std::string(513, 's'), E::OversizedStructuredOutputRef},
      {"done", std::string(), std::string(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Every field other than the three under test stays fixed, so only they decide the outcome.
    Closeout closeout{RunId{"r-1"}, c.summary, c.result_text, c.structured_output_ref, std::nullopt, 3, 1200, 450};
    auto r = validate_closeout(closeout);
    std::optional<SessionControllerError> expected;
    if (c.expected) expected = ce::InvalidCloseout{*c.expected};
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), expected) << c.summary.size() << " bytes";
  }
  EXPECT_EQ(b::debug_string(SessionControllerError{ce::InvalidCloseout{CloseoutError::OversizedSummary}}),
            "InvalidCloseout(OversizedSummary)");
}

TEST(ControllerErrors, DebugForms) {
  struct Case {
    SessionControllerError error;
    const char* debug;
  };
  const Case cases[] = {
      {ce::Harness{harness_error::EndpointRejected{std::nullopt, "closeout asked for before the run ended"}},
       R"(Harness(EndpointRejected { endpoint: None, why: "closeout asked for before the run ended" }))"},
      {ce::Harness{harness_error::NotAvailable{AdapterId{"claude-code"}, HarnessAvailability::NotAuthenticated}},
       R"(Harness(NotAvailable { harness: AdapterId("claude-code"), why: NotAuthenticated }))"},
      {ce::UnknownRun{RunId{"r-9"}}, R"(UnknownRun(RunId("r-9")))"},
      {ce::UnsupportedOp{SessionControllerOp::CancelRun}, "UnsupportedOp(CancelRun)"},
      {ce::InvalidSessionSpec{session_spec_error::UnsafeWritableRoot{"/x"}},
       R"(InvalidSessionSpec(UnsafeWritableRoot { root: "/x" }))"},
  };
  for (const auto& c : cases) EXPECT_EQ(b::debug_string(c.error), c.debug);
}

// The live profile has a single hook with the hook policy ref, the pre-tool-use event and mode 0,
// plus a named permission mode.
ClaudeCodeAdapterProfile live_profile() {
  return ClaudeCodeAdapterProfile{"claude",
                                  "settings://desktop-live",
                                  "policy://desktop-live-hooks",
                                  "claude-fable-5",
                                  {{"policy://desktop-live-hooks", kPreToolUseHookEvent, 0}},
                                  "acceptEdits",
                                  std::nullopt,
                                  3};
}

TEST(ClaudeCodeProfile, ChecksInOrder) {
  using P = ClaudeCodeAdapterProfile;
  using E = ClaudeCodeAdapterContractError;
  // Each break is added on top of the earlier ones, so the expected error shows that its check
  // precedes the checks broken after it.
  OrderedBreaks<P, E> steps = {
      {[](P& p) { p.executable = " "; }, E::EmptyExecutable},
      {[](P& p) { p.managed_settings_ref = ""; }, E::EmptyManagedSettingsRef},
      {[](P& p) { p.hook_policy_ref = "\t"; }, E::EmptyHookPolicyRef},
      {[](P& p) { p.model_id = ""; }, E::EmptyModelId},
      {[](P& p) { p.named_permission_mode = "  "; }, E::EmptyNamedPermissionMode},
      {[](P& p) { p.hooks[0].mode = 1; }, E::MissingPreToolUseHook},
      {[](P& p) { p.hooks.push_back({" ", kPreToolUseHookEvent, 1}); }, E::EmptyHookPolicy},
  };
  expect_check_order(live_profile(), steps, validate_claude_code_profile);
}

TEST(ClaudeCodeProfile, Hooks) {
  using E = ClaudeCodeAdapterContractError;
  struct Case {
    const char* name;
    std::function<void(ClaudeCodeAdapterProfile&)> change;
    std::optional<E> expected;
  };
  // Only a mode-0 hook on the pre-tool-use event satisfies the hook requirement. A blank policy
  // fails on a pre-tool-use hook even with mode 1, but passes on a hook of another event.
  const Case cases[] = {
      {"an absent permission mode passes", [](auto& p) { p.named_permission_mode.reset(); }, std::nullopt},
      {"the only pre-tool-use hook has mode 1", [](auto& p) { p.hooks[0].mode = 1; }, E::MissingPreToolUseHook},
      {"a mode-0 hook of another event does not count", [](auto& p) { p.hooks[0].event = 2; }, E::MissingPreToolUseHook},
      {"a blank model id is reported before missing hooks",
       [](auto& p) {
         p.model_id = "";
         p.hooks.clear();
       },
       E::EmptyModelId},
      {"a blank policy on a hook of another event passes", [](auto& p) { p.hooks.push_back({"", 2, 0}); }, std::nullopt},
      {"the offline profile",
       [](auto& p) {
         p.managed_settings_ref = "settings://desktop-offline-replay";
         p.hook_policy_ref = "policy://desktop-offline-replay-hooks";
         p.hooks = {{"policy://desktop-offline-replay-hooks", kPreToolUseHookEvent, 0}};
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto profile = live_profile();
    c.change(profile);
    auto r = validate_claude_code_profile(profile);
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.expected) << c.name;
  }
  EXPECT_EQ(b::debug_string(E::MissingPreToolUseHook), "MissingPreToolUseHook");
}

TEST(HostedDeployment, ResolveOperations) {
  using Op = SessionControllerOp;
  using S = DeploymentOpSupport;
  // none has every flag false and both lists empty.
  const HostedDeploymentProfile none{};
  HostedDeploymentProfile all{};
  all.supports_create_session = all.supports_listing = all.supports_status = all.supports_cancel = all.supports_closeout =
      all.supports_event_stream = true;
  struct Case {
    Op op;
    S without_flags, with_flags;
  };
  // Without flags, StartRun stays Native, CancelRun is Unsupported and every other operation falls
  // back.
  const Case cases[] = {
      {Op::CreateSession, S::Fallback, S::Native},   {Op::StartRun, S::Native, S::Native},
      {Op::ListSessions, S::Fallback, S::Native},    {Op::ListRuns, S::Fallback, S::Native},
      {Op::SessionStatus, S::Fallback, S::Native},   {Op::RunStatus, S::Fallback, S::Native},
      {Op::CancelRun, S::Unsupported, S::Native},    {Op::CollectCloseout, S::Fallback, S::Native},
      {Op::StreamEvents, S::Fallback, S::Native},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_deployment_session_op(none, c.op), c.without_flags) << b::debug_string(c.op);
    EXPECT_EQ(resolve_deployment_session_op(all, c.op), c.with_flags) << b::debug_string(c.op);
    // The explicit lists override the support flags, and Unsupported beats Fallback.
    HostedDeploymentProfile listed = all;
    listed.fallback_ops = {c.op};
    EXPECT_EQ(resolve_deployment_session_op(listed, c.op), S::Fallback);
    listed.unsupported_ops = {c.op};  // in both lists: unsupported wins
    EXPECT_EQ(resolve_deployment_session_op(listed, c.op), S::Unsupported);
  }
  HostedDeploymentProfile cancel_fallback{};
  cancel_fallback.fallback_ops = {Op::CancelRun};
  // With no flags, CancelRun is normally Unsupported, but listing it in fallback_ops turns it into
  // Fallback.
  EXPECT_EQ(resolve_deployment_session_op(cancel_fallback, Op::CancelRun), S::Fallback);
  // Flags of one operation do not leak into another.
  HostedDeploymentProfile listing_only{};
  listing_only.supports_listing = true;
  EXPECT_EQ(resolve_deployment_session_op(listing_only, Op::SessionStatus), S::Fallback);
  // supports_listing alone makes ListRuns Native, while SessionStatus still falls back.
  EXPECT_EQ(resolve_deployment_session_op(listing_only, Op::ListRuns), S::Native);
}

TEST(RunStates, ActiveStates) {
  std::vector<bool> active;
  // Codes 0 to 2 are active and 3 to 6 are not.
  for (std::uint8_t code = 0; code < 7; ++code) active.push_back(is_active(static_cast<HarnessRunState>(code)));
  EXPECT_EQ(active, (std::vector<bool>{true, true, true, false, false, false, false}));
}

}  // namespace
}  // namespace vandrels::contracts
