/*
 * Tests loading, saving and locating window-state files, and the minimum-size clamp. States are a
 * map from window label to WindowState, saved as JSON and read back equal. The path comes from
 * XDG_CONFIG_HOME or HOME, and restored sizes never fall below a given minimum.
 */
#include "vandrels/webview/window_state.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::webview {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder; dir_ is initialised after temp_ only because it is
// declared after it.
class WindowStateFile : public ::testing::Test {
 protected:
  test_support::TempDir temp_{"vandrels-window-state"};
  fs::path dir_ = temp_.path();
};

TEST_F(WindowStateFile, RoundTripsWithTheFileFieldNames) {
  // The "app.id" folder does not exist yet, so this round trip passes only if save creates it.
  fs::path file = dir_ / "app.id" / ".window-state.json";
  WindowStates states;
  states["main"] = WindowState{1100, 780, 140, 90, 20, 30, true, true, false, false};
  ASSERT_TRUE(save_window_states(file, states));
  auto loaded = load_window_states(file);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, states);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Every field must appear under its own key in the saved text.
  for (const char* key : {"\"width\"", "\"height\"", "\"x\"", "\"y\"", "\"prev_x\"", "\"prev_y\"", "\"maximized\"", "\"visible\"",
                          "\"decorated\"", "\"fullscreen\""})
    EXPECT_NE(text.find(key), std::string::npos) << key;
}

TEST_F(WindowStateFile, MissingIsEmptyAndDamagedIsAnError) {
  // A missing file loads as an empty map rather than an error.
  auto missing = load_window_states(dir_ / "none.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Truncated JSON, a top-level array, a wrong value type and a duplicated key are each an error.
  for (const char* text : {"{", "[]", "{\"main\": {\"width\": \"wide\"}}", "{\"main\": {\"width\": 1, \"width\": 2}}"}) {
    fs::path file = dir_ / "bad.json";
    std::ofstream(file) << text;
    EXPECT_FALSE(load_window_states(file)) << text;
  }
}

TEST(WindowStatePath, FollowsXdgConfigHome) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copies are taken because setenv and unsetenv may invalidate the pointers getenv returned; the
  // environment is process-wide and is restored at the end.
  std::string keep_config = saved_config ? saved_config : "";
  std::string keep_home = saved_home ? saved_home : "";
  struct Case {
    const char* config;
    const char* home;
    std::optional<std::string> path;
  };
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config. With neither variable set
  // there is no path.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/app.id/.window-state.json"},
      {nullptr, "/home/u", "/home/u/.config/app.id/.window-state.json"},
      {"relative", "/home/u", "/home/u/.config/app.id/.window-state.json"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto path = window_state_path("app.id");
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path);
  }
  saved_config ? ::setenv("XDG_CONFIG_HOME", keep_config.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  saved_home ? ::setenv("HOME", keep_home.c_str(), 1) : ::unsetenv("HOME");
}

TEST(RestoredSize, NeverBelowTheMinimum) {
  Size min{960, 665};
  // Each dimension is clamped on its own: 500x300 with a 960x665 minimum restores as 960x665, and
  // a width of -5 becomes 960.
  auto at = [&](int w, int h) {
    WindowState s;
    s.width = w;
    s.height = h;
    return restored_size(s, min);
  };
  EXPECT_EQ(at(1100, 780).width, 1100);
  EXPECT_EQ(at(1100, 780).height, 780);
  EXPECT_EQ(at(500, 300).width, 960);
  EXPECT_EQ(at(500, 300).height, 665);
  EXPECT_EQ(at(-5, 2000).width, 960);
}

}  // namespace
}  // namespace vandrels::webview
