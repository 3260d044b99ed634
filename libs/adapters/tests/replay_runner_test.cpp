/*
 * Checks the offline profile and DelayedReplayClaudeProcessRunner, which answers a spawn with a
 * recorded run after a delay instead of starting a process. The profile must pass the same profile
 * and launch checks as a live one. The runner must hand its recording to the sink once, during the
 * first wait. An interrupt during that wait must end it with the interrupted result instead.
 */
#include "vandrels/adapters/replay_runner.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"
#include "vandrels/adapters/launch_rules.hpp"

namespace vandrels::adapters {
namespace {

namespace c = vandrels::contracts;
namespace e = claude_runtime_error;
using testing::CollectingSink;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(OfflineProfile, PassesTheChecksARealLaunchMeets) {
  const c::ClaudeCodeAdapterProfile profile = offline_claude_profile();
  EXPECT_EQ(profile.executable, "claude");
  EXPECT_EQ(profile.managed_settings_ref, "settings://desktop-offline-replay");
  EXPECT_EQ(profile.hook_policy_ref, "policy://desktop-offline-replay-hooks");
  EXPECT_EQ(profile.model_id, "claude-fable-5");
  EXPECT_EQ(profile.named_permission_mode, "acceptEdits");
  ASSERT_EQ(profile.hooks.size(), 1u);
  EXPECT_TRUE(c::validate_claude_code_profile(profile).has_value());
  EXPECT_TRUE(validate_launch_inputs(profile, testing::start_run_spec("Summarise"), "/tmp", "claude-fable-5").has_value());

  c::ClaudeCodeAdapterProfile other_hook = profile;
  // Giving the only hook a different event leaves no pre-tool-use hook, which the launch check
  // refuses.
  other_hook.hooks[0].event = 2;
  EXPECT_EQ(validate_launch_inputs(other_hook, testing::start_run_spec("Summarise"), "/tmp", "claude-fable-5").error(),
            ClaudeRuntimeError{e::UnsafeArgument{"MissingPreToolUseHook"}});

  ClaudeLaunchSettings settings;
  settings.executable = "claude-nightly";
  // Settings override the offline profile's executable.
  EXPECT_EQ(offline_claude_profile(settings).executable, "claude-nightly");
}

TEST(ReplayRunner, AnswersTheRecordedRunAfterItsDelay) {
  auto sink = std::make_shared<CollectingSink>();
  const auto started = Clock::now();
  // An empty ClaudeLaunch is enough, since the replay starts no process.
  auto handle = DelayedReplayClaudeProcessRunner::offline()->spawn(ClaudeLaunch{}, sink);
  ASSERT_TRUE(handle.has_value());
  // spawn returns before the delay and writes nothing yet.
  EXPECT_EQ(sink->bytes(), "");  // nothing before the end
  auto output = (*handle)->wait();
  ASSERT_TRUE(output.has_value());
  // The wait lasts at least kOfflineReplayDelay.
  EXPECT_GE(Clock::now() - started, kOfflineReplayDelay);
  EXPECT_TRUE(output->success);
  EXPECT_EQ(output->stderr_text, "");
  EXPECT_EQ(sink->bytes(), recorded_claude_run());

  auto again = (*handle)->wait();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->success);
  EXPECT_EQ(sink->bytes(), recorded_claude_run());  // handed over once
  EXPECT_TRUE((*handle)->interrupt().has_value());  // too late to change the answer
  EXPECT_TRUE((*handle)->wait()->success);
}

TEST(ReplayRunner, AnInterruptEndsTheWaitWithTheInterruptedResult) {
  // A 60-second delay that the interrupt must cut short.
  DelayedReplayClaudeProcessRunner runner("never shown\n", 60s);
  auto sink = std::make_shared<CollectingSink>();
  auto handle = runner.spawn(ClaudeLaunch{"ignored", {"--"}, "/nowhere"}, sink);
  ASSERT_TRUE(handle.has_value());
  // Interrupts from another thread; the second call shows that a repeated interrupt also succeeds.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE((*handle)->interrupt().has_value());
    EXPECT_TRUE((*handle)->interrupt().has_value());
  });
  const auto started = Clock::now();
  auto output = (*handle)->wait();
  canceller.join();
  ASSERT_TRUE(output.has_value());
  EXPECT_LT(Clock::now() - started, 30s);  // the latency itself is measured by the benchmark
  EXPECT_FALSE(output->success);
  // The sink receives the interrupted result in place of the recording.
  EXPECT_EQ(sink->bytes(), interrupted_claude_result());
}

}  // namespace
}  // namespace vandrels::adapters
