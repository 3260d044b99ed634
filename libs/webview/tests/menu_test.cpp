/*
 * Tests accelerator parsing and the predefined menu items. Each accelerator string must parse into
 * the toolkit's text form, and the accelerator of every predefined role must parse as well.
 */
#include "vandrels/webview/menu.hpp"

#include <gtest/gtest.h>

namespace vandrels::webview {
namespace {

// Modifiers become angle-bracketed toolkit names in a fixed order, and Cmd and CmdOrCtrl both
// become Control. Punctuation keys take names: "," is comma, "." is period, the second "+" of
// "Ctrl++" is plus. Enter becomes Return, and modifier case is ignored.
TEST(Accelerator, ReadsModifiersAndKeys) {
  struct Case {
    const char* text;
    const char* toolkit;
  };
  const Case cases[] = {
      {"CmdOrCtrl+,", "<Control>comma"}, {"Ctrl+Shift+Z", "<Control><Shift>z"}, {"Cmd+Q", "<Control>q"},
      {"Alt+F4", "<Alt>F4"},             {"F11", "F11"},                        {"Ctrl++", "<Control>plus"},
      {"ctrl+.", "<Control>period"},     {"Shift+Enter", "<Shift>Return"},
  };
  for (const auto& c : cases) {
    auto accel = parse_accelerator(c.text);
    ASSERT_TRUE(accel) << c.text << ": " << accel.error();
    EXPECT_EQ(accel->toolkit_text(), c.toolkit) << c.text;
  }
  // Refused: empty text, an unknown modifier, a modifier with no key, an unknown key name, a
  // function key beyond the accepted range, and a non-ASCII key.
  for (const char* bad : {"", "Hyper+X", "Ctrl+", "Ctrl+Banana", "F25", "Ctrl+\xc3\xa9"}) EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

TEST(MenuItem, PredefinedItemsCarryTheirStandardAcceleratorsAndAllParse) {
  for (MenuRole role : {MenuRole::About, MenuRole::Hide, MenuRole::Quit, MenuRole::CloseWindow, MenuRole::Undo, MenuRole::Redo,
                        MenuRole::Cut, MenuRole::Copy, MenuRole::Paste, MenuRole::SelectAll, MenuRole::Fullscreen,
                        MenuRole::Minimize, MenuRole::Maximize}) {
    MenuItem item = MenuItem::predefined(role);
    EXPECT_FALSE(item.label.empty());
    // Some roles have no accelerator, so only the non-empty ones are parsed.
    if (!item.accelerator.empty()) {
      EXPECT_TRUE(parse_accelerator(item.accelerator)) << item.label;
    }
  }
  EXPECT_EQ(MenuItem::predefined(MenuRole::Quit).accelerator, "Ctrl+Q");
  // The about label is built from the first field of the pair.
  EXPECT_EQ(MenuItem::about_item({"vandrels", "0.3.0"}).label, "About vandrels");
}

}  // namespace
}  // namespace vandrels::webview
