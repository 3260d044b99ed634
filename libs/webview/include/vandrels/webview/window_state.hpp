#pragma once
// The window-state file: each window's size, position and flags, by window label, read when a
// window is created and written when the application ends.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "vandrels/base/record.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::webview {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowState {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The position before the window was maximized or made full screen, so that a restored
  // window that is later un-maximized goes back there.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};
constexpr auto describe(base::Tag<WindowState>) {
  namespace b = vandrels::base;
  using T = WindowState;
  return b::record<T>("WindowState", b::field("width", &T::width), b::field("height", &T::height), b::field("x", &T::x),
                      b::field("y", &T::y), b::field("prev_x", &T::prev_x), b::field("prev_y", &T::prev_y),
                      b::field("maximized", &T::maximized), b::field("visible", &T::visible),
                      b::field("decorated", &T::decorated), b::field("fullscreen", &T::fullscreen))
      .rule(b::Rename::None);
}

using WindowStates = std::map<std::string, WindowState>;

// $XDG_CONFIG_HOME/<app id>/.window-state.json, with ~/.config when the variable is unset or
// not absolute. Errors when neither it nor HOME gives an absolute folder.
base::Result<std::filesystem::path, base::IoError> window_state_path(std::string_view app_id);

// A missing file is an empty set; a file that does not read as window states is an error, and
// the caller starts from the defaults rather than from half of it.
base::Result<WindowStates, base::IoError> load_window_states(const std::filesystem::path& file);
base::Result<void, base::IoError> save_window_states(const std::filesystem::path& file, const WindowStates& states);

// The size to open with: the saved one, never below the minimum.
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
Size restored_size(const WindowState& saved, Size minimum);

}  // namespace vandrels::webview
