#pragma once
// The git command line, started the one way this program starts it: the program "git" with an
// argument vector (no shell), an environment built here rather than inherited as it is, and a
// timeout on the wait.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/process.hpp"

namespace vandrels::git {

inline constexpr std::chrono::minutes kCommandTimeout{5};
// A clone of a very large repository may take long, but never forever.
inline constexpr std::chrono::minutes kCloneTimeout{30};

struct Command {
  std::vector<std::string> args;               // what follows "git"
  base::Env env;                               // exactly the environment git gets
  std::optional<std::filesystem::path> cwd{};  // this process's own when unset
  std::chrono::milliseconds timeout = kCommandTimeout;
};

// A command with no arguments yet and the environment every git process gets: the inherited one
// without any GIT_* variable (a GIT_DIR or GIT_WORK_TREE of ours must not redirect it), then
// configuration pinned so that no system or user configuration, hook, file-system monitor,
// large-file filter or submodule recursion takes part and only local file transport is allowed;
// no optional locks, no credential prompt. Callers append arguments, set the working folder, and
// may set further variables on top.
Command hardened_git_command();

// Runs git with the command's arguments, environment and working folder and waits for it to end,
// at most its timeout. Standard input is empty; standard output and error are captured. Failing
// to start, running past the timeout (ETIMEDOUT, the child is killed) or writing too much (EFBIG)
// is the error; a non-zero exit is no error here but in the status.
base::Result<base::Captured, base::IoError> run(const Command& command);

}  // namespace vandrels::git
