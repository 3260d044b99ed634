/*
 * Wraps another session controller for a hosted deployment. Each operation first passes the
 * deployment profile's gate, then goes to the inner controller. Specs are validated before they
 * are forwarded, and a collected closeout is validated afterwards. A run start must also pass the
 * dispatch guard, which checks retention, DLP, residency and then route provenance in that order;
 * the first refusal ends the start before the inner controller is reached.
 */
#include "vandrels/adapters/hosted_session_controller.hpp"

#include <fmt/format.h>

#include "vandrels/base/debug.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::adapters {

namespace c = vandrels::contracts;
namespace ce = c::session_controller_error;
namespace he = hosted_dispatch_error;
using c::RetentionClass;

namespace {

// Renders an optional text for a mismatch message, quoting the text when it is present.
std::string optional_text_debug(const std::optional<std::string>& text) {
  if (!text) return base::debug_option(std::nullopt);
  return base::debug_option(base::debug_quote(*text));
}

}  // namespace

// Equal texts pass. Unequal ones fail with both sides written as "name=value", e.g. "model=a"
// against "model=b".
std::expected<void, HostedDispatchError> require_provenance_match(std::string_view name, std::string_view expected,
                                                                  std::string_view actual) {
  if (expected == actual) return {};
  return std::unexpected(he::ProvenanceMismatch{fmt::format("{}={}", name, expected), fmt::format("{}={}", name, actual)});
}

std::expected<c::ModelRouteProvenance, HostedDispatchError> authorize_hosted_dispatch(const c::StartRunSpec& spec,
                                                                                    const HostedDispatchGuard& guard) {
  const RetentionClass floor = spec.retention_floor;
  // Only the NoTraining and Standard floors can be served by a hosted route. Any other floor is
  // refused before the guard's own retention is looked at.
  if (floor != RetentionClass::NoTraining && floor != RetentionClass::Standard)
    return std::unexpected(he::HostedRetentionFloorDenied{floor});
  // The classes run from strictest to loosest, so a larger value is a weaker promise.
  if (guard.retention > floor) return std::unexpected(he::RetentionTooWeak{guard.retention, floor});

  // Only a Deny action stops the dispatch; the whole decision is carried in the error.
  c::DlpBoundaryDecision dlp = c::evaluate_dlp_boundary(guard.dlp_boundary);
  if (dlp.action == c::DlpBoundaryAction::Deny) return std::unexpected(he::DlpDenied{std::move(dlp)});

  // A residency floor is optional; when one is set, the guard's hosted region must satisfy it.
  if (spec.residency_floor) {
    auto residency = c::enforce_residency_floor(*spec.residency_floor, c::residency_target::HostedRegion{guard.hosted_region});
    if (!residency) return std::unexpected(he::ResidencyDenied{std::move(residency.error())});
  }

  const c::HarnessRunRequest& run = spec.run_request;
  const c::ModelRouteProvenance& route = guard.route_provenance;
  // Each identity in the run request must equal, as exact text, the one recorded in the route
  // provenance.
  TRYV(require_provenance_match("workspace", run.workspace_id.text(), route.workspace.text()));
  TRYV(require_provenance_match("thread", run.thread_id.text(), route.thread.text()));
  TRYV(require_provenance_match("harness", run.harness.text(), route.harness.text()));
  TRYV(require_provenance_match("model", run.model, route.model));

  // Policy references are compared as optionals, so a reference present on one side and absent on
  // the other is a mismatch too.
  if (spec.policy_ref != route.policy_ref)
    return std::unexpected(he::ProvenanceMismatch{"policy_ref=" + optional_text_debug(spec.policy_ref),
                                                  "policy_ref=" + optional_text_debug(route.policy_ref)});
  // The guard's retention must be the very class recorded in the route, not merely one at least as
  // strict as the floor.
  if (guard.retention != route.retention)
    return std::unexpected(he::ProvenanceMismatch{"retention=" + base::debug_string(guard.retention),
                                                  "retention=" + base::debug_string(route.retention)});
  return route;
}

