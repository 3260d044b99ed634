// vandrels-ipc: calls one command against a store folder, exactly as the page would, and prints
// the answer as one line of JSON; with --session it keeps one process for a whole conversation,
// so agent runs outlive the command that starts them.
//
//   vandrels-ipc --store DIR [--events FILE] [--verbose] COMMAND [JSON_PAYLOAD]
//   vandrels-ipc --store DIR [--events FILE] [--verbose] --session
//   vandrels-ipc --help
//
// Exit status: 0 for an ok answer (and for --help and a session), 1 for an error answer, 2 for
// bad usage.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <unistd.h>

#include "vandrels/base/fault.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/bindings.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace {

namespace b = vandrels::base;
namespace ipc = vandrels::desktop::ipc;
namespace wv = vandrels::webview;

constexpr const char* kUsage =
    "usage: vandrels-ipc --store DIR [--events FILE] [--verbose] COMMAND [JSON_PAYLOAD]\n"
    "       vandrels-ipc --store DIR [--events FILE] [--verbose] --session\n";

int usage(const std::string& why) {
  std::cerr << "vandrels-ipc: " << why << "\n" << kUsage << "`vandrels-ipc --help` lists the commands.\n";
  return 2;
}

// The crash seams name a file operation as "OP:N": the command's Nth operation of kind OP
// (mkdir, write, rename, remove or read). None when the text is missing or not of that form.
std::optional<std::pair<b::fault::Op, std::uint64_t>> operation_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  const std::string_view text = value;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < b::fault::kOpCount; ++i) {
    const auto op = static_cast<b::fault::Op>(i);
    if (text.substr(0, colon) == b::fault::op_name(op))
      return std::pair{op, std::strtoull(value + colon + 1, nullptr, 10)};
  }
  return std::nullopt;
}

// VANDRELS_IPC_KILL_AT="rename:3" kills the process at the command's third rename.
std::optional<b::fault::Rule> kill_rule_from_env() {
  auto at = operation_from_env("VANDRELS_IPC_KILL_AT");
  if (!at) return std::nullopt;
  return b::fault::Rule{at->first, at->second, 0, true};
}

int help() {
  std::cout << "vandrels-ipc calls one command against a store folder, exactly as the page would, and prints\n"
               "the answer as one line of JSON: {\"status\":\"ok\",\"data\":...} or {\"status\":\"error\",\"error\":...}.\n\n"
            << kUsage
            << "\n"
               "  --store DIR     the store folder (created when missing)\n"
               "  --events FILE   appends every event the command sends, one JSON line each\n"
               "  --verbose       prints on standard error why a command refused (the reason behind a bare\n"
               "                  gateBlocked, forbidden, notFound or conflict answer); the same as VANDRELS_DEBUG=1\n"
               "  --session       reads one request per line from standard input, COMMAND and then its\n"
               "                  JSON_PAYLOAD (optional) after a space, and answers each with one line, in order;\n"
               "                  events go to the events file as they come. Agent runs keep going between\n"
               "                  requests. When standard input closes it quits as the app does: agents still\n"
               "                  running get SIGTERM, then SIGKILL after a grace period, and are saved as\n"
               "                  interrupted\n"
               "  JSON_PAYLOAD    the command's arguments as the page sends them: the request goes under \"req\"\n\n"
               "  VANDRELS_IPC_KILL_AT=OP:N  (for crash tests) the process kills itself with SIGKILL just before\n"
               "                  the command's Nth file operation of kind OP: mkdir, write, rename, remove or read\n\n"
               "example:\n"
               "  vandrels-ipc --store ~/store workspace_create \\\n"
               "    '{\"req\": {\"workspaceId\": \"akte-2026-001\", \"displayName\": \"Akte 2026/001\", \"sourcePath\": \"/home/me/akte\"}}'\n"
               "  printf '%s\\n' 'harness_list_runs {\"req\": {}}' | vandrels-ipc --store ~/store --session\n\n"
               "commands:\n"
            << vandrels::desktop::ipc::command_reference_text(*vandrels::desktop::ipc::ipc_builder());
  return 0;
}

// VANDRELS_IPC_HOLD_AT="OP:N" stops the process just before that file-system operation in the
// version store or the writeback, after creating the file VANDRELS_IPC_HOLD_FILE, and keeps it
// there until it is killed.
std::optional<b::fault::ScopedPlan> hold_plan() {
  auto at = operation_from_env("VANDRELS_IPC_HOLD_AT");
  const char* file = std::getenv("VANDRELS_IPC_HOLD_FILE");
  if (!at || file == nullptr) return std::nullopt;
  const std::string marker = file;
  b::fault::Rule rule{.op = at->first, .nth = at->second, .run = [marker] {
                        std::ofstream(marker) << ::getpid();
                        while (true) ::pause();
                      }};
  return std::optional<b::fault::ScopedPlan>(std::in_place, std::vector<b::fault::Rule>{rule});
}

