#include "vandrels/platform/launch.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "standin.hpp"

namespace vandrels::platform {
namespace {

using testing::StandIns;
using testing::TempDir;

TEST(LaunchDetached, ProgramRunsInASessionOfItsOwnAndIsNotWaitedFor) {
  StandIns standins;
  TempDir folder;
  // Lingering keeps the editor alive, so the kill check below can see it has not ended.
  standins.install("editor", 0, "", /*linger=*/true);
  // A space inside an argument and an empty argument must both arrive as separate, unchanged
  // entries.
  LaunchCommand command{standins.bin() / "editor", {"--flag", "two words", ""}, folder.path()};
  ASSERT_TRUE(launch_detached(command, standins.env()));
  auto call = standins.wait_for("editor");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args, (std::vector<std::string>{"--flag", "two words", ""}));
  EXPECT_EQ(call->cwd, folder.path().string());
  // It leads a session of its own, so it is neither in our group nor ended with it.
  EXPECT_EQ(call->session, call->pid);
  EXPECT_NE(::getsid(0), call->session);
  // Still running: the launch returned without waiting for its end.
  EXPECT_EQ(::kill(call->pid, 0), 0);
}

TEST(LaunchDetached, RefusesWhatCannotBeStarted) {
  StandIns standins;
  // Written without the execute permission that install would give.
  testing::write_file(standins.bin() / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string name;
    std::filesystem::path program;
  };
  const Case cases[] = {
      {"relative program", "editor"},
      {"missing program", standins.bin() / "missing"},
      {"not executable", standins.bin() / "not-executable"},
      {"a folder", standins.bin()},
  };
  for (const auto& c : cases) {
    auto launched = launch_detached(LaunchCommand{c.program, {}}, standins.env());
    ASSERT_FALSE(launched) << c.name;
    EXPECT_EQ(launched.error().kind, PlatformError::Kind::LaunchFailed) << c.name;
    EXPECT_TRUE(launched.error().message.starts_with("launch " + c.program.string() + ": ")) << launched.error().message;
  }
}

TEST(FindFirstProgram, TakesTheFirstNameFoundOnPath) {
  StandIns standins;
  standins.install("studio");
  standins.install("studio.sh");
  // The order of names decides, not the order of installation: android-studio is absent, so studio
  // is taken before studio.sh.
  const std::string_view names[] = {"android-studio", "studio", "studio.sh"};
  EXPECT_EQ(find_first_program(names, standins.env()), standins.bin() / "studio");
  const std::string_view absent[] = {"android-studio"};
  EXPECT_EQ(find_first_program(absent, standins.env()), std::nullopt);
}

}  // namespace
}  // namespace vandrels::platform
