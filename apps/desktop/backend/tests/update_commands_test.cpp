/*
 * Tests the runtime's update commands: how submit_update_intent turns an intent (now or while
 * idle) into an outcome, a waiting intent and a start of the updater flow, and how update_status
 * completes a waiting intent once runs are idle. The fixture replaces the runtime's active-run
 * probe with a test flag that can also be made to fail. It replaces the start hook with a call
 * counter, so each case can check both the resulting state and how many times the flow started.
 * The state sits behind the runtime's guarded updater_state and is read and overwritten through
 * with(); two tests poison that guard and the hook's guard on purpose. A last test sends raw JSON
 * through the Dispatcher to check how the request decodes and what its error texts say.
 */
#include "ipc/update/update.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;

// A found update, used wherever a state must hold an available update.
UpdateAvailableDto found_update() { return UpdateAvailableDto{"0.4.0", "Update ready", "s", {"a"}, false}; }

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = AppRuntime::initialize(root_).value();
    // The probe reads the test's flag on every call, so a test can flip it between calls;
    // listing_fails_ makes it return an internal error instead.
    runtime_->set_active_run_probe([this]() -> std::expected<bool, IpcErrorDto> {
      if (listing_fails_) return std::unexpected(IpcErrorDto::internal("run listing failed"));
      return active_.load();
    });
    (void)runtime_->updater_start_hook().with([this](std::function<void()>& hook) { hook = [this] { ++hook_calls_; }; });
  }

  // A copy of the whole state taken under the runtime's guard.
  UpdaterRuntimeState state() {
    return runtime_->updater_state().with([](UpdaterRuntimeState& s) { return s; }).value();
  }
  // Overwrites the whole state; the result of with() is discarded, so a failure to lock goes
  // unreported here.
  void set_state(const UpdaterRuntimeState& s) {
    (void)runtime_->updater_state().with([&](UpdaterRuntimeState& st) { st = s; });
  }

  test_support::TempDir temp_{"vandrels-update-cmd"};
  fs::path root_ = temp_.path();
  std::shared_ptr<AppRuntime> runtime_;
  std::atomic<bool> active_{false};
  bool listing_fails_ = false;
  // Counts how many times the replaced start hook ran.
  std::atomic<int> hook_calls_{0};
};

