#pragma once
// How the system speaks to an agent-harness backend: the controller interface every backend
// implements, the requests that open a session and start a run, what a backend reports,
// the end-of-run closeout, and their pure validators; also the launch profile of the Claude Code
// agent, the provenance of an approved model route and the per-operation rules of a hosted
// deployment.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"
#include "vandrels/contracts/consent.hpp"
#include "vandrels/contracts/residency.hpp"

namespace vandrels::contracts {

// Ordered from strictest to loosest; the codes are compared by the hosted dispatch.
enum class RetentionClass : std::uint8_t { LocalOnly, LanLocal, ZeroRetention, NoTraining, Standard };
constexpr auto describe(b::Tag<RetentionClass>) {
  return b::enumeration<RetentionClass>("RetentionClass", "LocalOnly", "LanLocal", "ZeroRetention", "NoTraining", "Standard");
}

// How a session is confined.
struct IsolationSpec {
  std::vector<WorkspaceRelPath> write_roots;  // relative to the session's working directory
  std::optional<std::string> runtime_cwd;     // the governed working directory of the agent
  std::uint8_t mode = 0;                      // carried; no contract reads it
  std::uint8_t level = 0;                     // 2 and above require a runtime_cwd
  friend bool operator==(const IsolationSpec&, const IsolationSpec&) = default;
};
constexpr auto describe(b::Tag<IsolationSpec>) {
  using R = IsolationSpec;
  return b::record<R>("IsolationSpec", b::field("write_roots", &R::write_roots), b::field("runtime_cwd", &R::runtime_cwd),
                      b::field("mode", &R::mode), b::field("level", &R::level));
}

struct SessionSpec {
  WorkspaceId workspace_id;
  IsolationSpec isolation;
  std::string display_name;
  std::optional<std::string> base_checkpoint_id;  // not validated
  friend bool operator==(const SessionSpec&, const SessionSpec&) = default;
};
constexpr auto describe(b::Tag<SessionSpec>) {
  using R = SessionSpec;
  return b::record<R>("SessionSpec", b::field("workspace_id", &R::workspace_id), b::field("isolation", &R::isolation),
                      b::field("display_name", &R::display_name), b::field("base_checkpoint_id", &R::base_checkpoint_id));
}

// ---- errors --------------------------------------------------------------------------------------

enum class HarnessAvailability : std::uint8_t { Available, NotInstalled, NotAuthenticated, PolicyBlocked };
constexpr auto describe(b::Tag<HarnessAvailability>) {
  return b::enumeration<HarnessAvailability>("HarnessAvailability", "Available", "NotInstalled", "NotAuthenticated",
                                             "PolicyBlocked");
}

namespace harness_error {
VANDRELS_TUPLE_ALT(NotFound, AdapterId)
struct NotAvailable {
  AdapterId harness;
  HarnessAvailability why = HarnessAvailability::NotInstalled;
  friend bool operator==(const NotAvailable&, const NotAvailable&) = default;
};
constexpr auto describe(b::Tag<NotAvailable>) {
  return b::record<NotAvailable>("NotAvailable", b::field("harness", &NotAvailable::harness),
                                 b::field("why", &NotAvailable::why));
}
VANDRELS_TUPLE_ALT(PolicyBlocked, AdapterId)
VANDRELS_TUPLE_ALT(Auth, std::string)
struct EndpointRejected {
  std::optional<EndpointId> endpoint;
  std::string why;
  friend bool operator==(const EndpointRejected&, const EndpointRejected&) = default;
};
constexpr auto describe(b::Tag<EndpointRejected>) {
  return b::record<EndpointRejected>("EndpointRejected", b::field("endpoint", &EndpointRejected::endpoint),
                                     b::field("why", &EndpointRejected::why));
}
}  // namespace harness_error

// A failure inside a backend. Controllers report their own failures as `EndpointRejected` with
// no endpoint and the message as `why`.
struct HarnessError : detail::VariantOf<harness_error::NotFound, harness_error::NotAvailable, harness_error::PolicyBlocked,
                                        harness_error::Auth, harness_error::EndpointRejected, void> {
  using variant::variant;
  friend bool operator==(const HarnessError&, const HarnessError&) = default;
};
constexpr auto describe(b::Tag<HarnessError>) {
  return describe_variant<HarnessError>(
      "HarnessError", std::array<std::string_view, 5>{"NotFound", "NotAvailable", "PolicyBlocked", "Auth", "EndpointRejected"});
}

namespace session_spec_error {
VANDRELS_UNIT_ALT(MissingWorkspace)
struct UnsafeWritableRoot {
  std::string root;  // exactly as supplied
  friend bool operator==(const UnsafeWritableRoot&, const UnsafeWritableRoot&) = default;
};
constexpr auto describe(b::Tag<UnsafeWritableRoot>) {
  return b::record<UnsafeWritableRoot>("UnsafeWritableRoot", b::field("root", &UnsafeWritableRoot::root));
}
VANDRELS_UNIT_ALT(MissingRuntimeClaims)
}  // namespace session_spec_error

struct SessionSpecError : detail::VariantOf<session_spec_error::MissingWorkspace, session_spec_error::UnsafeWritableRoot,
                                            session_spec_error::MissingRuntimeClaims, void> {
  using variant::variant;
  friend bool operator==(const SessionSpecError&, const SessionSpecError&) = default;
};
constexpr auto describe(b::Tag<SessionSpecError>) {
  return describe_variant<SessionSpecError>(
      "SessionSpecError", std::array<std::string_view, 3>{"MissingWorkspace", "UnsafeWritableRoot", "MissingRuntimeClaims"});
}

namespace start_run_spec_error {
struct SessionWorkspaceMismatch {
  WorkspaceId session;
  WorkspaceId run_request;
  friend bool operator==(const SessionWorkspaceMismatch&, const SessionWorkspaceMismatch&) = default;
};
constexpr auto describe(b::Tag<SessionWorkspaceMismatch>) {
  return b::record<SessionWorkspaceMismatch>("SessionWorkspaceMismatch", b::field("session", &SessionWorkspaceMismatch::session),
                                             b::field("run_request", &SessionWorkspaceMismatch::run_request));
}
struct ConsentWorkspaceMismatch {
  WorkspaceId consent;
  WorkspaceId run_request;
  friend bool operator==(const ConsentWorkspaceMismatch&, const ConsentWorkspaceMismatch&) = default;
};
constexpr auto describe(b::Tag<ConsentWorkspaceMismatch>) {
  return b::record<ConsentWorkspaceMismatch>("ConsentWorkspaceMismatch", b::field("consent", &ConsentWorkspaceMismatch::consent),
                                             b::field("run_request", &ConsentWorkspaceMismatch::run_request));
}
struct ConsentThreadMismatch {
  ThreadId consent;
  ThreadId run_request;
  friend bool operator==(const ConsentThreadMismatch&, const ConsentThreadMismatch&) = default;
};
constexpr auto describe(b::Tag<ConsentThreadMismatch>) {
  return b::record<ConsentThreadMismatch>("ConsentThreadMismatch", b::field("consent", &ConsentThreadMismatch::consent),
                                          b::field("run_request", &ConsentThreadMismatch::run_request));
}
VANDRELS_UNIT_ALT(ConsentPolicyRefMismatch)
struct RetentionFloorMismatch {
  RetentionClass spec = RetentionClass::LocalOnly;
  RetentionClass run_request = RetentionClass::LocalOnly;
  friend bool operator==(const RetentionFloorMismatch&, const RetentionFloorMismatch&) = default;
};
constexpr auto describe(b::Tag<RetentionFloorMismatch>) {
  return b::record<RetentionFloorMismatch>("RetentionFloorMismatch", b::field("spec", &RetentionFloorMismatch::spec),
                                           b::field("run_request", &RetentionFloorMismatch::run_request));
}
VANDRELS_UNIT_ALT(PolicyRefMismatch)
VANDRELS_UNIT_ALT(ResidencyFloorMismatch)
VANDRELS_TUPLE_ALT(InvalidResidencyFloor, ResidencyError)
}  // namespace start_run_spec_error

struct StartRunSpecError
    : detail::VariantOf<start_run_spec_error::SessionWorkspaceMismatch, start_run_spec_error::ConsentWorkspaceMismatch,
                        start_run_spec_error::ConsentThreadMismatch, start_run_spec_error::ConsentPolicyRefMismatch,
                        start_run_spec_error::RetentionFloorMismatch, start_run_spec_error::PolicyRefMismatch,
                        start_run_spec_error::ResidencyFloorMismatch, start_run_spec_error::InvalidResidencyFloor, void> {
  using variant::variant;
  friend bool operator==(const StartRunSpecError&, const StartRunSpecError&) = default;
};
constexpr auto describe(b::Tag<StartRunSpecError>) {
  return describe_variant<StartRunSpecError>(
      "StartRunSpecError",
      std::array<std::string_view, 8>{"SessionWorkspaceMismatch", "ConsentWorkspaceMismatch", "ConsentThreadMismatch",
                                      "ConsentPolicyRefMismatch", "RetentionFloorMismatch", "PolicyRefMismatch",
                                      "ResidencyFloorMismatch", "InvalidResidencyFloor"});
}

enum class CloseoutError : std::uint8_t { EmptySummary, OversizedSummary, OversizedResultText, OversizedStructuredOutputRef };
constexpr auto describe(b::Tag<CloseoutError>) {
  return b::enumeration<CloseoutError>("CloseoutError", "EmptySummary", "OversizedSummary", "OversizedResultText",
                                       "OversizedStructuredOutputRef");
}

// The operations of the controller interface after `adapter`, in interface order.
enum class SessionControllerOp : std::uint8_t {
  CreateSession,
  StartRun,
  ListSessions,
  ListRuns,
  SessionStatus,
  RunStatus,
  CancelRun,
  CollectCloseout,
  StreamEvents,
};
constexpr auto describe(b::Tag<SessionControllerOp>) {
  return b::enumeration<SessionControllerOp>("SessionControllerOp", "CreateSession", "StartRun", "ListSessions", "ListRuns",
                                             "SessionStatus", "RunStatus", "CancelRun", "CollectCloseout", "StreamEvents");
}

namespace session_controller_error {
VANDRELS_TUPLE_ALT(Harness, HarnessError)
VANDRELS_TUPLE_ALT(UnknownSession, ThreadId)
VANDRELS_TUPLE_ALT(UnknownRun, RunId)
VANDRELS_TUPLE_ALT(InvalidSessionSpec, SessionSpecError)
VANDRELS_TUPLE_ALT(InvalidCloseout, CloseoutError)
VANDRELS_TUPLE_ALT(InvalidStartRunSpec, StartRunSpecError)
VANDRELS_TUPLE_ALT(UnsupportedOp, SessionControllerOp)
}  // namespace session_controller_error

// The one error of every controller operation and of the validators. Its debug form reaches
// messages, for example "invalid closeout from stream: InvalidCloseout(OversizedSummary)".
struct SessionControllerError
    : detail::VariantOf<session_controller_error::Harness, session_controller_error::UnknownSession,
                        session_controller_error::UnknownRun, session_controller_error::InvalidSessionSpec,
                        session_controller_error::InvalidCloseout, session_controller_error::InvalidStartRunSpec,
                        session_controller_error::UnsupportedOp, void> {
  using variant::variant;
  friend bool operator==(const SessionControllerError&, const SessionControllerError&) = default;
};
constexpr auto describe(b::Tag<SessionControllerError>) {
  return describe_variant<SessionControllerError>(
      "SessionControllerError",
      std::array<std::string_view, 7>{"Harness", "UnknownSession", "UnknownRun", "InvalidSessionSpec", "InvalidCloseout",
                                      "InvalidStartRunSpec", "UnsupportedOp"});
}

template <class T>
using ControllerResult = std::expected<T, SessionControllerError>;

// ---- session and run requests --------------------------------------------------------------------

// A session request that passed `validate_session_spec`; no other way makes one.
class ValidatedSessionSpec {
 public:
  static ControllerResult<ValidatedSessionSpec> validate(SessionSpec spec);

