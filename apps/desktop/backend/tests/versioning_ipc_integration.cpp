// A restore killed (kill -9) at a chosen moment, through the command-line driver, one process per
// call: the next process settles what the killed one left, before anything else touches the
// workspace, and nothing the user made is lost. And restores and save points run by two processes
// at once on one workspace, as a script beside the app would.
//
// The driver's path comes from VANDRELS_IPC (set by the build's test registration).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/process.hpp"
#include "checkpoint_tree_support.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using State = std::map<std::string, std::string>;
using testing::write_file;

bool ok(const base::Json& answer) { return base::to_text(answer).starts_with(R"({"status":"ok")"); }

class RestoreKillIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* driver = std::getenv("VANDRELS_IPC");
    ASSERT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    driver_ = driver;
    const fs::path src = temp_ / "folder";
    write_file(src / "a.txt", "original");
    write_file(src / "docs/b.txt", "b");
    base::Json created = drive("workspace_create", R"({"req":{"workspaceId":"ws","displayName":"W","sourcePath":")" +
                                                       src.string() + R"("}})");
    ASSERT_TRUE(ok(created)) << base::to_text(created);
    managed_ = fs::canonical(store_) / "workspaces" / "ws" / "source";
    versioning_ = managed_.parent_path() / ".vandrels" / "versioning";
    // The row moves off the initial checkpoint, so a row left behind by a restore shows.
    ASSERT_TRUE(ok(drive("versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":"mine"}})")));
    // Everything the user made since: edits, a new file, links (one dangling), a FIFO, a folder
    // of its own named ".vandrels", empty folders.
    write_file(managed_ / "a.txt", "edited");
    write_file(managed_ / "new/c.txt", "new");
    fs::create_symlink("a.txt", managed_ / "link");
    fs::create_symlink("nowhere", managed_ / "docs/dangling");
    ASSERT_EQ(::mkfifo((managed_ / "pipe").c_str(), 0600), 0);
    write_file(managed_ / "docs/.vandrels/notes.txt", "a nested store");
    fs::create_directories(managed_ / "empty/inner");
    pristine_ = test_support::full_state(managed_);
  }

  base::Json drive(const std::string& command, const std::string& payload) {
    base::CaptureOptions options;
    options.argv = {driver_.string(), "--store", store_.string(), command, payload};
    options.env = base::Env::current().entries();
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    EXPECT_TRUE(run) << (run ? "" : run.error().message);
    if (!run) return {};
    auto answer = base::parse_json(run->out);
    EXPECT_TRUE(answer) << run->out << run->err;
    return answer.value_or(base::Json());
  }

  // Starts a restore to the initial checkpoint, holds it just before its n-th operation of a
  // kind, and kills it there with SIGKILL from here.
  void restore_killed_at(const std::string& hold) {
    const fs::path marker = temp_ / "held";
    fs::remove(marker);
    base::SpawnOptions options;
    options.argv = {driver_.string(), "--store", store_.string(), "versioning_restore",
                    R"({"req":{"workspaceId":"ws","checkpointId":"initial"}})"};
    options.env = base::Env::current().set("VANDRELS_IPC_HOLD_AT", hold).set("VANDRELS_IPC_HOLD_FILE", marker.string()).entries();
    options.out = base::Stdio::null;
    options.err = base::Stdio::null;
    auto child = base::Process::spawn(options);
    ASSERT_TRUE(child) << child.error().message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(marker)) << "the restore never reached " << hold;
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    auto ended = child->wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->signal, SIGKILL);
  }

  // The files that differ between the row's current checkpoint and ref, as the diff answers.
  std::string diff_from_current(const std::string& ref) {
    base::Json answer =
        drive("versioning_diff", R"({"req":{"workspaceId":"ws","fromRef":"current","toRef":")" + ref + R"("}})");
    EXPECT_TRUE(ok(answer)) << base::to_text(answer);
    const base::Json* data = answer.find("data");
    const base::Json* paths = data ? data->find("changedPaths") : nullptr;
    return paths ? base::to_text(*paths) : "";
  }

  // Every command works on the workspace again, and restoring the state saved before the
  // restore gives back everything the user made.
  void expect_workspace_whole() {
    // The killed restore secured the user's state first, under the only such save point so far.
    const std::string label = before_restore_label();
    EXPECT_TRUE(ok(drive("workspace_get", R"({"req":{"workspaceId":"ws"}})")));
    EXPECT_TRUE(ok(drive("versioning_restore", R"({"req":{"workspaceId":"ws","checkpointId":"initial"}})")));
    EXPECT_EQ(diff_from_current("initial"), "[]");
    EXPECT_EQ(test_support::full_state(managed_)["a.txt"], test_support::full_state(temp_ / "folder")["a.txt"]);
    EXPECT_TRUE(ok(drive("versioning_restore", R"({"req":{"workspaceId":"ws","checkpointId":")" + label + R"("}})")));
    EXPECT_EQ(test_support::full_state(managed_), pristine_);
    EXPECT_FALSE(fs::exists(versioning_ / "restore-backup"));
    EXPECT_FALSE(fs::exists(versioning_ / "restore-stage"));
    EXPECT_FALSE(fs::exists(managed_.parent_path() / ".vandrels" / "restore-journal.json"));
  }

  // The name of the one "Before restore" save point there is.
  std::string before_restore_label() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(versioning_ / "save_points")) {
      const std::string hex = entry.path().stem().string();
      std::string name;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      if (name.starts_with("Before restore ")) names.push_back(name);
    }
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : names.front();
  }

  testing::TempDir temp_;
  fs::path driver_;
  fs::path store_ = temp_ / "store";
  fs::path managed_;
  fs::path versioning_;
  State pristine_;
};

