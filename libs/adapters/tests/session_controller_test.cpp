/*
 * Checks ClaudeCodeSessionController with two runner kinds: an offline runner that replays a
 * recorded stream after a delay, and a live runner that starts a fake agent program in the
 * fixture's temporary directory. Each test creates sessions, starts runs, and then polls with
 * `eventually` until runs leave the active states and sessions are idle again. It then checks the
 * events, closeouts and diagnostics, and how ids are numbered. The tests also show a rule about
 * numbering: some refused starts still use up a run number, so the ids that `list_runs` shows can
 * have gaps.
 */
#include "vandrels/adapters/session_controller.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "test_support.hpp"
#include "vandrels/adapters/launch_rules.hpp"
#include "vandrels/adapters/replay_runner.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/process.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::adapters {
namespace {

namespace c = vandrels::contracts;
namespace ce = vandrels::contracts::session_controller_error;
namespace k = vandrels::contracts::harness_run_event_kind;
using test_support::ends_within;
using test_support::read_file;
using test_support::TempDir;
using testing::eventually;
using testing::kLong;
using testing::live_profile;
using testing::session_spec;
using testing::start_run_spec;
using ::testing::ElementsAre;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds the EndpointRejected harness error with no status and the given reason; most expected
// refusals are compared against it.
c::SessionControllerError rejected(std::string why) {
  return ce::Harness{c::harness_error::EndpointRejected{std::nullopt, std::move(why)}};
}
// The error expected for a launch whose executable is refused or cannot be found on PATH.
const c::SessionControllerError kNotInstalled =
    ce::Harness{c::harness_error::NotAvailable{c::AdapterId("claude-code"), c::HarnessAvailability::NotInstalled}};

// Builds an expected event; `sequence` is its position in the run's event list, counted from 0.
c::HarnessRunEvent event(const c::RunId& run, c::HarnessRunEventKind kind, std::uint64_t sequence) {
  return {run, std::move(kind), sequence};
}

// The whole event list expected from an interrupted run: one Failed event at sequence 0, and no
// event from the stream itself.
std::vector<c::HarnessRunEvent> interrupted_events(const c::RunId& run) {
  return {event(run, k::Failed{"Claude Code run interrupted"}, 0)};
}

class Controllers : public ::testing::Test {
 protected:
  // Runs before every test so that the live profile can find the fixture agent programs by name on
  // PATH.
  void SetUp() override { testing::put_fixtures_on_path(); }

  // A controller whose runs replay the recorded run after `delay`.
  static std::unique_ptr<ClaudeCodeSessionController> offline(std::chrono::nanoseconds delay = kOfflineReplayDelay) {
    // The runner is shared by all runs of this controller. Every run replays the same recorded
    // stream, so runs differ only in their ids.
    return std::make_unique<ClaudeCodeSessionController>(
        offline_claude_profile(),
        std::make_shared<DelayedReplayClaudeProcessRunner>(std::string(recorded_claude_run()), delay));
  }
  // A controller whose runs start the fake agent for real.
  static std::unique_ptr<ClaudeCodeSessionController> live(ClaudeProcessLimits limits = {}) {
    // Default limits, except where a test passes its own, such as a pipe grace.
    return std::make_unique<ClaudeCodeSessionController>(live_profile(), std::make_shared<StdClaudeProcessRunner>(limits));
  }

  // The session's cwd is the temp dir, so live agents write their files (claude-args and the pid
  // files) where the test reads them. On failure it records the error and returns "?" so the test
  // can go on.
  c::ThreadId session(ClaudeCodeSessionController& controller) {
    auto thread = controller.create_session(session_spec(dir_.path().string()));
    EXPECT_TRUE(thread.has_value());
    return thread.value_or(c::ThreadId("?"));
  }

  // A session counts as idle when its status field is 1; the other tests pair 1 with no active run
  // and 0 with a busy session. `value()` throws for an unknown thread.
  static bool idle(ClaudeCodeSessionController& controller, const c::ThreadId& thread) {
    return controller.session_status(thread).value().state == 1;
  }
  static bool finishes(ClaudeCodeSessionController& controller, const c::RunId& run) {
    // Polls until the run's state is no longer active; this does not wait for the session to be
    // freed.
    return eventually([&] { return !c::is_active(controller.run_status(run).value().state); });
  }
  // Starts a run of the fake agent acting out `scenario` and waits for its end.
  c::RunId run_to_end(ClaudeCodeSessionController& controller, const c::ThreadId& thread, const std::string& scenario) {
    auto run = controller.start_run(thread, start_run_spec(scenario));
    EXPECT_TRUE(run.has_value());
    EXPECT_TRUE(finishes(controller, *run));
    EXPECT_TRUE(eventually([&] { return idle(controller, thread); }));
    return *run;
  }

