#include "ipc/workspaces/workspace_git.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/git/libgit2.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

struct RemoteUrls {
  std::optional<std::string> fetch;
  std::optional<std::string> push;
};

bool head_resolves_to_commit(git_repository* repo) {
  git_oid oid;
  if (git_reference_name_to_id(&oid, repo, "HEAD") != 0) return false;
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &oid) != 0) return false;
  git::Commit commit(raw);
  return true;
}

// The short name of the branch HEAD points at, or nothing when HEAD is not symbolic.
std::optional<std::string> head_branch(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return std::nullopt;
  git::Reference head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  const char* target_name = git_reference_symbolic_target(head.get());
  if (target_name == nullptr) return std::nullopt;
  git_reference* target_raw = nullptr;
  if (git_reference_lookup(&target_raw, repo, target_name) != 0) return std::nullopt;
  git::Reference target(target_raw);
  const char* shorthand = git_reference_shorthand(target.get());
  if (shorthand == nullptr) return std::nullopt;
  return std::string(shorthand);
}

contracts::RepoHead observe_head(git_repository* repo) {
  if (!head_resolves_to_commit(repo)) return contracts::repo_head::Unborn{};
  auto branch = head_branch(repo);
  if (!branch || branch->empty()) return contracts::repo_head::Detached{};
  return contracts::repo_head::Branch{std::move(*branch)};
}

// Staged, modified, deleted and untracked entries all count; ignored ones do not. The index is
// read, never refreshed on disk.
std::expected<bool, std::string> work_tree_clean(git_repository* repo) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo, &options) != 0) return std::unexpected(libgit2_error_text());
  git::StatusList list(raw);
  return git_status_list_entrycount(list.get()) == 0;
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<contracts::GitOperationKind> operation_in(const fs::path& git_dir) {
  using K = contracts::GitOperationKind;
  if (entry_exists(git_dir / "rebase-merge") || entry_exists(git_dir / "rebase-apply")) return K::Rebase;
  if (entry_exists(git_dir / "MERGE_HEAD")) return K::Merge;
  if (entry_exists(git_dir / "CHERRY_PICK_HEAD")) return K::CherryPick;
  if (entry_exists(git_dir / "BISECT_LOG")) return K::Bisect;
  return std::nullopt;
}

IpcErrorDto status_failure(const fs::path& folder, const std::string& why) {
  return IpcErrorDto::internal("git status failed while inspecting the import source " + path_text(folder) + ": " + why);
}

}  // namespace

bool source_is_git_repo(const fs::path& path) { return entry_exists(path / ".git"); }

std::expected<contracts::RepoState, IpcErrorDto> observe_repo_state(const fs::path& folder) {
  contracts::RepoState state;
  state.path = path_text(folder);
  auto repo = git::open_repository(folder);
  // A ".git" that does not open is what the git command line reports as a failed status.
  if (!repo) return std::unexpected(status_failure(folder, base::utf8_lossy(repo.error())));
  state.head = observe_head(repo->get());
  auto clean = work_tree_clean(repo->get());
  if (!clean) return std::unexpected(status_failure(folder, clean.error()));
  state.worktree_clean = *clean;
  const char* git_dir = git_repository_path(repo->get());
  if (git_dir == nullptr)
    return std::unexpected(IpcErrorDto::internal("could not resolve the git directory of the import source"));
  state.operation_in_progress = operation_in(fs::path(git_dir));
  state.is_git = true;
  state.has_workspace_marker = false;
  return state;
}

std::expected<std::vector<contracts::RemoteRef>, IpcErrorDto> observe_remotes(const fs::path& folder) {
  std::vector<contracts::RemoteRef> remotes;
  auto repo = git::open_repository(folder);
  if (!repo) return remotes;
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo->get()) != 0) return remotes;
  git::Config config(raw_config);
  git_config_iterator* raw_iterator = nullptr;
  if (git_config_iterator_new(&raw_iterator, config.get()) != 0) return remotes;
  git::ConfigIterator iterator(raw_iterator);
  // The entries are walked by hand: libgit2's pattern-matching helpers (remote listing, URL
  // rewriting) leak with the PCRE2 build it is linked with here.
  std::map<std::string, RemoteUrls> by_name;
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, iterator.get()) == 0) {
    std::string_view key = entry->name;
    if (!key.starts_with("remote.") || entry->value == nullptr || *entry->value == '\0') continue;
    key.remove_prefix(7);
    bool push = key.ends_with(".pushurl");
    if (!push && !key.ends_with(".url")) continue;
    key.remove_suffix(push ? 8 : 4);
    if (key.empty()) continue;
    std::optional<std::string>& slot = push ? by_name[std::string(key)].push : by_name[std::string(key)].fetch;
    if (!slot) slot = std::string(entry->value);
  }
  // Names in byte order, as the command line lists them.
  for (auto& [name, urls] : by_name) {
    const std::string& url = urls.fetch ? *urls.fetch : *urls.push;
    remotes.push_back(contracts::RemoteRef{base::utf8_lossy(name), redact_remote_url(base::utf8_lossy(url))});
  }
  return remotes;
}

std::string_view adoption_gap_message(contracts::AdoptionGapReason reason) {
  using R = contracts::AdoptionGapReason;
  switch (reason) {
    case R::DirtyWorktree:
      return "This folder has uncommitted changes. Commit or stash them first, then keep a safe copy \u2014 a copy captures only "
             "committed work, so importing now would leave those changes behind.";
    case R::DetachedHead:
      return "This folder's history is not on a branch (detached HEAD). Check out a branch first, then keep a safe copy.";
    case R::UnbornHead:
      return "This folder has no saved history yet. Make a first commit, then keep a safe copy.";
    case R::OperationInProgress:
      return "This folder has a git operation in progress (rebase, merge, cherry-pick, or bisect). Finish or abort it first, "
             "then "
             "keep a safe copy.";
  }
  return {};
}

std::string redact_remote_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t authority_start = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  // The last "@" ends the user information; a password may itself hold an "@".
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start + colon + 1));
  out += "***";
  out += url.substr(authority_start + at);
  return out;
}

std::string libgit2_error_text() { return base::utf8_lossy(git::last_error_message()); }

}  // namespace vandrels::desktop::ipc
