/*
 * Creates and removes a git worktree for one session thread of a workspace.
 * materialize_session_worktree checks the thread ref and turns it into a slug, asks the forge
 * sandbox planner for the worktree path, canonicalises the workspace, checks its ".vandrels"
 * folders and its HEAD, and only then runs git. teardown_session_worktree runs git from the same
 * canonical directory to remove and prune. Failures come back as SessionWorktreeError values built
 * by the helpers in the anonymous namespace, and text() renders them by kind.
 */
#include "ipc/workspaces/workspace_worktree.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/git/command.hpp"
#include "vandrels/git/libgit2.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

using Kind = SessionWorktreeError::Kind;

// Pool bounds, ports per thread, lease duration and lease start, passed unchanged to
// forge::plan_thread_runtime_sandboxes for the single request each call makes.
constexpr std::uint16_t kPortPoolStart = 40000;
constexpr std::uint16_t kPortPoolEnd = 40099;
constexpr std::uint16_t kPortsPerThread = 1;
constexpr std::int64_t kLeaseDuration = 60000;
constexpr std::int64_t kLeaseStart = 1;

SessionWorktreeError invalid_thread_ref(std::string_view ref) { return {Kind::InvalidThreadRef, std::string(ref), {}, {}}; }
SessionWorktreeError escapes(std::string_view rel) { return {Kind::PathEscapesWorkspace, std::string(rel), {}, {}}; }
SessionWorktreeError git_failed(std::string_view label, std::string detail) {
  return {Kind::GitFailed, std::string(label), std::move(detail), {}};
}
// The context goes in subject, the path in detail and the OS text in error, so text() reads
// "<context> <path>: <strerror> (os error <code>)".
SessionWorktreeError io_error(std::string_view context, const fs::path& path, int code) {
  return {Kind::Io, std::string(context), path_text(path), fmt::format("{} (os error {})", std::strerror(code), code)};
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::expected<fs::path, SessionWorktreeError> canonical_workspace(const fs::path& directory) {
  std::error_code ec;
  // fs::canonical resolves links and fails when the folder does not exist, so a missing workspace
  // stops the call before git runs.
  fs::path canonical = fs::canonical(directory, ec);
  if (ec) return std::unexpected(io_error("canonicalize workspace root", directory, ec.value()));
  return canonical;
}

// Runs git in the workspace directory. Repository discovery stops at that directory, so a folder
// that is not itself a repository is never taken for the one around it.
std::expected<void, SessionWorktreeError> run_git(const fs::path& workspace, std::string_view label, std::vector<std::string> args) {
  git::Command command = git::hardened_git_command();
  command.args = std::move(args);
  // The ceiling is the workspace's parent, so discovery may look at the workspace itself but at
  // nothing above it.
  command.env.set("GIT_CEILING_DIRECTORIES", workspace.parent_path().string());
  command.cwd = workspace;
  auto ran = git::run(command);
  if (!ran) {
    const int code = ran.error().code;
    // A non-zero OS code means git could not be started and is reported as its strerror text;
    // otherwise the runner's own message is used.
    return std::unexpected(git_failed(label, code != 0 ? std::string(std::strerror(code)) : ran.error().message));
  }
  // Git ran but failed: its trimmed stderr, read as lossy UTF-8, becomes the detail.
  if (!ran->status.success()) return std::unexpected(git_failed(label, std::string(base::trim(base::utf8_lossy(ran->err)))));
  return {};
}

// ".vandrels" and ".vandrels/worktrees" must be real folders of the workspace when they exist: a
// link there (committed to the repository, say) would put the checkout somewhere else.
std::expected<void, SessionWorktreeError> check_worktrees_folder(const fs::path& workspace, std::string_view relative_path) {
  for (const fs::path& part : {workspace / ".vandrels", workspace / ".vandrels" / "worktrees"}) {
    struct stat st {};
    // lstat does not follow links, so a link at either path is seen as a link and not as its
    // target.
    if (::lstat(part.c_str(), &st) != 0) {
      // A missing ".vandrels" ends the check with success; git creates the folders itself when it
      // adds the worktree.
      if (errno == ENOENT) return {};
      return std::unexpected(io_error("canonicalize worktree path", part, errno));
    }
    // Anything that is not a directory, a link included, is reported as escaping the workspace
    // under the planner's path.
    if (!S_ISDIR(st.st_mode)) return std::unexpected(escapes(relative_path));
  }
  return {};
}

// A new branch needs a commit to start from; git's own refusal for an unborn HEAD differs
// between versions, so it is stated here once.
std::expected<void, SessionWorktreeError> check_has_commit(const fs::path& workspace) {
  auto repo = git::open_repository(workspace);
  if (!repo) return {};  // not a repository: git says so in its own words
  // Only a result of 1 (unborn) is refused here; a libgit2 error is left for git to report.
  if (git_repository_head_unborn(repo->get()) == 1)
    return std::unexpected(git_failed("worktree add", "the repository has no commit yet to branch the worktree from"));
  return {};
}

}  // namespace