  // A fresh temporary directory for each test, used as the session cwd.
  TempDir dir_;
};

TEST_F(Controllers, NumbersSessionsAndRunsAndABusySessionStillUsesUpANumber) {
  // A 60s delay keeps the first run in progress for the whole test, so the session stays busy
  // until the cancel.
  auto controller = offline(60s);
  EXPECT_EQ(controller->adapter(), c::AdapterId("claude-code"));
  const c::ThreadId thread = session(*controller);
  EXPECT_EQ(thread, c::ThreadId("claude-thread-1"));
  const c::RunId first = controller->start_run(thread, start_run_spec("Summarise")).value();
  EXPECT_EQ(first, c::RunId("claude-run-1"));
  // While a run is active, the session status names it and its third field is 0.
  EXPECT_EQ(controller->session_status(thread).value(), (c::SessionStatus{thread, first, 0}));

  // Refused because the session is busy, yet this attempt uses up run number 2.
  EXPECT_EQ(controller->start_run(thread, start_run_spec("Again")).error(),
            rejected("Claude Code session already has active run: claude-run-1"));
  // An unknown session is refused too, and this attempt uses number 3.
  EXPECT_EQ(controller->start_run(c::ThreadId("claude-thread-9"), start_run_spec("Elsewhere")).error(),
            c::SessionControllerError{ce::UnknownSession{c::ThreadId("claude-thread-9")}});
  // A request the contract refuses is turned away before it is numbered.
  c::StartRunSpec mismatched = start_run_spec("Mismatch");
  // The workspace no longer matches the session's, so the spec is invalid and is refused before
  // any number is taken.
  mismatched.run_request.workspace_id = c::WorkspaceId("ws-2");
  EXPECT_TRUE(std::holds_alternative<ce::InvalidStartRunSpec>(controller->start_run(thread, mismatched).error()));

  ASSERT_TRUE(controller->cancel_run(first).has_value());
  // The cancel marks the run at once, but the session is freed asynchronously, so the test polls
  // before starting again.
  ASSERT_TRUE(eventually([&] { return idle(*controller, thread); }));
  // 4 = the first run plus the two numbered refusals (2 and 3); the invalid spec took none.
  EXPECT_EQ(controller->start_run(thread, start_run_spec("Now")).value(), c::RunId("claude-run-4"));
  // Only runs that were actually created are listed, so the refused numbers 2 and 3 never appear.
  EXPECT_THAT(controller->list_runs(thread).value(),
              ElementsAre(c::RunStatus{first, c::HarnessRunState::Interrupted},
                          c::RunStatus{c::RunId("claude-run-4"), c::HarnessRunState::InProgress}));
}

TEST_F(Controllers, ASessionNeedsASafeWorkingDirectoryAndARefusalUsesNoNumber) {
  auto controller = offline();
  // A session with no cwd at all is refused, with its own reason.
  EXPECT_EQ(controller->create_session(session_spec(std::nullopt)).error(),
            rejected("Claude Code session requires an explicit governed runtime cwd"));
  // Both a relative path and a path with ".." are refused as UnsafeCwd, and the reason is the
  // error's printed form.
  EXPECT_EQ(controller->create_session(session_spec("relative/dir")).error(), rejected(R"(UnsafeCwd("relative/dir"))"));
  EXPECT_EQ(controller->create_session(session_spec("/tmp/a/../b")).error(), rejected(R"(UnsafeCwd("/tmp/a/../b"))"));
  c::SessionSpec blank = session_spec("/tmp");
  // A workspace id of only white space counts as missing.
  blank.workspace_id = c::WorkspaceId(" ");
  EXPECT_EQ(controller->create_session(blank).error(),
            c::SessionControllerError{ce::InvalidSessionSpec{c::session_spec_error::MissingWorkspace{}}});
  // The four refusals above used no session number, so the first session created is still number
  // 1.
  EXPECT_EQ(session(*controller), c::ThreadId("claude-thread-1"));
  EXPECT_EQ(controller->list_sessions().value(),
            (std::vector{c::SessionStatus{c::ThreadId("claude-thread-1"), std::nullopt, 1}}));
}

TEST_F(Controllers, ALaunchRefusedBeforeTheProcessStartsIsAFailedRun) {
  struct Case {
    std::string executable;
    std::string prompt;
    c::SessionControllerError answer;
    std::string result_text;
  };
  // Two cases refuse the executable as not installed: an absolute path, and a bare name not found
  // on PATH. Two more refuse the prompt: one byte over kMaxPromptBytes, and white space only. The
  // result text carries the detail.
  const Case cases[] = {
      {"/usr/bin/claude", "Summarise", kNotInstalled, "/usr/bin/claude"},
      {"fake-claude", std::string(kMaxPromptBytes + 1, 'p'), rejected("MissingPrompt"), "missing prompt"},
      {"fake-claude", " \t ", rejected("MissingPrompt"), "missing prompt"},
      {"no-such-claude-program", "Summarise", kNotInstalled, "spawn no-such-claude-program: not found on PATH"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.executable);
    // A fresh controller for each case, so every refused launch is run 1 of its controller.
    ClaudeCodeSessionController controller(live_profile(test.executable), std::make_shared<StdClaudeProcessRunner>());
    const c::ThreadId thread = session(controller);
    auto run = controller.start_run(thread, start_run_spec(test.prompt));
    // The launch is refused, but the run still exists: it is numbered, failed, and has a closeout
    // and one event.
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), test.answer);
    const c::RunId failed("claude-run-1");
    EXPECT_EQ(controller.run_status(failed).value().state, c::HarnessRunState::Failed);
    EXPECT_EQ(controller.collect_closeout(failed).value().result_text, test.result_text);
    // The single Failed event is the fixed prefix followed by the same detail that the closeout's
    // result text holds.
    EXPECT_EQ(controller.stream_events(failed).value(),
              std::vector{event(failed, k::Failed{"Claude Code run failed: " + test.result_text}, 0)});
    // A launch that failed never held the session, so it is idle without polling.
    EXPECT_TRUE(idle(controller, thread));
  }
}

