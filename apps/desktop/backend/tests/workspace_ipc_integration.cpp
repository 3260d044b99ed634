// The workspace commands through the command-line driver, one process per call, on a real store
// folder: what a script or the page sees, state carried only by the store on disk.
//
// The driver's path comes from VANDRELS_IPC (set by the build's test registration).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vandrels/base/json.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// What one driver call gives back: the process's exit status, and its standard output parsed as
// JSON, which is an empty Json when the output did not parse.
struct Driven {
  int exit_code = -1;
  base::Json answer;
};

class WorkspaceIpcIntegration : public ::testing::Test {
 protected:
  // Fails every test up front when VANDRELS_IPC is unset or does not name a regular file, so no
  // test body ever launches a missing driver; driver_ is then reused for every launch.
  void SetUp() override {
    const char* driver = std::getenv("VANDRELS_IPC");
    ASSERT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    driver_ = driver;
    ASSERT_TRUE(fs::is_regular_file(driver_)) << driver_;
  }

  // Starts the driver with args after its path, the current environment unchanged and a two-minute
  // timeout. A launch failure is recorded and a default Captured is returned, so callers compare
  // empty output instead of crashing. A process that was killed rather than exiting fails the
  // check, with its standard error attached.
  base::Captured run_driver(std::vector<std::string> args) {
    base::CaptureOptions options;
    options.argv = {driver_.string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = base::Env::current().entries();
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    if (!run) {
      ADD_FAILURE() << run.error().message;
      return {};
    }
    EXPECT_TRUE(run->status.exited()) << run->status.describe() << run->err;
    return std::move(*run);
  }

  Driven drive(const std::string& command, const std::string& payload) {
    // Every call names the same store folder and events file, so state passes from one process to
    // the next only through what is on disk; the payload goes last, after the command name.
    auto run = run_driver({"--store", store_.string(), "--events", events_.string(), command, payload});
    auto answer = base::parse_json(run.out);
    // Output that is not JSON fails here but still returns, with an empty answer, so the caller's
    // own comparisons fail visibly too.
    EXPECT_TRUE(answer) << run.out << run.err;
    return {run.status.code, answer.value_or(base::Json())};
  }

  // An events file the driver never wrote reads as empty, so "no event yet" and "no file" compare
  // the same.
  std::string events() { return fs::exists(events_) ? testing::read_file(events_) : ""; }

  // temp_ is declared before store_ and events_ because their initializers read it, and members
  // are initialized in declaration order.
  testing::TempDir temp_;
  fs::path driver_;
  // Nothing creates the store folder here; the help test relies on that to show --help leaves no
  // store behind.
  fs::path store_ = temp_ / "store";
  fs::path events_ = temp_ / "events.jsonl";
};

TEST_F(WorkspaceIpcIntegration, CreateListGetAcrossProcesses) {
  const fs::path src = temp_ / "folder";
  // The source holds a normal file, a node_modules folder and an empty folder; the checks after
  // create expect the first and last copied and node_modules left out.
  write_file(src / "docs" / "brief.txt", "brief");
  write_file(src / "node_modules" / "x.js", "skipped");
  fs::create_directories(src / "empty");
  const std::string req =
      R"({"req":{"workspaceId":"matter-1","displayName":"Matter One","sourcePath":")" + src.string() + R"("}})";

  Driven created = drive("workspace_create", req);
  ASSERT_EQ(created.exit_code, 0) << base::to_text(created.answer);
  // The store path is canonicalized (symlinks resolved) because the answer reports the resolved
  // managed path.
  const fs::path managed = fs::canonical(store_) / "workspaces" / "matter-1" / "source";
  // dto is compared as serialized text in the create, list and get answers, so all three must give
  // the same fields in the same key order.
  const std::string dto = R"({"workspaceId":"matter-1","displayName":"Matter One","state":"active","managedPath":")" +
                          managed.string() + R"(","initialCheckpointId":"matter-1-initial-import","sourceMode":"copy-in"})";
  EXPECT_EQ(base::to_text(created.answer), R"({"status":"ok","data":{"workspace":)" + dto + R"(,"uiState":"success"}})");
  // One successful create appends exactly one event line, ending in a newline.
  EXPECT_EQ(events(), R"({"event":"workspaceRuntimeEvent","payload":{"kind":"workspace_list_changed","workspaceId":"matter-1",)"
                      R"("runId":null,"detail":"Workspace created"}})"
                      "\n");
  EXPECT_TRUE(fs::is_regular_file(managed / "docs" / "brief.txt"));
  EXPECT_TRUE(fs::is_directory(managed / "empty"));
  EXPECT_FALSE(fs::exists(managed / "node_modules"));

  // A new process sees the workspace through the store alone.
  EXPECT_EQ(base::to_text(drive("workspace_list", "{}").answer),
            R"({"status":"ok","data":{"workspaces":[)" + dto + R"(],"uiState":"success"}})");
  EXPECT_EQ(base::to_text(drive("workspace_get", R"({"req":{"workspaceId":"matter-1"}})").answer),
            R"({"status":"ok","data":{"workspace":)" + dto + R"(,"uiState":"success"}})");
  // An unknown id is not an error: the status is ok, with a null workspace and uiState idle.
  EXPECT_EQ(base::to_text(drive("workspace_get", R"({"req":{"workspaceId":"other"}})").answer),
            R"({"status":"ok","data":{"workspace":null,"uiState":"idle"}})");

  // The same id again is refused, with exit status 1 and no further event.
  Driven again = drive("workspace_create", req);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(base::to_text(again.answer), R"({"status":"error","error":{"kind":"conflict"}})");
  const std::string lines = events();
  // Counting newlines counts event lines: still one means the refused create appended nothing.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST_F(WorkspaceIpcIntegration, HelpListsEveryCommandWithoutTouchingTheStore) {
  auto help = run_driver({"--help"});
  EXPECT_EQ(help.status.code, 0) << help.err;
  // The help shows the {"req": ...} wrapper that every payload needs.
  EXPECT_NE(help.out.find(R"({"req": )"), std::string::npos) << "the request wrapper is shown";
  const auto registry = ipc_builder();
  // Each registered command must appear on its own line, indented by two spaces, so a command
  // added to the registry but missing from the help fails here.
  for (const auto& command : registry->commands())
    EXPECT_NE(help.out.find("\n  " + command.name + "\n"), std::string::npos) << command.name;
  // Asking for help must not create the store folder.
  EXPECT_FALSE(fs::exists(store_));
}

