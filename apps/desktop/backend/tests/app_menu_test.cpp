/*
 * Tests app_menu::build and app_menu::on_menu_event against an app that holds a configuration
 * generated from an empty asset table. The checks cover submenu titles and item layout, failure
 * when no configuration is registered, and dispatch of menu events by their exact id.
 */
#include "vandrels/desktop/app_menu.hpp"

#include <gtest/gtest.h>

#include "vandrels/desktop/config.hpp"

namespace vandrels::desktop {
namespace {

namespace wv = vandrels::webview;

wv::AppHandle app_with_config() {
  auto app = wv::App::create();
  auto config = config::generate(wv::AssetTable());
  EXPECT_TRUE(config) << config.error();
  // build reads the configuration from the app's managed state, so it must be registered before
  // the menu is built.
  app->manage(std::make_shared<config::AppConfig>(std::move(*config)));
  return app;
}

TEST(AppMenu, FiveSubmenusWithOurTwoItemsAndNoMacOnlyItems) {
  auto menu = app_menu::build(*app_with_config());
  ASSERT_TRUE(menu) << menu.error();
  std::vector<std::string> titles;
  for (const auto& s : menu->submenus) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"vandrels", "File", "Edit", "View", "Window"}));

  const auto& first = menu->submenus[0].items;
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0].role, wv::MenuRole::About);
  EXPECT_EQ(first[0].about.name, "vandrels");
  EXPECT_EQ(first[0].about.version, "0.3.0");
  EXPECT_EQ(first[1].kind, wv::MenuItem::Kind::Custom);
  EXPECT_EQ(first[1].id, "check-updates");
  EXPECT_EQ(first[1].label, "Check for Updates");
  EXPECT_TRUE(first[1].accelerator.empty());
  EXPECT_EQ(first[2].kind, wv::MenuItem::Kind::Separator);
  EXPECT_EQ(first[3].id, "settings");
  EXPECT_EQ(first[3].label, "Settings\xe2\x80\xa6");  // one U+2026, not three dots
  EXPECT_EQ(first[3].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(first.back().role, wv::MenuRole::Quit);

  std::vector<wv::MenuRole> edit;
  // Only predefined items are collected, so separators in the Edit menu do not affect the expected
  // role list.
  for (const auto& i : menu->submenus[2].items)
    if (i.kind == wv::MenuItem::Kind::Predefined) edit.push_back(i.role);
  using R = wv::MenuRole;
  EXPECT_EQ(edit, (std::vector<R>{R::Undo, R::Redo, R::Cut, R::Copy, R::Paste, R::SelectAll}));
  EXPECT_EQ(menu->submenus[1].items[0].role, R::CloseWindow);
  EXPECT_EQ(menu->submenus[3].items[0].role, R::Fullscreen);
  EXPECT_EQ(menu->submenus[4].items.size(), 2u);
}

// An app with no managed configuration makes build return an error.
TEST(AppMenu, BuildNeedsTheConfiguration) { EXPECT_FALSE(app_menu::build(*wv::App::create())); }

TEST(AppMenu, EventsByWholeId) {
  auto app = app_with_config();
  std::vector<std::string> sent;
  // Each emitted event is recorded as "name=payload text", so "menu:open-settings=null" means a
  // null payload.
  app->add_target([&](std::string_view event, const base::Json& payload) { sent.push_back(std::string(event) + "=" + base::to_text(payload)); });
  int checks = 0;
  app_menu::InteractiveCheck check = [&](const wv::AppHandle& a) {
    EXPECT_EQ(a, app);
    ++checks;
  };
  struct Case {
    const char* id;
    int checks;
    std::vector<std::string> sent;
  };
  // The cases share one counter and run in order, so checks is cumulative. Ids with a trailing
  // space, different case or no text trigger nothing, because matching is exact.
  const Case cases[] = {
      {"settings", 0, {"menu:open-settings=null"}},
      {"check-updates", 1, {}},
      {"check-updates", 2, {}},  // two choices, two checks
      {"settings ", 2, {}},
      {"Settings", 2, {}},
      {"", 2, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so sent holds only that case's events; "check-updates" calls the
    // callback and emits nothing itself.
    sent.clear();
    app_menu::on_menu_event(app, c.id, check);
    EXPECT_EQ(checks, c.checks) << c.id;
    EXPECT_EQ(sent, c.sent) << c.id;
  }
}

}  // namespace
}  // namespace vandrels::desktop
