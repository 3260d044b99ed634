/*
 * Tests the harness layer in-process: the parsing of the live preference, effort and mode, prompt
 * titles and error mapping, and then start, list, cancel and restore through an AppRuntime on a
 * temporary store. HarnessRuntimeTest forces the live preference to "0" only while the runtime is
 * initialized, since the preference is read once at that point, so the runs here start with live
 * off. Restored rows are either injected straight into the runtime's guarded maps or written with
 * `save_run`, and `restart` rebuilds the runtime on the same store to check what is read back.
 * `finished` polls a run until it is inactive, and later checks rely on that wait.
 */
#include "ipc/harness/harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ipc/harness/harness_runtime.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_lifecycle.hpp"
#include "vandrels/adapters/run_store.hpp"
#include "vandrels/base/record.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace a = vandrels::adapters;
namespace c = vandrels::contracts;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

TEST(HarnessLivePreference, EnvironmentTable) {
  struct Case {
    const char* value;
    bool enabled;
  };
  // Only the exact strings "0" and "false" turn live off; unset, empty, other casing, padding and
  // any other text leave it on.
  for (const Case& c : {Case{nullptr, true}, Case{"0", false}, Case{"false", false}, Case{"", true}, Case{"False", true},
                        Case{"FALSE", true}, Case{"00", true}, Case{" 0", true}, Case{"0 ", true}, Case{"no", true},
                        Case{"off", true}, Case{"1", true}, Case{"\xff", true}})
    EXPECT_EQ(live_preference_from_environment(c.value), c.enabled) << (c.value ? c.value : "(unset)");
}

TEST(HarnessLivePreference, ReadOnceAtStartThenSetAndGet) {
  ::setenv("VANDRELS_HARNESS_LIVE", "false", 1);
  // The preference is taken from the environment once, when the runtime is made.
  auto harness = HarnessRuntime::for_environment();
  ::unsetenv("VANDRELS_HARNESS_LIVE");
  EXPECT_EQ(harness->live_runtime_enabled(), false);
  // `set_live_runtime` returns the value now in effect.
  EXPECT_EQ(harness->set_live_runtime(true), true);
  ::setenv("VANDRELS_HARNESS_LIVE", "0", 1);  // the environment is not read again
  EXPECT_EQ(harness->live_runtime_enabled(), true);
  ::unsetenv("VANDRELS_HARNESS_LIVE");
}

TEST(HarnessRules, EffortModeTitleAndErrors) {
  // "max", "extra-high" and "ultracode" all reach the same level as "high". Matching is exact, so
  // casing, padding or an empty string is refused.
  for (auto [text, level] : {std::pair{"low", 0}, {"medium", 1}, {"high", 2}, {"max", 2}, {"extra-high", 2}, {"ultracode", 2}})
    EXPECT_EQ(parse_run_effort(text), level) << text;
  for (const char* refused : {"High", "MAX", " low", "low ", ""}) EXPECT_FALSE(parse_run_effort(refused)) << refused;
  // "ultracode" as a mode parses to the same value as "fast".
  for (auto [text, mode] : {std::pair{"plan", 0}, {"fast", 1}, {"ultracode", 1}}) EXPECT_EQ(parse_run_mode(text), mode) << text;
  for (const char* refused : {"Plan", "fast ", "edit"}) EXPECT_FALSE(parse_run_mode(refused)) << refused;

  // A prompt of whitespace only gets the fixed title.
  EXPECT_EQ(prompt_title(" \t\n"), "Untitled run");
  const std::string sixty_four(64, 'x');
  EXPECT_EQ(prompt_title(sixty_four), sixty_four);
  // Up to 64 characters are kept as they are; at 65 the title is cut to 64 and "..." is appended.
  EXPECT_EQ(prompt_title(sixty_four + "y"), sixty_four + "...");
  std::string umlauts;
  for (int i = 0; i < 65; ++i) umlauts += "\xc3\xa4";
  // Each repetition is two bytes, so 65 of them make 130 bytes. The expected title keeps 128
  // bytes, that is 64 characters, which shows the limit counts characters and not bytes.
  EXPECT_EQ(prompt_title(umlauts), umlauts.substr(0, 128) + "...");

  // UnknownRun maps to notFound and an invalid closeout maps to gateBlocked.
  EXPECT_EQ(debug_form(map_session_controller_error(c::session_controller_error::UnknownRun{c::RunId("r")})), debug_form(IpcErrorDto::not_found()));
  EXPECT_EQ(debug_form(map_session_controller_error(c::session_controller_error::InvalidCloseout{c::CloseoutError::EmptySummary})),
            debug_form(IpcErrorDto::gate_blocked()));
  const IpcErrorDto harness = map_session_controller_error(
      c::session_controller_error::Harness{c::harness_error::Auth{"no login"}});
  // Other controller errors become an internal message that carries their debug form.
  EXPECT_EQ(harness.internal_message(), "harness controller error: Harness(Auth(\"no login\"))");
}