TEST_F(WorkspaceIpcIntegration, UnknownCommandKeepsTheAnswerAndPointsAtHelp) {
  // A misspelled command name is passed, and no payload.
  auto run = run_driver({"--store", store_.string(), "workspace_lst"});
  EXPECT_EQ(run.status.code, 1);
  // Here the error is a plain string, unlike refusals, whose error is an object with a kind.
  EXPECT_EQ(run.out, R"({"status":"error","error":"Command workspace_lst not found"})" "\n");
  EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
}

// A refusal answers its bare kind and nothing more; with VANDRELS_DEBUG=1 or --verbose (and only
// then) the process also says why on standard error, so the refusal can be traced without a
// debugger. The answer on standard output is the same either way.
TEST_F(WorkspaceIpcIntegration, RefusalReasonsReachTheDebugLogOnlyWhenAskedFor) {
  // missing is never created, which gives the notFound case below.
  const fs::path missing = temp_ / "missing";
  // Making the taken root beforehand makes a create with id "taken" collide with it, which gives
  // the conflict case.
  fs::create_directories(store_ / "workspaces" / "taken");
  write_file(temp_ / "folder" / "a.txt", "a");
  // Builds a workspace_create payload from an id and a source path.
  auto create = [](const std::string& id, const std::string& source) {
    return R"({"req":{"workspaceId":")" + id + R"(","displayName":"W","sourcePath":")" + source + R"("}})";
  };
  // Canonical, because the conflict's reason line quotes the resolved root path.
  const std::string taken_root = (fs::canonical(store_) / "workspaces" / "taken").string();
  struct Case {
    std::string command;
    std::string payload;
    std::string kind;
    std::string reason_line;
  };
  // Each case gives the command, its payload, the kind expected in the answer and the exact line
  // expected on standard error when debugging is on.
  const std::vector<Case> cases = {
      {"review_packet_apply_selected", R"({"req":{"packetId":"p","groupIds":[]}})", "gateBlocked",
       "ipc: gate blocked: apply selected: no group selected\n"},
      {"versioning_restore", R"({"req":{"workspaceId":"w","checkpointId":"  "}})", "gateBlocked",
       "ipc: gate blocked: restore: a blank checkpoint reference\n"},
      {"workspace_create", create("w", "my/folder"), "forbidden", "ipc: forbidden: path is not absolute: \"my/folder\"\n"},
      {"workspace_adopt",
       R"({"req":{"workspaceId":"w","displayName":"W","sourcePath":"folder","sourceMode":"reference-in-place"}})",
       "forbidden", "ipc: forbidden: path is not absolute: \"folder\"\n"},
      {"workspace_create", create("w", missing.string()), "notFound",
       "ipc: not found: path cannot be read: \"" + missing.string() + "\": No such file or directory\n"},
      {"workspace_create", create("taken", (temp_ / "folder").string()), "conflict",
       "ipc: conflict: a folder is already at the workspace root \"" + taken_root + "\"\n"},
  };
  // Starts from the current environment with VANDRELS_DEBUG removed, so an outer setting cannot
  // leak in; nullopt leaves it unset, any other value sets it. --verbose goes right after the
  // driver path, before --store.
  auto run = [&](const Case& c, std::optional<std::string> debug, bool verbose = false) {
    base::Env env = base::Env::current();
    env.unset("VANDRELS_DEBUG");
    if (debug) env.set("VANDRELS_DEBUG", *debug);
    base::CaptureOptions options;
    options.argv = {driver_.string(), "--store", store_.string(), c.command, c.payload};
    if (verbose) options.argv.insert(options.argv.begin() + 1, "--verbose");
    options.env = env.entries();
    options.timeout = std::chrono::minutes(2);
    auto captured = base::run_capture(options);
    EXPECT_TRUE(captured) << (captured ? "" : captured.error().message);
    // A launch failure yields a default Captured, so the checks below fail instead of the test
    // crashing.
    return captured.value_or(base::Captured{});
  };
  // Each case runs four ways: VANDRELS_DEBUG=1, --verbose, unset and "0". Standard output must
  // match in all four; standard error carries the reason line only in the first two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload);
    const base::Captured on = run(c, "1");
    EXPECT_EQ(on.status.code, 1);
    EXPECT_EQ(on.out, "{\"status\":\"error\",\"error\":{\"kind\":\"" + c.kind + "\"}}\n");
    EXPECT_EQ(on.err, c.reason_line);
    const base::Captured verbose = run(c, std::nullopt, true);
    EXPECT_EQ(verbose.status.code, 1);
    EXPECT_EQ(verbose.out, on.out);
    EXPECT_EQ(verbose.err, c.reason_line) << "with --verbose";
    for (const std::optional<std::string>& off : {std::optional<std::string>(), std::optional<std::string>("0")}) {
      const base::Captured quiet = run(c, off);
      EXPECT_EQ(quiet.status.code, 1);
      EXPECT_EQ(quiet.out, on.out);
      EXPECT_EQ(quiet.err, "") << "with VANDRELS_DEBUG " << off.value_or("unset");
    }
  }
  // None of the refused creates left a folder under workspaces; only the pre-made "taken" remains.
  EXPECT_EQ(testing::entries_of(store_ / "workspaces"), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace vandrels::desktop::ipc