// Calls one command and waits for its answer: {"status":"ok","data":...} or {"status":"error",...}.
std::pair<bool, b::Json> call(ipc::Dispatcher& dispatcher, const std::string& command, b::Json payload) {
  std::promise<std::pair<bool, b::Json>> answered;
  auto answer = answered.get_future();
  wv::Invocation invocation{command, wv::Payload{std::move(payload)},
                            wv::Responder([&](bool ok, b::Json value) { answered.set_value({ok, std::move(value)}); }),
                            {}};
  if (!dispatcher.dispatch(std::move(invocation))) {
    // What the web-view layer answers for a name outside the registry.
    answered.set_value({false, b::Json("Command " + command + " not found")});
    std::cerr << "vandrels-ipc: " << command << " is not a command; `vandrels-ipc --help` lists them\n";
  }
  auto [ok, value] = answer.get();
  b::Json out = b::Json::object();
  out.push("status", ok ? "ok" : "error");
  out.push(ok ? "data" : "error", std::move(value));
  return {ok, std::move(out)};
}

b::Json usage_answer(const std::string& why) {
  b::Json out = b::Json::object();
  out.push("status", "error");
  out.push("error", b::Json("vandrels-ipc: " + why));
  return out;
}

// One answer line per request line, in order, until standard input closes.
void run_session(ipc::Dispatcher& dispatcher) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string_view text = b::trim(line);
    if (text.empty()) continue;
    const std::size_t space = text.find_first_of(" \t");
    const std::string command(text.substr(0, space));
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : b::trim(text.substr(space));
    auto payload = b::parse_json(rest.empty() ? std::string_view("{}") : rest, b::DuplicateKeys::LastWins);
    if (!payload) {
      std::cout << b::to_text(usage_answer("JSON_PAYLOAD is not JSON: " + payload.error().message)) << std::endl;
      continue;
    }
    std::cout << b::to_text(call(dispatcher, command, std::move(*payload)).second) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> store, events_file, command, payload_text;
  bool session = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--store" || arg == "--events") {
      if (i + 1 >= argc) return usage(arg + " needs a value");
      (arg == "--store" ? store : events_file) = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      return help();
    } else if (arg == "--verbose") {
      // Read once, at the first debug line; nothing has logged yet.
      ::setenv("VANDRELS_DEBUG", "1", 1);
    } else if (arg == "--session") {
      session = true;
    } else if (!command) {
      command = arg;
    } else if (!payload_text) {
      payload_text = arg;
    } else {
      return usage("unexpected argument " + arg);
    }
  }
  if (!store) return usage("--store is required");
  if (session && command) return usage("--session reads its commands from standard input");
  if (!session && !command) return usage("COMMAND is required");
  std::optional<b::Json> payload;
  if (!session) {
    auto parsed = b::parse_json(payload_text.value_or("{}"), b::DuplicateKeys::LastWins);
    if (!parsed) return usage("JSON_PAYLOAD is not JSON: " + parsed.error().message);
    payload = std::move(*parsed);
  }

  const auto held = hold_plan();
  auto runtime = ipc::AppRuntime::initialize(*store);
  if (!runtime) {
    std::cerr << ipc::startup_failure_text(runtime.error()) << "\n";
    return 1;
  }
  std::shared_ptr<ipc::AppRuntime> shared_runtime = *runtime;

  auto registry = ipc::ipc_builder();
  auto app = wv::App::create();
  app->mount_events(registry->events());
  app->manage(shared_runtime);

  std::mutex events_mutex;
  std::ofstream events_out;
  if (events_file) {
    events_out.open(*events_file, std::ios::app);
    if (!events_out) return usage("cannot open the events file " + *events_file);
    app->add_target([&](std::string_view name, const b::Json& event_payload) {
      b::Json line = b::Json::object();
      line.push("event", name);
      line.push("payload", event_payload);
      std::lock_guard lock(events_mutex);
      events_out << b::to_text(line) << "\n";
      events_out.flush();
    });
  }

  std::optional<b::fault::ScopedPlan> crash_plan;
  if (auto rule = kill_rule_from_env()) crash_plan.emplace(std::vector<b::fault::Rule>{*rule});

  b::TaskPool pool("commands", 4);
  ipc::Dispatcher dispatcher(registry, app, pool);
  bool ok = true;
  if (session) {
    run_session(dispatcher);
  } else {
    auto [answered_ok, out] = call(dispatcher, *command, std::move(*payload));
    ok = answered_ok;
    std::cout << b::to_text(out) << std::endl;
  }
  pool.shutdown();
  // Quitting ends the agents this process started, as the app does.
  shared_runtime->end_agent_runs();
  return ok ? 0 : 1;
}
