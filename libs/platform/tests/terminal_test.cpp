#include "vandrels/platform/terminal.hpp"

#include <gtest/gtest.h>

#include "standin.hpp"

namespace vandrels::platform {
namespace {

using testing::StandIns;
using testing::TempDir;
using Args = std::vector<std::string>;

struct TerminalCase {
  std::vector<std::string> installed;
  std::string chosen;
  Args folder_args;
  Args command_args;
};

std::vector<TerminalCase> terminal_cases(const std::string& folder) {
  // The program path holds an apostrophe and a space, so any shell quoting or splitting would show
  // up as a mismatch in the recorded arguments.
  const Args login = {"/opt/claude's bin/claude", "/login"};
  auto after = [&](std::string first) {
    Args args{std::move(first)};
    args.insert(args.end(), login.begin(), login.end());
    return args;
  };
  return {
      {{"x-terminal-emulator", "gnome-terminal", "konsole", "xterm"}, "x-terminal-emulator", {}, after("-e")},
      {{"gnome-terminal", "konsole", "xterm"}, "gnome-terminal", {"--working-directory=" + folder}, after("--")},
      {{"konsole", "xterm"}, "konsole", {"--workdir", folder}, after("-e")},
      {{"xterm"}, "xterm", {}, after("-e")},
  };
}

TEST(Terminal, OpensInAFolderWithTheFirstTerminalFound) {
  TempDir folder;
  for (const auto& c : terminal_cases(folder.path().string())) {
    StandIns standins;
    for (const auto& name : c.installed) standins.install(name);
    ASSERT_TRUE(open_terminal_in(folder.path(), standins.env())) << c.chosen;
    auto call = standins.wait_for(c.chosen);
    ASSERT_TRUE(call) << c.chosen;
    EXPECT_EQ(call->args, c.folder_args) << c.chosen;
    // Every terminal, with or without a folder option, must start in the folder itself.
    EXPECT_EQ(call->cwd, folder.path().string()) << c.chosen;
  }
}

TEST(Terminal, RunsACommandAsAnArgumentVector) {
  for (const auto& c : terminal_cases("/unused")) {
    StandIns standins;
    for (const auto& name : c.installed) standins.install(name);
    ASSERT_TRUE(run_in_terminal({"/opt/claude's bin/claude", "/login"}, standins.env())) << c.chosen;
    auto call = standins.wait_for(c.chosen);
    ASSERT_TRUE(call) << c.chosen;
    EXPECT_EQ(call->args, c.command_args) << c.chosen;
  }
}

TEST(Terminal, RefusesCommandsTheTerminalWouldMisread) {
  StandIns standins;
  standins.install("xterm");
  struct Case {
    std::string name;
    Args command;
    PlatformError::Kind kind;
  };
  // An empty command, an empty program name and a program starting with '-', which a terminal
  // would read as its own option, are each refused with InvalidArgument; so is a relative folder,
  // and xterm never runs.
  const Case cases[] = {
      {"empty", {}, PlatformError::Kind::InvalidArgument},
      {"empty program", {"", "x"}, PlatformError::Kind::InvalidArgument},
      {"option-like program", {"-hold", "claude"}, PlatformError::Kind::InvalidArgument},
  };
  for (const auto& c : cases) {
    auto ran = run_in_terminal(c.command, standins.env());
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().kind, c.kind) << c.name;
  }
  EXPECT_FALSE(open_terminal_in("relative", standins.env()));
  standins.settle();
  EXPECT_FALSE(standins.ran("xterm"));
}

TEST(Terminal, NoTerminalIsAClearError) {
  StandIns standins;
  auto ran = run_in_terminal({"claude", "/login"}, standins.env());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, PlatformError::Kind::NotInstalled);
  EXPECT_EQ(ran.error().message, "no terminal found on PATH (tried x-terminal-emulator, gnome-terminal, konsole, xterm)");
}

}  // namespace
}  // namespace vandrels::platform
