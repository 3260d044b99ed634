#pragma once
// Start-up of the desktop application: the builder's steps, the generated configuration on a
// thread of its own, and the setup step that brings the backend to life once the window exists.

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "vandrels/desktop/app_menu.hpp"
#include "vandrels/desktop/config.hpp"
#include "vandrels/desktop/ipc/registry.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::base {
class TaskPool;
}

namespace vandrels::desktop {

inline constexpr std::string_view kStoreRootName = "workspace-store";
inline constexpr std::size_t kConfigThreadStack = 8u << 20;
inline constexpr int kConfigFailureStatus = 101;

// Runs the application until it ends. The arguments are the process's own: "--automation" lets
// WebKit's driver control the view, "--screenshot FILE" saves the loaded page as PNG and quits,
// "--quit-after-setup" prints "setup done" once the backend is up and quits.
void run(int argc, char** argv);

// The update checks, started at set-up and from the menu. The self-update module provides them;
// until it is wired in, both do nothing (see default_update_hooks).
struct UpdateHooks {
  std::function<void(const webview::AppHandle&)> startup_check;
  app_menu::InteractiveCheck interactive_check;
};
UpdateHooks default_update_hooks();

// The per-user data folder: $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The setup step: mounts the registry's events, initialises the runtime in the store root on
// the pool (waiting for it), registers it, then starts the update check. On a failed
// initialisation the text is "failed to initialize app runtime: " and the error's debug
// form; nothing is registered and no check starts.
std::expected<void, std::string> setup(const webview::AppHandle& app, const ipc::CommandRegistry& registry,
                                       base::TaskPool& pool, const UpdateHooks& hooks);

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
struct ConfigThreadError {
  bool thread_not_started = false;  // then `message` is the system's error
  std::string message;
};
std::expected<config::AppConfig, ConfigThreadError> build_config_on_thread(
    const std::function<std::expected<config::AppConfig, std::string>()>& make);

// The page's files, generated from its build output into the executable.
std::span<const webview::EmbeddedAsset> embedded_assets();

}  // namespace vandrels::desktop
