/*
 * Holds the fixed order of IPC commands, a registry of command entries kept in that order, and a
 * dispatcher that runs page calls against it. The order comes from the command catalogue at
 * compile time, and each command's 1-based position in it decides where its entry sits in the
 * registry. The registry also turns its commands and its single event into one JSON description,
 * and every type they reference goes into one shared TypeRegistry. The dispatcher looks up an
 * invocation by name and posts it to the task pool. The task then checks the runtime state and the
 * `req` argument, runs the operation and answers the responder once.
 */
#include "vandrels/desktop/ipc/registry.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "ipc/events.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/contracts/command_catalogue.hpp"

namespace vandrels::desktop::ipc {

namespace {

// The registry order is the command catalogue's order.
constexpr auto kCommandOrder = [] {
  // Filled at compile time with the name of each catalogue command in catalogue order, so the
  // array's size is the catalogue's count.
  std::array<std::string_view, contracts::kIpcCommandCount> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = contracts::name(contracts::all_ipc_commands()[i]);
  return names;
}();
// These assertions pin the count and three positions, so resizing or reordering the catalogue
// breaks the build instead of quietly shifting every position.
static_assert(kCommandOrder.size() == 74);
static_assert(kCommandOrder.front() == "active_principal_command_context_audit");
static_assert(kCommandOrder[33] == "auth_session_boundary");
static_assert(kCommandOrder.back() == "package_update_skip");

}  // namespace

std::span<const std::string_view> command_order() { return kCommandOrder; }

// A linear search that returns a 1-based position, so 0 can mean an unknown name. For example
// "active_principal_command_context_audit" gives 1, the name at index 33 gives 34 and
// "package_update_skip" gives 74.
std::size_t command_position(std::string_view name) {
  for (std::size_t i = 0; i < kCommandOrder.size(); ++i)
    if (kCommandOrder[i] == name) return i + 1;
  return 0;
}

// A linear membership test over the entry's declared argument list.
bool CommandEntry::takes(Arg a) const { return std::find(args.begin(), args.end(), a) != args.end(); }

// The shared prefix of every argument rejection. For command `vandrel_registry_get` it gives
// "invalid args `req` for command `vandrel_registry_get`: ".
std::string argument_error_prefix(std::string_view command) { return fmt::format("invalid args `req` for command `{}`: ", command); }

// One event is registered up front. Its name goes into events_, and a function that produces its
// payload type goes into event_types_, which is the only list export_events reads.
CommandRegistry::CommandRegistry() {
  events_.push_back(std::string(kWorkspaceRuntimeEventName));
  event_types_.emplace_back(std::string(kWorkspaceRuntimeEventName), &type_ref<WorkspaceRuntimeEvent>);
}

void CommandRegistry::insert(CommandEntry entry) {
  // Registration happens once at start-up from our own code: a wrong name or a repeat is a
  // programming error, not a run-time condition.
  entry.position = command_position(entry.name);
  if (entry.position == 0) throw std::logic_error("not a command of the registry: " + entry.name);
  if (find(entry.name)) throw std::logic_error("command registered twice: " + entry.name);
  if (entry.request_type.has_value() != entry.takes(Arg::Req))
    throw std::logic_error("request type and `req` argument disagree for " + entry.name);
  // upper_bound on the position keeps commands_ sorted in catalogue order, whatever order the
  // entries are registered in. Repeats are refused above, so the positions strictly increase. For
  // example, position 5 inserted into [2, 9] lands between them.
  auto at = std::upper_bound(commands_.begin(), commands_.end(), entry.position,
                             [](std::size_t pos, const CommandEntry& e) { return pos < e.position; });
  commands_.insert(at, std::move(entry));
}

// A linear scan by exact name. The pointer refers into commands_, so it stays valid only until the
// next insert, because inserting into a vector may move its elements.
const CommandEntry* CommandRegistry::find(std::string_view name) const {
  for (const auto& e : commands_)
    if (e.name == name) return &e;
  return nullptr;
}

// Turns each entry into a description, in catalogue order. A request type becomes the only
// argument, named "req". Every command's error type is the IpcErrorDto reference. Each type these
// touch is recorded in `types`.
std::vector<CommandDescription> CommandRegistry::export_commands(base::TypeRegistry& types) const {
  std::vector<CommandDescription> out;
  out.reserve(commands_.size());
  for (const auto& e : commands_) {
    CommandDescription d;
    d.name = e.name;
    if (e.request_type) d.arguments.emplace_back("req", (*e.request_type)(types));
    d.response = e.response_type(types);
    d.error = types.reference<IpcErrorDto>();
    d.doc = e.doc;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::pair<std::string, base::TypeExpr>> CommandRegistry::export_events(base::TypeRegistry& types) const {
  std::vector<std::pair<std::string, base::TypeExpr>> out;
  for (const auto& [name, ref] : event_types_) out.emplace_back(name, ref(types));
  return out;
}

base::Json CommandRegistry::export_json() const {
  // A single TypeRegistry collects the types of both the events and the commands. Its to_json must
  // therefore run after both exports, which is why "types" is pushed last.
  base::TypeRegistry types("vandrels_desktop_lib::ipc");
  base::Json events = base::Json::array();
  // The event payload goes in first, as it does at start-up; the commands follow.
  for (const auto& [name, payload] : export_events(types)) {
    base::Json e = base::Json::object();
    e.push("name", name);
    e.push("payload", base::TypeRegistry::expr_to_json(payload));
    events.push_back(std::move(e));
  }
  base::Json commands = base::Json::array();
  for (const auto& d : export_commands(types)) {
    base::Json c = base::Json::object();
    c.push("name", d.name);
    c.push("asynchronous", d.asynchronous);
    base::Json args = base::Json::array();
    for (const auto& [n, t] : d.arguments) {
      base::Json a = base::Json::object();
      a.push("name", n);
      a.push("type", base::TypeRegistry::expr_to_json(t));
      args.push_back(std::move(a));
    }
    c.push("arguments", std::move(args));
    c.push("response", base::TypeRegistry::expr_to_json(d.response));
    c.push("error", base::TypeRegistry::expr_to_json(d.error));
    c.push("doc", d.doc);
    commands.push_back(std::move(c));
  }
  base::Json out = base::Json::object();
  out.push("commands", std::move(commands));
  out.push("events", std::move(events));
  out.push("types", types.to_json());
  return out;
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, webview::AppHandle app, base::TaskPool& pool)
    : registry_(std::move(registry)), app_(std::move(app)), pool_(&pool) {}

// Returns false only for an unknown command and leaves that case to the caller. A known command
// returns true even when the pool refuses the task; the call is then rejected here, so the page
// still gets an answer.
bool Dispatcher::dispatch(webview::Invocation&& call) const {
  const CommandEntry* entry = registry_->find(call.command);
  if (!entry) return false;
  // The task owns the call and the registry for its whole life; nothing waits for it.
  auto owned = std::make_shared<webview::Invocation>(std::move(call));
  auto registry = registry_;
  auto self = *this;
  bool posted = pool_->post([self, registry, entry, owned] { self.run_call(*entry, *owned); });
  if (!posted) owned->responder.reject(base::Json("the application is shutting down"));
  return true;
}

// Checks the runtime state first, then the payload shape, then runs the operation. Each failure
// rejects and returns at once, so the responder is used once per call.
void Dispatcher::run_call(const CommandEntry& entry, webview::Invocation& call) const {
  const webview::Responder& responder = call.responder;
  std::shared_ptr<AppRuntime> runtime;
  if (entry.takes(Arg::Runtime)) {
    // The runtime is looked up on every call. If the state is not registered yet, the call is
    // rejected with a message that names the command.
    runtime = app_->state<AppRuntime>();
    if (!runtime) {
      responder.reject(base::Json(
          fmt::format("state not managed for field `runtime` on command `{}`: the runtime is not registered yet", entry.name)));
      return;
    }
  }
  const base::Json* req = nullptr;
  if (entry.takes(Arg::Req)) {
    if (call.payload.is_bytes()) {
      responder.reject(base::Json(argument_error_prefix(entry.name) +
                                  fmt::format("command {} expected a value for key req but the IPC call used a bytes payload", entry.name)));
      return;
    }
    const base::Json& payload = call.payload.json();
    // A payload that is not an object and an object without "req" both give "missing required key
    // req". For commands that do not take Req, req stays null.
    if (payload.is_object()) req = payload.find("req");
    if (!req) {
      responder.reject(base::Json(argument_error_prefix(entry.name) + fmt::format("command {} missing required key req", entry.name)));
      return;
    }
  }
  // Only exceptions derived from std::exception are caught and turned into an internal error.
  CommandOutcome outcome = [&]() -> CommandOutcome {
    try {
      return entry.run(Call(app_, std::move(runtime)), req);
    } catch (const std::exception& ex) {
      // Operations report failures as values; an escaped exception is a defect, but the page
      // still gets its one answer.
      return IpcErrorDto::internal(fmt::format("command {} failed: {}", entry.name, ex.what()));
    }
  }();
  // The outcome holds one of three alternatives. JSON resolves the call, an IpcErrorDto is
  // rejected through error_to_json, and an ArgumentRejection is rejected with its plain text.
  if (auto* ok = std::get_if<base::Json>(&outcome)) {
    responder.resolve(std::move(*ok));
  } else if (auto* err = std::get_if<IpcErrorDto>(&outcome)) {
    responder.reject(error_to_json(*err));
  } else {
    responder.reject(base::Json(std::get<ArgumentRejection>(outcome).text));
  }
}

}  // namespace vandrels::desktop::ipc
