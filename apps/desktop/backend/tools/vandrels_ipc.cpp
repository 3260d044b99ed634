// vandrels-ipc: calls one command against a store folder, exactly as the page would, and prints
// the answer as one line of JSON.
//
//   vandrels-ipc --store DIR [--events FILE] [--verbose] COMMAND [JSON_PAYLOAD]
//   vandrels-ipc --help
//
// Exit status: 0 for an ok answer (and for --help), 1 for an error answer, 2 for bad usage.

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

constexpr const char* kUsage = "usage: vandrels-ipc --store DIR [--events FILE] [--verbose] COMMAND [JSON_PAYLOAD]\n";

int usage(const std::string& why) {
  std::cerr << "vandrels-ipc: " << why << "\n" << kUsage << "`vandrels-ipc --help` lists the commands.\n";
  return 2;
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
               "  JSON_PAYLOAD    the command's arguments as the page sends them: the request goes under \"req\"\n\n"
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

    } else if (!command) {
      command = arg;
    } else if (!payload_text) {
      payload_text = arg;
    } else {
      return usage("unexpected argument " + arg);
    }
  }
  if (!store) return usage("--store is required");
  if (!command) return usage("COMMAND is required");
  auto payload = b::parse_json(payload_text.value_or("{}"), b::DuplicateKeys::LastWins);
  if (!payload) return usage("JSON_PAYLOAD is not JSON: " + payload.error().message);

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

  b::TaskPool pool("commands", 4);
  ipc::Dispatcher dispatcher(registry, app, pool);
  std::promise<std::pair<bool, b::Json>> answered;
  auto answer = answered.get_future();
  wv::Invocation call{*command, wv::Payload{std::move(*payload)},
                      wv::Responder([&](bool ok, b::Json value) { answered.set_value({ok, std::move(value)}); }),
                      {}};
  if (!dispatcher.dispatch(std::move(call))) {
    // What the web-view layer answers for a name outside the registry.
    answered.set_value({false, b::Json("Command " + *command + " not found")});
    std::cerr << "vandrels-ipc: " << *command << " is not a command; `vandrels-ipc --help` lists them\n";
  }
  auto [ok, value] = answer.get();
  b::Json out = b::Json::object();
  out.push("status", ok ? "ok" : "error");
  out.push(ok ? "data" : "error", std::move(value));
  std::cout << b::to_text(out) << std::endl;
  pool.shutdown();
  return ok ? 0 : 1;
}
