#pragma once
// A native menu bar described without the toolkit: submenus of items of our own (with an id that
// comes back as a menu event), the toolkit's predefined items by role, and separators. The
// window layer turns it into the real menu bar.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::webview {

enum class MenuRole : std::uint8_t {
  About,
  Hide,  // iconifies the window
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Maximize,
};

struct AboutDetails {
  std::string name;
  std::string version;
};

// A key with modifiers, read from texts such as "CmdOrCtrl+," or "Ctrl+Shift+Q".
struct Accelerator {
  bool control = false;  // Cmd, Ctrl and CmdOrCtrl all mean Control here
  bool shift = false;
  bool alt = false;
  std::string key;  // the toolkit's key name: "comma", "q", "F11"

  // The toolkit's accelerator text, e.g. "<Control>comma".
  std::string toolkit_text() const;
};

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

struct MenuItem {
  enum class Kind : std::uint8_t { Custom, Predefined, Separator };
  Kind kind = Kind::Separator;
  std::string id;     // Custom
  std::string label;  // Custom; predefined items carry the toolkit's standard label
  std::string accelerator;
  MenuRole role = MenuRole::About;
  AboutDetails about;  // Predefined About

  static MenuItem custom(std::string id, std::string label, std::string accelerator = {});
  static MenuItem predefined(MenuRole role);
  static MenuItem about_item(AboutDetails details);
  static MenuItem separator();
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

// The standard label and accelerator text of a predefined item on this platform.
std::string_view predefined_label(MenuRole role);
std::string_view predefined_accelerator(MenuRole role);

}  // namespace vandrels::webview
