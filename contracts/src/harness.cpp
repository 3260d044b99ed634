/*
 * Checks session, run-start, closeout and adapter-profile inputs before a session controller acts
 * on them, and maps each controller operation to how a hosted deployment serves it. Each validator
 * tests its conditions in a fixed order and returns only the first failure. The local invalid
 * overloads wrap that failure in the controller's error type. ValidatedSessionSpec::validate runs
 * validate_session_spec first, so a ValidatedSessionSpec is built only from a spec that passed.
 * The deployment resolver consults the profile's explicit operation lists before its capability
 * flags.
 */
#include "vandrels/contracts/harness.hpp"

#include <algorithm>

namespace vandrels::contracts {

namespace {

namespace ce = session_controller_error;

// Each overload tags a lower-level spec or closeout error with the controller error variant for
// its source, so every validator here reports one error type.
SessionControllerError invalid(SessionSpecError error) { return ce::InvalidSessionSpec{std::move(error)}; }
SessionControllerError invalid(StartRunSpecError error) { return ce::InvalidStartRunSpec{std::move(error)}; }
SessionControllerError invalid(CloseoutError error) { return ce::InvalidCloseout{error}; }

// A lexical test on the text of a root, so a session request cannot name a place outside its
// working directory; it is not a guard for opening files.
bool is_unsafe_root(std::string_view supplied) {
  // Trimming first makes a root of only spaces count as blank, and a blank root is refused.
  std::string root(b::trim(supplied));
  if (root.empty()) return true;
  // Backslashes become slashes so that forms like "..\x" or "C:\x" meet the same tests as their
  // slash spellings.
  std::replace(root.begin(), root.end(), '\\', '/');
  const std::string_view r = root;
  const bool drive_prefix = r.size() >= 2 && b::is_ascii_alpha(r[0]) && r[1] == ':';
  // Refuses drive-letter, absolute and home-relative roots and any whole ".." component. For
  // example, "a/../b" matches "/../" and "a/.." matches the suffix test, while "a..b" and "a/..b"
  // pass.
  return drive_prefix || r.starts_with('/') || r.starts_with('~') || r == ".." || r.starts_with("../") ||
         r.find("/../") != std::string_view::npos || (r.size() >= 3 && r.ends_with("/.."));
}

// True only when the text is given and blank; an absent value passes.
bool is_present_and_blank(const std::optional<std::string>& text) { return text && is_blank(*text); }

}  // namespace

ControllerResult<void> validate_session_spec(const SessionSpec& spec) {
  namespace e = session_spec_error;
  if (is_blank(spec.workspace_id)) return std::unexpected(invalid(e::MissingWorkspace{}));
  for (const auto& root : spec.isolation.write_roots)
    if (is_unsafe_root(root.text())) return std::unexpected(invalid(e::UnsafeWritableRoot{root.text()}));
  // Isolation level 2 and above need a runtime working directory that is given and not blank;
  // lower levels may leave it out.
  if (spec.isolation.level >= 2 && (!spec.isolation.runtime_cwd || is_blank(*spec.isolation.runtime_cwd)))
    return std::unexpected(invalid(e::MissingRuntimeClaims{}));
  return {};
}

ControllerResult<ValidatedSessionSpec> ValidatedSessionSpec::validate(SessionSpec spec) {
  // Only a spec that passes is moved into the wrapper; a failure returns the validation error
  // instead.
  TRYV(validate_session_spec(spec));
  return ValidatedSessionSpec(std::move(spec));
}

ControllerResult<void> validate_start_run_spec(const StartRunSpec& spec) {
  namespace e = start_run_spec_error;
  const HarnessRunRequest& run = spec.run_request;
  // The session, the consent and the spec's own floors must all agree with the run request. The
  // checks run in the order shown and the first mismatch is reported, with both values where the
  // error carries them.
  if (spec.session.workspace_id() != run.workspace_id)
    return std::unexpected(invalid(e::SessionWorkspaceMismatch{spec.session.workspace_id(), run.workspace_id}));
  if (spec.consent.workspace_id != run.workspace_id)
    return std::unexpected(invalid(e::ConsentWorkspaceMismatch{spec.consent.workspace_id, run.workspace_id}));
  if (spec.consent.thread_id != run.thread_id)
    return std::unexpected(invalid(e::ConsentThreadMismatch{spec.consent.thread_id, run.thread_id}));
  if (spec.consent.policy_ref != run.policy_ref) return std::unexpected(invalid(e::ConsentPolicyRefMismatch{}));
  // Equality, not order: a stricter class on the run request is a mismatch too.
  if (spec.retention_floor != run.retention)
    return std::unexpected(invalid(e::RetentionFloorMismatch{spec.retention_floor, run.retention}));
  if (spec.policy_ref != run.policy_ref) return std::unexpected(invalid(e::PolicyRefMismatch{}));
  // The two floors must be equal, so both absent passes. Only a present floor is then checked for
  // validity.
  if (spec.residency_floor != run.residency_floor) return std::unexpected(invalid(e::ResidencyFloorMismatch{}));
  if (spec.residency_floor) {
    if (auto valid = spec.residency_floor->validate(); !valid)
      return std::unexpected(invalid(e::InvalidResidencyFloor{std::move(valid).error()}));
  }
  return {};
}

ControllerResult<void> validate_closeout(const Closeout& closeout) {
  // The summary must be non-blank and within its limit. The optional result text and structured
  // output reference are size-checked only when present. All limits are counted in bytes of the
  // string.
  if (is_blank(closeout.summary)) return std::unexpected(invalid(CloseoutError::EmptySummary));
  if (closeout.summary.size() > kCloseoutSummaryMaxBytes) return std::unexpected(invalid(CloseoutError::OversizedSummary));
  if (closeout.result_text && closeout.result_text->size() > kCloseoutResultTextMaxBytes)
    return std::unexpected(invalid(CloseoutError::OversizedResultText));
  if (closeout.structured_output_ref && closeout.structured_output_ref->size() > kCloseoutStructuredOutputRefMaxBytes)
    return std::unexpected(invalid(CloseoutError::OversizedStructuredOutputRef));
  return {};
}

std::expected<void, ClaudeCodeAdapterContractError> validate_claude_code_profile(const ClaudeCodeAdapterProfile& profile) {
  using E = ClaudeCodeAdapterContractError;
  if (is_blank(profile.executable)) return std::unexpected(E::EmptyExecutable);
  if (is_blank(profile.managed_settings_ref)) return std::unexpected(E::EmptyManagedSettingsRef);
  if (is_blank(profile.hook_policy_ref)) return std::unexpected(E::EmptyHookPolicyRef);
  if (is_blank(profile.model_id)) return std::unexpected(E::EmptyModelId);
  // The named permission mode may be absent, but if given it must not be blank.
  if (is_present_and_blank(profile.named_permission_mode)) return std::unexpected(E::EmptyNamedPermissionMode);
  // A profile needs at least one mandatory hook on the pre-tool-use event. Every hook on that
  // event, mandatory or not, must also name a non-blank policy.
  const auto is_pre_tool_use = [](const ClaudeCodeHook& hook) { return hook.event == kPreToolUseHookEvent; };
  const bool has_mandatory = std::any_of(profile.hooks.begin(), profile.hooks.end(), [&](const ClaudeCodeHook& hook) {
    return is_pre_tool_use(hook) && hook.mode == kMandatoryHookMode;
  });
  if (!has_mandatory) return std::unexpected(E::MissingPreToolUseHook);
  for (const auto& hook : profile.hooks)
    if (is_pre_tool_use(hook) && is_blank(hook.policy)) return std::unexpected(E::EmptyHookPolicy);
  return {};
}

DeploymentOpSupport resolve_deployment_session_op(const HostedDeploymentProfile& profile, SessionControllerOp op) {
  using S = DeploymentOpSupport;
  const auto listed = [op](const std::vector<SessionControllerOp>& ops) {
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  };
  // The explicit lists take precedence over the capability flags. If an operation appears in both
  // lists, the unsupported list wins.
  if (listed(profile.unsupported_ops)) return S::Unsupported;
  if (listed(profile.fallback_ops)) return S::Fallback;
  const auto native_or = [](bool supported, S otherwise) { return supported ? S::Native : otherwise; };
  switch (op) {
    case SessionControllerOp::CreateSession: return native_or(profile.supports_create_session, S::Fallback);
    // Starting a run is native unless one of the lists above names it.
    case SessionControllerOp::StartRun: return S::Native;
    case SessionControllerOp::ListSessions:
    case SessionControllerOp::ListRuns: return native_or(profile.supports_listing, S::Fallback);
    case SessionControllerOp::SessionStatus:
    case SessionControllerOp::RunStatus: return native_or(profile.supports_status, S::Fallback);
    // Cancel is the only operation that becomes Unsupported, rather than Fallback, when its flag
    // is off.
    case SessionControllerOp::CancelRun: return native_or(profile.supports_cancel, S::Unsupported);
    case SessionControllerOp::CollectCloseout: return native_or(profile.supports_closeout, S::Fallback);
    case SessionControllerOp::StreamEvents: return native_or(profile.supports_event_stream, S::Fallback);
  }
  // An operation value outside the enumeration cannot be served.
  return S::Unsupported;
}

}  // namespace vandrels::contracts
