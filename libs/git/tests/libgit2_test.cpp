// libgit2's set-up, in child processes of their own where the set-up itself is under test (it
// happens once per process), on real repositories.
#include "vandrels/git/libgit2.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::git {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Each death test starts the test program again, so libgit2 is set up afresh in the child.
class FreshProcess : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Without these a process running as root reads folders whatever their modes say.
void drop_permission_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
  ::syscall(SYS_capset, &header, data);
}

std::optional<std::string> config_value(git_repository* repo, const char* key) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) return std::nullopt;
  Config config(raw);
  const char* value = nullptr;
  if (git_config_get_string(&value, config.get(), key) != 0) return std::nullopt;
  return std::string(value);
}

// With HOME set as given, creates a repository in `work` and opens it again, and checks whether
// the configuration of that home was read. Answers the exit code for the child: 0 when all held.
int create_and_open_with_home(const fs::path& home, const fs::path& work, bool home_unreadable, bool expect_home_config) {
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  drop_permission_override();
  struct stat st {};
  if (home_unreadable && (::stat((home / ".gitconfig").c_str(), &st) == 0 || errno == ENOENT)) {
    std::fprintf(stderr, "the home folder of the fixture can be looked into\n");
    return 2;
  }
  initialize();
  git_repository* raw = nullptr;
  if (git_repository_init(&raw, (work / "created").c_str(), 0) != 0) {
    std::fprintf(stderr, "init: %s\n", last_error_message().c_str());
    return 1;
  }
  Repository created(raw);
  auto opened = open_repository(work / "created");
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    return 1;
  }
  const bool global = config_value(opened->get(), "probe.global") == "home";
  const bool xdg = config_value(opened->get(), "probe.xdg") == "home";
  if (global != expect_home_config || xdg != expect_home_config) {
    std::fprintf(stderr, "home configuration read: global %d, xdg %d\n", global, xdg);
    return 1;
  }
  return 0;
}

// Lets the test folder be removed again once a case has taken the permissions away.
void allow_removal(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir / "home", fs::perms::owner_all, fs::perm_options::add, ec);
}

TEST_F(FreshProcess, AHomeThatCannotBeLookedIntoCountsAsNoConfiguration) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make_home;  // from a fresh folder, answers HOME
    bool unreadable;
    bool reads_home_config;
  };
  const Case cases[] = {
      {"readable home with configuration",
       [](const fs::path& dir) {
         write_file(dir / "home" / ".gitconfig", "[probe]\n\tglobal = home\n");
         write_file(dir / "home" / ".config" / "git" / "config", "[probe]\n\txdg = home\n");
         return dir / "home";
       },
       false, true},
      {"readable home without configuration",
       [](const fs::path& dir) {
         fs::create_directories(dir / "home");
         return dir / "home";
       },
       false, false},
      {"missing home", [](const fs::path& dir) { return dir / "missing"; }, false, false},
      {"home no one may enter",
       [](const fs::path& dir) {
         write_file(dir / "home" / ".gitconfig", "[probe]\n\tglobal = home\n");
         fs::permissions(dir / "home", fs::perms::none);
         return dir / "home";
       },
       true, false},
      {"home behind a link loop",
       [](const fs::path& dir) {
         fs::create_directory_symlink("loop", dir / "loop");
         return dir / "loop" / "home";
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("vandrels-git");
    const fs::path home = c.make_home(dir.path());
    auto child = [&] {
      const int code = create_and_open_with_home(home, dir.path(), c.unreadable, c.reads_home_config);
      allow_removal(dir.path());
      std::error_code ec;
      fs::remove_all(dir.path(), ec);
      std::_Exit(code);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    allow_removal(dir.path());
  }
}

TEST_F(FreshProcess, SetUpHappensOnceWhateverTheThreads) {
  auto initialize_from_many_threads = [] {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&go] {
        while (!go.load()) std::this_thread::yield();
        initialize();
      });
    go = true;
    for (std::thread& thread : threads) thread.join();
    // libgit2 counts its set-ups; taking back one leaves none when there was one.
    std::_Exit(git_libgit2_shutdown() == 0 ? 0 : 1);
  };
  EXPECT_EXIT(initialize_from_many_threads(), ::testing::ExitedWithCode(0), "");
}

TEST(OpenRepository, OpensExactlyTheFolderGiven) {
  TempDir dir("vandrels-git");
  initialize();
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_init(&raw, (dir / "repo").c_str(), 0), 0) << last_error_message();
  Repository made(raw);
  fs::create_directories(dir / "repo" / "inside");

  struct Case {
    const char* name;
    fs::path folder;
    bool opens;
  };
  const Case cases[] = {
      {"the repository", dir / "repo", true},
      {"its git directory", dir / "repo" / ".git", true},
      {"a folder inside it", dir / "repo" / "inside", false},
      {"a missing folder", dir / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_repository(c.folder);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (opened)
      EXPECT_EQ(fs::path(git_repository_workdir(opened->get())), dir / "repo" / "");
    else
      EXPECT_NE(opened.error().find(c.folder.string()), std::string::npos) << opened.error();
  }
}

}  // namespace
}  // namespace vandrels::git