// Builds a finished-looking snapshot row; only the workspace, the id, the start time, the state
// and the active flag vary, and the start time is what the roster sorts on first.
a::WorkerRunDto snapshot_row(std::string workspace, std::string run_id, double started, a::RunStateDto state, bool active) {
  a::WorkerRunDto row;
  row.workspace_id = std::move(workspace);
  row.harness_id = "claude-code";
  row.model_id = "claude-fable-5";
  row.run_mode = "plan";
  row.effort = "high";
  row.thread_id = "chat-1-1";
  row.run_id = std::move(run_id);
  row.title = "Earlier run";
  row.state = state;
  row.active = active;
  row.started_at_ms = started;
  row.event_channel = "harness://claude-run-1/events";
  return row;
}

class HarnessRuntimeTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    ::setenv("VANDRELS_HARNESS_LIVE", "0", 1);
    RuntimeFixture::SetUp();
    ::unsetenv("VANDRELS_HARNESS_LIVE");
  }

  // Starts the runtime again on the same store, as a new process would.
  void restart() {
    // The current runtime is released before a new one is initialized on the same store directory.
    runtime_.reset();
    ::setenv("VANDRELS_HARNESS_LIVE", "0", 1);
    auto again = AppRuntime::initialize(temp_ / "store");
    ::unsetenv("VANDRELS_HARNESS_LIVE");
    ASSERT_TRUE(again);
    runtime_ = *again;
  }

  WorkspaceRecord workspace(const std::string& id, bool git) {
    if (git) {
      testing::make_repo(in(id), {{"brief.txt", "brief\n"}});
    } else {
      write_file(in(id) / "brief.txt", "brief\n");
    }
    // Copy-in source mode; `value()` ends the test if the creation fails.
    return create_workspace_with_source_mode(runtime(), id, "Matter " + id, in(id), WorkspaceSourceModeDto::CopyIn).value();
  }

  // With no thread id, each start opens a new chat; ultracode stays locked.
  static HarnessStartRunReq start(std::string workspace, std::string mode = "plan", std::string effort = "high") {
    return HarnessStartRunReq{std::move(workspace), "claude-code", "auto", std::move(mode), std::move(effort), false, "Read the brief",
                              std::nullopt};
  }

  a::WorkerRunDto finished(const std::string& run_id) {
    // Polls up to 400 times at 25 ms, about 10 s, before failing.
    for (int i = 0; i < 400; ++i) {
      auto row = harness_run_dto(runtime(), run_id);
      if (row && !row->active) return *row;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << run_id << " did not finish";
    return {};
  }

  fs::path snapshot(const std::string& workspace, const std::string& run_id) {
    return store() / "harness-runs" / workspace / (run_id + ".json");
  }

  // Returns 0 for a missing file; comparing inodes shows whether the snapshot file was replaced
  // between two listings.
  static ino_t inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::size_t session_count() {
    // Counts the sessions under the map's lock.
    return runtime().harness().sessions().with([](std::map<std::string, HarnessSessionRecord>& sessions) { return sessions.size(); }).value();
  }
};

