/*
 * Tests the IPC command registry and its dispatcher by registering five commands under real
 * command names with simple bodies, then sending invocations through a Dispatcher backed by a
 * four-thread task pool and a webview app. The fixture's call helper wraps each invocation in a
 * Responder that fulfils a shared promise, so a test blocks on the future until the one answer
 * arrives. A false return from dispatch means the name matched no command, and then no answer is
 * awaited. The cases cover exact name matching, argument decoding errors, handler errors, missing
 * runtime state, parallel calls, an event pushed before its answer, registration order and
 * rejection, and type export.
 */
#include "vandrels/desktop/ipc/registry.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "ipc/events.hpp"
#include "vandrels/base/tasks.hpp"

namespace vandrels::desktop::ipc {
namespace {

// Request decoded from the payload's `req` key. The snake_case field names given below appear as
// camelCase keys on the wire, as the expected errors (`vandrelId`) and answers (`uiState`) show.
struct VersionRefReq {
  std::string vandrel_id;
  SemverDto version;
};
// Field order here matters: a positional array such as ["v",[1,2,3]] is decoded in this order. An
// array of any other length is rejected as "expected struct VandrelVersionRefDto with 2 elements",
// and that record name is also the exported type reference.
constexpr auto describe(base::Tag<VersionRefReq>) {
  return base::record<VersionRefReq>("VandrelVersionRefDto", base::field("vandrel_id", &VersionRefReq::vandrel_id),
                                     base::field("version", &VersionRefReq::version));
}
// ui_state defaults to Success, so the echo handler's answer carries "uiState":"success" without
// setting it.
struct EchoResp {
  std::string text;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(base::Tag<EchoResp>) {
  return base::record<EchoResp>("EchoResp", base::field("text", &EchoResp::text), base::field("ui_state", &EchoResp::ui_state));
}

// A registry of stand-in operations under real command names: the dispatcher's road is what
// is tested here, not the operations.
std::shared_ptr<CommandRegistry> test_registry() {
  auto r = std::make_shared<CommandRegistry>();
  // Commands are added here in an order unlike the one commands() reports, which follows the
  // global command table. {Arg::Req} declares a single argument, decoded from the payload's `req`
  // key.
  r->add<VersionRefReq, EchoResp>("vandrel_registry_get", {Arg::Req}, "REAL: echo",
                                  [](const Call&, VersionRefReq req) -> std::expected<EchoResp, IpcErrorDto> {
                                    return EchoResp{req.vandrel_id + "@" + version_text(req.version)};
                                  });
  // Takes no request, so any `req` in the payload is ignored. Its EmptyResp answers as
  // {"uiState":"idle"}.
  r->add_without_request<EmptyResp>("active_principal_command_context_audit", {}, "REAL: none",
                                    [](const Call&) -> std::expected<EmptyResp, IpcErrorDto> { return EmptyResp{}; });
  // Every call fails with an internal error, which reaches the responder with ok false as
  // {"kind":"internal","message":"boom"}.
  r->add<VersionRefReq, EmptyResp>("review_packet_transition", {Arg::Req}, "PENDING: fails",
                                   [](const Call&, VersionRefReq) -> std::expected<EmptyResp, IpcErrorDto> {
                                     return std::unexpected(IpcErrorDto::internal("boom"));
                                   });
  // Declares Arg::Runtime, which the fixture's Dispatcher never has, so in these tests this
  // command is answered only with a "state not managed" error.
  r->add_without_request<EmptyResp>("workspace_list", {Arg::Runtime}, "REAL: needs runtime",
                                    [](const Call&) -> std::expected<EmptyResp, IpcErrorDto> { return EmptyResp{}; });
  // Arg::App gives the handler call.app(). The handler emits the workspace runtime event before it
  // returns, which lets the event test check that the push comes before the answer.
  r->add<VersionRefReq, EmptyResp>("workspace_create", {Arg::App, Arg::Req}, "REAL: pushes",
                                   [](const Call& call, VersionRefReq req) -> std::expected<EmptyResp, IpcErrorDto> {
                                     // The event's workspaceId is the request's vandrelId, and
                                     // runId is std::nullopt, which is rendered as null.
                                     emit_workspace_runtime_event(*call.app(), kWorkspaceListChanged, req.vandrel_id, std::nullopt,
                                                                  "Workspace created");
                                     return EmptyResp{UiStateDto::Success};
                                   });
  return r;
}

// The answer's ok flag and its text. A string answer is kept as it is; any other JSON is rendered
// by base::to_text.
struct Answer {
  bool ok = false;
  std::string text;
};

// The members are constructed in declaration order, so the pool, app and registry all exist before
// the Dispatcher that is built from them.
class DispatcherTest : public ::testing::Test {
 protected:
  base::TaskPool pool{"commands", 4};
  webview::AppHandle app = webview::App::create();
  std::shared_ptr<CommandRegistry> registry = test_registry();
  Dispatcher dispatcher{registry, app, pool};

