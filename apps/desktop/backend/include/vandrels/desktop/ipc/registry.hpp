#pragma once
// The command registry and dispatcher. Each area's source file registers its commands; the
// registry keeps them in the fixed command order whatever the order of registration. A call
// from the page is matched by exact name, moved into a task on the command pool, its arguments
// obtained inside the task (app, runtime, req, in declaration order), and answered once.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/base/type_description.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::base {
class TaskPool;
}

namespace vandrels::desktop::ipc {

class AppRuntime;

// The 74 command names in registry order.
std::span<const std::string_view> command_order();
// 1-based position in the registry order, or 0 for a name that is not a command.
std::size_t command_position(std::string_view name);

enum class Arg : std::uint8_t { App, Runtime, Req };

// What a command's operation gets besides its request.
class Call {
 public:
  Call(webview::AppHandle app, std::shared_ptr<AppRuntime> runtime) : app_(std::move(app)), runtime_(std::move(runtime)) {}
  const webview::AppHandle& app() const { return app_; }
  AppRuntime& runtime() const { return *runtime_; }
  const std::shared_ptr<AppRuntime>& runtime_handle() const { return runtime_; }

 private:
  webview::AppHandle app_;
  std::shared_ptr<AppRuntime> runtime_;
};

// A rejection made before the operation ran, sent to the page as a plain JSON string.
struct ArgumentRejection {
  std::string text;
};

using CommandOutcome = std::variant<base::Json, IpcErrorDto, ArgumentRejection>;
using TypeRefFn = base::TypeExpr (*)(base::TypeRegistry&);

struct CommandEntry {
  std::size_t position = 0;
  std::string name;
  std::vector<Arg> args;
  std::string doc;
  std::optional<TypeRefFn> request_type;
  TypeRefFn response_type = nullptr;
  // Decodes the request (when the command takes one) from the value under "req" and runs the
  // operation. `req` is null when the command takes no request.
  std::function<CommandOutcome(const Call&, const base::Json* req)> run;

  bool takes(Arg a) const;
};

struct CommandDescription {
  std::string name;
  bool asynchronous = true;
  std::vector<std::pair<std::string, base::TypeExpr>> arguments;
  base::TypeExpr response;
  base::TypeExpr error;
  std::string doc;
};

class CommandRegistry {
 public:
  CommandRegistry();

  // Registers a command taking a request record: fn(const Call&, Req) -> expected<Resp, IpcErrorDto>.
  template <class Req, class Resp, class Fn>
  void add(std::string_view name, std::initializer_list<Arg> args, std::string_view doc, Fn fn);
  // Registers a command without a request: fn(const Call&) -> expected<Resp, IpcErrorDto>.
  template <class Resp, class Fn>
  void add_without_request(std::string_view name, std::initializer_list<Arg> args, std::string_view doc, Fn fn);

  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& commands() const { return commands_; }
  const std::vector<std::string>& events() const { return events_; }

  // Registers the payload type of every typed event; answers each event's name and payload.
  std::vector<std::pair<std::string, base::TypeExpr>> export_events(base::TypeRegistry& types) const;
  // Describes every command in registry order and registers every type they reach.
  std::vector<CommandDescription> export_commands(base::TypeRegistry& types) const;
  // The whole description as one JSON document: commands, events and types.
  base::Json export_json() const;

 private:
  void insert(CommandEntry entry);
  std::vector<CommandEntry> commands_;
  std::vector<std::string> events_;
  std::vector<std::pair<std::string, TypeRefFn>> event_types_;
};

std::string argument_error_prefix(std::string_view command);

template <class T>
base::TypeExpr type_ref(base::TypeRegistry& types) {
  return types.reference<T>();
}

template <class Req, class Resp, class Fn>
void CommandRegistry::add(std::string_view name, std::initializer_list<Arg> args, std::string_view doc, Fn fn) {
  CommandEntry e;
  e.name = std::string(name);
  e.args = args;
  e.doc = std::string(doc);
  e.request_type = &type_ref<Req>;
  e.response_type = &type_ref<Resp>;
  std::string command(name);
  e.run = [fn = std::move(fn), command](const Call& call, const base::Json* req) -> CommandOutcome {
    auto decoded = base::from_json<Req>(*req, base::ReadOptions{base::KeyOrder::Sorted});
    if (!decoded) return ArgumentRejection{argument_error_prefix(command) + decoded.error().message};
    std::expected<Resp, IpcErrorDto> result = fn(call, std::move(*decoded));
    if (!result) return std::move(result).error();
    return base::to_json(*result);
  };
  insert(std::move(e));
}

template <class Resp, class Fn>
void CommandRegistry::add_without_request(std::string_view name, std::initializer_list<Arg> args, std::string_view doc, Fn fn) {
  CommandEntry e;
  e.name = std::string(name);
  e.args = args;
  e.doc = std::string(doc);
  e.response_type = &type_ref<Resp>;
  e.run = [fn = std::move(fn)](const Call& call, const base::Json*) -> CommandOutcome {
    std::expected<Resp, IpcErrorDto> result = fn(call);
    if (!result) return std::move(result).error();
    return base::to_json(*result);
  };
  insert(std::move(e));
}

// Routes the page's calls to their commands. Holds no state of its own beyond what it routes to.
class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandRegistry> registry, webview::AppHandle app, base::TaskPool& pool);

  // True when the name is a registered command: the call then belongs to a detached task that
  // answers it exactly once. False otherwise, and the call is left unanswered for the caller.
  bool dispatch(webview::Invocation&& call) const;

  // Runs a call on the calling thread (the task body); exposed for the command-line driver.
  void run_call(const CommandEntry& entry, webview::Invocation& call) const;

 private:
  std::shared_ptr<const CommandRegistry> registry_;
  webview::AppHandle app_;
  base::TaskPool* pool_;
};

}  // namespace vandrels::desktop::ipc
