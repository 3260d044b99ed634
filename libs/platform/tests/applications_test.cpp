/*
 * Tests id parsing, the command built for each application, the order in which Android Studio
 * launchers are tried, and the errors for missing applications and relative folders. The launch
 * tests install only the named program through StandIns and launch for real. They then compare the
 * arguments and working folder that the program was called with.
 */
#include "vandrels/platform/applications.hpp"

#include <gtest/gtest.h>

#include "standin.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::platform {
namespace {

using testing::StandIns;
using testing::TempDir;
using Args = std::vector<std::string>;

TEST(ExternalAppFromId, ExactIdsAfterTrimming) {
  struct Case {
    std::string_view id;
    std::optional<ExternalApp> app;
  };
  // Besides every exact id, the cases check that tabs, a no-break space and a newline are trimmed,
  // and that case differences, executable names and paths are rejected.
  const Case cases[] = {
      {"cursor", ExternalApp::Cursor},           {"vscode", ExternalApp::VsCode},
      {"xcode", ExternalApp::Xcode},             {"devin", ExternalApp::Devin},
      {"android", ExternalApp::Android},         {"terminal", ExternalApp::Terminal},
      {"antigravity", ExternalApp::Antigravity}, {"finder", ExternalApp::Finder},
      {" vscode ", ExternalApp::VsCode},         {"\t\u00A0finder\n", ExternalApp::Finder},
      {"VSCode", std::nullopt},                  {"code", std::nullopt},
      {"", std::nullopt},                        {"vs code", std::nullopt},
      {"/usr/bin/code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(external_app_from_id(c.id), c.app) << '"' << c.id << '"';
  for (const auto& c : cases) {
    // Only ids without surrounding space are compared back, since external_app_id answers the bare
    // id.
    if (c.app && c.id == base::trim(c.id)) {
      EXPECT_EQ(external_app_id(*c.app), c.id);
    }
  }
}

// Each application, with its executable (and only that) on PATH, gets the folder alone.
TEST(OpenFolderIn, ArgumentVectorPerApplication) {
  TempDir workspace;
  const std::string root = workspace.path().string();
  struct Case {
    ExternalApp app;
    std::string program;
    Args args;
  };
  // Terminal expects no arguments because x-terminal-emulator gets the folder only as its working
  // folder, which is checked below.
  const Case cases[] = {
      {ExternalApp::Cursor, "cursor", {root}},
      {ExternalApp::VsCode, "code", {root}},
      {ExternalApp::Devin, "devin", {root}},
      {ExternalApp::Android, "android-studio", {root}},
      {ExternalApp::Antigravity, "antigravity", {root}},
      {ExternalApp::Finder, "gio", {"open", root}},
      {ExternalApp::Terminal, "x-terminal-emulator", {}},
  };
  for (const auto& c : cases) {
    StandIns standins;
    standins.install(c.program);
    ASSERT_TRUE(open_folder_in(c.app, workspace.path(), standins.env())) << c.program;
    auto call = standins.wait_for(c.program);
    ASSERT_TRUE(call) << c.program;
    EXPECT_EQ(call->args, c.args) << c.program;
    if (c.app == ExternalApp::Terminal) {
      EXPECT_EQ(call->cwd, root);
    }
  }
}

TEST(OpenFolderIn, AndroidStudioLaunchersAreTriedInOrder) {
  TempDir workspace;
  StandIns standins;
  // studio.sh is found although it comes last; once studio is also installed, studio wins for
  // being earlier in the list.
  standins.install("studio.sh");
  auto command = external_app_command(ExternalApp::Android, workspace.path(), standins.env());
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, standins.bin() / "studio.sh");
  standins.install("studio");
  command = external_app_command(ExternalApp::Android, workspace.path(), standins.env());
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, standins.bin() / "studio");
}

TEST(OpenFolderIn, MissingApplicationIsAClearErrorAndStartsNothing) {
  TempDir workspace;
  StandIns standins;
  // A stand-in by another name must not be mistaken for the application.
  standins.install("codium");
  struct Case {
    ExternalApp app;
    std::string message;
  };
  // Terminal and Finder report their own builders' messages, and Xcode fails without any PATH
  // search; all of them are NotInstalled.
  const Case cases[] = {
      {ExternalApp::VsCode, "Visual Studio Code is not installed (looked for code on PATH)"},
      {ExternalApp::Android,
       "Android Studio is not installed (looked for android-studio, studio, studio.sh on PATH)"},
      {ExternalApp::Xcode, "Xcode is not available on Linux"},
      {ExternalApp::Terminal, "no terminal found on PATH (tried x-terminal-emulator, gnome-terminal, konsole, xterm)"},
      {ExternalApp::Finder, "no default handler found on PATH (tried gio, xdg-open)"},
  };
  for (const auto& c : cases) {
    auto opened = open_folder_in(c.app, workspace.path(), standins.env());
    ASSERT_FALSE(opened) << c.message;
    EXPECT_EQ(opened.error().kind, PlatformError::Kind::NotInstalled);
    EXPECT_EQ(opened.error().message, c.message);
  }
  // Lets anything that was started finish before checking that codium never ran.
  standins.settle();
  EXPECT_FALSE(standins.ran("codium"));
}

TEST(OpenFolderIn, RelativeFolderIsRefused) {
  StandIns standins;
  standins.install("code");
  // The relative path is refused before PATH is searched, so code is never started even though it
  // is installed.
  auto opened = open_folder_in(ExternalApp::VsCode, "workspace", standins.env());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, PlatformError::Kind::InvalidArgument);
  standins.settle();
  EXPECT_FALSE(standins.ran("code"));
}

}  // namespace
}  // namespace vandrels::platform