// Between the two renames of the swap: the workspace's folder is parked as the backup and the
// restored copy is not in place yet. The checkpoint the restore takes first makes four renames:
// the two new contents of the user's edits, its snapshot and the stat cache.
TEST_F(RestoreKillIntegration, KilledBetweenTheRenamesTheNextProcessPutsTheFolderBack) {
  restore_killed_at("rename:6");
  ASSERT_FALSE(fs::exists(managed_)) << "held at the wrong moment";
  ASSERT_TRUE(fs::exists(versioning_ / "restore-backup"));

  // The next process, whatever it is asked, finds the folder where it was, holding exactly what
  // the user made, and the row still on the checkpoint it named.
  EXPECT_EQ(diff_from_current("mine"), "[]");
  EXPECT_EQ(test_support::full_state(managed_), pristine_);
  EXPECT_FALSE(fs::exists(versioning_ / "restore-backup"));
  expect_workspace_whole();
}

// After the swap, before the row names the restored checkpoint.
TEST_F(RestoreKillIntegration, KilledBeforeTheRowMovedTheRowFollowsTheTree) {
  restore_killed_at("remove:1");
  ASSERT_TRUE(fs::exists(managed_));
  ASSERT_EQ(testing::read_file(managed_ / "a.txt"), "original") << "held at the wrong moment";

  // The tree is the initial one; so is the row now, and what no checkpoint holds is still there.
  EXPECT_EQ(diff_from_current("initial"), "[]");
  State kept = test_support::full_state(managed_);
  for (const char* rel : {"link", "docs/dangling", "pipe", "docs/.vandrels/notes.txt", "empty/inner"})
    EXPECT_EQ(kept[rel], pristine_[rel]) << rel;
  expect_workspace_whole();
}

