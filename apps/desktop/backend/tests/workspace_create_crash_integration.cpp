// A creation killed with SIGKILL at chosen moments, through the command-line driver: the driver
// is held at a named point (VANDRELS_HOLD_AT) and killed from here, the way a crash meets it.
// Afterwards the id can be created again, nothing of the dead creation stays, and a creation
// killed after its row was written is a working workspace.
//
// The driver's path comes from VANDRELS_IPC (set by the build's test registration).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class WorkspaceCreateCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* driver = std::getenv("VANDRELS_IPC");
    ASSERT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    driver_ = driver;
    write_file(source_ / "akte" / "klage.txt", "Klage\n");
    write_file(source_ / ".hidden", "h");
    fs::create_directories(source_ / "leer");
  }

  std::string create_req(const std::string& id) const {
    return R"({"req":{"workspaceId":")" + id + R"(","displayName":"Akte","sourcePath":")" + source_.string() + R"("}})";
  }

  // One driver call to its end; answers the exit code and the answer line.
  std::pair<int, std::string> drive(const std::string& command, const std::string& payload) {
    base::CaptureOptions options;
    options.argv = {driver_.string(), "--store", store_.string(), command, payload};
    options.env = base::Env::current().unset("VANDRELS_HOLD_AT").entries();
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    if (!run) {
      ADD_FAILURE() << run.error().message;
      return {-1, ""};
    }
    return {run->status.code, run->out};
  }

  // Starts a driver call that holds at `point`, and answers it once it is held there.
  base::Process start_held(const std::string& point, const std::string& command, const std::string& payload) {
    const fs::path err_file = temp_ / ("held-" + std::to_string(++held_count_) + ".err");
    base::Fd err(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    base::SpawnOptions options;
    options.argv = {driver_.string(), "--store", store_.string(), command, payload};
    options.env = base::Env::current().set("VANDRELS_HOLD_AT", point).entries();
    options.out = base::Stdio::null;
    options.err = base::Stdio::descriptor;
    options.err_fd = err.get();
    auto child = base::Process::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error().message;
      std::abort();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (testing::read_file(err_file).find("held at " + point) == std::string::npos) {
      auto ended = child->try_wait();
      if (!ended || *ended) {
        ADD_FAILURE() << "the driver ended before " << point << ": " << testing::read_file(err_file);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the driver never reached " << point;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::move(*child);
  }

  static void kill_hard(base::Process& child) {
    ASSERT_TRUE(child.kill(SIGKILL));
    auto ended = child.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->signal, SIGKILL);
  }

  fs::path workspaces() const { return fs::canonical(store_) / "workspaces"; }

  // The user's folder and the managed copy hold the same files, byte for byte.
  void expect_same_tree(const fs::path& copy) {
    base::CaptureOptions options;
    options.argv = {"diff", "-r", source_.string(), copy.string()};
    options.env = base::Env::current().entries();
    auto run = base::run_capture(options);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->status.success()) << run->out << run->err;
  }

  testing::TempDir temp_;
  fs::path driver_;
  fs::path source_ = temp_ / "export";
  fs::path store_ = temp_ / "store";
  int held_count_ = 0;
};

TEST_F(WorkspaceCreateCrash, KilledBeforeItsRowLeavesNothingAndTheIdIsFree) {
  for (const std::string point : {"workspace_create:before_move_into_place", "workspace_create:before_row"}) {
    SCOPED_TRACE(point);
    base::Process held = start_held(point, "workspace_create", create_req("akte-1"));
    kill_hard(held);
    EXPECT_FALSE(testing::entries_of(workspaces()).empty()) << "the dead creation left something to sweep";

    // The next process sweeps at start-up: no row, no folder of any name.
    EXPECT_EQ(drive("workspace_list", "{}").second, R"({"status":"ok","data":{"workspaces":[],"uiState":"success"}})" "\n");
    EXPECT_EQ(testing::entries_of(workspaces()), std::vector<std::string>{}) << "leftovers stay";

    auto [code, answer] = drive("workspace_create", create_req("akte-1"));
    ASSERT_EQ(code, 0) << answer;
    expect_same_tree(workspaces() / "akte-1" / "source");
    EXPECT_EQ(drive("versioning_create_save_point", R"({"req":{"workspaceId":"akte-1","label":"after"}})").first, 0);
    EXPECT_EQ(drive("workspace_delete_permanently", R"({"req":{"workspaceId":"akte-1"}})").first, 0);
    ASSERT_EQ(testing::entries_of(workspaces()), std::vector<std::string>{});
  }
}

TEST_F(WorkspaceCreateCrash, KilledAfterItsRowIsAWorkingWorkspace) {
  base::Process held = start_held("workspace_create:before_settled", "workspace_create", create_req("akte-2"));
  kill_hard(held);

  auto [listed_code, listed] = drive("workspace_list", "{}");
  EXPECT_NE(listed.find(R"("workspaceId":"akte-2")"), std::string::npos) << listed;
  EXPECT_FALSE(fs::exists(workspaces() / "akte-2" / ".vandrels" / "creation-pending")) << "the start-up sweep settles it";
  expect_same_tree(workspaces() / "akte-2" / "source");
  EXPECT_EQ(drive("versioning_create_save_point", R"({"req":{"workspaceId":"akte-2","label":"after"}})").first, 0);
  EXPECT_EQ(drive("workspace_create", create_req("akte-2")).second, R"({"status":"error","error":{"kind":"conflict"}})" "\n");
  EXPECT_EQ(testing::entries_of(workspaces()), std::vector<std::string>{"akte-2"});
}

TEST_F(WorkspaceCreateCrash, ALiveCreationIsNotSweptAndTheNextCreationSweepsADeadOne) {
  // This process's runtime starts before the crash, so only the creation's own sweep can help.
  auto runtime = AppRuntime::initialize(store_);
  ASSERT_TRUE(runtime);
  base::Process held = start_held("workspace_create:before_row", "workspace_create", create_req("akte-3"));

  // Another process starting while the creation runs leaves it alone.
  drive("workspace_list", "{}");
  EXPECT_TRUE(fs::exists(workspaces() / "akte-3" / "source" / "akte" / "klage.txt"));

  kill_hard(held);
  auto created = create_workspace_with_source_mode(**runtime, "akte-3", "Akte", source_, WorkspaceSourceModeDto::CopyIn);
  ASSERT_TRUE(created) << debug_form(created.error());
  expect_same_tree(created->managed_path);
  EXPECT_EQ(testing::entries_of(workspaces()), std::vector<std::string>{"akte-3"});
}

}  // namespace
}  // namespace vandrels::desktop::ipc
