#pragma once
// The bridge between the page and the application, free of any toolkit: the script injected at
// document start, the message format of a call, the page's event listeners, and the router that
// gives every call exactly one answer.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/json.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::webview {

// The global the page finds the bridge under; its presence tells the page it runs in the shell.
inline constexpr std::string_view kBridgeGlobal = "__VANDRELS_IPC__";
// The script-message handler that carries calls.
inline constexpr std::string_view kMessageHandlerName = "vandrels";
// Bound on one call's message, so a runaway page cannot make us parse without end.
inline constexpr std::size_t kMaxMessageBytes = 32u << 20;

// The document-start script. `token` is a per-process secret that only pages we inject into
// know; a message without it does not count as coming from our page.
std::string bridge_script(std::string_view token);

// A fresh random token (hex).
std::string make_bridge_token();

struct BridgeMessage {
  std::string token;
  std::string command;
  Payload payload;
};

// Reads {"token", "cmd", "payload"} or {"token", "cmd", "bytes": base64}.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// The text the page's pending call resolves with: {"ok":true|false,"value":...}.
std::string bridge_reply(bool ok, const base::Json& value);

struct Listener {
  std::uint64_t event_id = 0;
  std::string event;
  std::uint64_t handler = 0;  // the page's callback id
  base::Json target;
};

// The page's listeners of one window. A new document starts with none: clear() on each load.
class ListenerRegistry {
 public:
  std::uint64_t listen(std::string event, std::uint64_t handler, base::Json target);
  bool unlisten(std::string_view event, std::uint64_t event_id);
  std::vector<Listener> listeners_of(std::string_view event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

// The script that hands one event to one listener of the page.
std::string event_delivery_script(const Listener& listener, std::string_view event, const base::Json& payload);

// The framework commands whose work needs the window and its toolkit.
struct WindowCommands {
  std::function<void(const base::Json& options, Responder responder)> open_dialog;
  std::function<void(Responder responder)> start_dragging;
};

// Answers an application command; false when the name is not one (the router then rejects).
using CommandHandler = std::function<bool(Invocation&&)>;

class CallRouter {
 public:
  CallRouter(ListenerRegistry& listeners, WindowCommands window, CommandHandler commands)
      : listeners_(&listeners), window_(std::move(window)), commands_(std::move(commands)) {}

  // Every call ends in exactly one answer: here, in the window's command, or in the handler.
  void route(Invocation&& call) const;

 private:
  void listen(const Invocation& call) const;
  void unlisten(const Invocation& call) const;
  ListenerRegistry* listeners_;
  WindowCommands window_;
  CommandHandler commands_;
};

}  // namespace vandrels::webview
