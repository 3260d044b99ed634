// run(): assembles the application on the window layer, in the order the start-up relies on.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/app_menu.hpp"
#include "vandrels/desktop/config.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/desktop/lib.hpp"
#include "vandrels/webview/shell.hpp"

namespace vandrels::desktop {

namespace {

struct Flags {
  bool automation = false;
  bool quit_after_setup = false;
  std::optional<std::filesystem::path> screenshot;
};

constexpr const char* kUsage = "usage: vandrels_desktop [--automation] [--screenshot FILE.png] [--quit-after-setup]\n";

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "vandrels_desktop: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

Flags parse_flags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs("  --automation        lets WebKit's driver control the view (end-to-end tests)\n"
                 "  --screenshot FILE   saves a picture of the window once the page is shown, then quits\n"
                 "  --quit-after-setup  quits once start-up is done\n",
                 stdout);
      std::exit(0);
    } else if (arg == "--automation") {
      flags.automation = true;
    } else if (arg == "--quit-after-setup") {
      flags.quit_after_setup = true;
    } else if (arg == "--screenshot") {
      if (i + 1 >= argc) usage("--screenshot needs a file");
      flags.screenshot = std::filesystem::absolute(argv[++i]);
    } else {
      usage("unknown argument " + arg);
    }
  }
  return flags;
}

// The builder's collected steps, applied once the configuration exists.
struct Builder {
  bool dialog = false;
  bool window_state = false;
  bool updater = false;
  webview::CommandHandler commands;
  std::function<std::expected<webview::MenuBar, std::string>(const webview::App&)> menu;
  std::function<void(std::string_view)> on_menu_event;
  std::function<std::expected<void, std::string>()> setup;
};

[[noreturn]] void fail_shell(const std::string& why) {
  std::fprintf(stderr, "failed to run vandrels desktop shell: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

void run(int argc, char** argv) {
  Flags flags = parse_flags(argc, argv);
  auto app = webview::App::create();
  // The shared task runtime: commands on one pool, blocking work on the other. It is never torn
  // down: the process ends without waiting for anything it still runs.
  auto pools = std::make_shared<base::TaskPools>(std::max(4u, std::thread::hardware_concurrency()), 4);
  app->manage(pools);
  UpdateHooks hooks = default_update_hooks();

  // 1. The command registry, and the setup step's own handle on it.
  std::shared_ptr<const ipc::CommandRegistry> registry = ipc::ipc_builder();
  std::shared_ptr<const ipc::CommandRegistry> setup_registry = registry;

  // 2-5. The builder and its components: the dialog and the window state live in the window
  // layer; the updater takes its settings from the configuration.
  Builder builder;
  builder.dialog = true;
  builder.window_state = true;
  builder.updater = true;

  // 6. The registry's dispatcher is the only command handler.
  auto dispatcher = std::make_shared<ipc::Dispatcher>(registry, app, pools->commands);
  builder.commands = [dispatcher](webview::Invocation&& call) { return dispatcher->dispatch(std::move(call)); };

  // 7-8. The menu and its events.
  builder.menu = [](const webview::App& a) { return app_menu::build(a); };
  builder.on_menu_event = [app, check = hooks.interactive_check](std::string_view id) { app_menu::on_menu_event(app, id, check); };

  // 9. The setup step.
  builder.setup = [app, setup_registry, pools, hooks] { return setup(app, *setup_registry, pools->commands, hooks); };

  // 10. The generated configuration, on a thread of its own.
  auto config = build_config_on_thread([] { return config::generate(webview::AssetTable(embedded_assets())); });
  if (!config) {
    if (config.error().thread_not_started) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", config.error().message.c_str());
      std::_Exit(1);
    }
    std::fprintf(stderr, "failed to create the generated application configuration: %s\n", config.error().message.c_str());
    std::_Exit(kConfigFailureStatus);
  }
  auto shared_config = std::make_shared<config::AppConfig>(std::move(*config));
  app->manage(shared_config);

  // 11. Build the application and run its event loop.
  auto menu = builder.menu(*app);
  if (!menu) fail_shell(menu.error());
  webview::ShellOptions options;
  options.app_id = shared_config->identifier;
  options.title = shared_config->window.title;
  options.about = webview::AboutDetails{shared_config->package.name, base::to_string(shared_config->package.version)};
  options.initial_size = webview::Size{static_cast<std::int32_t>(shared_config->window.width),
                                       static_cast<std::int32_t>(shared_config->window.height)};
  options.min_size = webview::Size{static_cast<std::int32_t>(shared_config->window.min_width),
                                   static_cast<std::int32_t>(shared_config->window.min_height)};
  options.start_page = shared_config->window.url;
  options.dev_server = shared_config->dev_url;
  options.assets = shared_config->assets;
  options.content_security_policy = shared_config->content_security_policy;
  if (builder.window_state) {
    auto state_file = webview::window_state_path(shared_config->identifier);
    if (!state_file) fail_shell(state_file.error().message);
    options.window_state_file = *state_file;
  }
  options.automation = flags.automation;
  options.screenshot = flags.screenshot;
  options.quit_after_setup = flags.quit_after_setup;
  options.menu = std::move(*menu);
  options.on_menu_event = builder.on_menu_event;
  options.setup = builder.setup;
  options.commands = builder.commands;

  int status = webview::run_shell(app, std::move(options));
  // Agent runs do not outlive the application: their process groups are ended and the runs
  // saved as interrupted. Nothing else the runtime started is awaited.
  if (auto runtime = app->state<ipc::AppRuntime>()) runtime->end_agent_runs();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vandrels::desktop
