/*
 * Builds the JavaScript bridge put into the page and handles the page's calls on the native side.
 * bridge_script fills the script's placeholders with a hex session token, the message handler name
 * and the global name. The page posts JSON text that parse_bridge_message turns into a
 * BridgeMessage, and bridge_reply builds the {ok, value} answer that the script's invoke awaits.
 * CallRouter checks each call against the policy, serves the event listen and unlisten, dialog and
 * window dragging commands itself, and hands every other command to the command handler. Listeners
 * live in ListenerRegistry, and event_delivery_script makes the page's deliver run the listener's
 * callback.
 */
#include "vandrels/webview/bridge.hpp"

#include <algorithm>
#include <array>
#include <random>

#include <fmt/format.h>

#include "vandrels/base/base64.hpp"
#include "vandrels/webview/policy.hpp"

namespace vandrels::webview {

namespace {

// The script does nothing if the global already exists or the message handler is missing. It
// defines the global once, frozen, non-writable and non-configurable. invoke sends the token with
// either base64 bytes, for ArrayBuffer or typed-array args, or a JSON payload, and throws the
// reply value when ok is false. Bytes are turned into text in chunks of 0x8000 to limit the
// argument count of each fromCharCode.apply call. listen registers its callback id before asking
// native code for an event id and drops it again if that request fails. once removes its own
// callback and unlistens before calling the handler.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "@GLOBAL@")) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["@HANDLER@"];
  if (!channel) return;
  const token = "@TOKEN@";
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function deliver(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  }
  function toBase64(bytes) {
    const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes)
        : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let text = "";
    for (let i = 0; i < view.length; i += 0x8000) text += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    return btoa(text);
  }
  async function invoke(cmd, args = {}, options) {
    void options;
    const message = { token, cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = toBase64(args);
    else message.payload = args === undefined ? {} : args;
    const replyText = await channel.postMessage(JSON.stringify(message));
    const reply = JSON.parse(replyText);
    if (reply.ok) return reply.value;
    throw reply.value;
  }
  function targetOf(options) {
    const target = options && options.target;
    if (typeof target === "string") return { kind: "AnyLabel", label: target };
    if (target && typeof target === "object") return target;
    return { kind: "Any" };
  }
  async function unlisten(event, eventId) {
    await invoke("plugin:event|unlisten", { event, eventId });
  }
  async function listen(event, handler, options) {
    const callbackId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target: targetOf(options), handler: callbackId });
    } catch (error) {
      unregisterCallback(callbackId);
      throw error;
    }
    return () => {
      unregisterCallback(callbackId);
      return unlisten(event, eventId);
    };
  }
  async function once(event, handler, options) {
    return listen(event, (record) => {
      unregisterCallback(record.handler);
      unlisten(event, record.id).catch(() => {});
      handler(record);
    }, options);
  }
  const bridge = Object.freeze({ invoke, transformCallback, unregisterCallback, listen, once, unlisten, deliver });
  Object.defineProperty(window, "@GLOBAL@", { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)JS";

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not replaced again.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Accepts only non-empty lowercase hex, the form make_bridge_token produces.
bool is_hex_token(std::string_view token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing key, a payload that is not an object, or any kind other than UInt gives an error that
// names the key.
std::expected<std::uint64_t, std::string> unsigned_field(const base::Json& payload, std::string_view key) {
  const base::Json* v = payload.is_object() ? payload.find(key) : nullptr;
  if (!v || v->kind() != base::Json::Kind::UInt) return std::unexpected(fmt::format("missing or invalid `{}`", key));
  return v->as_uint();
}

// The name must pass the same rules that App::emit uses, so a listener can only be registered for
// an event that can be emitted.
std::expected<std::string, std::string> event_field(const base::Json& payload) {
  const base::Json* v = payload.is_object() ? payload.find("event") : nullptr;
  if (!v || !v->is_string()) return std::unexpected(std::string("missing or invalid `event`"));
  if (!is_valid_event_name(v->as_string()))
    return std::unexpected(std::string(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return v->as_string();
}

}  // namespace

// Each placeholder is replaced everywhere it appears in the script.
std::string bridge_script(std::string_view token) {
  std::string script(kScript);
  // The token is ours (hex); anything else would change what the script says.
  replace_all(script, "@TOKEN@", is_hex_token(token) ? token : std::string_view("invalid"));
  replace_all(script, "@HANDLER@", kMessageHandlerName);
  replace_all(script, "@GLOBAL@", kBridgeGlobal);
  return script;
}

// Four 32-bit draws, each printed as 8 zero-padded lowercase hex digits, give a 32-character token
// that passes is_hex_token.
std::string make_bridge_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", static_cast<std::uint32_t>(device()));
  return token;
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  // The size is checked before parsing, so an oversized message is never parsed.
  if (text.size() > kMaxMessageBytes) return std::unexpected(fmt::format("call refused: message larger than {} bytes", kMaxMessageBytes));
  // With duplicate keys the last one counts, so {"cmd":"a","cmd":"b"} names command "b".
  auto tree = base::parse_json(text, base::DuplicateKeys::LastWins);
  if (!tree) return std::unexpected("call refused: " + tree.error().message);
  if (!tree->is_object()) return std::unexpected(std::string("call refused: the message is not an object"));
  BridgeMessage out;
  // A missing or non-string token is not refused here; it leaves out.token at its default.
  if (const base::Json* token = tree->find("token"); token && token->is_string()) out.token = token->as_string();
  const base::Json* cmd = tree->find("cmd");
  if (!cmd || !cmd->is_string()) return std::unexpected(std::string("call refused: the message names no command"));
  out.command = cmd->as_string();
  // "bytes" wins over "payload" when both are present. An empty "bytes" string is accepted even if
  // decoding fails and gives an empty body; any other decode failure refuses the call.
  if (const base::Json* bytes = tree->find("bytes")) {
    if (!bytes->is_string()) return std::unexpected(std::string("call refused: `bytes` is not text"));
    auto decoded = base::base64_decode(bytes->as_string());
    if (!decoded && !bytes->as_string().empty()) return std::unexpected("call refused: `bytes`: " + decoded.error().message);
    out.payload.body = decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
  } else if (base::Json* payload = tree->find("payload")) {
    out.payload.body = std::move(*payload);
  }
  return out;
}

// The keys "ok" and "value" are the ones the script's invoke reads from the reply.
std::string bridge_reply(bool ok, const base::Json& value) {
  base::Json reply = base::Json::object();
  reply.push("ok", ok);
  reply.push("value", value);
  return base::to_text(reply);
}

// Repeated registrations are not merged: the same event and handler registered twice get two ids.
std::uint64_t ListenerRegistry::listen(std::string event, std::uint64_t handler, base::Json target) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), handler, std::move(target)});
  return id;
}

