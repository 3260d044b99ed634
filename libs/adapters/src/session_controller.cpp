/*
 * Runs agent sessions: each session is a thread id tied to a working directory and holds at most
 * one active run. start_run reserves the run and marks the session busy under the shared lock,
 * validates the launch, spawns the process with a parsing sink, and then detaches a waiter. The
 * waiter waits for the process, parses its output, stores the result and frees the session. All
 * sessions and runs sit in one guarded state; if access to it fails, the process aborts.
 * cancel_run and shutdown reconciliation set Interrupted under the lock, and neither the waiter
 * nor a start failure overwrites that state. The destructor kills whatever runs are still active.
 */
#include "vandrels/adapters/session_controller.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#include "vandrels/adapters/launch_rules.hpp"
#include "vandrels/base/guarded.hpp"

namespace vandrels::adapters {

namespace c = vandrels::contracts;
namespace ce = vandrels::contracts::session_controller_error;
namespace e = claude_runtime_error;

namespace {

// These raw values are what SessionStatus reports: an idle session shows 1 and a busy one 0.
constexpr std::uint8_t kIdle = 1;
constexpr std::uint8_t kBusy = 0;

// active_run and state change together: start_run sets both, and release_active_session_locked
// clears both.
struct SessionRecord {
  c::ThreadId thread;
  std::optional<c::RunId> active_run;
  std::uint8_t state = kIdle;
  std::string directory;
};

// Reserved with a default ParsedRun and a null handle before spawning, so a cancel can already
// find the run and mark it.
struct RunRecord {
  ParsedRun parsed;  // in progress, without closeout or events, until the run ends
  c::ThreadId thread;
  std::shared_ptr<ClaudeProcessHandle> handle;  // while the process may still run
};

struct ControllerStateData {
  // Ordered by the ids' bytes: "claude-run-10" sorts before "claude-run-2".
  std::map<c::ThreadId, SessionRecord> sessions;
  std::map<c::RunId, RunRecord> runs;
};

c::SessionControllerError endpoint_rejected(std::string why) {
  return ce::Harness{c::harness_error::EndpointRejected{std::nullopt, std::move(why)}};
}

// Frees the session only if its active run is still this run; a missing session or a different
// active run is left untouched.
void release_active_session_locked(ControllerStateData& data, const c::ThreadId& thread, const c::RunId& run) {
  auto session = data.sessions.find(thread);
  if (session == data.sessions.end() || session->second.active_run != run) return;
  session->second.active_run.reset();
  session->second.state = kIdle;
}

// Parses the agent's output as the reader thread hands it over; the waiter reads the result
// once the handle's wait() has answered, after which nothing writes here any more.
class ParsingSink final : public ClaudeOutputSink {
 public:
  ParsingSink(c::RunId run, ClaudeStreamLimits limits) : parser_(std::move(run), limits) {}
  // The push result is dropped; parse problems surface later through finish() and diagnostics().
  void consume(std::string_view bytes) override { (void)parser_.push(bytes); }
  ClaudeStreamParser& parser() { return parser_; }

 private:
  ClaudeStreamParser parser_;
};

}  // namespace

struct ClaudeCodeSessionController::Shared {
  base::Guarded<ControllerStateData> data{"controller state"};