HostedSessionController::HostedSessionController(c::EndpointId endpoint_id, std::string adapter_id,
                                                 c::HostedDeploymentProfile deployment_profile,
                                                 std::optional<HostedDispatchGuard> dispatch_guard,
                                                 std::shared_ptr<c::HarnessSessionController> inner)
    : endpoint_id_(std::move(endpoint_id)),
      adapter_id_(std::move(adapter_id)),
      deployment_profile_(std::move(deployment_profile)),
      dispatch_guard_(std::move(dispatch_guard)),
      inner_(std::move(inner)) {}

// Only an Unsupported resolution blocks the operation; any other support level lets it through.
c::ControllerResult<void> HostedSessionController::gate(c::SessionControllerOp op) const {
  if (c::resolve_deployment_session_op(deployment_profile_, op) == c::DeploymentOpSupport::Unsupported)
    return std::unexpected(ce::UnsupportedOp{op});
  return {};
}

c::AdapterId HostedSessionController::adapter() const { return c::AdapterId(adapter_id_); }

c::ControllerResult<c::ThreadId> HostedSessionController::create_session(const c::SessionSpec& spec) {
  TRYV(gate(c::SessionControllerOp::CreateSession));
  TRYV(c::validate_session_spec(spec));
  return inner_->create_session(spec);
}

c::ControllerResult<c::RunId> HostedSessionController::start_run(const c::ThreadId& thread, const c::StartRunSpec& spec) {
  TRYV(gate(c::SessionControllerOp::StartRun));
  TRYV(c::validate_start_run_spec(spec));
  // Every dispatch refusal becomes an endpoint rejection naming this endpoint, with the refusal's
  // debug text.
  auto refuse = [&](const HostedDispatchError& why) -> c::SessionControllerError {
    return ce::Harness{c::harness_error::EndpointRejected{
        endpoint_id_, fmt::format("hosted dispatch rejected before transport: {}", base::debug_string(why))}};
  };
  // Without a guard, every run start is refused, even one whose spec is valid.
  if (!dispatch_guard_) return std::unexpected(refuse(he::HostedGuardMissing{}));
  auto provenance = authorize_hosted_dispatch(spec, *dispatch_guard_);
  if (!provenance) return std::unexpected(refuse(provenance.error()));
  // The provenance is only checked here; the inner controller gets the thread and spec unchanged.
  return inner_->start_run(thread, spec);
}

c::ControllerResult<std::vector<c::SessionStatus>> HostedSessionController::list_sessions() {
  TRYV(gate(c::SessionControllerOp::ListSessions));
  return inner_->list_sessions();
}

c::ControllerResult<std::vector<c::RunStatus>> HostedSessionController::list_runs(const c::ThreadId& thread) {
  TRYV(gate(c::SessionControllerOp::ListRuns));
  return inner_->list_runs(thread);
}

c::ControllerResult<c::SessionStatus> HostedSessionController::session_status(const c::ThreadId& thread) {
  TRYV(gate(c::SessionControllerOp::SessionStatus));
  return inner_->session_status(thread);
}

c::ControllerResult<c::RunStatus> HostedSessionController::run_status(const c::RunId& run) {
  TRYV(gate(c::SessionControllerOp::RunStatus));
  return inner_->run_status(run);
}

c::ControllerResult<void> HostedSessionController::cancel_run(const c::RunId& run) {
  TRYV(gate(c::SessionControllerOp::CancelRun));
  return inner_->cancel_run(run);
}

c::ControllerResult<c::Closeout> HostedSessionController::collect_closeout(const c::RunId& run) {
  TRYV(gate(c::SessionControllerOp::CollectCloseout));
  // A closeout is passed on only if it also validates; otherwise the validation error is answered.
  c::Closeout closeout = TRY(inner_->collect_closeout(run));
  TRYV(c::validate_closeout(closeout));
  return closeout;
}

c::ControllerResult<std::vector<c::HarnessRunEvent>> HostedSessionController::stream_events(const c::RunId& run) {
  TRYV(gate(c::SessionControllerOp::StreamEvents));
  return inner_->stream_events(run);
}

}  // namespace vandrels::adapters
