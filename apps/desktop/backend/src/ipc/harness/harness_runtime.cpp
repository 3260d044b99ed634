/*
 * Builds and serves the harness runtime: an offline controller driven by a delayed replay runner
 * and a live controller that runs the real process with the desktop's live settings and hook
 * policy, plus the guarded live-runtime preference read once from the environment. It also holds
 * the helpers the harness commands share: mapping controller errors to command errors, minting
 * durable ids and reading the wall clock.
 */
#include "ipc/harness/harness_runtime.hpp"

#include <cstdlib>
#include <cstring>

#include "vandrels/adapters/process_runner.hpp"
#include "vandrels/adapters/replay_runner.hpp"
#include "vandrels/base/clock.hpp"
#include "vandrels/base/record.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;

// References the live profile puts in place of the offline profile's settings and hook policy.
inline constexpr std::string_view kLiveManagedSettingsRef = "settings://desktop-live";
inline constexpr std::string_view kLiveHookPolicyRef = "policy://desktop-live-hooks";

bool live_preference_from_environment(const char* value) {
  // An unset variable means on; the match is exact and case-sensitive, so e.g. "FALSE" or "1" also
  // leave it on.
  if (value == nullptr) return true;
  return std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

c::ClaudeCodeAdapterProfile live_claude_profile() {
  c::ClaudeCodeAdapterProfile profile = adapters::offline_claude_profile();
  profile.managed_settings_ref = std::string(kLiveManagedSettingsRef);
  profile.hook_policy_ref = std::string(kLiveHookPolicyRef);
  // Each hook of the copied profile also gets the live policy, so no hook keeps the offline one.
  for (c::ClaudeCodeHook& hook : profile.hooks) hook.policy = std::string(kLiveHookPolicyRef);
  return profile;
}

// Both controllers are built up front, so controller(live) always has an object to return.
HarnessRuntime::HarnessRuntime(bool live_preference)
    : offline_(std::make_unique<adapters::ClaudeCodeSessionController>(adapters::offline_claude_profile(),
                                                                        adapters::DelayedReplayClaudeProcessRunner::offline())),
      live_(std::make_unique<adapters::ClaudeCodeSessionController>(live_claude_profile(),
                                                                     std::make_shared<adapters::StdClaudeProcessRunner>())),
      live_preference_("harness live-runtime setting", live_preference) {}

std::unique_ptr<HarnessRuntime> HarnessRuntime::for_environment() {
  // The environment is read only here; later changes go through set_live_runtime.
  return std::make_unique<HarnessRuntime>(live_preference_from_environment(std::getenv(std::string(kHarnessLiveEnv).c_str())));
}

std::expected<bool, IpcErrorDto> HarnessRuntime::live_runtime_enabled() const {
  // A poisoned guard becomes an internal error with the guard's message.
  auto value = live_preference_.with([](const bool& enabled) { return enabled; });
  if (!value) return std::unexpected(IpcErrorDto::internal(value.error().message));
  return *value;
}

std::expected<bool, IpcErrorDto> HarnessRuntime::set_live_runtime(bool enabled) {
  auto value = live_preference_.with([&](bool& stored) {
    stored = enabled;
    return stored;
  });
  if (!value) return std::unexpected(IpcErrorDto::internal(value.error().message));
  return *value;
}

IpcErrorDto map_session_controller_error(const c::SessionControllerError& error) {
  namespace ce = c::session_controller_error;
  // Harness failures become internal errors with their debug form, unknown session or run becomes
  // not_found, and any other variant is reported as gate_blocked.
  if (std::holds_alternative<ce::Harness>(error))
    return IpcErrorDto::internal("harness controller error: " + base::debug_string(error));
  if (std::holds_alternative<ce::UnknownSession>(error) || std::holds_alternative<ce::UnknownRun>(error))
    return IpcErrorDto::not_found();
  return IpcErrorDto::gate_blocked();
}

std::expected<std::string, IpcErrorDto> next_durable_id(std::string_view prefix) {
  auto id = base::durable_id(prefix);
  if (!id) return std::unexpected(IpcErrorDto::internal(id.error().message));
  return std::move(*id);
}

double epoch_ms_now() {
  auto millis = base::current_unix_millis();
  // A failed clock read yields 0 instead of an error, so callers always get a number.
  return millis ? static_cast<double>(*millis) : 0.0;
}

}  // namespace vandrels::desktop::ipc