  // A poisoned controller state cannot be trusted with a single run more.
  template <class F>
  auto locked(F&& fn) {
    // When the guarded access fails, the message is printed and the process aborts, so callers
    // never receive a lock error.
    auto result = data.with(std::forward<F>(fn));
    if (!result) {
      std::fprintf(stderr, "claude-code: %s\n", result.error().message.c_str());
      std::abort();
    }
    // A void lambda gives nothing to return.
    if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
  }
};

namespace {

using Shared = ClaudeCodeSessionController::Shared;

ParsedRun with_diagnostics(ParsedRun run, std::vector<std::string> diagnostics) {
  run.diagnostics = std::move(diagnostics);
  return run;
}

// What a process's end amounts to: the parsed stream when the process succeeded or printed
// anything, else a failure carrying its standard error.
ParsedRun parse_outcome(const c::RunId& run, const ClaudeResult<ClaudeProcessOutput>& output, ParsingSink& sink) {
  // A wait that failed may leave the output still being read: the parser is not touched then.
  if (!output) return ParsedRun::failed(run, output.error());
  ClaudeStreamParser& parser = sink.parser();
  // A failed exit with no output becomes a failure carrying stderr; a failing process that printed
  // something is still parsed, so its stream decides the outcome.
  if (!output->success && !parser.saw_output())
    return with_diagnostics(ParsedRun::failed(run, e::ProcessFailed{output->stderr_text}), parser.diagnostics());
  auto parsed = parser.finish();
  if (!parsed) return with_diagnostics(ParsedRun::failed(run, parsed.error()), parser.diagnostics());
  return std::move(*parsed);
}

void wait_for_end(std::shared_ptr<Shared> shared, c::RunId run, c::ThreadId thread,
                  std::shared_ptr<ClaudeProcessHandle> handle, std::shared_ptr<ParsingSink> sink) {
  // This runs on the detached waiter thread; its own handle copy keeps the process object alive
  // after the record drops its handle.
  const auto output = handle->wait();
  ParsedRun parsed = parse_outcome(run, output, *sink);
  // Diagnostics are printed even when a cancel has already decided the run's state and this result
  // is dropped.
  for (const std::string& line : parsed.diagnostics) std::fprintf(stderr, "claude-code: %s: %s\n", run.text().c_str(), line.c_str());
  shared->locked([&](ControllerStateData& data) {
    auto record = data.runs.find(run);
    // The lookup tolerates a missing record.
    if (record == data.runs.end()) return;
    // A cancel already decided how this run ended.
    if (record->second.parsed.state != c::HarnessRunState::Interrupted) record->second.parsed = std::move(parsed);
    // With the handle gone, later cancels and shutdown have no process to signal.
    record->second.handle.reset();
    release_active_session_locked(data, thread, run);
  });
}

c::SessionStatus status_of(const SessionRecord& session) {
  return c::SessionStatus{session.thread, session.active_run, session.state};
}

}  // namespace

ClaudeCodeSessionController::ClaudeCodeSessionController(c::ClaudeCodeAdapterProfile profile, ClaudeLaunchSettings settings)
    : ClaudeCodeSessionController(std::move(profile), std::make_shared<StdClaudeProcessRunner>(), std::move(settings)) {}

ClaudeCodeSessionController::ClaudeCodeSessionController(c::ClaudeCodeAdapterProfile profile,
                                                         std::shared_ptr<ClaudeProcessRunner> runner,
                                                         ClaudeLaunchSettings settings, ClaudeStreamLimits limits)
    : profile_(std::move(profile)),
      runner_(std::move(runner)),
      settings_(std::move(settings)),
      limits_(limits),
      shared_(std::make_shared<Shared>()) {}

// No grace is passed, so any still-active process is interrupted immediately; detached waiters
// hold shared_ by shared_ptr and can still update state after this object is gone.
ClaudeCodeSessionController::~ClaudeCodeSessionController() { (void)reconcile_inflight_runs_for_shutdown(); }

c::AdapterId ClaudeCodeSessionController::adapter() const { return c::AdapterId(kClaudeCodeAdapterId); }

c::ControllerResult<c::ThreadId> ClaudeCodeSessionController::create_session(const c::SessionSpec& spec) {
  TRYV(c::validate_session_spec(spec));
  if (!spec.isolation.runtime_cwd)
    return std::unexpected(endpoint_rejected("Claude Code session requires an explicit governed runtime cwd"));
  const std::string& directory = *spec.isolation.runtime_cwd;
  if (auto safe = validate_cwd(directory); !safe) return std::unexpected(into_harness_error(safe.error()));
  // The atomic counter gives concurrent creates distinct ids.
  c::ThreadId thread(fmt::format("claude-thread-{}", next_thread_.fetch_add(1)));
  shared_->locked([&](ControllerStateData& data) {
    // Registered only after the spec and cwd checks pass, so a rejected create leaves no session.
    data.sessions.insert_or_assign(thread, SessionRecord{thread, std::nullopt, kIdle, directory});
  });
  return thread;
}

c::ControllerResult<c::RunId> ClaudeCodeSessionController::start_run(const c::ThreadId& thread, const c::StartRunSpec& spec) {
  TRYV(c::validate_start_run_spec(spec));
  // Taken before the session is looked at: a refused start still uses up its number.
  const c::RunId run(fmt::format("claude-run-{}", next_run_.fetch_add(1)));
  auto reserved = shared_->locked([&](ControllerStateData& data) -> c::ControllerResult<std::string> {
    auto session = data.sessions.find(thread);
    if (session == data.sessions.end()) return std::unexpected(ce::UnknownSession{thread});
    if (session->second.active_run)
      return std::unexpected(
          endpoint_rejected(fmt::format("Claude Code session already has active run: {}", session->second.active_run->text())));
    // Reserving under the same lock as the check keeps two concurrent start_runs from both taking
    // the session.
    session->second.active_run = run;
    session->second.state = kBusy;
    // Stored before the spawn so that cancel_run can find the run and mark it Interrupted while
    // the process is still starting.
    data.runs.insert_or_assign(run, RunRecord{ParsedRun{}, thread, nullptr});
    return session->second.directory;
  });
  // A reservation error (unknown session or already busy) returns here, before any launch work.
  const std::string directory = TRY(std::move(reserved));

  const std::string model = launch_model_id(profile_, spec, settings_);
  if (auto valid = validate_launch_inputs(profile_, spec, directory, model); !valid) {
    mark_start_failure(thread, run, valid.error());
    return std::unexpected(into_harness_error(valid.error()));
  }
  const ClaudeLaunch launch{profile_.executable, claude_arguments(profile_, spec, model), directory};
  auto sink = std::make_shared<ParsingSink>(run, limits_);
  auto spawned = runner_->spawn(launch, sink);
  if (!spawned) {
    mark_start_failure(thread, run, spawned.error());
    return std::unexpected(into_harness_error(spawned.error()));
  }
  std::shared_ptr<ClaudeProcessHandle> handle = std::move(*spawned);

  const bool cancelled_while_starting = shared_->locked([&](ControllerStateData& data) {
    RunRecord& record = data.runs.at(run);
    // A cancel ran between reservation and now while there was no handle to kill, so the process
    // is ended below instead.
    if (record.parsed.state == c::HarnessRunState::Interrupted) return true;
    record.handle = handle;
    return false;
  });
  if (cancelled_while_starting) {
    (void)handle->interrupt();
    (void)handle->wait();
    shared_->locked([&](ControllerStateData& data) { release_active_session_locked(data, thread, run); });
    return run;
  }
  try {
    // The waiter gets its own copies of shared_ and the handle, so it can outlive both this call
    // and the controller.
    std::thread(wait_for_end, shared_, run, thread, handle, std::move(sink)).detach();
  } catch (const std::system_error& error) {
    // Without a waiter nobody would ever see the process end: end it now.
    (void)handle->interrupt();
    (void)handle->wait();
    // If a cancel arrived meanwhile, mark_start_failure keeps Interrupted instead of recording the
    // failure.
    mark_start_failure(thread, run, e::SpawnFailed{fmt::format("failed to spawn thread: {}", error.what())});
  }
  return run;
}

void ClaudeCodeSessionController::mark_start_failure(const c::ThreadId& thread, const c::RunId& run,
                                                     const ClaudeRuntimeError& error) {
  shared_->locked([&](ControllerStateData& data) {
    if (auto record = data.runs.find(run); record != data.runs.end()) {
      // A cancel's Interrupted outcome takes precedence over the start failure.
      if (record->second.parsed.state != c::HarnessRunState::Interrupted) record->second.parsed = ParsedRun::failed(run, error);
      record->second.handle.reset();
    }
    release_active_session_locked(data, thread, run);
  });
}

c::ControllerResult<std::vector<c::SessionStatus>> ClaudeCodeSessionController::list_sessions() {
  return shared_->locked([](ControllerStateData& data) {
    std::vector<c::SessionStatus> out;
    out.reserve(data.sessions.size());
    // Map order gives sessions sorted by their id bytes.
    for (const auto& [id, session] : data.sessions) out.push_back(status_of(session));
    return out;
  });
}

c::ControllerResult<std::vector<c::RunStatus>> ClaudeCodeSessionController::list_runs(const c::ThreadId& thread) {
  return shared_->locked([&](ControllerStateData& data) -> c::ControllerResult<std::vector<c::RunStatus>> {
    if (!data.sessions.contains(thread)) return std::unexpected(ce::UnknownSession{thread});
    std::vector<c::RunStatus> out;
    // Every run is scanned; matches come out in run-id byte order.
    for (const auto& [id, record] : data.runs)
      if (record.thread == thread) out.push_back(c::RunStatus{id, record.parsed.state});
    return out;
  });
}

c::ControllerResult<c::SessionStatus> ClaudeCodeSessionController::session_status(const c::ThreadId& thread) {
  return shared_->locked([&](ControllerStateData& data) -> c::ControllerResult<c::SessionStatus> {
    auto session = data.sessions.find(thread);
    if (session == data.sessions.end()) return std::unexpected(ce::UnknownSession{thread});
    return status_of(session->second);
  });
}

namespace {

// Runs `fn` on the run's record under the lock, or answers UnknownRun.
template <class F>
auto with_run(Shared& shared, const c::RunId& run, F&& fn) {
  using R = std::invoke_result_t<F, RunRecord&>;
  return shared.locked([&](ControllerStateData& data) -> R {
    auto record = data.runs.find(run);
    if (record == data.runs.end()) return std::unexpected(ce::UnknownRun{run});
    return fn(record->second);
  });
}

}  // namespace

c::ControllerResult<c::RunStatus> ClaudeCodeSessionController::run_status(const c::RunId& run) {
  return with_run(*shared_, run, [&](RunRecord& record) -> c::ControllerResult<c::RunStatus> {
    return c::RunStatus{run, record.parsed.state};
  });
}

c::ControllerResult<void> ClaudeCodeSessionController::cancel_run(const c::RunId& run) {
  return with_run(*shared_, run, [&](RunRecord& record) -> c::ControllerResult<void> {
    // A run that is no longer active is left as it is, and the cancel still succeeds.
    if (!c::is_active(record.parsed.state)) return {};
    // The kill happens under the lock, so the waiter cannot store the process's own end first.
    if (record.handle)
      if (auto killed = record.handle->interrupt(); !killed) return std::unexpected(into_harness_error(killed.error()));
    // The session is not freed here: the waiter, or start_run when no handle existed yet, frees it
    // once the process has ended. If interrupt failed above, the state stays unchanged.
    record.parsed = ParsedRun::interrupted(run);
    return {};
  });
}

c::ControllerResult<c::Closeout> ClaudeCodeSessionController::collect_closeout(const c::RunId& run) {
  return with_run(*shared_, run, [&](RunRecord& record) -> c::ControllerResult<c::Closeout> {
    // The closeout exists only after a parsed result carrying one has been stored in the record.
    if (!record.parsed.closeout)
      return std::unexpected(endpoint_rejected(fmt::format("Claude Code closeout is not ready for run: {}", run.text())));
    return *record.parsed.closeout;
  });
}

c::ControllerResult<std::vector<c::HarnessRunEvent>> ClaudeCodeSessionController::stream_events(const c::RunId& run) {
  return with_run(*shared_, run, [](RunRecord& record) -> c::ControllerResult<std::vector<c::HarnessRunEvent>> {
    return record.parsed.events;
  });
}

c::ControllerResult<std::vector<std::string>> ClaudeCodeSessionController::run_diagnostics(const c::RunId& run) {
  return with_run(*shared_, run, [](RunRecord& record) -> c::ControllerResult<std::vector<std::string>> {
    return record.parsed.diagnostics;
  });
}

c::ControllerResult<std::vector<c::RunStatus>> ClaudeCodeSessionController::reconcile_inflight_runs_for_shutdown(
    std::optional<std::chrono::milliseconds> grace) {
  // Handles are moved out under the lock and signalled after it is released, so waiting out a
  // grace period never holds the controller lock.
  std::vector<std::shared_ptr<ClaudeProcessHandle>> handles;
  std::vector<c::RunStatus> ended;
  shared_->locked([&](ControllerStateData& data) {
    for (auto& [id, record] : data.runs) {
      if (!c::is_active(record.parsed.state)) continue;
      if (record.handle) handles.push_back(std::move(record.handle));
      // Interrupted is set before any signal is sent, so waiters that wake afterwards keep it.
      record.parsed = ParsedRun::interrupted(id);
      release_active_session_locked(data, record.thread, id);
      ended.push_back(c::RunStatus{id, c::HarnessRunState::Interrupted});
    }
  });
  if (grace) {
    // Every process gets its SIGTERM at once, so the grace periods run side by side.
    std::vector<ClaudeResult<void>> results(handles.size());
    {
      // The jthreads join when this block ends, so every result is filled before it is read, and
      // the total wait is about one grace period rather than one per process.
      std::vector<std::jthread> enders;
      for (std::size_t i = 0; i < handles.size(); ++i)
        enders.emplace_back([&, i] { results[i] = handles[i]->terminate(*grace); });
    }
    // The first failure is returned instead of the list, though every process was already
    // signalled.
    for (const auto& result : results)
      if (!result) return std::unexpected(into_harness_error(result.error()));
    return ended;
  }
  // Without a grace period each process gets SIGKILL in turn, and the loop stops at the first
  // failure.
  for (const auto& handle : handles)
    if (auto killed = handle->interrupt(); !killed) return std::unexpected(into_harness_error(killed.error()));
  return ended;
}

}  // namespace vandrels::adapters
