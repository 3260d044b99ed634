/*
 * Builds menu items and turns accelerator text such as "Ctrl+Shift+Z" into toolkit accelerator
 * strings. parse_accelerator splits modifiers at each '+', folds every command, control and super
 * spelling into one control flag, then maps the last part through key_name.
 * Accelerator::toolkit_text writes the modifiers in the order Control, Shift, Alt, followed by the
 * key. Predefined items take their label and accelerator text from the role switches below.
 */
#include "vandrels/webview/menu.hpp"

#include <array>
#include <utility>

namespace vandrels::webview {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Punctuation keys by character, as the toolkit names them.
constexpr std::array<std::pair<char, std::string_view>, 12> kPunctuation = {{
    {',', "comma"},
    {'.', "period"},
    {'/', "slash"},
    {';', "semicolon"},
    {'\'', "apostrophe"},
    {'[', "bracketleft"},
    {']', "bracketright"},
    {'-', "minus"},
    {'=', "equal"},
    {'`', "grave"},
    {'\\', "backslash"},
    {' ', "space"},
}};

// A single character maps directly: lowercase letters and digits stay, uppercase is lowered, and
// punctuation is named from kPunctuation. Longer names are compared in lowercase.
std::expected<std::string, std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    char c = key[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    for (const auto& [ch, name] : kPunctuation)
      if (ch == c) return std::string(name);
    return std::unexpected("unsupported accelerator key `" + std::string(key) + "`");
  }
  std::string lower = ascii_lower(key);
  // "f" plus one or two digits is a function key; the size limit keeps stoi to two digits. "F01"
  // becomes "F1", while "f0", "f25" and "f100" fall through and fail.
  if (lower.size() >= 2 && lower[0] == 'f') {
    bool digits = lower.size() <= 3;
    for (std::size_t i = 1; i < lower.size(); ++i) digits = digits && lower[i] >= '0' && lower[i] <= '9';
    if (digits) {
      int n = std::stoi(lower.substr(1));
      if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNamed = {{
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"space", "space"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
  }};
  // Named keys match case-insensitively, so "ESC", "esc" and "Escape" all become "Escape".
  for (const auto& [name, gtk] : kNamed)
    if (name == lower) return std::string(gtk);
  return std::unexpected("unsupported accelerator key `" + std::string(key) + "`");
}

}  // namespace

// For example control and shift with key "z" give "<Control><Shift>z".
std::string Accelerator::toolkit_text() const {
  std::string out;
  if (control) out += "<Control>";
  if (shift) out += "<Shift>";
  if (alt) out += "<Alt>";
  return out + key;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator out;
  if (text.empty()) return std::unexpected(std::string("empty accelerator"));
  std::string_view rest = text;
  while (true) {
    // A "+" as the key itself ("Ctrl++") ends the text; every other "+" separates parts.
    auto plus = rest.size() > 1 ? rest.find('+') : std::string_view::npos;
    if (plus == std::string_view::npos) break;
    // Repeating a modifier just sets its flag again, so "Ctrl+Ctrl+A" is accepted.
    std::string modifier = ascii_lower(rest.substr(0, plus));
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control" ||
        modifier == "cmd" || modifier == "command" || modifier == "super") {
      out.control = true;
    } else if (modifier == "shift") {
      out.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      out.alt = true;
    } else {
      // The error quotes the modifier as written and the whole accelerator text.
      return std::unexpected("unknown accelerator modifier `" + std::string(rest.substr(0, plus)) + "` in `" + std::string(text) + "`");
    }
    rest.remove_prefix(plus + 1);
  }
  // Reached for "Ctrl++": after "Ctrl" is removed, rest is "+", whose size of 1 stops the loop,
  // and the key becomes "plus".
  if (rest == "+") {
    out.key = "plus";
    return out;
  }
  // A trailing '+' such as "Ctrl+" leaves an empty key, which key_name refuses as unsupported.
  auto key = key_name(rest);
  if (!key) return std::unexpected(key.error() + " in `" + std::string(text) + "`");
  out.key = std::move(*key);
  return out;
}

MenuItem MenuItem::custom(std::string id, std::string label, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::Custom;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::predefined(MenuRole role) {
  MenuItem item;
  item.kind = Kind::Predefined;
  item.role = role;
  item.label = std::string(predefined_label(role));
  item.accelerator = std::string(predefined_accelerator(role));
  return item;
}

// The role's generic label is replaced by "About " followed by the application name.
MenuItem MenuItem::about_item(AboutDetails details) {
  MenuItem item = predefined(MenuRole::About);
  item.label = "About " + details.name;
  item.about = std::move(details);
  return item;
}

MenuItem MenuItem::separator() { return MenuItem{}; }

std::string_view predefined_label(MenuRole role) {
  switch (role) {
    case MenuRole::About: return "About";
    case MenuRole::Hide: return "Hide";
    case MenuRole::Quit: return "Quit";
    case MenuRole::CloseWindow: return "Close Window";
    case MenuRole::Undo: return "Undo";
    case MenuRole::Redo: return "Redo";
    case MenuRole::Cut: return "Cut";
    case MenuRole::Copy: return "Copy";
    case MenuRole::Paste: return "Paste";
    case MenuRole::SelectAll: return "Select All";
    case MenuRole::Fullscreen: return "Toggle Full Screen";
    case MenuRole::Minimize: return "Minimize";
    case MenuRole::Maximize: return "Maximize";
  }
  // Reached only for a value outside the listed roles.
  return "";
}

std::string_view predefined_accelerator(MenuRole role) {
  switch (role) {
    case MenuRole::Hide: return "Ctrl+H";
    case MenuRole::Quit: return "Ctrl+Q";
    case MenuRole::CloseWindow: return "Ctrl+W";
    case MenuRole::Undo: return "Ctrl+Z";
    case MenuRole::Redo: return "Ctrl+Shift+Z";
    case MenuRole::Cut: return "Ctrl+X";
    case MenuRole::Copy: return "Ctrl+C";
    case MenuRole::Paste: return "Ctrl+V";
    case MenuRole::SelectAll: return "Ctrl+A";
    case MenuRole::Fullscreen: return "F11";
    case MenuRole::Minimize: return "Ctrl+M";
    // Roles without a shortcut, such as About and Maximize, give empty text.
    default: return "";
  }
}

}  // namespace vandrels::webview
