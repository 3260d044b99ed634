/*
 * Finds, reads and writes the JSON file of saved window states for an app. The path is
 * XDG_CONFIG_HOME, or HOME/.config, followed by the app id and the file name. Loading treats a
 * missing file as no saved state and caps the read size. Saving writes pretty JSON atomically and
 * creates parent folders.
 */
#include "vandrels/webview/window_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "vandrels/base/files.hpp"

namespace vandrels::webview {

namespace fs = std::filesystem;

namespace {

// 1 MiB limit passed to read_file.
constexpr std::size_t kMaxStateFileBytes = 1u << 20;

}  // namespace

base::Result<fs::path, base::IoError> window_state_path(std::string_view app_id) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path root;
  // A relative XDG_CONFIG_HOME is ignored and the HOME fallback is used.
  if (config && fs::path(config).is_absolute()) {
    root = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !fs::path(home).is_absolute())
      return std::unexpected(base::IoError::plain("no configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
    root = fs::path(home) / ".config";
  }
  return root / std::string(app_id) / std::string(kWindowStateFileName);
}

base::Result<WindowStates, base::IoError> load_window_states(const fs::path& file) {
  auto bytes = base::read_file(file, kMaxStateFileBytes);
  if (!bytes) {
    // A missing file is not an error; it gives empty states.
    if (bytes.error().code == ENOENT) return WindowStates{};
    return std::unexpected(bytes.error());
  }
  auto states = base::from_stored_text<WindowStates>(*bytes);
  if (!states) return std::unexpected(base::IoError::plain("read " + file.string() + ": " + states.error().message));
  return std::move(*states);
}

base::Result<void, base::IoError> save_window_states(const fs::path& file, const WindowStates& states) {
  base::WriteOptions options;
  options.create_parents = true;
  return base::atomic_write(file, base::to_pretty_json_text(states) + "\n", options);
}

Size restored_size(const WindowState& saved, Size minimum) {
  // Each side is raised to at least the minimum: saved 300x900 with minimum 400x300 gives 400x900.
  return Size{std::max(saved.width, minimum.width), std::max(saved.height, minimum.height)};
}

}  // namespace vandrels::webview
