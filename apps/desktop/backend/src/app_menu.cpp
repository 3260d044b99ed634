/*
 * Builds the native menu bar from the application configuration and routes clicks on its two
 * custom items. build reads config::AppConfig from the app's state, so the configuration must be
 * managed before it runs, as run() does just before calling it; it lays out the application, File,
 * Edit, View and Window submenus and then parses every accelerator. on_menu_event compares the
 * clicked id against the same id constants the menu items were given, so the two stay in step.
 */
#include "vandrels/desktop/app_menu.hpp"

#include "vandrels/base/semver.hpp"
#include "vandrels/desktop/config.hpp"

namespace vandrels::desktop::app_menu {

namespace wv = vandrels::webview;

std::expected<wv::MenuBar, std::string> build(const wv::App& app) {
  auto config = app.state<config::AppConfig>();
  // Without the configuration there is no name for the first submenu or the About item, so the bar
  // is refused instead of being built with blanks.
  if (!config) return std::unexpected(std::string("the menu needs the application configuration"));
  std::string name = config->package.name;
  std::string version = base::to_string(config->package.version);
  using R = wv::MenuRole;
  wv::MenuBar bar;
  bar.submenus.push_back(wv::Submenu{name,
                                     {wv::MenuItem::about_item({name, version}),
                                      wv::MenuItem::custom(std::string(kCheckUpdatesId), "Check for Updates"),
                                      wv::MenuItem::separator(),
                                      wv::MenuItem::custom(std::string(kSettingsId), "Settings\u2026", "CmdOrCtrl+,"),
                                      wv::MenuItem::separator(),
                                      wv::MenuItem::predefined(R::Hide),
                                      wv::MenuItem::separator(),
                                      wv::MenuItem::predefined(R::Quit)}});
  bar.submenus.push_back(wv::Submenu{"File", {wv::MenuItem::predefined(R::CloseWindow)}});
  bar.submenus.push_back(wv::Submenu{"Edit",
                                     {wv::MenuItem::predefined(R::Undo), wv::MenuItem::predefined(R::Redo),
                                      wv::MenuItem::separator(), wv::MenuItem::predefined(R::Cut),
                                      wv::MenuItem::predefined(R::Copy), wv::MenuItem::predefined(R::Paste),
                                      wv::MenuItem::predefined(R::SelectAll)}});
  bar.submenus.push_back(wv::Submenu{"View", {wv::MenuItem::predefined(R::Fullscreen)}});
  bar.submenus.push_back(wv::Submenu{"Window", {wv::MenuItem::predefined(R::Minimize), wv::MenuItem::predefined(R::Maximize)}});
  // An accelerator the window layer could not bind fails here, before anything is shown.
  for (const auto& sub : bar.submenus)
    for (const auto& item : sub.items)
      if (!item.accelerator.empty())
        if (auto accel = wv::parse_accelerator(item.accelerator); !accel) return std::unexpected(accel.error());
  return bar;
}

// The update item goes to the hook the caller passes, and an empty hook makes it do nothing; the
// settings item sends an event to the page; any other id is ignored here.
void on_menu_event(const wv::AppHandle& app, std::string_view id, const InteractiveCheck& interactive_check) {
  if (id == kCheckUpdatesId) {
    if (interactive_check) interactive_check(app);
    return;
  }
  if (id == kSettingsId) {
    // Nobody may be listening; a refused send changes nothing.
    (void)app->emit(kOpenSettingsEvent, base::Json());
  }
}

}  // namespace vandrels::desktop::app_menu
