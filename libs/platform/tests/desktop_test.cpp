#include "vandrels/platform/desktop.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "standin.hpp"
#include "vandrels/test_support/process.hpp"

namespace vandrels::platform {
namespace {

using testing::StandIns;
using testing::TempDir;
using Args = std::vector<std::string>;

// Every byte outside letters, digits, '-', '.', '_', '~' and '/' becomes %XX, one byte at a time:
// a space gives %20, '%' gives %25, and a lone 0xFF that is not valid UTF-8 still gives %FF.
TEST(FileUri, PercentEncodesEverythingButUnreservedAndSlash) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const Case cases[] = {
      {"/home/ada/notes.md", "file:///home/ada/notes.md"},
      {"/a b/c%d", "file:///a%20b/c%25d"},
      // Quotes and backslashes would end or escape the GVariant string the URI is sent in.
      {"/it's/\"x\"\\y", "file:///it%27s/%22x%22%5Cy"},
      {"/caf\xC3\xA9/~x_y-z.", "file:///caf%C3%A9/~x_y-z."},
      {"/a,b;c=d?e#f:g", "file:///a%2Cb%3Bc%3Dd%3Fe%23f%3Ag"},
      {"/bad\xFF", "file:///bad%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

// The exact gdbus argument vector expected for ShowItems: the URI sits in a one-element GVariant
// string array, followed by an empty GVariant string.
Args show_items(const std::string& uri) {
  return {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
          "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
          "--timeout", "10", "['" + uri + "']", "''"};
}

class Reveal : public ::testing::Test {
 protected:
  TempDir workspace;
  StandIns standins;
  // The apostrophe and spaces force encoding, so only %27 and %20 in the call will match.
  std::filesystem::path item() const { return workspace / "it's a file.txt"; }
};

TEST_F(Reveal, FileManagerServiceShowsTheItem) {
  standins.install("gdbus");
  standins.install("gio");
  ASSERT_TRUE(reveal_in_file_manager(item(), standins.env()));
  auto call = standins.wait_for("gdbus");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args, show_items("file://" + workspace.path().string() + "/it%27s%20a%20file.txt"));
  // A wrongly started gio needs a moment to leave its record before its absence means anything.
  standins.settle();
  EXPECT_FALSE(standins.ran("gio"));
}

TEST_F(Reveal, WithoutTheServiceTheParentFolderIsOpened) {
  struct Case {
    std::string name;
    bool gdbus_installed;
  };
  // Both ways the service can be missing end the same: gio opens the item's folder, not the item.
  for (const Case& c : {Case{"service call fails", true}, Case{"no gdbus", false}}) {
    StandIns local;
    if (c.gdbus_installed)
      local.install("gdbus", 1, "Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: not provided");
    local.install("gio");
    ASSERT_TRUE(reveal_in_file_manager(item(), local.env())) << c.name;
    auto opened = local.wait_for("gio");
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(opened->args, (Args{"open", workspace.path().string()})) << c.name;
    EXPECT_EQ(local.ran("gdbus"), c.gdbus_installed) << c.name;
  }
}

TEST_F(Reveal, FailureNamesBothAttempts) {
  // Only gdbus is installed and it fails, so the fallback finds no handler; the kind is
  // NotInstalled and the message joins both failures with "; ".
  standins.install("gdbus", 1, "Error: no session bus");
  auto revealed = reveal_in_file_manager(item(), standins.env());
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().kind, PlatformError::Kind::NotInstalled);
  EXPECT_EQ(revealed.error().message,
            "org.freedesktop.FileManager1 ShowItems ended with exit code 1: Error: no session bus; "
            "no default handler found on PATH (tried gio, xdg-open)");
}

TEST_F(Reveal, RelativePathIsRefusedBeforeAnythingRuns) {
  standins.install("gdbus");
  standins.install("gio");
  auto revealed = reveal_in_file_manager("notes.txt", standins.env());
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().kind, PlatformError::Kind::InvalidArgument);
  standins.settle();
  EXPECT_FALSE(standins.ran("gdbus"));
  EXPECT_FALSE(standins.ran("gio"));
}

TEST(DefaultHandler, GioFirstThenXdgOpen) {
  TempDir folder;
  struct Case {
    std::vector<std::string> installed;
    std::string expected_program;
    Args expected_args;
  };
  // With both present gio wins and gets "open <folder>"; xdg-open gets the folder alone.
  const Case cases[] = {
      {{"gio", "xdg-open"}, "gio", {"open", folder.path().string()}},
      {{"xdg-open"}, "xdg-open", {folder.path().string()}},
  };
  for (const auto& c : cases) {
    StandIns standins;
    for (const auto& name : c.installed) standins.install(name);
    ASSERT_TRUE(open_with_default_handler(folder.path(), standins.env())) << c.expected_program;
    auto call = standins.wait_for(c.expected_program);
    ASSERT_TRUE(call) << c.expected_program;
    EXPECT_EQ(call->args, c.expected_args);
  }
}

TEST(DefaultHandler, AnswersTheLaunchersFailureAndLeavesARunningOneAlone) {
  TempDir folder;
  const std::string refusal = "gio: file://" + folder.path().string() +
                              ": Failed to find default application for content type \u2018inode/directory\u2019";
  struct Case {
    std::string name;
    int exit_code;
    std::string stderr_text;
    bool linger;
  };
  const Case cases[] = {
      {"no application for the folder", 1, refusal, false},
      {"handed off", 0, "", false},
      {"a message on success is no failure", 0, "gio: note", false},
      {"still running at the end of the wait", 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = 0;
    {
      StandIns standins;
      standins.install("gio", c.exit_code, c.stderr_text, c.linger);
      auto opened = open_with_default_handler(folder.path(), standins.env());
      auto call = standins.wait_for("gio");
      ASSERT_TRUE(call);
      pid = call->pid;
      // A non-zero exit becomes LaunchFailed with the exit code, the stderr text as output, and
      // "launch <program path>: ended with exit code 1: <stderr>".
      if (c.exit_code != 0) {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, PlatformError::Kind::LaunchFailed);
        ASSERT_TRUE(opened.error().exit_status);
        EXPECT_EQ(opened.error().exit_status->code, c.exit_code);
        EXPECT_EQ(opened.error().output, c.stderr_text);
        EXPECT_EQ(opened.error().message,
                  "launch " + (standins.bin() / "gio").string() + ": ended with exit code 1: " + c.stderr_text);
        // This and the continue below skip the reap check, which only the lingering case reaches.
        continue;
      }
      ASSERT_TRUE(opened) << opened.error().message;
      if (!c.linger) continue;
      // Left running in a session of its own, neither killed nor waited for any longer.
      EXPECT_FALSE(vandrels::test_support::process_gone(pid));
      EXPECT_EQ(call->session, pid);
    }
    // Once it ends (the stand-ins let go of it), it is reaped: no zombie stays behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  }
}

TEST(DefaultHandler, NothingInstalledIsAClearError) {
  StandIns standins;
  auto opened = open_with_default_handler("/tmp", standins.env());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, PlatformError::Kind::NotInstalled);
  EXPECT_EQ(opened.error().message, "no default handler found on PATH (tried gio, xdg-open)");
}

}  // namespace
}  // namespace vandrels::platform
