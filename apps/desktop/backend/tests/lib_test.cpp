/*
 * Tests desktop startup. setup() creates the store root under the XDG data directory and registers
 * the AppRuntime, and only then runs the startup update check. When the store root cannot be
 * created, it reports a debug-form error and starts no check. Other tests cover how app_data_dir
 * falls back from XDG_DATA_HOME to HOME, and how build_config_on_thread runs its callback on a
 * separate thread with a large stack. ScopedEnv changes process-wide variables, so these tests
 * assume no other test reads the same variables at the same time.
 */
#include "vandrels/desktop/lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop {
namespace {

namespace fs = std::filesystem;
namespace wv = vandrels::webview;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is saved before the change. A null value unsets the variable instead of setting
  // it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none before.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  // Empty when the variable was unset on entry.
  std::optional<std::string> old_;
};

// Each test gets a fresh App with a generated config managed as state, its own temporary
// directory, and a two-worker task pool.
class Setup : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside SetUp stops the test before its body runs if config generation fails.
  void SetUp() override {
    app_ = wv::App::create();
    auto config = config::generate(wv::AssetTable());
    ASSERT_TRUE(config);
    app_->manage(std::make_shared<config::AppConfig>(std::move(*config)));
  }
  // Records whether the update check started and whether the runtime was registered by then.
  UpdateHooks recording_hooks() {
    UpdateHooks hooks;
    hooks.startup_check = [this](const wv::AppHandle& app) {
      ++checks_;
      // Recording whether the runtime is already present at the moment the hook runs is how the
      // tests check the order of setup's steps.
      runtime_seen_by_check_ = app->state<ipc::AppRuntime>() != nullptr;
    };
    return hooks;
  }

  test_support::TempDir temp_{"vandrels-lib-setup"};
  // Initialised from temp_, which works only because temp_ is declared first, and members are
  // built in declaration order.
  fs::path root_ = temp_.path();
  wv::AppHandle app_;
  base::TaskPool pool_{"commands", 2};
  int checks_ = 0;
  bool runtime_seen_by_check_ = false;
};

TEST_F(Setup, InitialisesTheStoreRootRegistersTheRuntimeThenStartsTheCheck) {
  // With XDG_DATA_HOME pointed at the temporary root, the store lands at
  // root_/app.vandrels.desktop/workspace-store.
  ScopedEnv data("XDG_DATA_HOME", root_.c_str());
  auto registry = ipc::ipc_builder();
  auto done = setup(app_, *registry, pool_, recording_hooks());
  ASSERT_TRUE(done) << done.error();
  auto runtime = app_->state<ipc::AppRuntime>();
  ASSERT_NE(runtime, nullptr);
  // The expected path goes through fs::canonical, so it matches store_root only if store_root is
  // also fully resolved.
  EXPECT_EQ(runtime->store_root(), fs::canonical(root_ / "app.vandrels.desktop" / "workspace-store"));
  EXPECT_TRUE(app_->event_mounted("workspaceRuntimeEvent"));
  EXPECT_EQ(checks_, 1);
  EXPECT_TRUE(runtime_seen_by_check_);
}

TEST_F(Setup, AFailingInitialisationReportsTheDebugFormAndStartsNoCheck) {
  ScopedEnv data("XDG_DATA_HOME", root_.c_str());
  fs::create_directories(root_ / "app.vandrels.desktop");
  // A regular file where the store directory should go makes creating the store root fail.
  std::ofstream(root_ / "app.vandrels.desktop" / "workspace-store") << "a file where the store root belongs";
  auto registry = ipc::ipc_builder();
  auto done = setup(app_, *registry, pool_, recording_hooks());
  ASSERT_FALSE(done);
  // The runtime error is wrapped in a debug-style form: a variant name, then the message in quotes
  // and parentheses.
  EXPECT_TRUE(done.error().starts_with("failed to initialize app runtime: Internal(\"create store root: ")) << done.error();
  EXPECT_TRUE(done.error().ends_with("\")")) << done.error();
  // After a failure, no runtime is registered and the update hook never runs.
  EXPECT_EQ(app_->state<ipc::AppRuntime>(), nullptr);
  EXPECT_EQ(checks_, 0);
}

TEST(AppDataDir, XdgDataHomeElseHome) {
  struct Case {
    const char* data;
    const char* home;
    std::optional<std::string> dir;
  };
  // An absolute XDG_DATA_HOME wins. An unset, empty or relative one falls back to
  // HOME/.local/share. With neither variable set there is no directory.
  const Case cases[] = {
      {"/data", "/home/u", "/data/app.id"},
      {nullptr, "/home/u", "/home/u/.local/share/app.id"},
      {"", "/home/u", "/home/u/.local/share/app.id"},
      {"relative/data", "/home/u", "/home/u/.local/share/app.id"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv home("HOME", c.home);
    auto dir = app_data_dir("app.id");
    // Both sides are turned into optional strings so the no-directory case compares as nullopt.
    // The streamed value labels the failing case.
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.dir) << (c.data ? c.data : "(unset)");
  }
}

TEST(ConfigThread, BuildsOnItsOwnThreadWithAnEightMegabyteStack) {
  pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  // The callback records whether it runs on a different thread from the caller and what stack size
  // its thread has, using the glibc pthread_getattr_np call.
  auto built = build_config_on_thread([&]() -> std::expected<config::AppConfig, std::string> {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return config::generate(wv::AssetTable());
  });
  ASSERT_TRUE(built);
  EXPECT_TRUE(other_thread);
  // GE rather than EQ lets the reported stack be larger than the requested size.
  EXPECT_GE(stack, kConfigThreadStack);
  EXPECT_EQ(built->identifier, "app.vandrels.desktop");

  // An error from the callback itself comes back with thread_not_started false and the callback's
  // message unchanged.
  auto failed = build_config_on_thread([]() -> std::expected<config::AppConfig, std::string> { return std::unexpected("bad version"); });
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().thread_not_started);
  EXPECT_EQ(failed.error().message, "bad version");
}

}  // namespace
}  // namespace vandrels::desktop
