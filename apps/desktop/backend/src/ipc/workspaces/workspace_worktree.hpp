#pragma once
// Session worktrees: each session thread of an agent run in a git workspace gets a worktree of
// its own, on a branch named after the thread, under ".vandrels/worktrees/" of the workspace.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/forge/sandbox.hpp"

namespace vandrels::desktop::ipc {

inline constexpr std::string_view kSessionWorktreesFolder = ".vandrels/worktrees/";

struct SessionWorktree {
  std::string branch;           // the thread's slug
  std::string relative_path;    // ".vandrels/worktrees/<slug>", as the sandbox planner accepted it
  std::filesystem::path path;   // canonical when it could be canonicalised
  friend bool operator==(const SessionWorktree&, const SessionWorktree&) = default;
};

struct SessionWorktreeError {
  enum class Kind : std::uint8_t { InvalidThreadRef, PathEscapesWorkspace, ForgeRejected, GitFailed, Io };
  Kind kind = Kind::Io;
  std::string subject;  // the thread ref, the relative path, the git label or the Io context
  std::string detail;   // git's detail; the Io path
  std::string error;    // the Io system error text
  std::optional<forge::ThreadSandboxError> forge{};

  // "invalid session thread ref: \"..\"", "git worktree add failed: ...", ...
  std::string text() const;
};

// The slug of a valid thread ref (ASCII letters, digits, ".", "_", "-"; not empty; not starting
// with "." or "-"; no ".."): letters lower-cased, every run of other characters one "_", "_"
// trimmed from both ends. Nothing for an invalid ref or an empty slug.
std::optional<std::string> session_thread_slug(std::string_view thread_ref);

// Creates the worktree with `git worktree add -b <slug> -- <path>` in the canonical workspace
// directory. Refused before git runs: an invalid thread ref, a planner refusal, a ".vandrels" or
// ".vandrels/worktrees" that is not a real folder inside the workspace (a committed link would
// put the checkout elsewhere), and a repository with no commit yet (nothing to branch from).
std::expected<SessionWorktree, SessionWorktreeError> materialize_session_worktree(std::string_view workspace_id,
                                                                                 const std::filesystem::path& workspace_directory,
                                                                                 std::string_view thread_ref);

// `git worktree remove -- <path>` (without force: a worktree with changes of its own is kept and
// refused), then `git worktree prune`. The branch is kept.
std::expected<void, SessionWorktreeError> teardown_session_worktree(const std::filesystem::path& workspace_directory,
                                                                   const SessionWorktree& worktree);

}  // namespace vandrels::desktop::ipc