TEST_F(HarnessRuntimeTest, RosterOrdersByStartThenRunIdBytesAndLiveRowsHideRestoredOnes) {
  workspace("ws-a", false);
  auto started = start_harness_run(runtime(), start("ws-a"));
  ASSERT_TRUE(started) << debug_form(started.error());
  const std::string live_id = started->run_id;
  // Restored rows are put straight into the runtime's map, as if read from disk.
  runtime().harness().restored_runs().with([&](std::map<std::string, a::WorkerRunDto>& rows) {
    rows["run-9-1"] = snapshot_row("ws-b", "run-9-1", 5, a::RunStateDto::Completed, false);
    rows["run-10-2"] = snapshot_row("ws-b", "run-10-2", 5, a::RunStateDto::Completed, false);
    rows["run-1-3"] = snapshot_row("ws-c", "run-1-3", 1, a::RunStateDto::Failed, false);
    rows[live_id] = snapshot_row("ws-a", live_id, 2, a::RunStateDto::Interrupted, false);  // shadowed by the live run
  });
  auto rows = list_harness_runs(runtime(), std::nullopt).value();
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.run_id);
  // Sorted by start time, then by run id bytes: "run-10-2" comes before "run-9-1" because '1'
  // sorts before '9'. The live run is last, and the restored row that shares its id is not listed
  // a second time.
  EXPECT_EQ(ids, (std::vector<std::string>{"run-1-3", "run-10-2", "run-9-1", live_id}));
  // Its title comes from the live run's prompt, not from the restored row's "Earlier run".
  EXPECT_EQ(rows.back().title, "Read the brief");
  EXPECT_EQ(list_harness_runs(runtime(), std::string("ws-b")).value().size(), 2u);
  // An empty workspace id matches no workspace.
  EXPECT_TRUE(list_harness_runs(runtime(), std::string("")).value().empty());

  // Once the run has finished and been written, an unchanged listing writes nothing.
  EXPECT_EQ(finished(live_id).state, a::RunStateDto::Completed);
  (void)list_harness_runs(runtime(), std::nullopt).value();
  // The first listing after completion has written the final snapshot; its inode is the baseline.
  const ino_t written = inode(snapshot("ws-a", live_id));
  ASSERT_NE(written, 0u);
  (void)list_harness_runs(runtime(), std::nullopt).value();
  // An unchanged second listing leaves the same file in place.
  EXPECT_EQ(inode(snapshot("ws-a", live_id)), written);
  EXPECT_EQ(runtime().any_harness_run_active(), false);
}

TEST_F(HarnessRuntimeTest, RestartRestoresUnfinishedRunsAsInterruptedAndTheyCannotBeCancelled) {
  // One row was active and in progress, one was waiting for approval, and one had completed.
  for (const auto& row : {snapshot_row("ws-a", "run-1-1", 1, a::RunStateDto::InProgress, true),
                          snapshot_row("ws-a", "run-2-2", 2, a::RunStateDto::WaitingForApproval, false),
                          snapshot_row("ws-a", "run-3-3", 3, a::RunStateDto::Completed, false)})
    ASSERT_TRUE(a::save_run(store(), row));
  // A truncated snapshot file; after the restart only the three valid rows are listed.
  write_file(store() / "harness-runs" / "ws-a" / "run-0-0.json", "{\"workspaceId\": ");
  const std::string waiting_before = read_file(snapshot("ws-a", "run-2-2"));
  restart();

  auto rows = list_harness_runs(runtime(), std::nullopt).value();
  ASSERT_EQ(rows.size(), 3u);
  // In start order, both unfinished rows come back interrupted and the completed one stays
  // completed.
  EXPECT_EQ(rows[0].state, a::RunStateDto::Interrupted);
  EXPECT_EQ(rows[1].state, a::RunStateDto::Interrupted);
  EXPECT_EQ(rows[2].state, a::RunStateDto::Completed);
  for (const auto& row : rows) EXPECT_FALSE(row.active);
  // The restore changes the state in memory but leaves the file for run-2-2 as it was.
  EXPECT_EQ(read_file(snapshot("ws-a", "run-2-2")), waiting_before);
  EXPECT_EQ(runtime().any_harness_run_active(), false);
  auto cancelled = cancel_harness_run(runtime(), "run-1-1");
  // Restored rows have no controller run behind them, so the cancel answers notFound.
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(debug_form(cancelled.error()), debug_form(IpcErrorDto::not_found()));
}