  const SessionSpec& spec() const { return spec_; }
  const WorkspaceId& workspace_id() const { return spec_.workspace_id; }
  const IsolationSpec& isolation() const { return spec_.isolation; }
  const std::string& display_name() const { return spec_.display_name; }
  const std::optional<std::string>& base_checkpoint_id() const { return spec_.base_checkpoint_id; }

  friend bool operator==(const ValidatedSessionSpec&, const ValidatedSessionSpec&) = default;
  friend constexpr auto describe(b::Tag<ValidatedSessionSpec>) {
    return b::newtype<ValidatedSessionSpec>("ValidatedSessionSpec", &ValidatedSessionSpec::spec_);
  }

 private:
  explicit ValidatedSessionSpec(SessionSpec spec) : spec_(std::move(spec)) {}
  SessionSpec spec_;
};

// What the user asked to run.
struct HarnessRunRequest {
  AdapterId harness;
  std::string model;
  WorkspaceId workspace_id;
  ThreadId thread_id;
  std::string prompt_ref;
  std::string runtime_location;
  std::optional<std::string> policy_ref;
  std::optional<ResidencyFloor> residency_floor;
  RetentionClass retention = RetentionClass::LocalOnly;
  friend bool operator==(const HarnessRunRequest&, const HarnessRunRequest&) = default;
};
constexpr auto describe(b::Tag<HarnessRunRequest>) {
  using R = HarnessRunRequest;
  return b::record<R>("HarnessRunRequest", b::field("harness", &R::harness), b::field("model", &R::model),
                      b::field("workspace_id", &R::workspace_id), b::field("thread_id", &R::thread_id),
                      b::field("prompt_ref", &R::prompt_ref), b::field("runtime_location", &R::runtime_location),
                      b::field("policy_ref", &R::policy_ref), b::field("residency_floor", &R::residency_floor),
                      b::field("retention", &R::retention));
}

// Everything a controller needs to start one run.
struct StartRunSpec {
  HarnessRunRequest run_request;
  ConsentVerdict consent;
  ValidatedSessionSpec session;
  std::optional<std::string> launch_note;  // carried; no contract reads it
  std::optional<std::string> policy_ref;
  std::optional<ResidencyFloor> residency_floor;
  std::uint8_t run_mode = 0;  // 0 a planning run, 1 a run that may change files
  std::uint8_t effort = 0;    // 0 low, 1 medium, 2 high
  RetentionClass retention_floor = RetentionClass::LocalOnly;
  friend bool operator==(const StartRunSpec&, const StartRunSpec&) = default;
};
constexpr auto describe(b::Tag<StartRunSpec>) {
  using R = StartRunSpec;
  return b::record<R>("StartRunSpec", b::field("run_request", &R::run_request), b::field("consent", &R::consent),
                      b::field("session", &R::session), b::field("launch_note", &R::launch_note),
                      b::field("policy_ref", &R::policy_ref), b::field("residency_floor", &R::residency_floor),
                      b::field("run_mode", &R::run_mode), b::field("effort", &R::effort),
                      b::field("retention_floor", &R::retention_floor));
}

// ---- what a backend reports ----------------------------------------------------------------------

// The first three states are unfinished: a run in one of them is active.
enum class HarnessRunState : std::uint8_t { Created, InProgress, WaitingForApproval, Completed, Interrupted, Failed, NoChanges };
constexpr auto describe(b::Tag<HarnessRunState>) {
  return b::enumeration<HarnessRunState>("HarnessRunState", "Created", "InProgress", "WaitingForApproval", "Completed",
                                         "Interrupted", "Failed", "NoChanges");
}
constexpr bool is_active(HarnessRunState state) {
  return state == HarnessRunState::Created || state == HarnessRunState::InProgress ||
         state == HarnessRunState::WaitingForApproval;
}

struct RunStatus {
  RunId run_id;
  HarnessRunState state = HarnessRunState::Created;
  friend bool operator==(const RunStatus&, const RunStatus&) = default;
};
constexpr auto describe(b::Tag<RunStatus>) {
  return b::record<RunStatus>("RunStatus", b::field("run_id", &RunStatus::run_id), b::field("state", &RunStatus::state));
}

struct SessionStatus {
  ThreadId thread_id;
  std::optional<RunId> active_run;
  std::uint8_t state = 1;  // 1 idle, 0 busy with its active run
  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};
constexpr auto describe(b::Tag<SessionStatus>) {
  return b::record<SessionStatus>("SessionStatus", b::field("thread_id", &SessionStatus::thread_id),
                                  b::field("active_run", &SessionStatus::active_run), b::field("state", &SessionStatus::state));
}

namespace harness_run_event_kind {
VANDRELS_TUPLE_ALT(Token, std::string)
struct ToolCall {
  std::string name;
  std::string detail;  // identifies the call
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
constexpr auto describe(b::Tag<ToolCall>) {
  return b::record<ToolCall>("ToolCall", b::field("name", &ToolCall::name), b::field("detail", &ToolCall::detail));
}
VANDRELS_TUPLE_ALT(Artifact, std::string)
VANDRELS_TUPLE_ALT(WaitingForApproval, std::string)
VANDRELS_UNIT_ALT(Completed)
VANDRELS_TUPLE_ALT(Failed, std::string)
}  // namespace harness_run_event_kind

struct HarnessRunEventKind
    : detail::VariantOf<harness_run_event_kind::Token, harness_run_event_kind::ToolCall, harness_run_event_kind::Artifact,
                        harness_run_event_kind::WaitingForApproval, harness_run_event_kind::Completed,
                        harness_run_event_kind::Failed, void> {
  using variant::variant;
  friend bool operator==(const HarnessRunEventKind&, const HarnessRunEventKind&) = default;
};
constexpr auto describe(b::Tag<HarnessRunEventKind>) {
  return describe_variant<HarnessRunEventKind>(
      "HarnessRunEventKind",
      std::array<std::string_view, 6>{"Token", "ToolCall", "Artifact", "WaitingForApproval", "Completed", "Failed"});
}

struct HarnessRunEvent {
  RunId run_id;
  HarnessRunEventKind kind = harness_run_event_kind::Completed{};
  std::uint64_t sequence = 0;  // position in the run's stream
  friend bool operator==(const HarnessRunEvent&, const HarnessRunEvent&) = default;
};
constexpr auto describe(b::Tag<HarnessRunEvent>) {
  return b::record<HarnessRunEvent>("HarnessRunEvent", b::field("run_id", &HarnessRunEvent::run_id),
                                    b::field("kind", &HarnessRunEvent::kind), b::field("sequence", &HarnessRunEvent::sequence));
}

inline constexpr std::size_t kCloseoutSummaryMaxBytes = 2048;
inline constexpr std::size_t kCloseoutResultTextMaxBytes = 16384;
inline constexpr std::size_t kCloseoutStructuredOutputRefMaxBytes = 512;

// The end-of-run report.
struct Closeout {
  RunId run_id;
  std::string summary;  // non-blank, at most 2048 bytes
  std::optional<std::string> result_text;
  std::optional<std::string> structured_output_ref;
  std::optional<PacketId> review_packet_id;  // the Review packet the run produced
  std::uint32_t num_turns = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> cost_micro_usd;
  friend bool operator==(const Closeout&, const Closeout&) = default;
};
constexpr auto describe(b::Tag<Closeout>) {
  using R = Closeout;
  return b::record<R>("Closeout", b::field("run_id", &R::run_id), b::field("summary", &R::summary),
                      b::field("result_text", &R::result_text), b::field("structured_output_ref", &R::structured_output_ref),
                      b::field("review_packet_id", &R::review_packet_id), b::field("num_turns", &R::num_turns),
                      b::field("duration_ms", &R::duration_ms), b::field("cost_micro_usd", &R::cost_micro_usd));
}

// ---- the controller interface --------------------------------------------------------------------

// A harness backend. Implementations are shared between command tasks and guard their own
// state. A thread or run the backend does not know is `UnknownSession` or `UnknownRun`; an
// operation it does not offer is `UnsupportedOp`.
class HarnessSessionController {
 public:
  virtual ~HarnessSessionController() = default;
  virtual AdapterId adapter() const = 0;
  virtual ControllerResult<ThreadId> create_session(const SessionSpec& spec) = 0;
  virtual ControllerResult<RunId> start_run(const ThreadId& thread, const StartRunSpec& spec) = 0;
  virtual ControllerResult<std::vector<SessionStatus>> list_sessions() = 0;
  virtual ControllerResult<std::vector<RunStatus>> list_runs(const ThreadId& thread) = 0;
  virtual ControllerResult<SessionStatus> session_status(const ThreadId& thread) = 0;
  virtual ControllerResult<RunStatus> run_status(const RunId& run) = 0;
  virtual ControllerResult<void> cancel_run(const RunId& run) = 0;
  virtual ControllerResult<Closeout> collect_closeout(const RunId& run) = 0;
  virtual ControllerResult<std::vector<HarnessRunEvent>> stream_events(const RunId& run) = 0;
};

// ---- validators ----------------------------------------------------------------------------------

// A blank workspace; then each write root in order, trimmed and with backslashes read as "/":
// empty, a drive prefix, a leading "/" or "~", or a ".." segment is unsafe (the error carries the
// root as supplied); then an isolation level of 2 or more needs a non-blank runtime directory.
// The root checks are lexical: they vet the request's text and confine nothing on disk.
ControllerResult<void> validate_session_spec(const SessionSpec& spec);

// Compares, in this order and byte for byte, the run request with the session's workspace, the
// consent's workspace, thread and policy, the retention floor, the policy and the residency
// floor, then validates an agreed floor.
ControllerResult<void> validate_start_run_spec(const StartRunSpec& spec);

// A blank summary, then the byte limits of summary, result text and structured-output reference.
ControllerResult<void> validate_closeout(const Closeout& closeout);

// ---- Claude Code adapter profile -----------------------------------------------------------------

inline constexpr std::uint8_t kPreToolUseHookEvent = 1;
inline constexpr std::uint8_t kMandatoryHookMode = 0;

struct ClaudeCodeHook {
  std::string policy;      // the policy reference the hook enforces
  std::uint8_t event = 0;  // kPreToolUseHookEvent runs before every tool call
  std::uint8_t mode = 0;
  friend bool operator==(const ClaudeCodeHook&, const ClaudeCodeHook&) = default;
};
constexpr auto describe(b::Tag<ClaudeCodeHook>) {
  return b::record<ClaudeCodeHook>("ClaudeCodeHook", b::field("policy", &ClaudeCodeHook::policy),
                                   b::field("event", &ClaudeCodeHook::event), b::field("mode", &ClaudeCodeHook::mode));
}

struct ClaudeCodeAdapterProfile {
  std::string executable;
  std::string managed_settings_ref;
  std::string hook_policy_ref;
  std::string model_id;  // used when a run names no model of its own
  std::vector<ClaudeCodeHook> hooks;
  std::optional<std::string> named_permission_mode;
  std::optional<std::string> profile_note;  // carried; no contract reads it
  std::uint8_t profile_class = 0;           // carried; no contract reads it
  friend bool operator==(const ClaudeCodeAdapterProfile&, const ClaudeCodeAdapterProfile&) = default;
};
constexpr auto describe(b::Tag<ClaudeCodeAdapterProfile>) {
  using R = ClaudeCodeAdapterProfile;
  return b::record<R>("ClaudeCodeAdapterProfile", b::field("executable", &R::executable),
                      b::field("managed_settings_ref", &R::managed_settings_ref),
                      b::field("hook_policy_ref", &R::hook_policy_ref), b::field("model_id", &R::model_id),
                      b::field("hooks", &R::hooks), b::field("named_permission_mode", &R::named_permission_mode),
                      b::field("profile_note", &R::profile_note), b::field("profile_class", &R::profile_class));
}

enum class ClaudeCodeAdapterContractError : std::uint8_t {
  EmptyExecutable,
  EmptyManagedSettingsRef,
  EmptyHookPolicyRef,
  EmptyModelId,
  EmptyNamedPermissionMode,
  MissingPreToolUseHook,
  EmptyHookPolicy,
};
constexpr auto describe(b::Tag<ClaudeCodeAdapterContractError>) {
  return b::enumeration<ClaudeCodeAdapterContractError>(
      "ClaudeCodeAdapterContractError", "EmptyExecutable", "EmptyManagedSettingsRef", "EmptyHookPolicyRef", "EmptyModelId",
      "EmptyNamedPermissionMode", "MissingPreToolUseHook", "EmptyHookPolicy");
}

// The four references must not be blank, a permission mode if given must not be blank, a
// pre-tool-use hook of mode 0 must exist, and every pre-tool-use hook needs a policy.
std::expected<void, ClaudeCodeAdapterContractError> validate_claude_code_profile(const ClaudeCodeAdapterProfile& profile);

// The identity for which a hosted model route was approved; copied whole by the dispatch check.
struct ModelRouteProvenance {
  WorkspaceId workspace;
  std::string route_label;  // carried; no contract reads it
  ThreadId thread;
  AdapterId harness;
  std::string model;
  std::optional<std::string> policy_ref;
  RetentionClass retention = RetentionClass::LocalOnly;
  friend bool operator==(const ModelRouteProvenance&, const ModelRouteProvenance&) = default;
};
constexpr auto describe(b::Tag<ModelRouteProvenance>) {
  using R = ModelRouteProvenance;
  return b::record<R>("ModelRouteProvenance", b::field("workspace", &R::workspace), b::field("route_label", &R::route_label),
                      b::field("thread", &R::thread), b::field("harness", &R::harness), b::field("model", &R::model),
                      b::field("policy_ref", &R::policy_ref), b::field("retention", &R::retention));
}

// ---- hosted deployment ---------------------------------------------------------------------------

struct HostedDeploymentProfile {
  std::vector<SessionControllerOp> unsupported_ops;
  std::vector<SessionControllerOp> fallback_ops;
  bool supports_create_session = false;
  bool supports_listing = false;
  bool supports_status = false;
  bool supports_cancel = false;
  bool supports_closeout = false;
  bool supports_event_stream = false;
  friend bool operator==(const HostedDeploymentProfile&, const HostedDeploymentProfile&) = default;
};
constexpr auto describe(b::Tag<HostedDeploymentProfile>) {
  using R = HostedDeploymentProfile;
  return b::record<R>("HostedDeploymentProfile", b::field("unsupported_ops", &R::unsupported_ops),
                      b::field("fallback_ops", &R::fallback_ops),
                      b::field("supports_create_session", &R::supports_create_session),
                      b::field("supports_listing", &R::supports_listing), b::field("supports_status", &R::supports_status),
                      b::field("supports_cancel", &R::supports_cancel), b::field("supports_closeout", &R::supports_closeout),
                      b::field("supports_event_stream", &R::supports_event_stream));
}

enum class DeploymentOpSupport : std::uint8_t { Native, Fallback, Unsupported };
constexpr auto describe(b::Tag<DeploymentOpSupport>) {
  return b::enumeration<DeploymentOpSupport>("DeploymentOpSupport", "Native", "Fallback", "Unsupported");
}

// An operation listed as unsupported is unsupported (even when also listed as fallback); one
// listed as fallback falls back; otherwise the flags decide. Starting a run is always native and
// a cancel the deployment cannot do is unsupported rather than faked.
DeploymentOpSupport resolve_deployment_session_op(const HostedDeploymentProfile& profile, SessionControllerOp op);

}  // namespace vandrels::contracts
