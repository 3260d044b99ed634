/*
 * Builds and runs the command line for git child processes. hardened_git_command fills the
 * environment and pins configuration through git's GIT_CONFIG_COUNT, GIT_CONFIG_KEY_n and
 * GIT_CONFIG_VALUE_n variables. run turns a Command into capture options and hands them to
 * base::run_capture.
 */
#include "vandrels/git/command.hpp"

#include <string_view>
#include <utility>

namespace vandrels::git {

Command hardened_git_command() {
  Command command;
  base::Env& env = command.env;
  env = base::Env::current();
  // Clearing every GIT_ variable first leaves those set below as the only ones git sees from here.
  env.unset_prefix("GIT_");
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  env.set("GIT_CONFIG_GLOBAL", "/dev/null");
  static constexpr std::pair<std::string_view, std::string_view> kPinned[] = {
      {"protocol.allow", "never"}, {"protocol.file.allow", "always"}, {"filter.lfs.smudge", ""},
      {"filter.lfs.process", ""},  {"filter.lfs.required", "false"},  {"submodule.recurse", "false"},
      {"core.fsmonitor", "false"}, {"core.hooksPath", "/dev/null"},
  };
  // The count is taken from the array, so adding a pair keeps the count and the numbered keys 0 to
  // 7 in step.
  env.set("GIT_CONFIG_COUNT", std::to_string(std::size(kPinned)));
  for (std::size_t i = 0; i < std::size(kPinned); ++i) {
    env.set("GIT_CONFIG_KEY_" + std::to_string(i), kPinned[i].first);
    env.set("GIT_CONFIG_VALUE_" + std::to_string(i), kPinned[i].second);
  }
  env.set("GIT_OPTIONAL_LOCKS", "0");
  env.set("GIT_LFS_SKIP_SMUDGE", "1");
  env.set("GIT_TERMINAL_PROMPT", "0");
  return command;
}

base::Result<base::Captured, base::IoError> run(const Command& command) {
  base::CaptureOptions options;
  options.argv.reserve(command.args.size() + 1);
  // The arguments follow "git", so args holds only what comes after it.
  options.argv.push_back("git");
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  options.env = command.env.entries();
  options.cwd = command.cwd;
  options.timeout = command.timeout;
  return base::run_capture(options);
}

}  // namespace vandrels::git