TEST_F(HarnessRuntimeTest, RefusedStartsLeaveNoChatWorktreeOrBranch) {
  const WorkspaceRecord record = workspace("ws-git", true);
  const std::string branches = testing::git(record.managed_path, {"branch", "--list"});
  struct Case {
    std::string mode, effort, harness;
  };
  // Each case differs from a valid request in one field: ultracode as mode or effort without the
  // unlock flag, or a capitalized mode, effort or harness id.
  for (const Case& c : {Case{"ultracode", "high", "claude-code"}, Case{"fast", "ultracode", "claude-code"},
                        Case{"Plan", "high", "claude-code"}, Case{"plan", "High", "claude-code"},
                        Case{"plan", "high", "Claude-code"}}) {
    HarnessStartRunReq req = start("ws-git", c.mode, c.effort);
    req.harness_id = c.harness;
    auto refused = start_harness_run(runtime(), req);
    ASSERT_FALSE(refused) << c.mode << " " << c.effort;
    EXPECT_EQ(debug_form(refused.error()), debug_form(IpcErrorDto::gate_blocked()));
  }
  // A refused start leaves nothing behind: no session, no worktrees directory, and the same branch
  // list as before.
  EXPECT_EQ(session_count(), 0u);
  EXPECT_FALSE(fs::exists(record.managed_path / ".vandrels" / "worktrees"));
  EXPECT_EQ(testing::git(record.managed_path, {"branch", "--list"}), branches);

  // Unlocked, the same ultracode request starts.
  HarnessStartRunReq unlocked = start("ws-git", "ultracode", "ultracode");
  // With the flag set, ultracode is accepted both as mode and as effort.
  unlocked.ultracode_enabled = true;
  auto started = start_harness_run(runtime(), unlocked);
  ASSERT_TRUE(started) << debug_form(started.error());
  EXPECT_EQ(session_count(), 1u);
  finished(started->run_id);
}

TEST_F(HarnessRuntimeTest, ARunThatCannotBeRegisteredIsCancelled) {
  workspace("ws-a", false);
  // An exception inside a locked section poisons the registry, as a crashed holder would.
  (void)runtime().harness().runs().with([](std::map<std::string, HarnessRunRecord>&) -> int { throw std::runtime_error("holder died"); });
  // Here the controller has already started the run before it is registered.
  auto refused = start_harness_run(runtime(), start("ws-a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().internal_message(), "harness run registry poisoned");
  auto sessions = runtime().harness().controller(false).list_sessions().value();
  ASSERT_EQ(sessions.size(), 1u);
  // The controller still knows the one session and its one run, now interrupted, so the run was
  // cancelled and not left working unregistered.
  auto runs = runtime().harness().controller(false).list_runs(sessions[0].thread_id).value();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].state, c::HarnessRunState::Interrupted);
}

TEST_F(HarnessRuntimeTest, AnEditingRunInAWorkingCopyWithoutWorktreeTakesASavePointFirst) {
  const WorkspaceRecord record = workspace("ws-plain", false);
  // Counts files under the workspace's .vandrels directory that contain the save point label.
  auto save_points = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_of("ws-plain") / ".vandrels"))
      if (entry.is_regular_file() && read_file(entry.path()).find("Before agent run ") != std::string::npos) ++n;
    return n;
  };
  auto planned = start_harness_run(runtime(), start("ws-plain", "plan"));
  ASSERT_TRUE(planned) << debug_form(planned.error());
  // A plan run takes no save point.
  EXPECT_EQ(save_points(), 0u);
  finished(planned->run_id);
  HarnessStartRunReq edit = start("ws-plain", "fast");
  edit.thread_id = planned->run.thread_id;
  // A fast run in the same chat edits the working copy, since there is no worktree, so it takes
  // exactly one save point first and moves the workspace's current checkpoint.
  auto editing = start_harness_run(runtime(), edit);
  ASSERT_TRUE(editing) << debug_form(editing.error());
  EXPECT_EQ(save_points(), 1u);
  EXPECT_NE(get_workspace(runtime(), "ws-plain").value().current_checkpoint_id, record.current_checkpoint_id);
  finished(editing->run_id);
}

TEST_F(HarnessRuntimeTest, PermanentDeleteRemovesTheWorkspacesRunSnapshots) {
  workspace("ws-gone", false);
  workspace("ws-kept", false);
  auto gone = start_harness_run(runtime(), start("ws-gone")).value();
  auto kept = start_harness_run(runtime(), start("ws-kept")).value();
  finished(gone.run_id);
  finished(kept.run_id);
  ASSERT_TRUE(fs::exists(snapshot("ws-gone", gone.run_id)));
  // The workspace is archived before its permanent deletion.
  ASSERT_TRUE(archive_workspace(runtime(), "ws-gone", std::nullopt));
  auto deleted = delete_workspace_permanently(runtime(), "ws-gone");
  ASSERT_TRUE(deleted) << debug_form(deleted.error());
  EXPECT_FALSE(fs::exists(store() / "harness-runs" / "ws-gone"));
  // Deletion removes only the deleted workspace's snapshot directory; the other workspace's
  // snapshots stay.
  EXPECT_TRUE(fs::exists(snapshot("ws-kept", kept.run_id)));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
