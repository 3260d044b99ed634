/*
 * Builds the worker roster. Rows for runs started in this process come from the controller they
 * were started on, while rows restored from saved snapshots stand in for runs this process did not
 * start. Each built row is written back as a snapshot when its event count or state changed,
 * tracked in a per-run cache of the harness runtime. Listing first settles worktrees that wait on
 * a session's run, then merges restored and registered rows and sorts them by start time and run
 * id. Cancel, workspace deletion, startup restore and shutdown reuse the same registries and
 * helpers.
 */
#include <algorithm>
#include <iostream>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "ipc/errors.hpp"
#include "ipc/harness/harness.hpp"
#include "ipc/harness/harness_runtime.hpp"
#include "vandrels/adapters/run_store.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::ipc {

namespace a = vandrels::adapters;
namespace c = vandrels::contracts;

namespace {

// A poisoned registry lock becomes an internal error carrying the lock's message.
IpcErrorDto poisoned(const base::Poisoned& error) { return IpcErrorDto::internal(error.message); }

std::expected<HarnessRunRecord, IpcErrorDto> find_run(HarnessRuntime& harness, std::string_view durable_run_id) {
  // The record is copied out inside the lock; the caller then works on the copy.
  auto found = harness.runs().with([&](std::map<std::string, HarnessRunRecord>& runs) -> std::optional<HarnessRunRecord> {
    auto it = runs.find(std::string(durable_run_id));
    if (it == runs.end()) return std::nullopt;
    return it->second;
  });
  if (!found) return std::unexpected(poisoned(found.error()));
  // Only runs registered by this process are found; an id known only from a restored snapshot
  // gives not_found.
  if (!*found) return std::unexpected(not_found("no run of this process has that run id"));
  return std::move(**found);
}

// Copies the identifying fields only; state, active flag, events and closeout stay at their
// defaults for build_row or the quit path to fill in.
a::WorkerRunDto row_of(const HarnessRunRecord& record) {
  a::WorkerRunDto row;
  row.workspace_id = record.workspace_id;
  row.harness_id = record.harness_id;
  row.model_id = record.model_id;
  row.run_mode = record.run_mode;
  row.effort = record.effort;
  row.thread_id = record.thread_id;
  row.run_id = record.durable_run_id;
  row.title = record.title;
  row.started_at_ms = record.started_at_ms;
  row.live_runtime = record.live;
  row.event_channel = record.event_channel;
  return row;
}

// Writes the row's snapshot unless the last one written in this process had the same number of
// events and state. A poisoned cache writes every time; a failed write is only logged.
void persist_if_changed(AppRuntime& runtime, const a::WorkerRunDto& row, bool always) {
  // Cached per run id as the pair of event count and state; e.g. a row going from 3 events Running
  // to 4 events Running counts as changed and is written.
  const PersistedRunState now{row.events.size(), row.state};
  auto changed = runtime.harness().persisted_states().with([&](std::map<std::string, PersistedRunState>& cache) {
    auto [it, inserted] = cache.try_emplace(row.run_id, now);
    if (inserted) return true;
    if (it->second == now) return false;
    it->second = now;
    return true;
  });
  // changed holds an error when the cache lock is poisoned, and then the write still happens;
  // always forces a write even when nothing changed.
  if (changed && !*changed && !always) return;
  if (auto saved = a::save_run(runtime.store_root(), row); !saved)
    std::cerr << fmt::format("harness run persistence failed for {}: {}\n", row.run_id, saved.error().message);
}

std::expected<a::WorkerRunDto, IpcErrorDto> build_row(AppRuntime& runtime, const HarnessRunRecord& record) {
  // The record's live flag picks the controller the run was started on, the one that knows its
  // controller run id.
  a::ClaudeCodeSessionController& controller = runtime.harness().controller(record.live);
  const c::RunId run(record.controller_run_id);
  auto status = controller.run_status(run);
  if (!status) return std::unexpected(map_session_controller_error(status.error()));
  auto events = controller.stream_events(run);
  if (!events) return std::unexpected(map_session_controller_error(events.error()));
  a::WorkerRunDto row = row_of(record);
  row.state = a::to_run_state_dto(status->state);
  // active follows the mapped state: an unfinished state keeps the row active and makes the roster
  // Running.
  row.active = a::is_unfinished(row.state);
  row.events.reserve(events->size());
  for (c::HarnessRunEvent& event : *events) row.events.push_back(a::to_run_event_dto(std::move(event)));
  // Closeout is collected only once the run has finished; an error there fails the whole row, not
  // just its closeout.
  if (!row.active) {
    auto closeout = controller.collect_closeout(run);
    if (!closeout) return std::unexpected(map_session_controller_error(closeout.error()));
    row.closeout = a::to_closeout_dto(std::move(*closeout));
  }
  return row;
}

std::expected<std::vector<HarnessRunRecord>, IpcErrorDto> registered_runs(AppRuntime& runtime,
                                                                         const std::optional<std::string>& workspace_id) {
  // Copies the matching records under the lock; no workspace id selects every workspace.
  auto collected = runtime.harness().runs().with([&](std::map<std::string, HarnessRunRecord>& runs) {
    std::vector<HarnessRunRecord> out;
    for (const auto& [id, record] : runs)
      if (!workspace_id || record.workspace_id == *workspace_id) out.push_back(record);
    return out;
  });
  if (!collected) return std::unexpected(poisoned(collected.error()));
  return std::move(*collected);
}

}  // namespace

