// The Customize commands through the command-line driver: two processes that list the installed
// state of a fresh workspace at the same time seed it once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <latch>
#include <thread>

#include "vandrels/base/json.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/store/connection.hpp"
#include "vandrels/store/pool.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, with the store path inside it, and reads the driver
// executable from the environment in SetUp.
class CustomizeIpcIntegration : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal in SetUp, so gtest skips the test body when VANDRELS_IPC is
  // unset.
  void SetUp() override {
    const char* driver = std::getenv("VANDRELS_IPC");
    ASSERT_NE(driver, nullptr) << "VANDRELS_IPC must name the vandrels-ipc executable";
    driver_ = driver;
  }

  // Runs one driver process with the store flag, command name and JSON payload as separate argv
  // entries, inheriting this process's environment. A launch failure is recorded without stopping
  // the test, and a default-constructed Captured is returned in its place.
  base::Captured drive(const std::string& command, const std::string& payload) {
    base::CaptureOptions options;
    options.argv = {driver_.string(), "--store", store_.string(), command, payload};
    options.env = base::Env::current().entries();
    options.timeout = std::chrono::minutes(2);
    auto run = base::run_capture(options);
    EXPECT_TRUE(run) << (run ? "" : run.error().message);
    return run.value_or(base::Captured{});
  }

  testing::TempDir temp_;
  fs::path driver_;
  // Initialised from temp_, so it must stay declared after temp_; members are built in declaration
  // order.
  fs::path store_ = temp_ / "store";
};

TEST_F(CustomizeIpcIntegration, TwoProcessesListingAFreshWorkspaceSeedItOnce) {
  testing::write_file(temp_ / "folder" / "a.txt", "a");
  auto created = drive("workspace_create", R"({"req":{"workspaceId":"ws1","displayName":"One","sourcePath":")" +
                                               (temp_ / "folder").string() + R"("}})");
  ASSERT_TRUE(created.status.success()) << created.out << created.err;

  // A third connection holds the write lock while both processes start, so both reach the
  // seeding while the other is there too.
  auto holder = store::Pool::open(store_ / "workspace-store.sqlite3");
  ASSERT_TRUE(holder) << holder.error().message;
  // Opened once the holder's BEGIN IMMEDIATE has succeeded, so the drivers below are started only
  // while the write lock is held.
  std::latch locked(1);
  std::thread hold([&] {
    auto held = holder->run([&](store::Connection& c) -> store::StoreResult<void> {
      TRYV(c.execute("BEGIN IMMEDIATE"));
      locked.count_down();
      // Holds the lock for 2.5 seconds, the window in which both driver processes must start and
      // queue on the store.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      return c.execute("COMMIT");
    });
    EXPECT_TRUE(held) << held.error().message;
  });
  locked.wait();

  base::Captured first, second;
  const std::string req = R"({"req":{"workspaceId":"ws1"}})";
  // Each thread writes only its own Captured, and both are joined before either is read.
  std::thread a([&] { first = drive("customize_installed_state_list", req); });
  std::thread b([&] { second = drive("customize_installed_state_list", req); });
  a.join();
  b.join();
  hold.join();
  ASSERT_TRUE(first.status.success()) << first.out << first.err;
  ASSERT_TRUE(second.status.success()) << second.out << second.err;
  // Identical output shows that the two processes saw the same seeded state, whichever one seeded
  // it.
  EXPECT_EQ(first.out, second.out);
  auto answer = base::parse_json(first.out).value();
  EXPECT_EQ(answer.find("data")->find("states")->as_array().size(), 4u);

  // The store file itself, opened after both processes ended: one set of nine rows.
  auto runtime = AppRuntime::initialize(store_);
  ASSERT_TRUE(runtime);
  // The four subqueries add up to one scalar row, so a single step reads the total.
  auto counted = (*runtime)->pool().run([](store::Connection& c) -> store::StoreResult<std::int64_t> {
    auto st = TRY(c.prepare(
        "SELECT (SELECT COUNT(*) FROM installed_packages) + (SELECT COUNT(*) FROM package_update_offers) + "
        "(SELECT COUNT(*) FROM package_skipped_versions) + (SELECT COUNT(*) FROM org_catalog_policies)"));
    TRY(st.step());
    return st.column_int64(0);
  });
  // value_or(-1) makes a failed query show up as a mismatch instead of throwing.
  EXPECT_EQ(counted.value_or(-1), 9);
  // Drops the runtime before the driver runs again, so this process keeps no open pool on the
  // store meanwhile.
  runtime->reset();

  // Skipping a version of a seeded package must leave its availability "installed"; the check is a
  // substring match on the raw output.
  auto skipped = drive("package_update_skip",
                       R"({"req":{"workspaceId":"ws1","packageId":"vandrel-transcript-to-stories","version":"1.1.0"}})");
  EXPECT_NE(skipped.out.find(R"("availability":"installed")"), std::string::npos) << skipped.out;
  // An upgrade of a seeded package is staged, not applied: its answer carries the needsReview UI
  // state.
  auto staged = drive("package_install",
                      R"({"req":{"workspaceId":"ws1","packageId":"pack.pm-teamwork.starter","lifecycleAction":"upgrade"}})");
  EXPECT_NE(staged.out.find(R"("uiState":"needsReview")"), std::string::npos) << staged.out;
}

}  // namespace
}  // namespace vandrels::desktop::ipc
