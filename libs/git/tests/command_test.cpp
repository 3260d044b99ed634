// The git command line as this program runs it, with real git in real repositories.
#include "vandrels/git/command.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::git {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

base::Captured run_in(const fs::path& folder, std::vector<std::string> args) {
  Command command = hardened_git_command();
  command.args = std::move(args);
  command.cwd = folder;
  auto ran = run(command);
  if (!ran) {
    ADD_FAILURE() << "git did not run: " << ran.error().message;
    return {};
  }
  return *ran;
}

void make_repository(const fs::path& folder) {
  fs::create_directories(folder);
  base::Captured init = run_in(folder, {"init", "-q"});
  ASSERT_TRUE(init.status.success()) << init.err;
}

// Sets a variable of this process for the scope, then puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HardenedGitCommand, GitVariablesOfThisProcessDoNotRedirectGit) {
  TempDir dir("vandrels-git");
  const fs::path own = dir / "own";
  const fs::path other = dir / "other";
  make_repository(own);
  make_repository(other);
  ASSERT_TRUE(run_in(other, {"config", "probe.leak", "other"}).status.success());
  test_support::write_file(dir / "gitconfig", "[probe]\n\tleak = global\n");

  struct Case {
    const char* variable;
    std::string value;
  };
  const Case cases[] = {
      {"GIT_DIR", (other / ".git").string()},
      {"GIT_WORK_TREE", other.string()},
      {"GIT_CONFIG_PARAMETERS", "'probe.leak'='parameters'"},
      {"GIT_CONFIG_GLOBAL", (dir / "gitconfig").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedVariable set(c.variable, c.value);
    base::Captured where = run_in(own, {"rev-parse", "--absolute-git-dir", "--show-toplevel"});
    EXPECT_TRUE(where.status.success()) << where.err;
    EXPECT_EQ(where.out, (own / ".git").string() + "\n" + own.string() + "\n");
    base::Captured leak = run_in(own, {"config", "--get", "probe.leak"});
    EXPECT_EQ(leak.status.code, 1) << leak.out;
  }
}

TEST(HardenedGitCommand, EveryWaitEndsAtTheTimeout) {
  TempDir dir("vandrels-git");
  make_repository(dir.path());
  Command command = hardened_git_command();
  command.args = {"-c", "alias.stall=!sleep 30", "stall"};
  command.cwd = dir.path();
  command.timeout = std::chrono::milliseconds(200);
  auto ran = run(command);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, ETIMEDOUT) << ran.error().message;
}

}  // namespace
}  // namespace vandrels::git
