// vandrels-ipc: calls one command against a store folder, exactly as the page would, and prints
// the answer as one line of JSON.
//
//   vandrels-ipc --store DIR [--events FILE] [--verbose] COMMAND [JSON_PAYLOAD]
//   vandrels-ipc --store DIR [--events FILE] [--verbose] --calls < LINES
//   vandrels-ipc --help
//
// With --calls, each line of standard input is one call (COMMAND, then optionally a space and
// JSON_PAYLOAD), answered in order by the same process, so state that lives only in memory (the
// tabular review grids) carries from one call to the next.
//
// Exit status: 0 for an ok answer (and for --help), 1 for an error answer (with --calls: for any),
// 2 for bad usage.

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
#include "vandrels/desktop/ipc/bindings.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace {

namespace b = vandrels::base;
namespace ipc = vandrels::desktop::ipc;
namespace wv = vandrels::webview;

constexpr const char* kUsage =
    "usage: vandrels-ipc --store DIR [--events FILE] [--verbose] COMMAND [JSON_PAYLOAD]\n"
    "       vandrels-ipc --store DIR [--events FILE] [--verbose] --calls < LINES\n";

int usage(const std::string& why) {
  std::cerr << "vandrels-ipc: " << why << "\n" << kUsage << "`vandrels-ipc --help` lists the commands.\n";
  return 2;
}

// The crash seam: "rename:3" kills the process at the command's third rename.
std::optional<b::fault::Rule> kill_rule_from_env() {
  const char* text = std::getenv("VANDRELS_IPC_KILL_AT");
  if (!text || !*text) return std::nullopt;
  const std::string spec = text;
  const auto colon = spec.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string op = spec.substr(0, colon);
  for (std::size_t i = 0; i < b::fault::kOpCount; ++i) {
    const auto kind = static_cast<b::fault::Op>(i);
    if (op == b::fault::op_name(kind))
      return b::fault::Rule{kind, std::strtoull(spec.c_str() + colon + 1, nullptr, 10), 0, true};
  }
  return std::nullopt;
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
               "  --calls         reads one call per line from standard input, COMMAND and then optionally a space\n"
               "                  and JSON_PAYLOAD, and answers each on its own line, all in this one process:\n"
               "                  what lives only in memory (the tabular review grids) lasts from call to call\n"
               "  JSON_PAYLOAD    the command's arguments as the page sends them: the request goes under \"req\"\n\n"
               "  VANDRELS_IPC_KILL_AT=OP:N  (for crash tests) the process kills itself with SIGKILL just before\n"
               "                  the command's Nth file operation of kind OP: mkdir, write, rename, remove or read\n\n"
               "example:\n"
               "  vandrels-ipc --store ~/store workspace_create \\\n"
               "    '{\"req\": {\"workspaceId\": \"akte-2026-001\", \"displayName\": \"Akte 2026/001\", \"sourcePath\": \"/home/me/akte\"}}'\n\n"
               "commands:\n"
            << vandrels::desktop::ipc::command_reference_text(*vandrels::desktop::ipc::ipc_builder());
  return 0;
}

// For crash tests: VANDRELS_IPC_HOLD_AT="<op>:<n>" (op one of mkdir, write, rename, remove, read)
// stops the process just before its n-th file-system operation of that kind in the version
// store or the writeback, after creating the file VANDRELS_IPC_HOLD_FILE, and keeps it there
// until it is killed.
std::optional<b::fault::ScopedPlan> hold_plan() {
  const char* at = std::getenv("VANDRELS_IPC_HOLD_AT");
  const char* file = std::getenv("VANDRELS_IPC_HOLD_FILE");
  if (at == nullptr || file == nullptr) return std::nullopt;
  const std::string spec = at;
  const auto colon = spec.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string name = spec.substr(0, colon);
  for (std::size_t i = 0; i < b::fault::kOpCount; ++i) {
    const auto op = static_cast<b::fault::Op>(i);
    if (name != b::fault::op_name(op)) continue;
    const std::string marker = file;
    b::fault::Rule rule{.op = op, .nth = std::stoull(spec.substr(colon + 1)), .run = [marker] {
                          std::ofstream(marker) << ::getpid();
                          while (true) ::pause();
                        }};
    return std::optional<b::fault::ScopedPlan>(std::in_place, std::vector<b::fault::Rule>{rule});
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> store, events_file, command, payload_text;
  bool calls = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--store" || arg == "--events") {
      if (i + 1 >= argc) return usage(arg + " needs a value");
      (arg == "--store" ? store : events_file) = argv[++i];
    } else if (arg == "--calls") {
      calls = true;
    } else if (arg == "--help" || arg == "-h") {
      return help();
    } else if (arg == "--verbose") {
      // Read once, at the first debug line; nothing has logged yet.
      ::setenv("VANDRELS_DEBUG", "1", 1);

    } else if (!command) {
      command = arg;
    } else if (!payload_text) {
      payload_text = arg;
    } else {
      return usage("unexpected argument " + arg);
    }
  }
  if (!store) return usage("--store is required");
  if (calls && command) return usage("--calls reads its calls from standard input, not from COMMAND");
  if (!calls && !command) return usage("COMMAND is required");
  std::optional<b::Json> payload;
  if (command) {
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

  auto registry = ipc::ipc_builder();
  auto app = wv::App::create();
  app->mount_events(registry->events());
  app->manage(*runtime);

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
  // Dispatches one call as the page would and prints its answer line; true for an ok answer.
  auto call_once = [&](const std::string& name, b::Json arguments) {
    std::promise<std::pair<bool, b::Json>> answered;
    auto answer = answered.get_future();
    wv::Invocation call{name, wv::Payload{std::move(arguments)},
                        wv::Responder([&](bool ok, b::Json value) { answered.set_value({ok, std::move(value)}); }),
                        {}};
    if (!dispatcher.dispatch(std::move(call))) {
      // What the web-view layer answers for a name outside the registry.
      answered.set_value({false, b::Json("Command " + name + " not found")});
      std::cerr << "vandrels-ipc: " << name << " is not a command; `vandrels-ipc --help` lists them\n";
    }
    auto [ok, value] = answer.get();
    b::Json out = b::Json::object();
    out.push("status", ok ? "ok" : "error");
    out.push(ok ? "data" : "error", std::move(value));
    std::cout << b::to_text(out) << std::endl;
    return ok;
  };

  bool all_ok = true;
  if (command) {
    all_ok = call_once(*command, std::move(*payload));
  } else {
    std::string line;
    for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      const std::size_t start = line.find_first_not_of(" \t");
      const std::size_t end = line.find_first_of(" \t", start);
      std::string name = line.substr(start, end - start);
      std::string rest = end == std::string::npos ? "{}" : line.substr(end + 1);
      if (rest.find_first_not_of(" \t") == std::string::npos) rest = "{}";
      auto arguments = b::parse_json(rest, b::DuplicateKeys::LastWins);
      if (!arguments) {
        pool.shutdown();
        return usage("line " + std::to_string(number) + ": JSON_PAYLOAD is not JSON: " + arguments.error().message);
      }
      all_ok = call_once(name, std::move(*arguments)) && all_ok;
    }
  }
  pool.shutdown();
  return all_ok ? 0 : 1;
}