// A restore and a save point, or two restores, started at once by two processes on one workspace,
// round after round on the same workspace: whichever takes the workspace first runs whole, the
// other answers Conflict or runs after it, and the row's current checkpoint always names the tree
// on disk.
TEST_F(RestoreKillIntegration, TwoProcessesRestoringAndSavingAtOnceKeepRowAndTreeTogether) {
  // Two save points with trees of their own, so which restore ran last shows in the files.
  write_file(managed_ / "a.txt", "one");
  ASSERT_TRUE(ok(drive("versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":"one"}})")));
  write_file(managed_ / "a.txt", "two");
  ASSERT_TRUE(ok(drive("versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":"two"}})")));
  const std::optional<std::string> tree_one = testing::checkpoint_tree(store_, "ws", "one");
  const std::optional<std::string> tree_two = testing::checkpoint_tree(store_, "ws", "two");
  ASSERT_TRUE(tree_one && tree_two);
  ASSERT_NE(*tree_one, *tree_two);
  auto restore = [&](const std::string& target) {
    return drive("versioning_restore", R"({"req":{"workspaceId":"ws","checkpointId":")" + target + R"("}})");
  };
  auto answered_conflict = [](const base::Json& answer) {
    return base::to_text(answer).find(R"("kind":"conflict")") != std::string::npos;
  };

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool two_restores = round % 2 == 1;
    const std::string first = round % 4 < 2 ? "one" : "two";
    const std::string second = first == "one" ? "two" : "one";
    const std::string label = "race " + std::to_string(round);
    // An edit no checkpoint holds yet, which a restore would set aside and a save point capture.
    const std::string edit = "edited in round " + std::to_string(round);
    write_file(managed_ / "a.txt", edit);
    const std::string before = testing::live_tree(store_, "ws");

    auto one = std::async(std::launch::async, [&] { return restore(first); });
    auto two = std::async(std::launch::async, [&] {
      return two_restores ? restore(second)
                          : drive("versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":")" + label + R"("}})");
    });
    const base::Json a = one.get(), b = two.get();
    for (const base::Json* answer : {&a, &b})
      EXPECT_TRUE(ok(*answer) || answered_conflict(*answer)) << base::to_text(*answer);

    // The row and the files agree, whatever ran.
    const std::string live = testing::live_tree(store_, "ws");
    EXPECT_EQ(testing::checkpoint_tree(store_, "ws", "current"), live);
    const std::optional<std::string> first_tree = testing::checkpoint_tree(store_, "ws", first);
    if (two_restores) {
      std::set<std::string> restored;
      if (ok(a)) restored.insert(*first_tree);
      if (ok(b)) restored.insert(*testing::checkpoint_tree(store_, "ws", second));
      if (restored.empty()) {
        EXPECT_EQ(live, before) << "a restore that answered Conflict changed the files";
        EXPECT_EQ(testing::read_file(managed_ / "a.txt"), edit);
      } else {
        EXPECT_TRUE(restored.contains(live)) << "the files are no restored checkpoint's";
      }
    } else {
      if (ok(a)) {
        EXPECT_EQ(live, first_tree) << "the files are not the restored checkpoint's";
        EXPECT_EQ(diff_from_current(first), "[]");
      } else {
        EXPECT_EQ(testing::read_file(managed_ / "a.txt"), edit);
      }
      const std::optional<std::string> saved = testing::checkpoint_tree(store_, "ws", label);
      if (ok(b)) {
        // Taken before the restore it holds the edit; after it, the restored tree.
        ASSERT_TRUE(saved) << "the save point answered ok and is not there";
        EXPECT_TRUE(*saved == before || (ok(a) && saved == first_tree)) << "the save point holds neither tree";
      } else {
        EXPECT_FALSE(saved) << "a save point that answered Conflict was recorded";
      }
    }
    // Nothing of a restore is left half done.
    EXPECT_FALSE(fs::exists(versioning_ / "restore-backup"));
    EXPECT_FALSE(fs::exists(versioning_ / "restore-stage"));
    EXPECT_FALSE(fs::exists(managed_.parent_path() / ".vandrels" / "restore-journal.json"));
  }

  // Every command works on the workspace afterwards.
  EXPECT_TRUE(ok(drive("workspace_get", R"({"req":{"workspaceId":"ws"}})")));
  write_file(managed_ / "a.txt", "after the races");
  EXPECT_TRUE(ok(drive("versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":"after"}})")));
  EXPECT_TRUE(ok(restore("one")));
  EXPECT_EQ(diff_from_current("one"), "[]");
  EXPECT_EQ(testing::read_file(managed_ / "a.txt"), "one");
  EXPECT_TRUE(ok(restore("after")));
  EXPECT_EQ(testing::read_file(managed_ / "a.txt"), "after the races");
  EXPECT_EQ(testing::checkpoint_tree(store_, "ws", "current"), testing::live_tree(store_, "ws"));
  EXPECT_TRUE(ok(restore("initial")));
  EXPECT_EQ(test_support::full_state(managed_)["a.txt"], test_support::full_state(temp_ / "folder")["a.txt"]);
}

