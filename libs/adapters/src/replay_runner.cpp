/*
 * Replays a fixed recorded agent output instead of running a process. The runner's spawn ignores
 * the launch and gives each caller a handle whose wait blocks until a delay has passed or
 * interrupt is called. That wait then feeds the sink the whole recorded stream, or the single
 * interrupted result line if interrupt came first. The two texts are also exposed directly, with
 * an offline adapter profile that carries one mandatory pre-tool-use hook under a fixed policy
 * reference.
 */
#include "vandrels/adapters/replay_runner.hpp"

#include <condition_variable>
#include <mutex>

namespace vandrels::adapters {

namespace c = vandrels::contracts;

namespace {

// Five JSON lines: an init event, three assistant messages (text, a Read tool use, text) and a
// success result, each one ending with a newline.
constexpr std::string_view kRecordedRun =
    R"({"type":"system","subtype":"init","session_id":"sess-abc123","model":"claude-sonnet-4","tools":["Read","Edit","Bash"],"cwd":"/sandbox/thread","permissionMode":"acceptEdits"})"
    "\n"
    R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"I'll inspect the file first."}]},"session_id":"sess-abc123"})"
    "\n"
    R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"tu_01","name":"Read","input":{"file_path":"src/lib.rs"}}]},"session_id":"sess-abc123"})"
    "\n"
    R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Done; the change is staged in the sandbox."}]},"session_id":"sess-abc123"})"
    "\n"
    R"({"type":"result","subtype":"success","is_error":false,"result":"Added the missing guard clause.","session_id":"sess-abc123","num_turns":3,"duration_ms":4200,"duration_api_ms":3900,"total_cost_usd":0.01234,"usage":{"input_tokens":1500,"output_tokens":320}})"
    "\n";

// Unlike kRecordedRun, this single line has no trailing newline.
constexpr std::string_view kInterruptedResult =
    R"({"type":"result","subtype":"interrupted","result":"Claude Code run interrupted","num_turns":0,"duration_ms":0})";

constexpr std::string_view kOfflineHookPolicy = "policy://desktop-offline-replay-hooks";

class DelayedReplayClaudeProcessHandle final : public ClaudeProcessHandle {
 public:
  // The deadline is fixed at construction, so time between spawn and wait counts against the
  // delay; a wait that starts after the deadline answers at once.
  DelayedReplayClaudeProcessHandle(std::string_view stream, std::chrono::nanoseconds delay,
                                   std::shared_ptr<ClaudeOutputSink> sink)
      : stream_(stream), deadline_(std::chrono::steady_clock::now() + delay), sink_(std::move(sink)) {}

  ClaudeResult<ClaudeProcessOutput> wait() override {
    std::unique_lock lock(mutex_);
    // Any later wait feeds the sink nothing and reports zero bytes; its success flag repeats
    // whether the first answer was the interrupted one.
    if (answered_) return ClaudeProcessOutput{{}, !interrupted_, 0, 0};
    // The predicate guards against spurious wakeups; if interrupt came before the wait, this
    // returns immediately.
    changed_.wait_until(lock, deadline_, [&] { return interrupted_; });
    answered_ = true;
    const std::string_view out = interrupted_ ? kInterruptedResult : std::string_view(stream_);
    // The whole text reaches the sink in one consume call, made while the mutex is held.
    sink_->consume(out);
    return ClaudeProcessOutput{{}, !interrupted_, out.size(), 0};
  }

  ClaudeResult<void> interrupt() override {
    std::lock_guard lock(mutex_);
    // Once wait has answered, interrupt changes nothing, so a replay that already delivered its
    // stream stays successful.
    if (!answered_) interrupted_ = true;
    changed_.notify_all();
    return {};
  }

 private:
  std::string stream_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<ClaudeOutputSink> sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  bool answered_ = false;
};

}  // namespace

std::string_view recorded_claude_run() { return kRecordedRun; }
std::string_view interrupted_claude_result() { return kInterruptedResult; }

std::shared_ptr<DelayedReplayClaudeProcessRunner> DelayedReplayClaudeProcessRunner::offline() {
  return std::make_shared<DelayedReplayClaudeProcessRunner>(std::string(kRecordedRun), kOfflineReplayDelay);
}

ClaudeResult<std::shared_ptr<ClaudeProcessHandle>> DelayedReplayClaudeProcessRunner::spawn(
    const ClaudeLaunch&, std::shared_ptr<ClaudeOutputSink> stdout_sink) {
  // Each handle starts its own deadline now, so two spawns replay independently.
  return std::make_shared<DelayedReplayClaudeProcessHandle>(stream_, delay_, std::move(stdout_sink));
}

c::ClaudeCodeAdapterProfile offline_claude_profile(const ClaudeLaunchSettings& settings) {
  c::ClaudeCodeAdapterProfile profile;
  profile.executable = settings.executable;
  profile.managed_settings_ref = "settings://desktop-offline-replay";
  profile.hook_policy_ref = std::string(kOfflineHookPolicy);
  profile.model_id = settings.fallback_model;
  // The policy reference doubles as the hook's identifier.
  profile.hooks = {c::ClaudeCodeHook{std::string(kOfflineHookPolicy), c::kPreToolUseHookEvent, c::kMandatoryHookMode}};
  profile.named_permission_mode = "acceptEdits";
  return profile;
}

}  // namespace vandrels::adapters