// Each row sets a starting state, the active flag and an intent, then checks the outcome, the
// waiting intent and flow flag afterwards, the hook calls, and that the answer's status equals
// update_status_response of the new state.
TEST_F(UpdateCommandsTest, IntentTable) {
  UpdaterRuntimeState preview = UpdaterRuntimeState::offline_preview();
  UpdaterRuntimeState started = preview;
  started.flow_started = true;
  UpdaterRuntimeState waiting = preview;
  waiting.pending_intent = UpdateIntentDto::WhileIdle;
  UpdaterRuntimeState live_empty;
  live_empty.live_updater_enabled = true;
  UpdaterRuntimeState live_found = live_empty;
  live_found.available = found_update();

  using O = UpdateIntentOutcomeDto;
  using I = UpdateIntentDto;
  struct Case {
    const char* name;
    UpdaterRuntimeState before;
    I intent;
    bool active;
    std::optional<I> pending_after;
    bool flow_after;
    int hook_calls;
    O outcome;
  };
  // For example, "while idle, active run" keeps WhileIdle waiting, leaves the flow unstarted,
  // makes no hook call and answers PendingIdle. With the live updater and nothing found, both
  // intents answer NothingToInstall and leave nothing waiting. Once flow_started is set, Now makes
  // no further hook call.
  const Case cases[] = {
      {"now, idle", preview, I::Now, false, std::nullopt, true, 1, O::StartedOffline},
      {"now, active run", preview, I::Now, true, std::nullopt, true, 1, O::StartedOffline},
      {"while idle, idle", preview, I::WhileIdle, false, std::nullopt, true, 1, O::StartedOffline},
      {"while idle, active run", preview, I::WhileIdle, true, I::WhileIdle, false, 0, O::PendingIdle},
      {"now clears a waiting intent", waiting, I::Now, true, std::nullopt, true, 1, O::StartedOffline},
      {"now after the flow started", started, I::Now, false, std::nullopt, true, 0, O::StartedOffline},
      {"while idle, active, after the flow started", started, I::WhileIdle, true, I::WhileIdle, true, 0, O::PendingIdle},
      {"live, nothing found, now", live_empty, I::Now, false, std::nullopt, false, 0, O::NothingToInstall},
      {"live, nothing found, while idle, active", live_empty, I::WhileIdle, true, std::nullopt, false, 0, O::NothingToInstall},
      {"live, update found, now", live_found, I::Now, false, std::nullopt, true, 1, O::StartedOffline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_state(c.before);
    active_ = c.active;
    hook_calls_ = 0;
    auto r = runtime_->submit_update_intent(c.intent);
    ASSERT_TRUE(r) << debug_form(r.error());
    EXPECT_EQ(r->intent, c.intent);
    EXPECT_EQ(r->outcome, c.outcome);
    EXPECT_EQ(r->ui_state, UiStateDto::Success);
    EXPECT_EQ(hook_calls_.load(), c.hook_calls);
    UpdaterRuntimeState after = state();
    EXPECT_EQ(after.pending_intent, c.pending_after);
    EXPECT_EQ(after.flow_started, c.flow_after);
    // No intent changes which update is available.
    EXPECT_EQ(after.available, c.before.available);
    EXPECT_EQ(r->status, update_status_response(after, c.active));
    // The status reports Running whenever runs are active, while the answer itself is Success.
    EXPECT_EQ(r->status.ui_state, c.active ? UiStateDto::Running : UiStateDto::Success);
  }
}

// While runs are active the intent waits; the first status poll that sees no active run clears it,
// sets flow_started and calls the hook once, and later polls make no further call.
TEST_F(UpdateCommandsTest, WhileIdleWaitsForTheFirstIdlePollWhichStartsTheFlowOnce) {
  active_ = true;
  auto pending = runtime_->submit_update_intent(UpdateIntentDto::WhileIdle);
  ASSERT_TRUE(pending);
  base::Json json = base::to_json(*pending);
  // Enum values serialize as camelCase strings, and the nested status carries the waiting intent
  // and Running.
  EXPECT_EQ(base::to_text(*json.find("intent")), R"("whileIdle")");
  EXPECT_EQ(base::to_text(*json.find("outcome")), R"("pendingIdle")");
  EXPECT_EQ(base::to_text(*json.find("status")->find("pendingIntent")), R"("whileIdle")");
  EXPECT_EQ(base::to_text(*json.find("status")->find("uiState")), R"("running")");
  EXPECT_EQ(base::to_text(*json.find("uiState")), R"("success")");

  auto busy = runtime_->update_status();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->pending_intent, UpdateIntentDto::WhileIdle);
  EXPECT_FALSE(busy->flow_started);
  EXPECT_EQ(hook_calls_.load(), 0);

  active_ = false;
  auto idle = runtime_->update_status();
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->pending_intent, std::nullopt);
  EXPECT_TRUE(idle->flow_started);
  EXPECT_EQ(idle->ui_state, UiStateDto::Success);
  EXPECT_EQ(hook_calls_.load(), 1);
  ASSERT_TRUE(runtime_->update_status());
  EXPECT_EQ(hook_calls_.load(), 1);

  // After the flow started, a new waiting intent is cleared by the next idle poll, silently.
  active_ = true;
  ASSERT_EQ(runtime_->submit_update_intent(UpdateIntentDto::WhileIdle)->outcome, UpdateIntentOutcomeDto::PendingIdle);
  active_ = false;
  EXPECT_EQ(runtime_->update_status()->pending_intent, std::nullopt);
  EXPECT_EQ(hook_calls_.load(), 1);
}

// A fresh runtime shows the built-in offline preview update. Once the live updater is enabled over
// a waiting WhileIdle, the idle poll shows no update, no waiting intent and no flow started.
TEST_F(UpdateCommandsTest, StatusJsonOfTheOfflinePreviewAndOfTheLiveUpdater) {
  auto fresh = runtime_->update_status();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(base::to_json_text(*fresh),
            R"({"available":{"version":"0.1.1-offline-preview","title":"Update ready","summary":"A local validation update is )"
            R"(available for offline testing.","changes":["Local app and DMG packaging can be built for developer validation.",)"
            R"("Update prompts wait for active runs before starting idle installs.","Signing, notarization, update keys, and )"
            R"(publication remain human-gated."],"offlineOnly":true},"pendingIntent":null,"flowStarted":false,"activeRuns":false,)"
            R"("liveUpdaterEnabled":false,"uiState":"success"})");

  active_ = true;
  ASSERT_EQ(runtime_->submit_update_intent(UpdateIntentDto::WhileIdle)->outcome, UpdateIntentOutcomeDto::PendingIdle);
  runtime_->updater_enable_live(webview::App::create());
  active_ = false;
  auto live = runtime_->update_status();
  ASSERT_TRUE(live);
  EXPECT_EQ(base::to_json_text(*live),
            R"({"available":null,"pendingIntent":null,"flowStarted":false,"activeRuns":false,"liveUpdaterEnabled":true,)"
            R"("uiState":"success"})");

  // A later available update replaces the earlier one, and setting it never starts the flow by
  // itself.
  runtime_->updater_set_available(found_update());
  runtime_->updater_set_available(UpdateAvailableDto{"0.5.0", "Update ready", "later", {}, false});
  EXPECT_EQ(runtime_->update_status()->available->version, "0.5.0");
  EXPECT_FALSE(state().flow_started);
  // The live hook replaced the test's counter.
  (void)runtime_->updater_start_hook().with([](std::function<void()>& hook) { hook = nullptr; });
}