TEST_F(Controllers, AnOfflineRunIsInProgressForItsDelayThenCompleted) {
  auto controller = offline();
  const c::ThreadId thread = session(*controller);
  // Taken before the start, so the test can check that completion came no earlier than the replay
  // delay.
  const auto started = Clock::now();
  const c::RunId run = controller->start_run(thread, start_run_spec("Summarise")).value();
  // Before the delay has passed, the run is in progress, has no events yet, and its closeout is
  // refused as not ready.
  EXPECT_EQ(controller->run_status(run).value(), (c::RunStatus{run, c::HarnessRunState::InProgress}));
  EXPECT_TRUE(controller->stream_events(run).value().empty());
  EXPECT_EQ(controller->collect_closeout(run).error(), rejected("Claude Code closeout is not ready for run: claude-run-1"));

  ASSERT_TRUE(finishes(*controller, run));
  EXPECT_GE(Clock::now() - started, kOfflineReplayDelay);
  EXPECT_EQ(controller->run_status(run).value().state, c::HarnessRunState::Completed);
  // The recorded stream gives four events numbered 0 to 3, ending with Completed.
  EXPECT_EQ(controller->stream_events(run).value(),
            (std::vector{event(run, k::Token{"I'll inspect the file first."}, 0), event(run, k::ToolCall{"Read", "tu_01"}, 1),
                         event(run, k::Token{"Done; the change is staged in the sandbox."}, 2),
                         event(run, k::Completed{}, 3)}));
  // Summary and result text match; the last three fields are 3 turns, 4200 ms and a cost of 12340
  // (micro-dollars, as the stream parser tests show).
  EXPECT_EQ(controller->collect_closeout(run).value(),
            (c::Closeout{run, "Added the missing guard clause.", "Added the missing guard clause.", std::nullopt,
                         std::nullopt, 3, 4200, 12340}));
  EXPECT_TRUE(eventually([&] { return idle(*controller, thread); }));
  // The replay has no malformed lines, so it leaves no diagnostics.
  EXPECT_TRUE(controller->run_diagnostics(run).value().empty());
}