std::string SessionWorktreeError::text() const {
  switch (kind) {
    case Kind::InvalidThreadRef: return "invalid session thread ref: " + base::debug_quote(subject);
    case Kind::PathEscapesWorkspace: return "worktree path escapes workspace: " + subject;
    case Kind::ForgeRejected:
      // With no forge error recorded, the MissingThreadId message is shown.
      return "forge rejected worktree allocation: " +
             std::string(forge::thread_sandbox_error_message(forge.value_or(forge::ThreadSandboxError::MissingThreadId)));
    case Kind::GitFailed: return "git " + subject + " failed: " + detail;
    case Kind::Io: return subject + " " + detail + ": " + error;
  }
  return {};
}

std::optional<std::string> session_thread_slug(std::string_view ref) {
  // Refuses "", ".x", "-x" and "a..b" here; the loop below refuses any other character, such as
  // "/".
  if (ref.empty() || ref.front() == '.' || ref.front() == '-' || ref.find("..") != std::string_view::npos) return std::nullopt;
  for (char c : ref)
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return std::nullopt;
  return forge::slug_identifier(ref);
}

std::expected<SessionWorktree, SessionWorktreeError> materialize_session_worktree(std::string_view workspace_id,
                                                                                 const fs::path& workspace_directory,
                                                                                 std::string_view thread_ref) {
  auto slug = session_thread_slug(thread_ref);
  if (!slug) return std::unexpected(invalid_thread_ref(thread_ref));
  const std::string relative_path = std::string(kSessionWorktreesFolder) + *slug;

  forge::ThreadSandboxPoolConfig config{std::string(workspace_id), kLeaseDuration, kPortPoolStart, kPortPoolEnd, kPortsPerThread};
  std::vector<forge::ThreadSandboxAllocationRequest> requests{{std::string(thread_ref), relative_path, kLeaseStart, std::nullopt}};
  auto plan = forge::plan_thread_runtime_sandboxes(config, requests);
  if (!plan) {
    if (plan.error() == forge::ThreadSandboxError::UnsafeWorkspacePath) return std::unexpected(escapes(relative_path));
    // Only an unsafe path gets its own kind; any other planner error is kept in the forge field.
    return std::unexpected(SessionWorktreeError{Kind::ForgeRejected, {}, {}, {}, plan.error()});
  }
  if (plan->sandboxes.empty())
    return std::unexpected(SessionWorktreeError{Kind::ForgeRejected, {}, {}, {}, forge::ThreadSandboxError::MissingThreadId});
  // From here on the planner's path is used, not relative_path.
  const std::string sandbox_path = plan->sandboxes.front().worktree_path;

  const fs::path workspace = TRY(canonical_workspace(workspace_directory));
  // Both checks run before git, so a refusal leaves no branch and no checkout behind.
  TRYV(check_worktrees_folder(workspace, sandbox_path));
  TRYV(check_has_commit(workspace));
  const fs::path joined = workspace / sandbox_path;
  // "-b" creates a branch named after the slug, and "--" keeps a path that starts with "-" from
  // being read as an option.
  TRYV(run_git(workspace, "worktree add", {"worktree", "add", "-b", *slug, "--", joined.string()}));

  std::error_code ec;
  fs::path canonical = fs::canonical(joined, ec);
  // The worktree already exists at this point, so a failed canonicalisation keeps the joined path
  // instead of failing the call.
  return SessionWorktree{*slug, sandbox_path, ec ? joined : canonical};
}

std::expected<void, SessionWorktreeError> teardown_session_worktree(const fs::path& workspace_directory,
                                                                   const SessionWorktree& worktree) {
  const fs::path workspace = TRY(canonical_workspace(workspace_directory));
  // If the remove fails, the prune does not run and the branch is left in place.
  TRYV(run_git(workspace, "worktree remove", {"worktree", "remove", "--", worktree.path.string()}));
  TRYV(run_git(workspace, "worktree prune", {"worktree", "prune"}));
  return {};
}

}  // namespace vandrels::desktop::ipc
