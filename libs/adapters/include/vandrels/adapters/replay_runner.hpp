#pragma once
// The offline controller's runner: no agent, no network, no credentials. Every launch answers a
// recorded stream-json run after a short delay, so sessions, runs, events, closeouts and cancel
// behave as with a real agent. Also the adapter profile of the offline controller.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "vandrels/adapters/launch_settings.hpp"
#include "vandrels/adapters/process_runner.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters {

// The recorded run: five stream-json lines (907 bytes) that end in a successful result.
std::string_view recorded_claude_run();
// What a replay interrupted before its end answers: one result line of subtype "interrupted".
std::string_view interrupted_claude_result();

inline constexpr std::chrono::milliseconds kOfflineReplayDelay{250};

class DelayedReplayClaudeProcessRunner final : public ClaudeProcessRunner {
 public:
  DelayedReplayClaudeProcessRunner(std::string stream, std::chrono::nanoseconds delay)
      : stream_(std::move(stream)), delay_(delay) {}
  // The recorded run after kOfflineReplayDelay.
  static std::shared_ptr<DelayedReplayClaudeProcessRunner> offline();

  // Ignores the launch; never fails. The handle's wait() answers after the delay, or as soon as
  // it is interrupted, and only then hands the stream (or the interrupted result) to the sink.
  ClaudeResult<std::shared_ptr<ClaudeProcessHandle>> spawn(const ClaudeLaunch& launch,
                                                          std::shared_ptr<ClaudeOutputSink> stdout_sink) override;

 private:
  std::string stream_;
  std::chrono::nanoseconds delay_;
};

// The profile of the offline controller; its model id is also the default model of run start.
contracts::ClaudeCodeAdapterProfile offline_claude_profile(const ClaudeLaunchSettings& settings = {});

}  // namespace vandrels::adapters