TEST_F(Controllers, OfflineRunsOnTwoSessionsEndOnTheirOwn) {
  auto controller = offline();
  // Two sessions, each with its own run at the same time, on one shared replay runner.
  const c::ThreadId one = session(*controller), two = session(*controller);
  const c::RunId first = controller->start_run(one, start_run_spec("A")).value();
  const c::RunId second = controller->start_run(two, start_run_spec("B")).value();
  ASSERT_TRUE(finishes(*controller, first));
  ASSERT_TRUE(finishes(*controller, second));
  auto closeout = controller->collect_closeout(second).value();
  // Both runs replay the same recording, so their closeouts are equal once the run id is made the
  // same.
  closeout.run_id = first;
  EXPECT_EQ(closeout, controller->collect_closeout(first).value());
  EXPECT_EQ(controller->stream_events(first).value().size(), 4u);
  EXPECT_EQ(controller->stream_events(second).value().size(), 4u);
}

TEST_F(Controllers, CancellingAnOfflineRunInterruptsItAtOnce) {
  auto controller = offline();
  const c::ThreadId thread = session(*controller);
  const c::RunId run = controller->start_run(thread, start_run_spec("Summarise")).value();
  // Lets the replay get under way, so the cancel arrives mid-run rather than before it starts.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(controller->cancel_run(run).has_value());
  // The state changes to Interrupted inside cancel_run itself, before the session is freed.
  EXPECT_EQ(controller->run_status(run).value().state, c::HarnessRunState::Interrupted);
  const auto cancelled = Clock::now();
  // The replay sees the cancel at once (the benchmark measures how soon); loose for a loaded machine.
  ASSERT_TRUE(eventually([&] { return idle(*controller, thread); }, 1ms));
  EXPECT_LT(Clock::now() - cancelled, 2s);
  std::this_thread::sleep_for(300ms);  // past the end the replay would have had
  // The replay's own events, which would have arrived by now, do not replace the interrupted
  // result.
  EXPECT_EQ(controller->stream_events(run).value(), interrupted_events(run));
  EXPECT_EQ(controller->collect_closeout(run).value().summary, "Claude Code run interrupted");
  // Cancelling a finished run changes nothing.
  EXPECT_TRUE(controller->cancel_run(run).has_value());
  EXPECT_EQ(controller->run_status(run).value().state, c::HarnessRunState::Interrupted);
}

TEST_F(Controllers, ACancelledLiveRunHoldsItsSessionUntilTheProcessHasEnded) {
  // The agent leaves a process outside its group that keeps the output pipe open: after the
  // kill the run waits out the pipes' grace, and only then is the session free.
  ClaudeProcessLimits limits;
  // The 3s grace limits how long the escaped process can keep the session held once its run is
  // killed.
  limits.pipe_close_grace = 3s;
  auto controller = live(limits);
  const c::ThreadId thread = session(*controller);
  const c::RunId run = controller->start_run(thread, start_run_spec("escape-then-wait")).value();
  // Waits until the pid file exists and has at least one byte, so the read below gets a whole pid.
  ASSERT_TRUE(eventually([&] { return std::ifstream(dir_ / "escaped.pid").peek() != EOF; }));
  const pid_t escaped = std::stoi(read_file(dir_ / "escaped.pid"));

  ASSERT_TRUE(controller->cancel_run(run).has_value());
  EXPECT_EQ(controller->run_status(run).value().state, c::HarnessRunState::Interrupted);
  EXPECT_EQ(controller->stream_events(run).value(), interrupted_events(run));
  // The run already reads as Interrupted, yet the session still lists it as its active run (field
  // 0) until the process has ended.
  EXPECT_EQ(controller->session_status(thread).value(), (c::SessionStatus{thread, run, 0}));
  // Refused while the session is held; this attempt uses up number 2.
  EXPECT_EQ(controller->start_run(thread, start_run_spec("Too soon")).error(),
            rejected("Claude Code session already has active run: claude-run-1"));

  ASSERT_TRUE(eventually([&] { return idle(*controller, thread); }));
  EXPECT_EQ(controller->stream_events(run).value(), interrupted_events(run));  // the process's own end is not taken
  // The escaped process is still alive when the session is freed: only the process group was
  // ended.
  EXPECT_FALSE(ends_within(escaped, 0ms));
  // Number 3, because the refused "Too soon" start took 2.
  EXPECT_EQ(run_to_end(*controller, thread, "both-pipes"), c::RunId("claude-run-3"));
}