  // Dispatches and waits for the single answer; nullopt when the name is not a command.
  std::optional<Answer> call(std::string name, webview::Payload payload) {
    // The promise is held through a shared_ptr, so the responder's lambda keeps it alive however
    // long the responder itself lives.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    webview::Invocation inv{std::move(name), std::move(payload),
                            webview::Responder([promise](bool ok, base::Json v) {
                              promise->set_value(Answer{ok, v.is_string() ? v.as_string() : base::to_text(v)});
                            }),
                            {}};
    // The future is waited on only once dispatch has accepted the name.
    if (!dispatcher.dispatch(std::move(inv))) return std::nullopt;
    return future.get();
  }
  std::optional<Answer> call_json(std::string name, std::string_view payload) {
    // .value() assumes the test's payload text is valid JSON.
    return call(std::move(name), webview::Payload{base::parse_json(payload).value()});
  }
};

// Matching is exact. A change of case, a trailing space, a prefix, and a name from the table that
// was not registered all go unmatched.
TEST_F(DispatcherTest, NamesMatchExactly) {
  EXPECT_FALSE(call_json("Active_principal_command_context_audit", "{}"));
  EXPECT_FALSE(call_json("active_principal_command_context_audit ", "{}"));
  EXPECT_FALSE(call_json("active_principal_command_context", "{}"));
  EXPECT_FALSE(call_json("workspace_get", "{}"));  // a command of the table not registered here
  // The unknown content inside req is accepted, because this command takes no request.
  auto ok = call_json("active_principal_command_context_audit", R"({"req":{"anything":1}})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->text, R"({"uiState":"idle"})");
}

// Each malformed payload is answered rather than refused: ok is false and the message starts with
// a prefix naming the argument and the command.
TEST_F(DispatcherTest, ArgumentRejections) {
  const std::string prefix = "invalid args `req` for command `vandrel_registry_get`: ";
  struct Case {
    const char* payload;
    std::string expected;
  };
  const Case cases[] = {
      {"{}", prefix + "command vandrel_registry_get missing required key req"},
      {R"({"req":{}})", prefix + "missing field `vandrelId`"},
      {R"({"req":{"vandrelId":"v"}})", prefix + "missing field `version`"},
      {R"({"req":{"version":"x","vandrelId":1}})", prefix + "invalid type: integer `1`, expected a string"},
      {R"({"req":["v"]})", prefix + "invalid length 1, expected struct VandrelVersionRefDto with 2 elements"},
      {R"({"req":"v"})", prefix + "invalid type: string \"v\", expected struct VandrelVersionRefDto"},
      {R"({"req":{"vandrelId":"v","version":{"major":1,"minor":"x","patch":"y"}}})", prefix + "invalid type: string \"x\", expected u32"},
  };
  for (const auto& c : cases) {
    auto a = call_json("vandrel_registry_get", c.payload);
    ASSERT_TRUE(a) << c.payload;
    EXPECT_FALSE(a->ok) << c.payload;
    EXPECT_EQ(a->text, c.expected) << c.payload;
  }
  // A bytes payload cannot supply a `req` key, so it fails before any decoding, with its own
  // message.
  auto bytes = call("vandrel_registry_get", webview::Payload{std::string("\x01\x02")});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->text, prefix + "command vandrel_registry_get expected a value for key req but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, AnswersAndErrors) {
  // The array form decodes by position, and the unknown top-level key `extra` is ignored.
  auto a = call_json("vandrel_registry_get", R"({"req":["v",[1,2,3]],"extra":true})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->text, R"({"text":"v@1.2.3","uiState":"success"})");
  auto e = call_json("review_packet_transition", R"({"req":{"vandrelId":"v","version":[0,0,0]}})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->ok);
  EXPECT_EQ(e->text, R"({"kind":"internal","message":"boom"})");
  auto no_runtime = call_json("workspace_list", "{}");
  ASSERT_TRUE(no_runtime);
  EXPECT_FALSE(no_runtime->ok);
  // Only this substring is checked; the rest of the message's wording is not fixed by the test.
  EXPECT_NE(no_runtime->text.find("state not managed for field `runtime` on command `workspace_list`"), std::string::npos);
}

TEST_F(DispatcherTest, FailingCallsDoNotDisturbOthers) {
  std::vector<std::future<std::optional<Answer>>> calls;
  // 64 threads dispatch at once through the 4-worker pool. Odd i sends an empty req and must fail,
  // even i must succeed, so an error answer must never reach another call's responder.
  for (int i = 0; i < 64; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      return i % 2 ? call_json("vandrel_registry_get", R"({"req":{}})")
                   : call_json("vandrel_registry_get", R"({"req":{"vandrelId":"ok","version":[1,0,0]}})");
    }));
  }
  for (int i = 0; i < 64; ++i) {
    auto a = calls[i].get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ok, i % 2 == 0);
  }
}

TEST_F(DispatcherTest, EventIsPushedBeforeTheAnswerWithAllFourKeys) {
  // The event name is mounted first. Each delivery to the target is then logged under the mutex,
  // as is the answer, so the two entries are recorded in the order they arrive.
  app->mount_events({std::string(kWorkspaceRuntimeEventName)});
  std::mutex m;
  std::vector<std::string> log;
  app->add_target([&](std::string_view name, const base::Json& payload) {
    std::lock_guard lock(m);
    log.push_back(std::string(name) + " " + base::to_text(payload));
  });
  auto promise = std::make_shared<std::promise<void>>();
  webview::Invocation inv{"workspace_create", webview::Payload{base::parse_json(R"({"req":{"vandrelId":"ws-1","version":[1,0,0]}})").value()},
                          webview::Responder([&, promise](bool, base::Json v) {
                            {
                              // The answer is logged before the promise is released, so once the
                              // wait returns, the log is complete.
                              std::lock_guard lock(m);
                              log.push_back("answer " + base::to_text(v));
                            }
                            promise->set_value();
                          }),
                          {}};
  ASSERT_TRUE(dispatcher.dispatch(std::move(inv)));
  promise->get_future().get();
  // Exactly two entries: the event first, carrying all four keys kind, workspaceId, runId and
  // detail, then the answer.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            R"(workspaceRuntimeEvent {"kind":"workspace_list_changed","workspaceId":"ws-1","runId":null,"detail":"Workspace created"})");
  EXPECT_EQ(log[1], R"(answer {"uiState":"success"})");
}

// commands() lists commands by their position in the global command order, not in add() order.
TEST(CommandRegistry, KeepsTableOrderAndRefusesMistakes) {
  auto r = test_registry();
  std::vector<std::string> names;
  for (const auto& c : r->commands()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"active_principal_command_context_audit", "workspace_list", "workspace_create",
                                             "review_packet_transition", "vandrel_registry_get"}));
  // Registering a name a second time throws logic_error, and so does a name absent from the
  // command table.
  EXPECT_THROW(r->add_without_request<EmptyResp>("workspace_list", {}, "", [](const Call&) -> std::expected<EmptyResp, IpcErrorDto> {
                 return EmptyResp{};
               }),
               std::logic_error);
  EXPECT_THROW(r->add_without_request<EmptyResp>("no_such_command", {}, "", [](const Call&) -> std::expected<EmptyResp, IpcErrorDto> {
                 return EmptyResp{};
               }),
               std::logic_error);
  // Positions start at 1: the audit command is the first of the 74 names and package_update_skip
  // the last.
  EXPECT_EQ(command_order().size(), 74u);
  EXPECT_EQ(command_position("active_principal_command_context_audit"), 1u);
  EXPECT_EQ(command_position("package_update_skip"), 74u);
}

