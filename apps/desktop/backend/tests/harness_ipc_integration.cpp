// Agent runs through the command-line driver in session mode: one process for a whole
// conversation, as the app keeps one, with a fake `claude` on PATH standing in for the agent.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/test_support/process.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_file;

// Upper bound for every wait in these tests: reading one answer line, the driver's exit, a run
// becoming inactive and the fake agent publishing a pid file.
constexpr auto kLong = std::chrono::milliseconds(30'000);

// One `vandrels-ipc --session` process: requests written one per line, answers read one per line.
class Session {
 public:
  // Spawns the driver with piped stdin and stdout and inherited stderr. A failed spawn is recorded
  // as a test failure and leaves the pipes and child empty, so every later call fails as well
  // instead of hanging.
  Session(const fs::path& store, const fs::path& events, const fs::path& agent_state, std::string live_env) {
    // The test runner must set VANDRELS_IPC; the bare name is only a fallback that keeps argv well
    // formed after the expectation has failed.
    const char* driver = std::getenv("VANDRELS_IPC");
    EXPECT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    base::SpawnOptions options;
    options.argv = {driver ? driver : "vandrels-ipc", "--store", store.string(), "--events", events.string(), "--session"};
    base::Env env = base::Env::current();
    const char* path = std::getenv("PATH");
    // The fixtures directory goes first on PATH so the fake `claude` is found before any other
    // one; if PATH is unset, the fallback keeps the system tools reachable.
    env.set("PATH", std::string(VANDRELS_HARNESS_FIXTURES) + ":" + (path ? path : "/usr/bin:/bin"));
    env.set("HOME", agent_state.string());  // no sign-in file of this machine
    env.set("ANTHROPIC_API_KEY", "test-key");
    // The fake agent writes its pid files under this directory and waits for a `release` file
    // there, which is why the fixture reads and writes the same directory as `agent_`.
    env.set("FAKE_CLAUDE_STATE", agent_state.string());
    // Initial live preference of the driver: the tests pass "0" to start offline and "1" to start
    // live.
    env.set("VANDRELS_HARNESS_LIVE", live_env);
    options.env = env.entries();
    options.in = base::Stdio::pipe;
    options.out = base::Stdio::pipe;
    options.err = base::Stdio::inherit;
    auto child = base::Process::spawn(options);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (child) {
      // The pipe ends are taken out before the Process is moved into `child_`, so the Session
      // holds them independently and can close stdin on its own.
      in_ = std::move(child->stdin_pipe());
      out_ = std::move(child->stdout_pipe());
      child_.emplace(std::move(*child));
    }
  }

  // Writes one request line, "command payload", and blocks for exactly one answer line, so
  // requests and answers must stay in lockstep. A missing or unparsable answer fails the test and
  // yields an empty Json.
  base::Json call(const std::string& command, const std::string& payload = "{}") {
    const std::string line = command + " " + payload + "\n";
    EXPECT_EQ(::write(in_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const std::string answer = read_line();
    auto json = base::parse_json(answer);
    EXPECT_TRUE(json) << command << ": " << answer;
    return json.value_or(base::Json());
  }

  // Like `call`, but it also expects status "ok" and unwraps the "data" member; an answer without
  // "data" gives an empty Json.
  base::Json data(const std::string& command, const std::string& payload = "{}") {
    base::Json answer = call(command, payload);
    EXPECT_EQ(base::to_text(*answer.find("status")), "\"ok\"") << command << ": " << base::to_text(answer);
    const base::Json* data = answer.find("data");
    return data ? *data : base::Json();
  }

  // Closes standard input, as the app's quit does for this driver, and waits for the exit.
  base::ExitStatus quit() {
    // Dropping the write end gives the driver end-of-file on its stdin.
    in_.reset();
    auto status = child_->wait_for(kLong);
    // Both layers of the wait result must be set before the status is read; otherwise a default
    // ExitStatus is returned.
    EXPECT_TRUE(status && *status) << "vandrels-ipc did not quit";
    return status && *status ? **status : base::ExitStatus{};
  }

  // `quit` resets `in_`, so a test that already quit does not wait twice, and one that never quit
  // still waits up to kLong for the exit.
  ~Session() {
    if (in_) quit();
  }

 private:
  // Returns the next full line of the driver's stdout, polling in 100 ms steps until kLong has
  // passed. Bytes after the newline stay in `buffer_` for the next call. A timeout, a poll error,
  // end-of-file or a read error all return an empty string, which `call` then reports as
  // unparsable.
  std::string read_line() {
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_.get(), POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 100) < 0) return {};
      // POLLHUP is accepted as well, so a closed pipe reaches `read`, returns 0 and ends the loop
      // instead of spinning until the deadline.
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Empty when the spawn failed.
  std::optional<base::Process> child_;
  base::Fd in_;
  base::Fd out_;
  // Bytes already read but not yet returned as a line.
  std::string buffer_;
};

// A missing or non-string value reads as an empty string, so a comparison fails instead of
// crashing.
std::string text(const base::Json* value) { return value && value->is_string() ? value->as_string() : std::string(); }

class HarnessIpcIntegration : public ::testing::Test {
 protected:
  // The agent directory must exist before the driver starts any fake agent in it.
  void SetUp() override { fs::create_directories(agent_); }

  // Makes the source folder either as a repository holding brief.txt or as a plain folder with
  // that file, then registers it through `workspace_create`. The id and path are pasted into the
  // JSON as they are, so they must contain no quotes.
  void create_workspace(Session& session, const std::string& id, bool git_repo) {
    const fs::path src = temp_ / ("src-" + id);
    if (git_repo) {
      testing::make_repo(src, {{"brief.txt", "brief\n"}});
    } else {
      write_file(src / "brief.txt", "brief\n");
    }
    session.data("workspace_create", R"({"req":{"workspaceId":")" + id + R"(","displayName":"Matter","sourcePath":")" +
                                         src.string() + R"("}})");
  }

  // Builds the `harness_start_run` payload with effort "high" and ultracode off. `threadId` is
  // added only for a non-empty chat, and that is how a run continues an existing chat.
  static std::string start_req(const std::string& workspace, const std::string& prompt, const std::string& chat = "",
                               const std::string& mode = "fast") {
    std::string req = R"({"req":{"workspaceId":")" + workspace + R"(","harnessId":"claude-code","modelId":"auto","runMode":")" +
                      mode + R"(","effort":"high","ultracodeEnabled":false,"promptRef":")" + prompt + "\"";
    if (!chat.empty()) req += R"(,"threadId":")" + chat + "\"";
    return req + "}}";
  }

  // Lists until the run is no longer active.
  static base::Json finished_row(Session& session, const std::string& run_id) {
    // Lists every 50 ms and returns the row once its "active" is false. After kLong it records a
    // failure and returns an empty Json.
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (std::chrono::steady_clock::now() < deadline) {
      base::Json runs = session.data("harness_list_runs", R"({"req":{}})");
      for (const base::Json& row : runs.find("runs")->as_array())
        if (text(row.find("runId")) == run_id && !row.find("active")->as_bool()) return row;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "run " << run_id << " did not finish";
    return base::Json();
  }

  fs::path worktrees(const std::string& workspace) {
    // Worktrees live inside the workspace's managed source under .vandrels/worktrees. `canonical`
    // requires the store to exist, so call this only after a workspace has been created.
    return fs::canonical(store_) / "workspaces" / workspace / "source" / ".vandrels" / "worktrees";
  }
  // Returns the names in sorted order, or none while the worktrees directory does not exist yet.
  std::vector<std::string> worktree_names(const std::string& workspace) {
    std::vector<std::string> names;
    if (!fs::exists(worktrees(workspace))) return names;
    for (const auto& entry : fs::directory_iterator(worktrees(workspace))) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Waits up to kLong for the fake agent to write the named pid file, then parses its whole
  // content as a decimal pid. It returns 0 if the file never appears, which callers assert
  // against.
  pid_t published_pid(const std::string& name) {
    const fs::path file = agent_ / name;
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return fs::exists(file) ? static_cast<pid_t>(std::stol(testing::read_file(file))) : 0;
  }

  // Each test gets a fresh temporary directory, so the store, the event log and the agent state
  // never carry over between tests.
  testing::TempDir temp_;
  fs::path store_ = temp_ / "store";
  fs::path events_ = temp_ / "events.jsonl";
  fs::path agent_ = temp_ / "agent";
};

TEST_F(HarnessIpcIntegration, OfflineRunsInAGitWorkspaceReuseTheirChatAndMoveWhenLiveFlips) {
  Session session(store_, events_, agent_, "0");
  create_workspace(session, "matter-1", true);
  // The "0" given at spawn shows up here as disabled.
  EXPECT_EQ(base::to_text(session.data("harness_get_live_runtime")), R"({"enabled":false,"uiState":"success"})");

  // A fresh process: the session key, the chat id and the run id take the sequence values 1, 2, 3.
  base::Json started = session.data("harness_start_run", start_req("matter-1", "look around"));
  const std::string run_id = text(started.find("runId"));
  const base::Json& row = *started.find("run");
  const std::string chat = text(row.find("threadId"));
  // The chat takes 2 and the run takes 3 of that sequence; only the prefix and the suffix are
  // checked.
  EXPECT_TRUE(chat.starts_with("chat-") && chat.ends_with("-2")) << chat;
  EXPECT_TRUE(run_id.starts_with("run-") && run_id.ends_with("-3")) << run_id;
  ASSERT_EQ(worktree_names("matter-1").size(), 1u);
  const std::string first_worktree = worktree_names("matter-1")[0];
  // The worktree is named after the session, so it carries the session key's 1.
  EXPECT_TRUE(first_worktree.starts_with("session_") && first_worktree.ends_with("_1")) << first_worktree;
  EXPECT_FALSE(row.find("liveRuntime")->as_bool());
  EXPECT_EQ(text(started.find("uiState")), "running");
  EXPECT_EQ(started.find("runs")->as_array().size(), 1u);
  // The event channel is a separate name and is not the run id itself.
  EXPECT_NE(text(started.find("eventChannel")), run_id);
  // One event, the runs-changed one, and the run's snapshot.
  const std::string events = testing::read_file(events_);
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 2) << events;  // workspace created, run started
  EXPECT_NE(events.find(R"({"kind":"harness_runs_changed","workspaceId":"matter-1","runId":")" + run_id), std::string::npos)
      << events;
  // The snapshot already exists right after the start; it does not wait for completion.
  const fs::path snapshot = fs::canonical(store_) / "harness-runs" / "matter-1" / (run_id + ".json");
  EXPECT_TRUE(fs::is_regular_file(snapshot));
  EXPECT_EQ(text(finished_row(session, run_id).find("state")), "completed");

  // The same chat again: the same session and worktree.
  base::Json again = session.data("harness_start_run", start_req("matter-1", "once more", chat));
  EXPECT_EQ(text(again.find("run")->find("threadId")), chat);
  EXPECT_EQ(worktree_names("matter-1"), std::vector<std::string>{first_worktree});
  // Waiting here leaves the offline session idle, which the next step depends on for its worktree
  // to be removed at once.
  finished_row(session, text(again.find("runId")));

  // Live on: the chat moves to a live session; the idle offline session's worktree goes at once.
  session.data("harness_set_live_runtime", R"({"req":{"enabled":true}})");
  base::Json live = session.data("harness_start_run", start_req("matter-1", "wait for release", chat));
  EXPECT_TRUE(live.find("run")->find("liveRuntime")->as_bool());
  // Only the live fake agent publishes agent.pid, so a nonzero pid shows that a live agent was
  // started.
  ASSERT_NE(published_pid("agent.pid"), 0);
  const std::vector<std::string> live_worktree = worktree_names("matter-1");
  ASSERT_EQ(live_worktree.size(), 1u);
  // The single remaining worktree is a new one: the offline worktree is gone.
  EXPECT_NE(live_worktree[0], first_worktree);

  // Live off while the live run works: the chat moves back, the live worktree stays under its run.
  session.data("harness_set_live_runtime", R"({"req":{"enabled":false}})");
  base::Json back = session.data("harness_start_run", start_req("matter-1", "plan only", chat, "plan"));
  EXPECT_FALSE(back.find("run")->find("liveRuntime")->as_bool());
  // Two worktrees: the new offline session's and the live one, still held by its working run.
  EXPECT_EQ(worktree_names("matter-1").size(), 2u);
  // A listing while the live run works must not take its worktree away.
  session.data("harness_list_runs", R"({"req":{}})");
  EXPECT_TRUE(fs::exists(worktrees("matter-1") / live_worktree[0]));

  // The "wait for release" agent keeps running until this file appears under its state directory.
  write_file(agent_ / "release", "");
  EXPECT_EQ(text(finished_row(session, text(live.find("runId"))).find("state")), "completed");
  finished_row(session, text(back.find("runId")));
  // Once the live run has ended, its worktree is removed, leaving only the offline session's.
  EXPECT_FALSE(fs::exists(worktrees("matter-1") / live_worktree[0]));
  EXPECT_EQ(worktree_names("matter-1").size(), 1u);
}

TEST_F(HarnessIpcIntegration, LiveRunEditsItsWorktreeAndCancelEndsTheAgentWithItsTools) {
  // This test starts with live on, so the first run is already live.
  Session session(store_, events_, agent_, "1");
  create_workspace(session, "matter-2", true);
  base::Json edit = session.data("harness_start_run", start_req("matter-2", "edit the brief"));
  base::Json done = finished_row(session, text(edit.find("runId")));
  EXPECT_EQ(text(done.find("state")), "completed") << base::to_text(done);
  EXPECT_TRUE(done.find("liveRuntime")->as_bool());
  ASSERT_EQ(worktree_names("matter-2").size(), 1u);
  // The agent's file lands in the worktree only; the managed source stays untouched until
  // something merges it.
  EXPECT_EQ(testing::read_file(worktrees("matter-2") / worktree_names("matter-2")[0] / "agent-note.txt"), "written by the agent\n");
  EXPECT_FALSE(fs::exists(fs::canonical(store_) / "workspaces" / "matter-2" / "source" / "agent-note.txt"));

  // Continues the same chat; this prompt keeps the fake agent running and makes it start a tool
  // process that publishes child.pid.
  base::Json waiting = session.data("harness_start_run", start_req("matter-2", "wait forever", text(edit.find("run")->find("threadId"))));
  const pid_t agent = published_pid("agent.pid");
  const pid_t tool = published_pid("child.pid");
  ASSERT_NE(agent, 0);
  ASSERT_NE(tool, 0);
  // The cancel answers at once with the run already interrupted, before the processes have ended.
  base::Json cancelled = session.data("harness_cancel_run", R"({"req":{"runId":")" + text(waiting.find("runId")) + R"("}})");
  EXPECT_EQ(text(cancelled.find("run")->find("state")), "interrupted");
  EXPECT_TRUE(test_support::ends_within(agent, kLong));
  // The tool has to end too, so cancelling must reach the agent's child process and not only the
  // agent.
  EXPECT_TRUE(test_support::ends_within(tool, kLong));
}

TEST_F(HarnessIpcIntegration, QuitEndsTheAgentsProcessGroupAndSavesTheRunInterrupted) {
  std::string run_id;
  pid_t agent = 0, tool = 0;
  {
    // The inner scope makes the Session destructor run before the checks that follow; it does
    // nothing more here because `quit` already closed stdin.
    Session session(store_, events_, agent_, "1");
    // A plain folder without a repository, in plan mode, so the run works in the working copy.
    create_workspace(session, "matter-3", false);
    base::Json started = session.data("harness_start_run", start_req("matter-3", "wait for the quit", "", "plan"));
    run_id = text(started.find("runId"));
    agent = published_pid("agent.pid");
    tool = published_pid("child.pid");
    ASSERT_NE(agent, 0);
    ASSERT_NE(tool, 0);
    // Quitting while a run is active still exits with success.
    EXPECT_TRUE(session.quit().success());
  }
  EXPECT_TRUE(test_support::process_gone(agent));
  EXPECT_TRUE(test_support::process_gone(tool));
  // The snapshot was rewritten on quit as interrupted and inactive.
  const fs::path snapshot = fs::canonical(store_) / "harness-runs" / "matter-3" / (run_id + ".json");
  auto saved = base::parse_json(testing::read_file(snapshot));
  ASSERT_TRUE(saved);
  EXPECT_EQ(text(saved->find("state")), "interrupted");
  EXPECT_FALSE(saved->find("active")->as_bool());

  // The next process lists it, and cannot cancel it.
  Session next(store_, events_, agent_, "1");
  // A new driver on the same store lists the saved run from its snapshot.
  base::Json runs = next.data("harness_list_runs", R"({"req":{"workspaceId":"matter-3"}})");
  ASSERT_EQ(runs.find("runs")->as_array().size(), 1u);
  // A run restored from disk has no live controller behind it, so cancelling it answers notFound.
  EXPECT_EQ(base::to_text(next.call("harness_cancel_run", R"({"req":{"runId":")" + run_id + R"("}})")),
            R"({"status":"error","error":{"kind":"notFound"}})");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
