#pragma once
// The window layer: one GTK window "main" with its menu bar and a WebKit view on our page. No
// toolkit type appears here, so including this header costs nothing; the toolkit lives in the
// vandrels_webview_gtk library.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/webview/app.hpp"
#include "vandrels/webview/assets.hpp"
#include "vandrels/webview/bridge.hpp"
#include "vandrels/webview/menu.hpp"
#include "vandrels/webview/window_state.hpp"

namespace vandrels::webview {

struct ShellOptions {
  std::string app_id;  // names the page's storage folders
  std::string title;
  AboutDetails about;  // name and version, also told to an automation session
  Size initial_size{1200, 800};  // of the page, below the menu bar
  Size min_size{960, 640};

  std::string scheme = "vandrels";
  std::string host = "localhost";
  std::string start_page = "index.html";
  std::optional<std::string> dev_server;  // loaded instead of our scheme (development builds)
  AssetTable assets;
  std::string content_security_policy;

  // Where the window's geometry is kept; none keeps nothing.
  std::optional<std::filesystem::path> window_state_file;

  bool automation = false;                         // let WebKit's driver control the view
  std::optional<std::filesystem::path> screenshot;  // save the loaded page as PNG, then quit
  bool quit_after_setup = false;                   // print "setup done" once set up, then quit

  MenuBar menu;
  std::function<void(std::string_view id)> on_menu_event;
  // Runs once on the main thread after the window exists; an error ends the application.
  std::function<std::expected<void, std::string>()> setup;
  CommandHandler commands;
};

// Runs the event loop until the application ends; answers the process's exit status. Failures
// before the loop runs answer non-zero with a message on standard error.
int run_shell(const AppHandle& app, ShellOptions options);

// Ends the event loop after saving the window state; callable from any thread.
void request_quit();

}  // namespace vandrels::webview