// Runs a hook when a launch comes in, before handing it to the real runner.
class HookedRunner final : public ClaudeProcessRunner {
 public:
  // The hook runs on the thread that calls spawn, inside start_run.
  explicit HookedRunner(std::function<void()> hook) : hook_(std::move(hook)) {}
  ClaudeResult<std::shared_ptr<ClaudeProcessHandle>> spawn(const ClaudeLaunch& launch,
                                                          std::shared_ptr<ClaudeOutputSink> sink) override {
    // Runs before the real spawn, so anything the hook does lands while start_run is still in
    // progress.
    hook_();
    return real_.spawn(launch, std::move(sink));
  }

 private:
  std::function<void()> hook_;
  StdClaudeProcessRunner real_;
};

TEST_F(Controllers, ACancelWhileTheRunStartsEndsTheProcessAsSoonAsItIsThere) {
  // Set only after construction, because the hook needs the controller that owns the runner.
  ClaudeCodeSessionController* self = nullptr;
  ClaudeCodeSessionController controller(live_profile(), std::make_shared<HookedRunner>([&] {
                                           // Cancels the id that start_run is about to hand out,
                                           // before the process exists.
                                           EXPECT_TRUE(self->cancel_run(c::RunId("claude-run-1")).has_value());
                                         }));
  self = &controller;
  const c::ThreadId thread = session(controller);
  const auto started = Clock::now();
  const c::RunId run = controller.start_run(thread, start_run_spec("wait-with-grandchild")).value();
  // start_run returns promptly, even though the scenario would otherwise block on its tool.
  EXPECT_LT(Clock::now() - started, 10s);  // the agent would wait for its tool for minutes
  EXPECT_EQ(controller.run_status(run).value().state, c::HarnessRunState::Interrupted);
  // The session is already free when start_run returns, without any polling.
  EXPECT_TRUE(idle(controller, thread));
  EXPECT_EQ(controller.stream_events(run).value(), interrupted_events(run));
}

TEST_F(Controllers, ThePromptReachesTheAgentLastAfterTheEndOfItsOptions) {
  auto controller = live();
  const c::ThreadId thread = session(*controller);
  // The scenario text looks like an option; the fake agent writes each argument it receives on its
  // own line.
  const c::RunId run = run_to_end(*controller, thread, "--output-format text");
  // The fixed options come first, then "--", then the prompt as one argument, so the agent never
  // reads the prompt as an option.
  EXPECT_EQ(read_file(dir_ / "claude-args"),
            "-p\n--output-format\nstream-json\n--verbose\n--model\nclaude-fable-5\n--permission-mode\nacceptEdits\n--\n"
            "--output-format text\n");
  EXPECT_EQ(controller->run_status(run).value().state, c::HarnessRunState::Completed);
  // This scenario gives three events, not the recording's four.
  EXPECT_EQ(controller->stream_events(run).value().size(), 3u);

  // The second spec switches the permission mode to plan; the model flag in the arguments stays
  // the same as in the first run.
  auto plan = controller->start_run(thread, start_run_spec("--plan", 0, "sonnet"));
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(finishes(*controller, *plan));
  EXPECT_EQ(read_file(dir_ / "claude-args"),
            "-p\n--output-format\nstream-json\n--verbose\n--model\nclaude-fable-5\n--permission-mode\nplan\n--\n--plan\n");
}

TEST_F(Controllers, HowTheProcessEndedDecidesTheRun) {
  struct Case {
    std::string scenario;
    c::HarnessRunState state;
    std::string summary;
    std::optional<std::string> result_text;
    std::size_t diagnostics;
  };
  using S = c::HarnessRunState;
  const Case cases[] = {
      // Nothing on stdout and a failed exit: the standard error is the reason.
      {"fail-silently", S::Failed, "Claude Code run failed", "claude: not logged in ", 0},
      {"succeed-silently", S::Failed, "Claude Code run failed", "Claude stream ended without a result message", 0},
      // Text on stdout is read whatever the exit status says.
      {"success-then-exit-2", S::Completed, "Added the missing guard clause.", "Added the missing guard clause.", 0},
      {"exit-3", S::Failed, "Claude Code run failed", "Claude stream ended without a result message", 1},
      {"not-json-line", S::Completed, "Added the missing guard clause.", "Added the missing guard clause.", 1},
      {"non-utf8", S::Completed, "caf\xEF\xBF\xBD ok", "caf\xEF\xBF\xBD ok", 1},
  };
  // One session serves every case; run_to_end waits for idle, so each case can start the next run.
  auto controller = live();
  const c::ThreadId thread = session(*controller);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.scenario);
    const c::RunId run = run_to_end(*controller, thread, test.scenario);
    EXPECT_EQ(controller->run_status(run).value().state, test.state);
    const c::Closeout closeout = controller->collect_closeout(run).value();
    EXPECT_EQ(closeout.summary, test.summary);
    EXPECT_EQ(closeout.result_text, test.result_text);
    EXPECT_EQ(controller->run_diagnostics(run).value().size(), test.diagnostics);
  }
}