UiStateDto roster_ui_state(const std::vector<a::WorkerRunDto>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const a::WorkerRunDto& row) { return row.active; }) ? UiStateDto::Running
                                                                                                      : UiStateDto::Success;
}

std::expected<a::WorkerRunDto, IpcErrorDto> harness_run_dto(AppRuntime& runtime, std::string_view durable_run_id) {
  const HarnessRunRecord record = TRY(find_run(runtime.harness(), durable_run_id));
  a::WorkerRunDto row = TRY(build_row(runtime, record));
  persist_if_changed(runtime, row, false);
  return row;
}

void settle_pending_worktree_teardowns(AppRuntime& runtime) {
  HarnessRuntime& harness = runtime.harness();
  // Takes the whole list out under the lock, leaving it empty, so controllers are queried without
  // holding it; entries still waiting are appended back afterwards.
  auto pending = harness.pending_teardowns().with([](std::vector<PendingWorktreeTeardown>& list) { return std::exchange(list, {}); });
  if (!pending || pending->empty()) return;
  std::vector<PendingWorktreeTeardown> waiting;
  for (PendingWorktreeTeardown& entry : *pending) {
    auto status = harness.controller(entry.live).session_status(c::ThreadId(entry.controller_thread));
    // A status error counts as idle and the worktree is torn down; only a session that reports an
    // active run keeps its entry.
    if (status && status->active_run) {
      waiting.push_back(std::move(entry));
      continue;
    }
    // A failed teardown is logged and its entry dropped, not queued again.
    if (auto removed = teardown_session_worktree(entry.workspace_directory, entry.worktree); !removed)
      std::cerr << fmt::format("harness: worktree of a moved chat kept: {}\n", removed.error().text());
  }
  if (waiting.empty()) return;
  // Waiting entries go back at the end of the list and are checked again at the next listing or at
  // quit.
  harness.pending_teardowns().try_with([&](std::vector<PendingWorktreeTeardown>& list) {
    for (PendingWorktreeTeardown& entry : waiting) list.push_back(std::move(entry));
  });
}

std::expected<std::vector<a::WorkerRunDto>, IpcErrorDto> list_harness_runs(AppRuntime& runtime,
                                                                          const std::optional<std::string>& workspace_id) {
  settle_pending_worktree_teardowns(runtime);
  const std::vector<HarnessRunRecord> records = TRY(registered_runs(runtime, workspace_id));
  std::set<std::string> live_ids;
  // Ids of runs registered here; their restored snapshots are skipped so each run appears once,
  // with the controller's view of it.
  for (const HarnessRunRecord& record : records) live_ids.insert(record.durable_run_id);
  auto restored = runtime.harness().restored_runs().with([&](std::map<std::string, a::WorkerRunDto>& rows) {
    std::vector<a::WorkerRunDto> out;
    for (const auto& [id, row] : rows)
      if ((!workspace_id || row.workspace_id == *workspace_id) && !live_ids.contains(row.run_id)) out.push_back(row);
    return out;
  });
  if (!restored) return std::unexpected(poisoned(restored.error()));
  std::vector<a::WorkerRunDto> rows = std::move(*restored);
  for (const HarnessRunRecord& record : records) {
    // One run the controller can't describe fails the whole listing through TRY.
    a::WorkerRunDto row = TRY(build_row(runtime, record));
    persist_if_changed(runtime, row, false);
    rows.push_back(std::move(row));
  }
  // Orders by start time with run id as tie-break; e.g. two runs both started at 1000 ms sort by
  // their ids compared as strings.
  std::stable_sort(rows.begin(), rows.end(), [](const a::WorkerRunDto& x, const a::WorkerRunDto& y) {
    if (x.started_at_ms < y.started_at_ms) return true;
    if (y.started_at_ms < x.started_at_ms) return false;
    return x.run_id < y.run_id;
  });
  return rows;
}

