#include "ipc/workspaces/workspace_git.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ipc/workspaces/workspace.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

// libgit2's global state is set up once and never torn down: other threads may be using it.
void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string last_git_error() {
  const git_error* error = git_error_last();
  return error && error->message ? lossy_utf8(error->message) : std::string("unknown libgit2 error");
}

struct RepositoryFree {
  void operator()(git_repository* repo) const { git_repository_free(repo); }
};
struct ReferenceFree {
  void operator()(git_reference* ref) const { git_reference_free(ref); }
};
struct CommitFree {
  void operator()(git_commit* commit) const { git_commit_free(commit); }
};
struct StatusListFree {
  void operator()(git_status_list* list) const { git_status_list_free(list); }
};
struct ConfigFree {
  void operator()(git_config* config) const { git_config_free(config); }
};
struct ConfigIteratorFree {
  void operator()(git_config_iterator* iterator) const { git_config_iterator_free(iterator); }
};

struct RemoteUrls {
  std::optional<std::string> fetch;
  std::optional<std::string> push;
};
using Repository = std::unique_ptr<git_repository, RepositoryFree>;
using Reference = std::unique_ptr<git_reference, ReferenceFree>;

// Opens exactly this folder (or the git directory its ".git" names); no search upwards, so a
// folder inside some other repository is never mistaken for it.
std::optional<Repository> open_repository(const fs::path& folder) {
  ensure_libgit2();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return std::nullopt;
  return Repository(raw);
}

bool head_resolves_to_commit(git_repository* repo) {
  git_oid oid;
  if (git_reference_name_to_id(&oid, repo, "HEAD") != 0) return false;
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &oid) != 0) return false;
  std::unique_ptr<git_commit, CommitFree> commit(raw);
  return true;
}

// The short name of the branch HEAD points at, or nothing when HEAD is not symbolic.
std::optional<std::string> head_branch(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return std::nullopt;
  Reference head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  const char* target_name = git_reference_symbolic_target(head.get());
  if (target_name == nullptr) return std::nullopt;
  git_reference* target_raw = nullptr;
  if (git_reference_lookup(&target_raw, repo, target_name) != 0) return std::nullopt;
  Reference target(target_raw);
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
  if (git_status_list_new(&raw, repo, &options) != 0) return std::unexpected(last_git_error());
  std::unique_ptr<git_status_list, StatusListFree> list(raw);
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
  auto repo = open_repository(folder);
  // A ".git" that does not open is what the git command line reports as a failed status.
  if (!repo) return std::unexpected(status_failure(folder, last_git_error()));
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
  auto repo = open_repository(folder);
  if (!repo) return remotes;
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo->get()) != 0) return remotes;
  std::unique_ptr<git_config, ConfigFree> config(raw_config);
  git_config_iterator* raw_iterator = nullptr;
  if (git_config_iterator_new(&raw_iterator, config.get()) != 0) return remotes;
  std::unique_ptr<git_config_iterator, ConfigIteratorFree> iterator(raw_iterator);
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
    remotes.push_back(contracts::RemoteRef{lossy_utf8(name), redact_remote_url(lossy_utf8(url))});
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

base::Env hardened_git_env() {
  base::Env env = base::Env::current();
  env.unset_prefix("GIT_");
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  env.set("GIT_CONFIG_GLOBAL", "/dev/null");
  static constexpr std::pair<std::string_view, std::string_view> kPinned[] = {
      {"protocol.allow", "never"}, {"protocol.file.allow", "always"}, {"filter.lfs.smudge", ""},
      {"filter.lfs.process", ""},  {"filter.lfs.required", "false"},  {"submodule.recurse", "false"},
      {"core.fsmonitor", "false"}, {"core.hooksPath", "/dev/null"},
  };
  env.set("GIT_CONFIG_COUNT", std::to_string(std::size(kPinned)));
  for (std::size_t i = 0; i < std::size(kPinned); ++i) {
    env.set("GIT_CONFIG_KEY_" + std::to_string(i), kPinned[i].first);
    env.set("GIT_CONFIG_VALUE_" + std::to_string(i), kPinned[i].second);
  }
  env.set("GIT_OPTIONAL_LOCKS", "0");
  env.set("GIT_LFS_SKIP_SMUDGE", "1");
  env.set("GIT_TERMINAL_PROMPT", "0");
  return env;
}

}  // namespace vandrels::desktop::ipc