// When the run probe fails, both commands return its internal error and leave the waiting intent
// and flow flag as they were, with no hook call.
TEST_F(UpdateCommandsTest, AFailingRunListingAnswersItsErrorAndChangesNothing) {
  active_ = true;
  ASSERT_TRUE(runtime_->submit_update_intent(UpdateIntentDto::WhileIdle));
  UpdaterRuntimeState before = state();
  listing_fails_ = true;
  auto status = runtime_->update_status();
  auto intent = runtime_->submit_update_intent(UpdateIntentDto::Now);
  ASSERT_FALSE(status);
  ASSERT_FALSE(intent);
  EXPECT_EQ(status.error().internal_message(), "run listing failed");
  EXPECT_EQ(intent.error().internal_message(), "run listing failed");
  UpdaterRuntimeState after = state();
  EXPECT_EQ(after.pending_intent, before.pending_intent);
  EXPECT_EQ(after.flow_started, before.flow_started);
  EXPECT_EQ(hook_calls_.load(), 0);
}

TEST_F(UpdateCommandsTest, PoisonedLocks) {
  (void)runtime_->updater_start_hook().with([](std::function<void()>&) -> int { throw std::runtime_error("inside"); });
  auto unhooked = runtime_->submit_update_intent(UpdateIntentDto::Now);
  ASSERT_TRUE(unhooked);
  EXPECT_TRUE(unhooked->status.flow_started);
  EXPECT_EQ(hook_calls_.load(), 0);

  (void)runtime_->updater_state().with([](UpdaterRuntimeState&) -> int { throw std::runtime_error("inside"); });
  auto status = runtime_->update_status();
  auto intent = runtime_->submit_update_intent(UpdateIntentDto::Now);
  ASSERT_FALSE(status);
  ASSERT_FALSE(intent);
  EXPECT_EQ(status.error().internal_message(), "updater state poisoned");
  EXPECT_EQ(intent.error().internal_message(), "updater state poisoned");
  // Both leave a poisoned state alone instead of failing.
  runtime_->updater_set_available(found_update());
  runtime_->updater_enable_live(webview::App::create());
}

// Builds a Dispatcher from ipc_builder over an app that manages the runtime, then sends raw
// payloads to update_submit_intent to check how its req argument decodes.
TEST(UpdateCommandRegistry, DecodesTheIntentThroughTheDispatcher) {
  test_support::TempDir root("vandrels-update-reg");
  auto runtime = AppRuntime::initialize(root.path()).value();
  auto app = webview::App::create();
  app->manage<AppRuntime>(runtime);
  base::TaskPool pool("commands", 2);
  Dispatcher dispatcher(ipc_builder(), app, pool);
  // The responder fulfils a promise, so each call blocks until the task pool answers; a string
  // answer comes back as is, anything else as JSON text.
  auto call = [&](std::string name, std::string_view payload) {
    std::promise<std::pair<bool, std::string>> answer;
    auto future = answer.get_future();
    webview::Invocation inv{std::move(name), webview::Payload{base::parse_json(payload).value()},
                            webview::Responder([&](bool ok, base::Json v) {
                              answer.set_value({ok, v.is_string() ? v.as_string() : base::to_text(v)});
                            }),
                            {}};
    EXPECT_TRUE(dispatcher.dispatch(std::move(inv)));
    return future.get();
  };

  const std::string prefix = "invalid args `req` for command `update_submit_intent`: ";
  struct Case {
    const char* payload;
    bool ok;
    std::string answer;  // for a success, the start of the answer
  };
  // Unknown fields are ignored and a one-element array is read by position; a missing field, an
  // unknown variant, an empty array or a bare string are refused with the decoder's message after
  // the fixed prefix.
  const Case cases[] = {
      {R"({"req":{"intent":"whileIdle","other":1}})", true, R"({"intent":"whileIdle","outcome":"startedOffline",)"},
      {R"({"req":["now"]})", true, R"({"intent":"now","outcome":"startedOffline",)"},
      {R"({"req":{}})", false, prefix + "missing field `intent`"},
      {R"({"req":{"intent":"later"}})", false, prefix + "unknown variant `later`, expected `now` or `whileIdle`"},
      {R"({"req":[]})", false, prefix + "invalid length 0, expected struct UpdateIntentReq with 1 element"},
      {R"({"req":"now"})", false, prefix + "invalid type: string \"now\", expected struct UpdateIntentReq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto [ok, text] = call("update_submit_intent", c.payload);
    EXPECT_EQ(ok, c.ok);
    if (c.ok)
      EXPECT_TRUE(text.starts_with(c.answer)) << text;
    else
      EXPECT_EQ(text, c.answer);
  }
  // The successful Now submits above started the flow, so the final status reports flowStarted
  // true with runs idle.
  auto [ok, status] = call("update_status", "{}");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(status.ends_with(R"("pendingIntent":null,"flowStarted":true,"activeRuns":false,"liveUpdaterEnabled":false,"uiState":"success"})"))
      << status;
  pool.shutdown();
}

}  // namespace
}  // namespace vandrels::desktop::ipc