// export_commands describes commands in the same table order: index 0 is the audit command, 1
// workspace_list, 2 workspace_create, 3 review_packet_transition and 4 vandrel_registry_get.
TEST(CommandRegistry, ExportDescribesOnlyReqAndRegistersSharedTypesOnce) {
  auto r = test_registry();
  base::TypeRegistry types("vandrels_desktop_lib::ipc");
  auto described = r->export_commands(types);
  ASSERT_EQ(described.size(), 5u);
  EXPECT_TRUE(described[0].arguments.empty());
  EXPECT_TRUE(described[1].arguments.empty());  // runtime is not described
  ASSERT_EQ(described[2].arguments.size(), 1u);  // app is not described
  EXPECT_EQ(described[2].arguments[0].first, "req");
  EXPECT_EQ(described[2].arguments[0].second.ref, "VandrelVersionRefDto");
  EXPECT_EQ(described[4].error.ref, "IpcErrorDto");
  // Shared types such as VandrelVersionRefDto and IpcErrorDto are entered in the TypeRegistry
  // once, so exporting again into the same registry must leave its count unchanged.
  std::size_t before = types.entries().size();
  r->export_commands(types);
  EXPECT_EQ(types.entries().size(), before);  // a second export adds nothing
  // export_json also lists the pushed events, and the substring check requires
  // workspaceRuntimeEvent to be the first of them.
  auto doc = base::to_text(r->export_json());
  EXPECT_NE(doc.find(R"("events":[{"name":"workspaceRuntimeEvent")"), std::string::npos);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
