/*
 * Checks the on-disk run store. save_run writes one pretty JSON snapshot per run under
 * harness-runs/<workspace>/<run>.json, with both names passed through sanitize_component and
 * owner-only permissions, and leaves no temporary file behind. load_runs reads the snapshots back
 * in name order and skips anything that is not a regular, well-formed .json file of bounded size.
 * It reports unfinished or still-active runs as interrupted without rewriting their files.
 * remove_workspace_runs deletes one workspace's snapshots.
 */
#include "vandrels/adapters/run_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::adapters {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// A complete row with fixed fields; only the workspace, run id, state and active flag vary.
WorkerRunDto row(std::string workspace, std::string run_id, RunStateDto state = RunStateDto::Completed, bool active = false) {
  WorkerRunDto r;
  r.workspace_id = std::move(workspace);
  r.harness_id = "claude-code";
  r.model_id = "claude-fable-5";
  r.run_mode = "fast";
  r.effort = "high";
  r.thread_id = "chat-1-2";
  r.run_id = std::move(run_id);
  r.title = "Read the brief";
  r.state = state;
  r.active = active;
  r.started_at_ms = 1000;
  r.event_channel = "harness://claude-run-1/events";
  return r;
}

// "workspace/run" labels make the order checks readable.
std::vector<std::string> ids(const std::vector<WorkerRunDto>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.workspace_id + "/" + r.run_id);
  return out;
}

TEST(RunStore, SanitizeComponent) {
  // Characters such as "/", " " and "!" become "_", and non-ASCII input gives one "_" per
  // character, not per byte. Empty, "." and ".." become "_", while ".." inside a longer name is
  // kept.
  for (auto [in, out] : {std::pair{"run-1-2", "run-1-2"}, {"a/b", "a_b"}, {"\xc3\xa4\xc3\xb6", "__"}, {"", "_"}, {".", "_"},
                         {"..", "_"}, {"../x", ".._x"}, {"a b.c_d", "a_b.c_d"}, {"\xf0\x9f\x98\x80!", "__"}})
    EXPECT_EQ(sanitize_component(in), out) << in;
}

TEST(RunStore, SavesAtomicallyPrivateAndPretty) {
  test_support::TempDir temp("vandrels-runs");
  // "ws/1" becomes folder "ws_1" and run id ".." becomes file "_", so both stay inside the store.
  WorkerRunDto r = row("ws/1", "..");
  ASSERT_TRUE(save_run(temp.path(), r));
  r.state = RunStateDto::Failed;
  // Saving the same run again replaces its snapshot: one file remains, with no temporary file
  // beside it.
  ASSERT_TRUE(save_run(temp.path(), r));
  const fs::path file = temp.path() / "harness-runs" / "ws_1" / "_.json";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"_.json"});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read and write the snapshot.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_file(file);
  EXPECT_TRUE(text.starts_with("{\n  \"workspaceId\": \"ws/1\",\n")) << text;
  EXPECT_NE(text.find("\"events\": [],"), std::string::npos) << text;
  // No newline follows the JSON.
  EXPECT_NE(text.back(), '\n');
  // The original workspace id comes back from the JSON, not the sanitized folder name.
  EXPECT_EQ(load_runs(temp.path()), std::vector<WorkerRunDto>{r});
}

TEST(RunStore, LoadMarksUnfinishedRunsInterruptedAndLeavesFilesAsTheyAre) {
  test_support::TempDir temp("vandrels-runs");
  struct Case {
    RunStateDto stored;
    bool active;
    RunStateDto loaded;
  };
  // Created, InProgress and WaitingForApproval load as Interrupted. So does Completed when active
  // was still set. Finished, inactive runs keep their state.
  const Case cases[] = {{RunStateDto::Created, false, RunStateDto::Interrupted},
                        {RunStateDto::InProgress, true, RunStateDto::Interrupted},
                        {RunStateDto::WaitingForApproval, false, RunStateDto::Interrupted},
                        {RunStateDto::Completed, true, RunStateDto::Interrupted},
                        {RunStateDto::Completed, false, RunStateDto::Completed},
                        {RunStateDto::NoChanges, false, RunStateDto::NoChanges}};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_TRUE(save_run(temp.path(), row("ws", "run-" + std::to_string(i), cases[i].stored, cases[i].active)));
  const std::string before = read_file(temp.path() / "harness-runs" / "ws" / "run-1.json");
  const auto rows = load_runs(temp.path());
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows[i].state, cases[i].loaded) << i;
    EXPECT_FALSE(rows[i].active) << i;
  }
  // Loading leaves the snapshot on disk byte for byte as it was.
  EXPECT_EQ(read_file(temp.path() / "harness-runs" / "ws" / "run-1.json"), before);
}

TEST(RunStore, LoadReadsOnlyRegularSnapshotsInNameOrderAndSkipsBadOnes) {
  test_support::TempDir temp("vandrels-runs");
  const fs::path runs = temp.path() / "harness-runs";
  ASSERT_TRUE(save_run(temp.path(), row("b", "run-2")));
  ASSERT_TRUE(save_run(temp.path(), row("a", "run-9")));
  ASSERT_TRUE(save_run(temp.path(), row("a", "run-10")));
  const std::string good = read_file(runs / "a" / "run-9.json");
  // Every file added from here on must be skipped: truncated JSON, trailing text, a wrong-case
  // extension, a leftover .tmp file, and a file directly under harness-runs. So must a snapshot
  // missing a field, a symlink, a directory, a FIFO, an oversized file and a symlinked workspace
  // folder.
  write_file(runs / "a" / "corrupt.json", good.substr(0, good.size() / 2));
  write_file(runs / "a" / "trailing.json", good + " x");
  write_file(runs / "a" / "upper.JSON", good);
  write_file(runs / "a" / "left.json.tmp", good);
  write_file(runs / "loose.json", good);
  std::string untitled = good;
  // Cuts the title key out, from its indentation up to the "state" key.
  untitled.erase(untitled.find("  \"title\""), untitled.find("\"state\"") - untitled.find("  \"title\""));
  write_file(runs / "a" / "untitled.json", untitled);
  fs::create_symlink(runs / "a" / "run-9.json", runs / "a" / "link.json");
  fs::create_directories(runs / "a" / "folder.json");
  // A FIFO opened for reading with no writer would block, so load_runs must skip it without
  // hanging.
  ASSERT_EQ(::mkfifo((runs / "a" / "fifo.json").c_str(), 0600), 0);
  write_file(runs / "a" / "huge.json", std::string(kMaxRunSnapshotBytes + 1, ' '));
  fs::create_symlink(runs / "b", runs / "c");
  // Names sort as strings, so run-10 comes before run-9.
  EXPECT_EQ(ids(load_runs(temp.path())), (std::vector<std::string>{"a/run-10", "a/run-9", "b/run-2"}));
}

TEST(RunStore, LoadOfAMissingFolderIsEmptyAndRemovalTakesOneWorkspace) {
  test_support::TempDir temp("vandrels-runs");
  // A store with no harness-runs folder loads as empty instead of failing.
  EXPECT_TRUE(load_runs(temp.path()).empty());
  ASSERT_TRUE(save_run(temp.path(), row("gone", "run-1")));
  ASSERT_TRUE(save_run(temp.path(), row("kept", "run-1")));
  // Removal deletes one workspace and leaves the others in place.
  ASSERT_TRUE(remove_workspace_runs(temp.path(), "gone"));
  EXPECT_EQ(ids(load_runs(temp.path())), std::vector<std::string>{"kept/run-1"});
}

}  // namespace
}  // namespace vandrels::adapters