TEST_F(Controllers, RunsAreListedInTheOrderOfTheirIdsBytes) {
  // No delay, so each of the ten runs ends almost at once.
  auto controller = offline(0s);
  const c::ThreadId thread = session(*controller);
  for (int i = 0; i < 10; ++i) {
    const c::RunId run = controller->start_run(thread, start_run_spec("Again")).value();
    ASSERT_TRUE(finishes(*controller, run));
    // The next start would be refused while the session is still held, so the test waits for idle.
    ASSERT_TRUE(eventually([&] { return idle(*controller, thread); }));
  }
  std::vector<std::string> ids;
  const std::vector<c::RunStatus> runs = controller->list_runs(thread).value();
  for (const c::RunStatus& status : runs) ids.push_back(status.run_id.text());
  // Ordered by the bytes of the id, so "claude-run-10" sorts between 1 and 2.
  EXPECT_THAT(ids, ElementsAre("claude-run-1", "claude-run-10", "claude-run-2", "claude-run-3", "claude-run-4",
                               "claude-run-5", "claude-run-6", "claude-run-7", "claude-run-8", "claude-run-9"));

  // Every run query answers an unknown run id with the same UnknownRun error, and every session
  // query answers an unknown thread with UnknownSession.
  const c::RunId unknown("claude-run-99");
  const c::SessionControllerError unknown_run = ce::UnknownRun{unknown};
  EXPECT_EQ(controller->run_status(unknown).error(), unknown_run);
  EXPECT_EQ(controller->stream_events(unknown).error(), unknown_run);
  EXPECT_EQ(controller->cancel_run(unknown).error(), unknown_run);
  EXPECT_EQ(controller->collect_closeout(unknown).error(), unknown_run);
  EXPECT_EQ(controller->run_diagnostics(unknown).error(), unknown_run);
  const c::SessionControllerError unknown_session = ce::UnknownSession{c::ThreadId("nope")};
  EXPECT_EQ(controller->session_status(c::ThreadId("nope")).error(), unknown_session);
  EXPECT_EQ(controller->list_runs(c::ThreadId("nope")).error(), unknown_session);
}

TEST_F(Controllers, ShuttingDownEndsWhatStillRuns) {
  auto controller = live();
  const c::ThreadId thread = session(*controller);
  const c::RunId run = controller->start_run(thread, start_run_spec("wait-with-grandchild")).value();
  ASSERT_TRUE(eventually([&] { return std::ifstream(dir_ / "grandchild.pid").peek() != EOF; }));
  const pid_t tool = std::stoi(read_file(dir_ / "grandchild.pid"));

  // Returns the runs it ended, marked Interrupted, and frees their sessions before it returns.
  EXPECT_EQ(controller->reconcile_inflight_runs_for_shutdown().value(),
            (std::vector{c::RunStatus{run, c::HarnessRunState::Interrupted}}));
  EXPECT_TRUE(idle(*controller, thread));
  EXPECT_EQ(controller->stream_events(run).value(), interrupted_events(run));
  // The scenario's grandchild tool process is ended too, not only the agent.
  EXPECT_TRUE(ends_within(tool, 10'000ms));
  // Nothing is left in flight, so a second call ends nothing.
  EXPECT_TRUE(controller->reconcile_inflight_runs_for_shutdown().value().empty());

  // Dropping a controller does the same.
  std::filesystem::remove(dir_ / "grandchild.pid");
  const c::RunId second = controller->start_run(thread, start_run_spec("wait-with-grandchild")).value();
  ASSERT_EQ(second, c::RunId("claude-run-2"));
  ASSERT_TRUE(eventually([&] { return std::ifstream(dir_ / "grandchild.pid").peek() != EOF; }));
  const pid_t second_tool = std::stoi(read_file(dir_ / "grandchild.pid"));
  // Destroying the controller ends its live run, and with it the grandchild.
  controller.reset();
  EXPECT_TRUE(ends_within(second_tool, 10'000ms));
}

}  // namespace
}  // namespace vandrels::adapters