std::expected<HarnessCancelRunResp, IpcErrorDto> cancel_harness_run(AppRuntime& runtime, std::string_view durable_run_id) {
  const HarnessRunRecord record = TRY(find_run(runtime.harness(), durable_run_id));
  // Cancel goes to the controller the run was started on; a refused cancel returns the mapped
  // error before any row is built.
  if (auto cancelled = runtime.harness().controller(record.live).cancel_run(c::RunId(record.controller_run_id)); !cancelled)
    return std::unexpected(map_session_controller_error(cancelled.error()));
  HarnessCancelRunResp resp;
  // The row is rebuilt after the cancel so it shows the state the controller reports now, and is
  // persisted if that changed.
  resp.run = TRY(harness_run_dto(runtime, durable_run_id));
  // The reply also carries the full roster across all workspaces.
  resp.runs = TRY(list_harness_runs(runtime, std::nullopt));
  resp.ui_state = roster_ui_state(resp.runs);
  return resp;
}

void forget_workspace_harness_runs(AppRuntime& runtime, std::string_view workspace_id) {
  // Drops the workspace's restored rows from memory; a poisoned map is skipped and the snapshots
  // on disk are still removed.
  runtime.harness().restored_runs().try_with([&](std::map<std::string, a::WorkerRunDto>& rows) {
    std::erase_if(rows, [&](const auto& entry) { return entry.second.workspace_id == workspace_id; });
  });
  if (auto removed = a::remove_workspace_runs(runtime.store_root(), workspace_id); !removed)
    std::cerr << fmt::format("harness: run snapshots of deleted workspace {} kept: {}\n", workspace_id, removed.error().message);
}

// ---- the runtime's side of the harness ----

void AppRuntime::restore_harness_runs() {
  // Loads every saved snapshot; a later row with the same run id replaces an earlier one in the
  // map.
  std::vector<a::WorkerRunDto> rows = a::load_runs(store_root_);
  if (rows.empty()) return;
  harness_->restored_runs().try_with([&](std::map<std::string, a::WorkerRunDto>& restored) {
    for (a::WorkerRunDto& row : rows) restored.insert_or_assign(row.run_id, std::move(row));
  });
}

std::expected<bool, IpcErrorDto> AppRuntime::any_harness_run_active() {
  // An installed probe replaces the roster check entirely.
  if (active_run_probe_) return active_run_probe_();
  const std::vector<a::WorkerRunDto> rows = TRY(list_harness_runs(*this, std::nullopt));
  // True when at least one row, registered or restored, is active.
  return roster_ui_state(rows) == UiStateDto::Running;
}

void AppRuntime::end_agent_runs(std::chrono::milliseconds grace) {
  // Both controllers get the same grace, live first; a failure is logged and the rest of the
  // shutdown still runs.
  for (bool live : {true, false})
    if (auto ended = harness_->controller(live).reconcile_inflight_runs_for_shutdown(grace); !ended)
      std::cerr << fmt::format("harness: ending agent runs at quit: {}\n", base::debug_string(ended.error()));
  // Every run of this process gets its last snapshot, interrupted when it was still going.
  auto records = registered_runs(*this, std::nullopt);
  // An unreadable registry is logged and the loop below runs over an empty list.
  if (!records) std::cerr << "harness: runs not saved at quit: " << debug_form(records.error()) << "\n";
  for (const HarnessRunRecord& record : records.value_or(std::vector<HarnessRunRecord>{})) {
    auto row = build_row(*this, record);
    if (!row) {
      // The controller could not say more: the run is saved from its record alone.
      row = row_of(record);
      row->state = a::RunStateDto::Interrupted;
    }
    // always is true here, so each run is written at quit even when the cache says it is
    // unchanged.
    persist_if_changed(*this, *row, true);
  }
  // Settled after the runs were ended, so sessions whose runs have now stopped can lose their
  // worktrees.
  settle_pending_worktree_teardowns(*this);
}

}  // namespace vandrels::desktop::ipc
