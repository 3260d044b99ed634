#pragma once
// One row of the run roster: what the page shows of a run, what run start and cancel answer, and
// the content of a run's snapshot file.

#include <optional>
#include <string>
#include <vector>

#include "vandrels/adapters/run_records.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters {

// The controller's run state, one to one; the first three are unfinished.
enum class RunStateDto : std::uint8_t { Created, InProgress, WaitingForApproval, Completed, Interrupted, Failed, NoChanges };
constexpr auto describe(base::Tag<RunStateDto>) {
  return base::enumeration<RunStateDto>("RunStateDto", "Created", "InProgress", "WaitingForApproval", "Completed",
                                        "Interrupted", "Failed", "NoChanges");
}
constexpr bool is_unfinished(RunStateDto state) {
  return state == RunStateDto::Created || state == RunStateDto::InProgress || state == RunStateDto::WaitingForApproval;
}
constexpr RunStateDto to_run_state_dto(contracts::HarnessRunState state) { return static_cast<RunStateDto>(state); }

struct WorkerRunDto {
  std::string workspace_id;
  std::string harness_id;
  std::string model_id;
  std::string run_mode;
  std::string effort;
  std::string thread_id;  // the chat id
  std::string run_id;     // the durable run id
  std::string title;
  RunStateDto state = RunStateDto::Created;
  bool active = false;
  double started_at_ms = 0;  // missing in snapshots written before it existed
  bool live_runtime = false;
  std::string event_channel;
  std::vector<HarnessRunEventDto> events;
  std::optional<HarnessCloseoutDto> closeout;
  friend bool operator==(const WorkerRunDto&, const WorkerRunDto&) = default;
};
constexpr auto describe(base::Tag<WorkerRunDto>) {
  namespace b = vandrels::base;
  using R = WorkerRunDto;
  return b::record<R>("WorkerRunDto", b::field("workspace_id", &R::workspace_id), b::field("harness_id", &R::harness_id),
                      b::field("model_id", &R::model_id), b::field("run_mode", &R::run_mode), b::field("effort", &R::effort),
                      b::field("thread_id", &R::thread_id), b::field("run_id", &R::run_id), b::field("title", &R::title),
                      b::field("state", &R::state), b::field("active", &R::active),
                      b::field("started_at_ms", &R::started_at_ms, b::kDefault),
                      b::field("live_runtime", &R::live_runtime, b::kDefault), b::field("event_channel", &R::event_channel),
                      b::field("events", &R::events), b::field("closeout", &R::closeout));
}

}  // namespace vandrels::adapters
