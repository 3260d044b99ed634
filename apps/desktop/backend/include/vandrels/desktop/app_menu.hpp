#pragma once
// The application's menu bar: the product submenu with About, "Check for Updates" and
// "Settings…", then File, Edit, View and Window with the toolkit's standard items.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vandrels/webview/app.hpp"
#include "vandrels/webview/menu.hpp"

namespace vandrels::desktop::app_menu {

inline constexpr std::string_view kCheckUpdatesId = "check-updates";
inline constexpr std::string_view kSettingsId = "settings";
inline constexpr std::string_view kOpenSettingsEvent = "menu:open-settings";

// Reads the name and version from the configuration held by the application; an error when
// there is none or an item cannot be made.
std::expected<webview::MenuBar, std::string> build(const webview::App& app);

// What "Check for Updates" starts: the interactive update check, as a detached task.
using InteractiveCheck = std::function<void(const webview::AppHandle& app)>;

// Reacts to the two items of our own; any other id changes nothing.
void on_menu_event(const webview::AppHandle& app, std::string_view id, const InteractiveCheck& interactive_check);

}  // namespace vandrels::desktop::app_menu