// Both the event name and the id must match. Returns whether anything was removed.
bool ListenerRegistry::unlisten(std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(listeners_, [&](const Listener& l) { return l.event_id == event_id && l.event == event; }) > 0;
}

// Returns copies, so the caller can use them after the lock is released.
std::vector<Listener> ListenerRegistry::listeners_of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> out;
  for (const auto& l : listeners_)
    if (l.event == event) out.push_back(l);
  return out;
}

void ListenerRegistry::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

// The record's "id" and "handler" fields are the ones the script's once reads to unregister
// itself. The call is guarded so it does nothing when the page has no bridge global.
std::string event_delivery_script(const Listener& listener, std::string_view event, const base::Json& payload) {
  base::Json record = base::Json::object();
  record.push("event", event);
  record.push("id", listener.event_id);
  record.push("handler", listener.handler);
  record.push("payload", payload);
  return fmt::format("window[{}] && window[{}].deliver({}, {});", base::quote_json(kBridgeGlobal), base::quote_json(kBridgeGlobal),
                     listener.handler, base::to_text(record));
}

// The responder is copied first because call may be moved into commands_ below.
void CallRouter::route(Invocation&& call) const {
  const Responder responder = call.responder;
  // The policy check comes before any dispatch, so a refused call reaches no handler.
  if (auto refusal = refuse_call(call.command, call.origin)) {
    responder.reject(base::Json(*refusal));
    return;
  }
  if (is_framework_command(call.command)) {
    // Framework commands take only JSON payloads; a bytes payload is rejected before
    // payload.json() is read.
    if (call.payload.is_bytes()) {
      responder.reject(base::Json(fmt::format("invalid args for command {}: the call used a bytes payload", call.command)));
      return;
    }
    const base::Json& payload = call.payload.json();
    if (call.command == "plugin:event|listen") return listen(call);
    if (call.command == "plugin:event|unlisten") return unlisten(call);
    if (call.command == "plugin:dialog|open") {
      const base::Json* options = payload.is_object() ? payload.find("options") : nullptr;
      if (!window_.open_dialog) return responder.reject(base::Json("the dialog is not available"));
      // A missing "options" field is passed on as an empty object.
      return window_.open_dialog(options ? *options : base::Json::object(), responder);
    }
    if (call.command == "plugin:window|start_dragging") {
      if (!window_.start_dragging) return responder.reject(base::Json("window dragging is not available"));
      return window_.start_dragging(responder);
    }
    // Listed in the permission list but not served here: nothing may slip through unanswered.
    return responder.reject(base::Json(acl_rejection(call.command)));
  }
  // The name is saved before call is moved. A missing command handler, or one that returns false,
  // gives a "not found" rejection.
  std::string name = call.command;
  if (!commands_ || !commands_(std::move(call))) responder.reject(base::Json(not_found_rejection(name)));
}

void CallRouter::listen(const Invocation& call) const {
  const base::Json& payload = call.payload.json();
  auto event = event_field(payload);
  if (!event) return call.responder.reject(base::Json(std::move(event).error()));
  auto handler = unsigned_field(payload, "handler");
  if (!handler) return call.responder.reject(base::Json(handler.error()));
  const base::Json* target = payload.find("target");
  // A missing target defaults to {"kind":"Any"}, the same default the script's targetOf uses. The
  // call resolves with the new event id.
  std::uint64_t id = listeners_->listen(std::move(*event), *handler, target ? *target : base::Json::object({{"kind", "Any"}}));
  call.responder.resolve(base::Json(id));
}

void CallRouter::unlisten(const Invocation& call) const {
  const base::Json& payload = call.payload.json();
  auto event = event_field(payload);
  if (!event) return call.responder.reject(base::Json(std::move(event).error()));
  auto id = unsigned_field(payload, "eventId");
  if (!id) return call.responder.reject(base::Json(id.error()));
  listeners_->unlisten(*event, *id);
  // Resolves with a default Json whether or not a listener was removed.
  call.responder.resolve(base::Json());
}

}  // namespace vandrels::webview

#include "vandrels/webview/dialog.hpp"

namespace vandrels::webview {

// Accepts 1 to 32 characters of ASCII letters, digits, '.', '_' and '-'.
bool is_plain_extension(std::string_view extension) {
  if (extension.empty() || extension.size() > 32) return false;
  return std::all_of(extension.begin(), extension.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

}  // namespace vandrels::webview
