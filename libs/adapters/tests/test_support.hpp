#pragma once
// What the adapter tests share: run and session requests shaped like the desktop's, the fake
// agent script (tests/fixtures/fake-claude) and a sink that collects what a process printed.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vandrels/adapters/process_runner.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters::testing {

namespace c = vandrels::contracts;
using namespace std::chrono_literals;

// Generous: the tests must hold on a loaded two-core machine.
constexpr auto kLong = std::chrono::milliseconds(20'000);

inline std::filesystem::path fixtures() { return VANDRELS_ADAPTERS_FIXTURES; }
inline std::filesystem::path fake_claude() { return fixtures() / "fake-claude"; }

// The fake agent is started by bare name, as the real one is: its folder goes first on PATH.
inline void put_fixtures_on_path() {
  const char* path = std::getenv("PATH");
  const std::string dir = fixtures().string();
  if (path != nullptr && std::string_view(path).starts_with(dir + ":")) return;
  ::setenv("PATH", (dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

inline c::ClaudeCodeAdapterProfile live_profile(std::string executable = "fake-claude") {
  c::ClaudeCodeAdapterProfile profile;
  profile.executable = std::move(executable);
  profile.managed_settings_ref = "settings://desktop-live";
  profile.hook_policy_ref = "policy://desktop-live-hooks";
  profile.model_id = "claude-fable-5";
  profile.hooks = {c::ClaudeCodeHook{"policy://desktop-live-hooks", c::kPreToolUseHookEvent, c::kMandatoryHookMode}};
  profile.named_permission_mode = "acceptEdits";
  return profile;
}

inline c::SessionSpec session_spec(std::optional<std::string> cwd) {
  c::SessionSpec spec;
  spec.workspace_id = c::WorkspaceId("ws-1");
  spec.isolation.runtime_cwd = std::move(cwd);
  spec.isolation.level = 1;
  spec.display_name = "Chat";
  return spec;
}

// A run request that passes validation; `run_mode` 1 may edit, 0 plans.
inline c::StartRunSpec start_run_spec(std::string prompt, std::uint8_t run_mode = 1, std::string model = "") {
  c::HarnessRunRequest request{c::AdapterId("claude-code"), std::move(model), c::WorkspaceId("ws-1"), c::ThreadId("chat-1"),
                               std::move(prompt), "managed-workspace", "policy://desktop-live", std::nullopt,
                               c::RetentionClass::NoTraining};
  c::ConsentVerdict consent{c::WorkspaceId("ws-1"), "ws-1", c::ThreadId("chat-1"), c::RunId("pending-desktop-run"),
                            std::nullopt, "policy://desktop-live", c::protocol_consent_target::ConversationOnly{},
                            c::ProtocolActionKind::ToolCall};
  return c::StartRunSpec{std::move(request),
                         std::move(consent),
                         *c::ValidatedSessionSpec::validate(session_spec("/tmp")),
                         std::nullopt,
                         "policy://desktop-live",
                         std::nullopt,
                         run_mode,
                         2,
                         c::RetentionClass::NoTraining};
}

// Keeps everything handed to it, and lets a test wait until some text has arrived.
class CollectingSink final : public ClaudeOutputSink {
 public:
  void consume(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
    arrived_.notify_all();
  }
  bool wait_for(std::string_view needle) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kLong, [&] { return bytes_.find(needle) != std::string::npos; });
  }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string bytes_;
};

// Polls until `done` holds or the long bound passes; answers whether it held.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds step = 5ms) {
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace vandrels::adapters::testing