// A save point's checkpoint killed (kill -9) at each file operation of each kind in turn: the
// store stays readable, and the next process's checkpoint of the same tree is taken whole and
// names exactly the tree on disk, with nothing of the killed one left behind.
TEST_F(RestoreKillIntegration, ACheckpointKilledAtAnyStepLeavesTheStoreReadableAndTheNextOneRight) {
  const fs::path marker = temp_ / "held";
  int round = 0;
  std::map<std::string, int> held;  // kind -> operations the save point was killed at
  for (const char* op : {"mkdir", "write", "rename", "read"}) {
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 100) << op;
      const std::string at = std::string(op) + ":" + std::to_string(nth);
      SCOPED_TRACE("killed at " + at);
      // New content every round, so every killed checkpoint has contents and a snapshot to make.
      write_file(managed_ / "docs/round.txt", "round " + std::to_string(round++));
      fs::remove(marker);
      base::SpawnOptions options;
      options.argv = {driver_.string(), "--store", store_.string(), "versioning_create_save_point",
                      R"({"req":{"workspaceId":"ws","label":"killed )" + at + R"("}})"};
      options.env = base::Env::current().set("VANDRELS_IPC_HOLD_AT", at).set("VANDRELS_IPC_HOLD_FILE", marker.string()).entries();
      options.out = base::Stdio::null;
      options.err = base::Stdio::null;
      auto child = base::Process::spawn(options);
      ASSERT_TRUE(child) << child.error().message;
      std::optional<base::ExitStatus> ended;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!fs::exists(marker) && !ended && std::chrono::steady_clock::now() < deadline) {
        auto status = child->wait_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(status);
        ended = *status;
      }
      if (ended && !fs::exists(marker)) break;  // the save point has no such operation: next kind
      ASSERT_TRUE(fs::exists(marker)) << "neither held nor ended";
      ++held[op];
      ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
      auto killed = child->wait_for(std::chrono::seconds(30));
      ASSERT_TRUE(killed && *killed);
      EXPECT_EQ((*killed)->signal, SIGKILL);

      const std::string label = "after " + at;
      const base::Json answer =
          drive("versioning_create_save_point", R"({"req":{"workspaceId":"ws","label":")" + label + R"("}})");
      ASSERT_TRUE(ok(answer)) << base::to_text(answer);
      const std::string live = testing::live_tree(store_, "ws");
      EXPECT_EQ(testing::checkpoint_tree(store_, "ws", label), live);
      EXPECT_EQ(testing::checkpoint_tree(store_, "ws", "current"), live);
      auto versions = versioning::VersioningStore::initialize(managed_.parent_path());
      ASSERT_TRUE(versions);
      auto snapshot = versions->file_tree_snapshot(live);
      ASSERT_TRUE(snapshot) << snapshot.error().display();
      EXPECT_EQ(versioning::hash_tree(*snapshot).value_or(""), live);
      for (const fs::path& dir : {versioning_ / "objects" / "file_trees", versioning_ / "objects" / "file_lists",
                                  versioning_ / "objects" / "content", versioning_})
        for (const auto& entry : fs::directory_iterator(dir))
          EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp") ||
                       entry.path().filename().string().starts_with(".tmp-"))
              << entry.path() << " is left over";
    }
  }
  // A save point after an edit creates, writes, renames and reads: every kind was killed at.
  for (const char* op : {"mkdir", "write", "rename", "read"}) EXPECT_GE(held[op], 1) << op;
  // And the store still restores: back to the initial tree and to the last save point.
  EXPECT_TRUE(ok(drive("versioning_restore", R"({"req":{"workspaceId":"ws","checkpointId":"initial"}})")));
  EXPECT_EQ(diff_from_current("initial"), "[]");
  EXPECT_TRUE(ok(drive("versioning_restore", R"({"req":{"workspaceId":"ws","checkpointId":"after write:1"}})")));
  EXPECT_EQ(testing::live_tree(store_, "ws"), testing::checkpoint_tree(store_, "ws", "after write:1"));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
