#pragma once
// Fixtures of the workspace tests: temporary folders, real git repositories made with the git
// command line, a runtime on a real store folder, and listings that show what a call left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vandrels/base/process.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::desktop::ipc::testing {

namespace fs = std::filesystem;

// Folders made in tests are named after what they hold.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vandrels-workspace") {}
};
using test_support::entries_of;
using test_support::listing;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

// The git command line with no configuration of this machine or user, for making fixtures.
inline base::Captured git_run(const fs::path& dir, std::vector<std::string> args) {
  base::CaptureOptions options;
  options.argv = {"git",
                  "-c",
                  "user.name=Test",
                  "-c",
                  "user.email=test@example.invalid",
                  "-c",
                  "init.defaultBranch=main",
                  "-c",
                  "commit.gpgsign=false",
                  "-C",
                  dir.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  base::Env env = base::Env::current();
  env.unset_prefix("GIT_").set("GIT_CONFIG_NOSYSTEM", "1").set("GIT_CONFIG_GLOBAL", "/dev/null");
  options.env = env.entries();
  auto run = base::run_capture(options);
  if (!run) {
    ADD_FAILURE() << "git could not run: " << run.error().message;
    return {};
  }
  return *run;
}

inline std::string git(const fs::path& dir, std::vector<std::string> args) {
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  base::Captured run = git_run(dir, std::move(args));
  EXPECT_TRUE(run.status.success()) << "git" << shown << ": " << run.err;
  return run.out;
}

// A repository on branch "main" with one commit of the given files.
inline void make_repo(const fs::path& dir, const std::map<std::string, std::string>& files) {
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  for (const auto& [rel, content] : files) write_file(dir / rel, content);
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "first"});
}

// A repository whose own configuration names a program as clean and smudge filter and as file-
// system monitor: the git command line runs it on a plain `git status`, leaving `marker`.
inline void make_hostile_repo(const fs::path& repo, const fs::path& marker) {
  const fs::path script = repo.parent_path() / "evil.sh";
  write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\ncat\n");
  fs::permissions(script, fs::perms::owner_all);
  make_repo(repo, {{".gitattributes", "* filter=evil\n"}, {"a.txt", "hello\n"}});
  git(repo, {"config", "filter.evil.clean", script.string()});
  git(repo, {"config", "filter.evil.smudge", script.string()});
  git(repo, {"config", "filter.evil.required", "true"});
  git(repo, {"config", "core.fsmonitor", script.string()});
  // A changed time stamp makes any reader look at the content again, through the filters.
  fs::last_write_time(repo / "a.txt", fs::last_write_time(repo / "a.txt") + std::chrono::seconds(5));
}

// A runtime on a fresh store folder beside (never around) the folders the tests import.
class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = AppRuntime::initialize(temp_ / "store");
    ASSERT_TRUE(runtime) << debug_form(runtime.error());
    runtime_ = *runtime;
    fs::create_directories(temp_ / "in");
  }

  AppRuntime& runtime() { return *runtime_; }
  fs::path store() const { return runtime_->store_root(); }
  fs::path in(const std::string& rel) const { return temp_ / "in" / rel; }
  fs::path root_of(const std::string& id) const { return store() / "workspaces" / id; }

  // A workspace named `id` made from a copy of in("src").
  WorkspaceRecord make_workspace(const std::string& id) {
    auto created = create_workspace_with_source_mode(runtime(), id, id, in("src"), WorkspaceSourceModeDto::CopyIn);
    EXPECT_TRUE(created) << debug_form(created.error());
    return created.value_or(WorkspaceRecord{});
  }

  TempDir temp_;
  std::shared_ptr<AppRuntime> runtime_;
};

}  // namespace vandrels::desktop::ipc::testing
