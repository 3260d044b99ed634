/*
 * Tests the webview bridge from message text to answered call. parse_bridge_message turns raw page
 * text into a token, a command and a JSON or bytes payload. bridge_script embeds a fresh token in
 * the injected script. CallRouter checks each Invocation against the origin rules and then sends
 * it to a plugin handler (event, dialog, window) or to the application callback. RecordedCall
 * captures every Responder answer, so the router test can assert that each call gets exactly one
 * answer. Further tests cover the listener registry and how it builds delivery scripts, and the
 * dialog extension check.
 */
#include "vandrels/webview/bridge.hpp"
#include "vandrels/webview/dialog.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace vandrels::webview {
namespace {

// One answer a Responder gave: ok is true for resolve and false for reject, and value is the JSON
// it carried.
struct Answer {
  bool ok = false;
  base::Json value;
};

// A call whose answers are recorded; counts them so a double answer shows.
struct RecordedCall {
  std::vector<Answer> answers;
  // The Responder lambda captures this, so the RecordedCall must outlive every answer given
  // through the Invocation it builds.
  Invocation make(std::string command, base::Json payload, CallOrigin origin = {}) {
    return Invocation{std::move(command), Payload{std::move(payload)},
                      Responder([this](bool ok, base::Json v) { answers.push_back({ok, std::move(v)}); }), std::move(origin)};
  }
};

TEST(BridgeMessage, ReadsCallsAndRefusesMalformedOnes) {
  // A full message has token, cmd and a payload object; the payload stays JSON and re-serialises
  // compactly.
  auto call = parse_bridge_message(R"({"token":"ab12","cmd":"update_status","payload":{"req":{"x":1}}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->token, "ab12");
  EXPECT_EQ(call->command, "update_status");
  EXPECT_EQ(base::to_text(call->payload.json()), R"({"req":{"x":1}})");

  // A "bytes" field in place of "payload" makes a bytes payload; the expected value holds a NUL,
  // so it is built with an explicit length of 4.
  auto bytes = parse_bridge_message(R"({"token":"ab12","cmd":"upload","bytes":"AAEC/w=="})");
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(bytes->payload.is_bytes());
  EXPECT_EQ(std::get<std::string>(bytes->payload.body), std::string("\x00\x01\x02\xff", 4));

  // Token and payload are both optional: a missing token reads as empty and a missing payload as
  // an empty JSON object.
  auto no_payload = parse_bridge_message(R"({"cmd":"workspace_list"})");
  ASSERT_TRUE(no_payload);
  EXPECT_TRUE(no_payload->token.empty());
  EXPECT_TRUE(no_payload->payload.json().is_object());

  // Refused inputs: empty text, JSON that is not an object, no cmd, a non-string cmd, a bytes
  // field that does not decode, and truncated JSON.
  for (const char* bad : {"", "[]", "\"text\"", R"({"token":"a"})", R"({"cmd":5})", R"({"cmd":"x","bytes":"***"})", "{\"cmd\":"})
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  // The size bound alone refuses this text: one byte over kMaxMessageBytes, all spaces.
  EXPECT_FALSE(parse_bridge_message(std::string(kMaxMessageBytes + 1, ' ')));
}

TEST(BridgeScript, CarriesAHexTokenOnly) {
  std::string token = make_bridge_token();
  // The token has 32 characters, and two calls give different tokens.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, make_bridge_token());
  std::string script = bridge_script(token);
  EXPECT_NE(script.find("const token = \"" + token + "\""), std::string::npos);
  EXPECT_NE(script.find("__VANDRELS_IPC__"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers[\"vandrels\"]"), std::string::npos);
  // Anything but our own hex token would change the script's code.
  std::string hostile = bridge_script("\"; alert(1); \"");
  EXPECT_EQ(hostile.find("alert(1)"), std::string::npos);
}

TEST(CallRouter, RefusesRoutesAndAnswersEveryCallOnce) {
  ListenerRegistry listeners;
  std::vector<std::string> handled;
  int dialogs = 0;
  // The first callback handles dialog open: it counts the call, then resolves "/picked" when
  // options has a "directory" key and null otherwise. The second callback handles start_dragging
  // and always rejects.
  WindowCommands window{[&](const base::Json& options, Responder r) {
                          ++dialogs;
                          r.resolve(options.find("directory") ? base::Json("/picked") : base::Json());
                        },
                        [](Responder r) { r.reject(base::Json("no button")); }};
  // Returning false tells the router the application does not know the command, so the router
  // answers "not found" itself; only update_status is handled here.
  CallRouter router(listeners, window, [&](Invocation&& call) {
    if (call.command != "update_status") return false;
    handled.push_back(call.command);
    call.responder.resolve(base::Json("status"));
    return true;
  });
  struct Case {
    const char* command;
    const char* payload;
    CallOrigin origin;
    bool ok;
    std::string value;  // compact JSON
  };
  // The cases below change one field of ours at a time: the window label or the flag. Either
  // change alone makes the call refused.
  const CallOrigin ours{"main", true};
  // The listen case answers 1 as the new listener id. The unlisten case then removes that same id,
  // which the registry check after the loop relies on.
  const Case cases[] = {
      {"update_status", "{}", ours, true, "\"status\""},
      {"no_such_command", "{}", ours, false, "\"Command no_such_command not found\""},
      {"update_status", "{}", CallOrigin{"main", false}, false, "\"Command update_status not allowed by ACL\""},
      {"plugin:event|emit", R"({"event":"a","payload":1})", ours, false, "\"Command plugin:event|emit not allowed by ACL\""},
      {"plugin:dialog|open", R"({"options":{"directory":true}})", ours, true, "\"/picked\""},
      {"plugin:dialog|open", R"({"options":{"directory":true}})", CallOrigin{"other", true}, false,
       "\"Command plugin:dialog|open not allowed by ACL\""},
      {"plugin:dialog|open", "{}", ours, true, "null"},
      {"plugin:window|start_dragging", "{}", ours, false, "\"no button\""},
      {"plugin:event|listen", R"({"event":"menu:open-settings","handler":3})", ours, true, "1"},
      {"plugin:event|listen", R"({"event":"bad name","handler":3})", ours, false,
       "\"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.\""},
      {"plugin:event|listen", R"({"event":"a","handler":-1})", ours, false, "\"missing or invalid `handler`\""},
      {"plugin:event|unlisten", R"({"event":"menu:open-settings","eventId":1})", ours, true, "null"},
      {"plugin:event|unlisten", R"({"event":"menu:open-settings"})", ours, false, "\"missing or invalid `eventId`\""},
  };
  for (const auto& c : cases) {
    // A fresh recorder per case, so answers.size() == 1 shows the router neither dropped nor
    // doubled the answer.
    RecordedCall rec;
    router.route(rec.make(c.command, *base::parse_json(c.payload), c.origin));
    ASSERT_EQ(rec.answers.size(), 1u) << c.command;
    EXPECT_EQ(rec.answers[0].ok, c.ok) << c.command << " " << c.payload;
    EXPECT_EQ(base::to_text(rec.answers[0].value), c.value) << c.command << " " << c.payload;
  }
  // Only the first case reached the handler: the update_status from the foreign page was refused
  // before dispatch.
  EXPECT_EQ(handled.size(), 1u);  // the refused application call never reached the handler
  // Two dialog calls from ours ran the callback; the one from the "other" window was refused
  // first.
  EXPECT_EQ(dialogs, 2);
  EXPECT_TRUE(listeners.listeners_of("menu:open-settings").empty());  // listened, then unlistened

  RecordedCall bytes;
  // A Payload built from a std::string is a bytes payload; listen expects a JSON object, so it is
  // rejected, and still answered once.
  router.route(Invocation{"plugin:event|listen", Payload{std::string("raw")}, Responder([&](bool ok, base::Json v) {
                            bytes.answers.push_back({ok, std::move(v)});
                          }),
                          ours});
  ASSERT_EQ(bytes.answers.size(), 1u);
  EXPECT_FALSE(bytes.answers[0].ok);
}

TEST(ListenerRegistry, DeliversToTheListenersOfAnEventUntilUnlistenedOrCleared) {
  ListenerRegistry registry;
  // listen returns a distinct id for each registration, even when the event and options are the
  // same.
  auto a = registry.listen("menu:open-settings", 10, base::Json::object({{"kind", "Any"}}));
  auto b = registry.listen("menu:open-settings", 11, base::Json::object({{"kind", "Any"}}));
  registry.listen("updater:check-result", 12, base::Json::object());
  EXPECT_NE(a, b);
  EXPECT_EQ(registry.listeners_of("menu:open-settings").size(), 2u);
  // unlisten matches on both event and id, so a's id under another event removes nothing.
  EXPECT_FALSE(registry.unlisten("updater:check-result", a));  // id of another event
  EXPECT_TRUE(registry.unlisten("menu:open-settings", a));
  auto left = registry.listeners_of("menu:open-settings");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].handler, 11u);
  // The delivery script first checks that the IPC global exists, then calls deliver with the
  // handler number and an object holding event, listener id, handler and payload. A null payload
  // serialises as null.
  std::string script = event_delivery_script(left[0], "menu:open-settings", base::Json());
  EXPECT_EQ(script, "window[\"__VANDRELS_IPC__\"] && window[\"__VANDRELS_IPC__\"].deliver(11, "
                    "{\"event\":\"menu:open-settings\",\"id\":" + std::to_string(b) + ",\"handler\":11,\"payload\":null});");
  // clear drops the listeners of every event, not only the one asked about.
  registry.clear();
  EXPECT_TRUE(registry.listeners_of("updater:check-result").empty());
}

TEST(DialogOptions, ExtensionsStayPlainNames) {
  // Letters of either case, digits, "." and "_" pass. Empty text, wildcards, slashes, ".." paths,
  // spaces and brackets are refused.
  for (const char* ok : {"pdf", "tar.gz", "DOCX", "md_x"}) EXPECT_TRUE(is_plain_extension(ok)) << ok;
  for (const char* bad : {"", "*", "a/b", "../x", "p df", "[ch]"}) EXPECT_FALSE(is_plain_extension(bad)) << bad;
}

}  // namespace
}  // namespace vandrels::webview
