#pragma once
// A controller for runs on a hosted deployment. It runs nothing itself: it fronts the transport
// to the hosted endpoint (any other controller) and refuses, before anything is handed on, the
// operations the endpoint's deployment profile does not offer and every run whose route cannot
// honour the run's retention, data-loss-prevention, residency and provenance rules.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vandrels/contracts/dlp.hpp"
#include "vandrels/contracts/harness.hpp"
#include "vandrels/contracts/residency.hpp"

namespace vandrels::adapters {

namespace b = vandrels::base;

// What a hosted route is and what it guarantees.
struct HostedDispatchGuard {
  contracts::DlpBoundaryRequest dlp_boundary;
  contracts::ModelRouteProvenance route_provenance;
  contracts::Region hosted_region;
  contracts::RetentionClass retention = contracts::RetentionClass::LocalOnly;
};

namespace hosted_dispatch_error {
VANDRELS_UNIT_ALT(HostedGuardMissing)
struct HostedRetentionFloorDenied {
  contracts::RetentionClass required = contracts::RetentionClass::LocalOnly;
  friend bool operator==(const HostedRetentionFloorDenied&, const HostedRetentionFloorDenied&) = default;
};
constexpr auto describe(b::Tag<HostedRetentionFloorDenied>) {
  return b::record<HostedRetentionFloorDenied>("HostedRetentionFloorDenied",
                                               b::field("required", &HostedRetentionFloorDenied::required));
}
struct RetentionTooWeak {
  contracts::RetentionClass selected = contracts::RetentionClass::LocalOnly;
  contracts::RetentionClass required = contracts::RetentionClass::LocalOnly;
  friend bool operator==(const RetentionTooWeak&, const RetentionTooWeak&) = default;
};
constexpr auto describe(b::Tag<RetentionTooWeak>) {
  return b::record<RetentionTooWeak>("RetentionTooWeak", b::field("selected", &RetentionTooWeak::selected),
                                     b::field("required", &RetentionTooWeak::required));
}
VANDRELS_TUPLE_ALT(DlpDenied, contracts::DlpBoundaryDecision)
VANDRELS_TUPLE_ALT(ResidencyDenied, contracts::ResidencyError)
struct ProvenanceMismatch {
  std::string expected;
  std::string actual;
  friend bool operator==(const ProvenanceMismatch&, const ProvenanceMismatch&) = default;
};
constexpr auto describe(b::Tag<ProvenanceMismatch>) {
  return b::record<ProvenanceMismatch>("ProvenanceMismatch", b::field("expected", &ProvenanceMismatch::expected),
                                       b::field("actual", &ProvenanceMismatch::actual));
}
}  // namespace hosted_dispatch_error

// Why a run was refused before transport; its debug form is part of the refusal text.
struct HostedDispatchError
    : std::variant<hosted_dispatch_error::HostedGuardMissing, hosted_dispatch_error::HostedRetentionFloorDenied,
                   hosted_dispatch_error::RetentionTooWeak, hosted_dispatch_error::DlpDenied,
                   hosted_dispatch_error::ResidencyDenied, hosted_dispatch_error::ProvenanceMismatch> {
  using variant::variant;
};
constexpr auto describe(b::Tag<HostedDispatchError>) {
  namespace e = hosted_dispatch_error;
  return b::variant_of<HostedDispatchError, e::HostedGuardMissing, e::HostedRetentionFloorDenied, e::RetentionTooWeak,
                       e::DlpDenied, e::ResidencyDenied, e::ProvenanceMismatch>(
      "HostedDispatchError", "HostedGuardMissing", "HostedRetentionFloorDenied", "RetentionTooWeak", "DlpDenied",
      "ResidencyDenied", "ProvenanceMismatch");
}

// The two texts must be byte-equal; else ProvenanceMismatch "<name>=<expected>" / "<name>=<actual>".
std::expected<void, HostedDispatchError> require_provenance_match(std::string_view name, std::string_view expected,
                                                                  std::string_view actual);

// The first failing rule decides: the run's retention floor, the route's retention strength, the
// DLP boundary, the residency floor (only when the run has one), the provenance fields, the
// policy reference, and the guard's retention against the provenance's. Answers a copy of the
// route's provenance.
std::expected<contracts::ModelRouteProvenance, HostedDispatchError> authorize_hosted_dispatch(
    const contracts::StartRunSpec& spec, const HostedDispatchGuard& guard);

class HostedSessionController final : public contracts::HarnessSessionController {
 public:
  HostedSessionController(contracts::EndpointId endpoint_id, std::string adapter_id,
                          contracts::HostedDeploymentProfile deployment_profile,
                          std::optional<HostedDispatchGuard> dispatch_guard,
                          std::shared_ptr<contracts::HarnessSessionController> inner);

  contracts::AdapterId adapter() const override;
  contracts::ControllerResult<contracts::ThreadId> create_session(const contracts::SessionSpec& spec) override;
  contracts::ControllerResult<contracts::RunId> start_run(const contracts::ThreadId& thread,
                                                          const contracts::StartRunSpec& spec) override;
  contracts::ControllerResult<std::vector<contracts::SessionStatus>> list_sessions() override;
  contracts::ControllerResult<std::vector<contracts::RunStatus>> list_runs(const contracts::ThreadId& thread) override;
  contracts::ControllerResult<contracts::SessionStatus> session_status(const contracts::ThreadId& thread) override;
  contracts::ControllerResult<contracts::RunStatus> run_status(const contracts::RunId& run) override;
  contracts::ControllerResult<void> cancel_run(const contracts::RunId& run) override;
  contracts::ControllerResult<contracts::Closeout> collect_closeout(const contracts::RunId& run) override;
  contracts::ControllerResult<std::vector<contracts::HarnessRunEvent>> stream_events(const contracts::RunId& run) override;

 private:
  contracts::ControllerResult<void> gate(contracts::SessionControllerOp op) const;

  const contracts::EndpointId endpoint_id_;
  const std::string adapter_id_;
  const contracts::HostedDeploymentProfile deployment_profile_;
  const std::optional<HostedDispatchGuard> dispatch_guard_;
  const std::shared_ptr<contracts::HarnessSessionController> inner_;
};

}  // namespace vandrels::adapters
